/*
 * Builds inputs for the splat importer tests: PLY files in ASCII or either binary byte order from
 * element specs, gzip members holding given content followed by any number of zero bytes, raw SPZ
 * content, and the two SPZ rotation encodings. ply_splat_element turns splat records into the
 * vertex element that ply_bytes writes, and spz_content produces bytes that gzip or
 * gzip_with_zeros then wrap. as_half rounds a float through half precision for comparison with
 * values stored as halves.
 */
#include "tests/assets/splat_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/half.h"

namespace vorn::test {

namespace {

// Any type name not listed, such as int, uint, float or float32, counts as 4 bytes.
uint32_t type_size(const std::string& type) {
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
    if (type == "double" || type == "float64") return 8;
    return 4;
}

// Integers are converted to 64 bits and their first size bytes copied, which on a little-endian
// host are the low bytes: a uint16 of 258 gives 02 01, reversed to 01 02 for big-endian output.
void append_binary(std::string& out, const std::string& type, double value, bool bigEndian) {
    uint8_t bytes[8];
    const uint32_t size = type_size(type);
    if (type == "float" || type == "float32") {
        const float f = float(value);
        std::memcpy(bytes, &f, 4);
    } else if (type == "double" || type == "float64") {
        std::memcpy(bytes, &value, 8);
    } else if (type == "char" || type == "short" || type == "int" || type == "int8" || type == "int16" || type == "int32") {
        const int64_t i = int64_t(value);
        std::memcpy(bytes, &i, size);
    } else {
        const uint64_t u = uint64_t(value);
        std::memcpy(bytes, &u, size);
    }
    if (bigEndian)
        for (uint32_t i = size; i-- > 0;) out.push_back(char(bytes[i]));
    else
        out.append(reinterpret_cast<const char*>(bytes), size);
}

// %.9g prints enough digits to carry a float value unchanged; every value but a row's first gets a
// leading space.
void append_ascii(std::string& out, double value, bool first) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s%.9g", first ? "" : " ", value);
    out += text;
}

}  // namespace

std::string ply_bytes(const std::string& format, const std::vector<PlyElementSpec>& elements) {
    std::string out = "ply\nformat " + format + " 1.0\ncomment made by the splat tests\n";
    for (const PlyElementSpec& element : elements) {
        out += "element " + element.name + " " + std::to_string(element.rows.size()) + "\n";
        for (const PlyColumn& column : element.columns) out += "property " + column.type + " " + column.name + "\n";
    }
    out += "end_header\n";
    const bool ascii = format == "ascii";
    const bool bigEndian = format == "binary_big_endian";
    for (const PlyElementSpec& element : elements) {
        for (const std::vector<double>& row : element.rows) {
            // k walks the row's values across columns, since a list column uses more than one
            // value.
            size_t k = 0;
            for (const PlyColumn& column : element.columns) {
                // A type "list <countType> <itemType>" takes its item count from row[k] and that
                // many values after it; a row {2, 5, 6} under one list column writes the count 2,
                // then 5 and 6.
                if (column.type.rfind("list ", 0) == 0) {
                    std::istringstream types(column.type.substr(5));
                    std::string countType, itemType;
                    types >> countType >> itemType;
                    const size_t items = size_t(row[k]);
                    if (ascii)
                        append_ascii(out, row[k], k == 0);
                    else
                        append_binary(out, countType, row[k], bigEndian);
                    ++k;
                    for (size_t i = 0; i < items; ++i, ++k) {
                        if (ascii)
                            append_ascii(out, row[k], false);
                        else
                            append_binary(out, itemType, row[k], bigEndian);
                    }
                    continue;
                }
                if (ascii)
                    append_ascii(out, row[k], k == 0);
                else
                    append_binary(out, column.type, row[k], bigEndian);
                ++k;
            }
            if (ascii) out += "\n";
        }
    }
    return out;
}

std::vector<uint32_t> first_indices(uint32_t count) {
    std::vector<uint32_t> indices(count);
    for (uint32_t i = 0; i < count; ++i) indices[i] = i;
    return indices;
}

