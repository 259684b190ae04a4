/*
 * Decodes SPZ, a gzip stream whose inflated content is a 16-byte header followed by six per-point
 * blocks laid end to end. parse_spz_splats inflates the stream and checks the header and the
 * content length. It then points an SpzDecodeContext at each block and decodes every point
 * independently, in parallel for large files. read_spz_cost inflates only the header, to report
 * the count and the decoded size before a full load.
 */
#include "assets/spz_splats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/gzip_stream.h"
#include "core/half.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"

namespace vorn {

namespace {

constexpr const char* kTag = "SPZ Importer";
// Below this many points the decode loop stays on one thread.
constexpr uint32_t kParallelPoints = 4096;

uint32_t read_u32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// Three colour channels for each coefficient past the DC term: 3, 8 and 15 coefficients give 9, 24
// and 45 bytes. check refuses degrees above 3 first.
uint32_t sh_bytes_per_point(uint32_t degree) {
    static const uint32_t kBytes[4] = {0, 9, 24, 45};
    return degree < 4 ? kBytes[degree] : 0;
}

struct SpzHeader {
    uint32_t magic = 0, version = 0, pointCount = 0, shDegree = 0, fractionalBits = 0;

    uint32_t rotation_bytes() const { return version == 3 ? 4 : 3; }
    // Bytes of the content the blocks need, header included.
    uint64_t expected_size() const {
        // The 16 bytes are 9 of position, 1 alpha, 3 colour and 3 scale. For version 3, degree 1
        // and 1000 points: 16 + 1000 × (16 + 4 + 9) = 29016, in 64 bits so a large count cannot
        // wrap.
        return kSpzHeaderSize + uint64_t(pointCount) * (16 + rotation_bytes() + sh_bytes_per_point(shDegree));
    }
    // Logs what is wrong with it; true when it can be decoded.
    bool check(bool log) const {
        if (magic != kSpzMagic) {
            if (log) VORN_LOG_WARNING(kTag, "Invalid SPZ magic number.");
            return false;
        }
        if (version != 2 && version != 3) {
            if (log) VORN_LOG_WARNING(kTag, "Unsupported SPZ version: %u", version);
            return false;
        }
        if (shDegree > 3) {
            if (log) VORN_LOG_WARNING(kTag, "The importer only supports up to 3 bands of spherical harmonics: %u.", shDegree);
            return false;
        }
        if (fractionalBits > 23) {
            if (log) VORN_LOG_WARNING(kTag, "Invalid fractional bits: %u", fractionalBits);
            return false;
        }
        if (pointCount > kSpzMaxPoints) {
            if (log) VORN_LOG_WARNING(kTag, "Too many points in SPZ file: %u (at most %u are read).", pointCount, kSpzMaxPoints);
            return false;
        }
        return true;
    }
};

SpzHeader read_header(const Vector<uint8_t>& content) {
    SpzHeader header;
    // Short content gives a zero header, and check refuses its magic.
    if (content.size() < kSpzHeaderSize) return header;
    const uint8_t* p = content.data();
    header.magic = read_u32(p);
    header.version = read_u32(p + 4);
    header.pointCount = read_u32(p + 8);
    header.shDegree = p[12];
    header.fractionalBits = p[13];
    return header;
}

}  // namespace

float4 unpack_spz_rotation_v2(const uint8_t* block, uint32_t i) {
    const uint8_t* c = block + size_t(3) * i;
    // Each byte maps linearly onto -1..1: 0 gives -1 and 255 gives 1.
    const float a = float(c[0]) / 127.5f - 1.0f;
    const float b = float(c[1]) / 127.5f - 1.0f;
    const float d = float(c[2]) / 127.5f - 1.0f;
    const float squared = 1.0f - a * a - b * b - d * d;
    // The real part is whatever keeps the norm at one; a negative remainder from quantisation
    // clamps to 0.
    return {squared > 0.0f ? std::sqrt(squared) : 0.0f, a, b, d};
}

float4 unpack_spz_rotation_v3(const uint8_t* block, uint32_t i) {
    uint32_t bits = read_u32(block + size_t(4) * i);
    const uint32_t largest = bits >> 30;
    float slots[4];
    float sumOfSquares = 0.0f;
    // Slots unpack from 3 downward, so the lowest 10 bits belong to the highest slot that is not
    // the largest. Each field is 9 bits of magnitude and a sign bit.
    for (int32_t slot = 3; slot >= 0; --slot) {
        if (uint32_t(slot) == largest) continue;
        // 511 maps to 1/√2, the most any non-largest component of a unit quaternion can be.
        const float magnitude = float(bits & 0x1FFu) * 0.70710677f / 511.0f;
        slots[slot] = (bits & 0x200u) != 0 ? -magnitude : magnitude;
        sumOfSquares += magnitude * magnitude;
        bits >>= 10;
    }
    // Rounding can take the other three past the unit sphere.
    slots[largest] = std::sqrt(std::max(0.0f, 1.0f - sumOfSquares));
    return {slots[0], slots[1], slots[2], slots[3]};
}

void decode_spz_point(const SpzDecodeContext& context, uint32_t i) {
    GaussianSplat& splat = context.out->splats[i];

    const uint8_t* position = context.positions + size_t(9) * i;
    // Positions are 24-bit signed fixed point. With 12 fractional bits, raw 0x001000 gives
    // 4096/4096 = 1.0, and 0xFFF000 sign-extends to -4096, giving -1.0.
    const float fixedPointScale = 1.0f / float(1u << context.fractionalBits);
    for (uint32_t axis = 0; axis < 3; ++axis) {
        const uint8_t* b = position + 3 * axis;
        uint32_t raw = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        if ((raw & 0x800000u) != 0) raw |= 0xFF000000u;
        splat.position[axis] = float(int32_t(raw)) * fixedPointScale;
    }

    quaternion rotation;
    if (context.version == 2) {
        // The real part comes first.
        const float4 slots = unpack_spz_rotation_v2(context.rotations, i);
        // Moves the derived real part from slot 0 to last, matching the order used for version 3.
        rotation = quaternion_normalize({slots.y, slots.z, slots.w, slots.x});
    } else {
        const float4 slots = unpack_spz_rotation_v3(context.rotations, i);
        rotation = quaternion_normalize({slots.x, slots.y, slots.z, slots.w});
    }
    splat.rotation[0] = rotation.x;
    splat.rotation[1] = rotation.y;
    splat.rotation[2] = rotation.z;
    splat.rotation[3] = rotation.w;

    const uint8_t* scale = context.scales + size_t(3) * i;
    // Stored as a logarithm: byte 160 gives exp(160/16 - 10) = exp(0) = 1.
    for (uint32_t axis = 0; axis < 3; ++axis) splat.scale[axis] = std::exp(float(scale[axis]) * 0.0625f - 10.0f);

    splat.opacity = float(context.alphas[i]) / 255.0f;

    const uint8_t* color = context.colors + size_t(3) * i;
    // Byte 255 gives (1 - 0.5) / 0.15 ≈ 3.33 and byte 0 gives about -3.33, each stored as a half.
    for (uint32_t c = 0; c < 3; ++c) splat.shDC[c] = float_to_half((float(color[c]) / 255.0f - 0.5f) / 0.15f);

    const uint8_t* sh = context.sh + size_t(context.shBytes) * i;
    for (uint32_t b = 0; b < context.shBytes; ++b) splat.shRest[b] = float_to_half((float(sh[b]) - 128.0f) / 128.0f);
    // Bands the file lacks are zeroed, so all 45 entries are defined whatever the degree.
    for (uint32_t b = context.shBytes; b < 45; ++b) splat.shRest[b] = 0;
}

bool inflate_spz_content(const uint8_t* bytes, uint32_t size, Vector<uint8_t>& content) {
    GzipStream gzip(content.allocator());
    // Only the header is inflated first, so that its counts can bound the rest.
    if (!gzip.open(bytes, size) || !gzip.read_to(content, kSpzHeaderSize)) return false;
    const SpzHeader header = read_header(content);
    // A header the reader refuses (a short one too) ends the inflating: what
    // follows it is never read, however much it holds.
    if (!header.check(false)) return true;
    const uint64_t keep = header.expected_size();
    // Sized once for what a real file inflates to; a stream that claims more
    // than its size can carry grows only as its bytes arrive.
    const uint64_t likely = std::min<uint64_t>(keep, uint64_t(size) * 16 + GzipStream::kWindow);
    if (likely > content.capacity()) content.set_capacity(uint32_t(likely));
    return gzip.read_to(content, uint32_t(keep)) && gzip.drain();
}

bool read_spz_cost(const uint8_t* bytes, uint32_t size, SplatFileCost* cost) {
    // The header is the first 16 bytes of the stream: nothing past it is inflated.
    Vector<uint8_t> content(memory_globals::get_system_allocator());
    GzipStream gzip(content.allocator());
    if (!gzip.open(bytes, size) || !gzip.read_to(content, kSpzHeaderSize)) return false;
    const SpzHeader header = read_header(content);
    if (content.size() < kSpzHeaderSize || !header.check(false)) return false;
    cost->splats = header.pointCount;
    cost->reading = header.expected_size();
    return true;
}

bool parse_spz_splats(const uint8_t* bytes, uint32_t size, GaussianFieldAsset& out) {
    Vector<uint8_t> content(memory_globals::get_system_allocator());
    if (!inflate_spz_content(bytes, size, content)) {
        VORN_LOG_WARNING(kTag, "Failed to decompress gzip data.");
        return false;
    }
    const SpzHeader header = read_header(content);
    // inflate_spz_content also succeeds with a refused header, so a short or refused one is caught
    // here.
    if (content.size() < kSpzHeaderSize) {
        VORN_LOG_WARNING(kTag, "Decompressed data too small for header.");
        return false;
    }
    if (!header.check(true)) return false;
    const uint64_t expected = header.expected_size();
    // Every block is read for pointCount entries, so the whole length must be present before
    // decoding.
    if (content.size() < expected) {
        VORN_LOG_WARNING(kTag, "Decompressed data too small: expected %zu bytes, got %zu.", size_t(expected),
                         size_t(content.size()));
        return false;
    }

    const uint32_t n = header.pointCount;
    out.splats.resize(n);
    if (out.splats.size() != n) return false;  // the allocator refused; already reported

    SpzDecodeContext context;
    context.out = &out;
    context.version = header.version;
    context.pointCount = n;
    context.shDegree = header.shDegree;
    context.fractionalBits = header.fractionalBits;
    context.shBytes = sh_bytes_per_point(header.shDegree);
    // The blocks follow in this order. For 1000 version 3 points: positions at 16, alphas at 9016,
    // colours at 10016, scales at 13016, rotations at 16016 and harmonics at 20016.
    context.positions = content.data() + kSpzHeaderSize;
    context.alphas = context.positions + size_t(9) * n;
    context.colors = context.alphas + size_t(n);
    context.scales = context.colors + size_t(3) * n;
    context.rotations = context.scales + size_t(3) * n;
    context.sh = context.rotations + size_t(header.rotation_bytes()) * n;

    // A handful of points costs less than waking the team.
#pragma omp parallel for schedule(static) if (n >= kParallelPoints)
    for (int64_t i = 0; i < int64_t(n); ++i) decode_spz_point(context, uint32_t(i));
    return true;
}

}  // namespace vorn