PlyElementSpec ply_splat_element(const std::vector<PlySplat>& splats, const std::vector<uint32_t>& restIndices,
                                 const std::string& type) {
    // Columns run x, y, z, nx, ny, nz, f_dc_0..2, the requested f_rest columns, opacity,
    // scale_0..2, rot_0..3, and each row below fills them in that same order, with normals always
    // 0, 0, 1.
    PlyElementSpec element{"vertex", {}, {}};
    for (const char* name : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"}) element.columns.push_back({name, type});
    for (uint32_t index : restIndices) element.columns.push_back({"f_rest_" + std::to_string(index), type});
    for (const char* name : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        element.columns.push_back({name, type});
    for (const PlySplat& s : splats) {
        std::vector<double> row = {s.position.x, s.position.y, s.position.z, 0, 0, 1, s.dc.x, s.dc.y, s.dc.z};
        // Rest values are looked up by column index, so an index past a splat's rest list writes
        // 0.
        for (uint32_t index : restIndices) row.push_back(index < s.rest.size() ? s.rest[index] : 0.0);
        for (double v : {double(s.opacity), double(s.logScale.x), double(s.logScale.y), double(s.logScale.z),
                         double(s.rotation.x), double(s.rotation.y), double(s.rotation.z), double(s.rotation.w)})
            row.push_back(v);
        element.rows.push_back(row);
    }
    return element;
}

std::string gzip(const std::string& content) { return gzip_with_zeros(content, 0); }

std::string gzip_with_zeros(const std::string& content, uint64_t zeros) {
    // A raw deflate stream in pieces that each end on a full flush, so that
    // none refers back past its start: the piece for a mebibyte of zeros is
    // made once and repeated, and the member for gigabytes takes milliseconds.
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Deflate is called again while it fills the whole 64 KiB window, since a full window means
    // more output may still be pending.
    auto piece = [&](const char* data, size_t size, int flush) {
        std::string out;
        char window[1 << 16];
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = uInt(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(window);
            stream.avail_out = sizeof(window);
            deflate(&stream, flush);
            out.append(window, sizeof(window) - stream.avail_out);
        } while (stream.avail_out == 0);
        return out;
    };
    auto crc_of = [](const std::string& bytes, size_t size) {
        return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(size));
    };
    constexpr size_t kChunk = size_t(1) << 20;
    const std::string zeroChunk(kChunk, '\0');
    // The ten-byte gzip member header: magic, deflate as the method, no flags and no timestamp.
    std::string out = {char(0x1F), char(0x8B), 8, 0, 0, 0, 0, 0, 0, 3};
    out += piece(content.data(), content.size(), Z_FULL_FLUSH);
    uLong crc = crc_of(content, content.size());
    // For 2.5 MiB of zeros, two copies of the one-mebibyte piece are appended and the remaining
    // half mebibyte is compressed below; crc32_combine extends the checksum for each copy without
    // hashing the zeros again.
    if (zeros >= kChunk) {
        const std::string chunk = piece(zeroChunk.data(), kChunk, Z_FULL_FLUSH);
        const uLong chunkCrc = crc_of(zeroChunk, kChunk);
        for (uint64_t i = 0; i < zeros / kChunk; ++i) {
            out += chunk;
            crc = crc32_combine(crc, chunkCrc, z_off_t(kChunk));
        }
    }
    const size_t rest = size_t(zeros % kChunk);
    // Z_FINISH closes the stream even when rest is 0, so the member always ends with a final
    // block.
    out += piece(zeroChunk.data(), rest, Z_FINISH);
    crc = crc32_combine(crc, crc_of(zeroChunk, rest), z_off_t(rest));
    deflateEnd(&stream);
    // The trailer holds the CRC-32 and the uncompressed length modulo 2^32.
    const uint32_t trailer[2] = {uint32_t(crc), uint32_t(content.size() + zeros)};
    out.append(reinterpret_cast<const char*>(trailer), sizeof(trailer));
    return out;
}

// Sixteen header bytes (magic, version, point count, SH degree, fractional bits, two zero bytes),
// then each field for all points in turn rather than point by point. A pointCount of 0xFFFFFFFF
// means the number of given points, so any other value can declare a count that differs from the
// points present.
std::string spz_content(const SpzSpec& spec) {
    std::string out;
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto bytes = [&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); };
    u32(spec.magic);
    u32(spec.version);
    u32(spec.pointCount != 0xFFFFFFFF ? spec.pointCount : uint32_t(spec.points.size()));
    out.push_back(char(spec.shDegree));
    out.push_back(char(spec.fractionalBits));
    out.push_back(0);
    out.push_back(0);
    for (const SpzPoint& p : spec.points) bytes(p.position, 9);
    for (const SpzPoint& p : spec.points) bytes(&p.alpha, 1);
    for (const SpzPoint& p : spec.points) bytes(p.color, 3);
    for (const SpzPoint& p : spec.points) bytes(p.scale, 3);
    for (const SpzPoint& p : spec.points) bytes(p.rotation, spec.version == 3 ? 4 : 3);
    for (const SpzPoint& p : spec.points) bytes(p.sh.data(), p.sh.size());
    return out;
}

// q and -q give the same rotation, so w is made non-negative and dropped; x, y and z map from [-1,
// 1] to [0, 255], e.g. 0 to lround(127.5) = 128 and 1 to 255.
void encode_spz_rotation_v2(quaternion q, uint8_t out[3]) {
    if (q.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
    const float xyz[3] = {q.x, q.y, q.z};
    for (int i = 0; i < 3; ++i) out[i] = uint8_t(std::lround((xyz[i] + 1.0f) * 127.5f));
}

// The largest-magnitude component is dropped and its index kept in the top two bits; each other
// component becomes a sign bit and a 9-bit magnitude scaled so 1/√2, the most it can reach, maps
// to 511. The identity (0, 0, 0, 1) gives 3 << 30, copied out in host byte order.
void encode_spz_rotation_v3(quaternion q, uint8_t out[4]) {
    const float c[4] = {q.x, q.y, q.z, q.w};
    uint32_t largest = 0;
    for (uint32_t i = 1; i < 4; ++i)
        if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
    // Negating every component when the largest is negative keeps the dropped one positive, so it
    // can be rebuilt from the other three.
    const bool negate = c[largest] < 0;
    uint32_t bits = largest;
    for (uint32_t i = 0; i < 4; ++i) {
        if (i == largest) continue;
        const float v = negate ? -c[i] : c[i];
        const uint32_t magnitude = uint32_t(std::lround(std::fabs(v) / 0.70710678f * 511.0f));
        bits = bits << 10 | (v < 0 ? 0x200u : 0u) | (magnitude & 0x1FFu);
    }
    std::memcpy(out, &bits, 4);
}

float as_half(float value) { return half_to_float(float_to_half(value)); }

}  // namespace vorn::test
