/*
 * Parses a PLY header into elements and their properties, records which scalar properties the
 * caller asks for, then walks the body element by element and writes the asked-for values as
 * floats into each request's array. parse_header must succeed before
 * request_properties_from_element or read does anything. read goes through every element in file
 * order up to the last one requested, because the bytes of earlier elements must be stepped over
 * to reach later ones. Header names point into the stream's bytes, so those bytes must stay alive
 * while the names are used. Binary elements with only scalar properties take a column-by-column
 * path; all others are read value by value, with list items skipped.
 */
#include "assets/ply_file.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace vorn {

namespace {

// The longest line the header grammar needs has five tokens; any longer line that is not a comment
// makes parse_header fail through the extra flag.
constexpr uint32_t kMaxLineTokens = 5;  // "property list uchar int vertex_indices"

struct LineTokens {
    PlyName tokens[kMaxLineTokens];
    uint32_t count = 0;    // tokens kept, at most kMaxLineTokens
    bool extra = false;    // the line had more
};

// '\r' counts as a blank, so a header with CRLF line ends splits the same way as one with LF ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_space(char c) { return is_blank(c) || c == '\n'; }

// The line at cursor without its '\n' (or what is left when there is none),
// split at blanks; cursor moves past the line.
LineTokens next_line(const char*& cursor, const char* end) {
    LineTokens line;
    // With no '\n' left, the line runs to end and cursor is set to end, so the header loop stops
    // after it.
    const char* lineEnd = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
    const char* next = lineEnd != nullptr ? lineEnd + 1 : end;
    if (lineEnd == nullptr) lineEnd = end;
    for (const char* p = cursor; p < lineEnd;) {
        while (p < lineEnd && is_blank(*p)) ++p;
        if (p == lineEnd) break;
        const char* start = p;
        while (p < lineEnd && !is_blank(*p)) ++p;
        // At a sixth token only extra is set and the rest of the line is not scanned; parse_header
        // checks extra only after skipping comment lines, so comments may be any length.
        if (line.count == kMaxLineTokens) {
            line.extra = true;
            break;
        }
        line.tokens[line.count++] = PlyName{start, uint32_t(p - start)};
    }
    // cursor lands just past the '\n', so after end_header it points at the first body byte.
    cursor = next;
    return line;
}

EPlyType type_from_name(const PlyName& name) {
    struct Entry {
        const char* name;
        EPlyType type;
    };
    // The classic names and the sized names map to the same types; the lookup is linear and
    // case-sensitive through PlyName::operator==.
    static const Entry kTypes[] = {
        {"char", EPlyType::Int8},     {"int8", EPlyType::Int8},      {"uchar", EPlyType::Uint8},
        {"uint8", EPlyType::Uint8},   {"short", EPlyType::Int16},    {"int16", EPlyType::Int16},
        {"ushort", EPlyType::Uint16}, {"uint16", EPlyType::Uint16},  {"int", EPlyType::Int32},
        {"int32", EPlyType::Int32},   {"uint", EPlyType::Uint32},    {"uint32", EPlyType::Uint32},
        {"float", EPlyType::Float32}, {"float32", EPlyType::Float32}, {"double", EPlyType::Float64},
        {"float64", EPlyType::Float64},
    };
    for (const Entry& entry : kTypes)
        if (name == entry.name) return entry.type;
    return EPlyType::Invalid;
}

// Only these types are accepted as the count type of a list property.
bool is_integer_type(EPlyType type) { return type != EPlyType::Invalid && type != EPlyType::Float32 && type != EPlyType::Float64; }

// from_chars into an unsigned value refuses a sign, and the stop check refuses trailing
// characters: "-1", "12a" and an empty token fail, and so does "4294967296" because it is above 32
// bits.
bool parse_count(const PlyName& token, uint32_t& out) {
    uint64_t value = 0;
    const char* end = token.text + token.length;
    auto [stop, error] = std::from_chars(token.text, end, value);
    if (error != std::errc() || stop != end || value > 0xFFFFFFFFull) return false;
    out = uint32_t(value);
    return true;
}

template <class T>
T load_raw(const char* p, bool swap) {
    T value;
    // memcpy reads the value with no alignment requirement on p, which binary records do not
    // guarantee.
    std::memcpy(&value, p, sizeof(T));
    if (!swap) return value;
    if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(value));
    if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(value));
    // Reached only for 8-byte T, since the two earlier branches return for sizes 2 and 4.
    return T(__builtin_bswap64(value));
}

// One binary value as a float; the type is valid.
float load_value(const char* p, EPlyType type, bool swap) {
    // Integers go through float, so values above 2^24 lose precision: a Uint32 of 16777217 comes
    // back as 16777216.
    switch (type) {
        case EPlyType::Int8: return float(int8_t(*p));
        case EPlyType::Uint8: return float(uint8_t(*p));
        // The bytes are read unsigned, then reinterpreted: a raw 0xFFFF becomes int16 -1 and then
        // -1.0f.
        case EPlyType::Int16: return float(int16_t(load_raw<uint16_t>(p, swap)));
        case EPlyType::Uint16: return float(load_raw<uint16_t>(p, swap));
        case EPlyType::Int32: return float(int32_t(load_raw<uint32_t>(p, swap)));
        case EPlyType::Uint32: return float(load_raw<uint32_t>(p, swap));
        case EPlyType::Float32: return std::bit_cast<float>(load_raw<uint32_t>(p, swap));
        case EPlyType::Float64: return float(std::bit_cast<double>(load_raw<uint64_t>(p, swap)));
        case EPlyType::Invalid: break;
    }
    return 0.0f;
}

// A binary list count; false for a negative one. The type is an integer type.
bool load_list_count(const char* p, EPlyType type, bool swap, uint64_t& out) {
    // A signed 64-bit holder fits every count type, including Uint32's maximum, and shows negative
    // signed counts: an Int8 byte 0xFF gives -1 and the call returns false.
    int64_t value = 0;
    switch (type) {
        case EPlyType::Int8: value = int8_t(*p); break;
        case EPlyType::Uint8: value = uint8_t(*p); break;
        case EPlyType::Int16: value = int16_t(load_raw<uint16_t>(p, swap)); break;
        case EPlyType::Uint16: value = load_raw<uint16_t>(p, swap); break;
        case EPlyType::Int32: value = int32_t(load_raw<uint32_t>(p, swap)); break;
        case EPlyType::Uint32: value = load_raw<uint32_t>(p, swap); break;
        default: return false;
    }
    if (value < 0) return false;
    out = uint64_t(value);
    return true;
}

// The next white-space separated token of an ASCII body; false at the end.
bool next_token(const char*& cursor, const char* end, PlyName& token) {
    while (cursor < end && is_space(*cursor)) ++cursor;
    if (cursor == end) return false;
    const char* start = cursor;
    while (cursor < end && !is_space(*cursor)) ++cursor;
    token = PlyName{start, uint32_t(cursor - start)};
    return true;
}

// from_chars does not accept a leading '+', so it is stripped first: "+1.5" gives 1.5, while
// "1.5x" fails the stop check.
bool parse_ascii_value(const PlyName& token, float& out) {
    const char* begin = token.text;
    const char* end = token.text + token.length;
    if (begin < end && *begin == '+') ++begin;
    double value = 0.0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end) return false;
    out = float(value);
    return true;
}

// Where one property's values go: every stride-th float from values on.
struct Destination {
    float* values = nullptr;  // null: read and dropped
    // The number of properties in the request; values already points at this property's slot, so
    // with x, y, z requested, record 2's y lands at index 2 × 3 + 1 = 7.
    uint32_t stride = 0;
};

}  // namespace

bool PlyName::operator==(const char* other) const {
    if (other == nullptr) return false;
    // Comparing lengths first keeps "int" from matching "int8"; a null name never matches.
    return std::strlen(other) == length && std::memcmp(text, other, length) == 0;
}

// The first match wins, so with two properties of the same name the earlier one is found.
int32_t PlyElement::find_property(const char* propertyName) const {
    for (uint32_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == propertyName) return int32_t(i);
    return -1;
}

uint32_t ply_type_size(EPlyType type) {
    switch (type) {
        case EPlyType::Int8:
        case EPlyType::Uint8: return 1;
        case EPlyType::Int16:
        case EPlyType::Uint16: return 2;
        case EPlyType::Int32:
        case EPlyType::Uint32:
        case EPlyType::Float32: return 4;
        case EPlyType::Float64: return 8;
        case EPlyType::Invalid: break;
    }
    return 0;
}

bool PlyFile::parse_header(MemoryIStream& stream) {
    // All earlier state is cleared, so requests made against a previous header are dropped. On
    // failure the stream is not moved, because move_to is only called on success.
    mHeaderParsed = false;
    mElements.clear();
    mRequests.clear();
    const char* cursor = stream.cursor();
    const char* end = stream.data_end();

    // Clearing the elements makes every later request fail to find its element; mHeaderParsed
    // stays false.
    auto fail = [&]() {
        mElements.clear();
        return false;
    };
    LineTokens magic = next_line(cursor, end);
    // The first line must be exactly "ply"; a trailing '\r' is a blank, so "ply\r\n" passes.
    if (magic.count != 1 || !(magic.tokens[0] == "ply")) return fail();

    bool haveFormat = false;
    while (cursor < end) {
        const LineTokens line = next_line(cursor, end);
        if (line.count == 0) continue;
        const PlyName& keyword = line.tokens[0];
        // Comment lines are skipped before extra is checked, so they may hold any number of words.
        if (keyword == "comment" || keyword == "obj_info") continue;
        if (line.extra) return fail();
        if (keyword == "end_header") {
            if (!haveFormat || line.count != 1) return fail();
            mHeaderParsed = true;
            stream.move_to(cursor);
            return true;
        }
        if (keyword == "format") {
            // A second format line fails, and so does one without exactly three tokens; the
            // version token is not checked.
            if (line.count != 3 || haveFormat) return fail();
            if (line.tokens[1] == "ascii")
                mFormat = EPlyFormat::Ascii;
            else if (line.tokens[1] == "binary_little_endian")
                mFormat = EPlyFormat::BinaryLittleEndian;
            else if (line.tokens[1] == "binary_big_endian")
                mFormat = EPlyFormat::BinaryBigEndian;
            else
                return fail();
            haveFormat = true;
        } else if (keyword == "element") {
            uint32_t count = 0;
            if (line.count != 3 || !parse_count(line.tokens[2], count)) return fail();
            const uint32_t before = mElements.size();
            PlyElement& element = mElements.push_default();
            // The size is compared before and after, so the header fails when the push did not add
            // an entry.
            if (mElements.size() != before + 1) return fail();
            element.name = line.tokens[1];
            element.count = count;
        } else if (keyword == "property") {
            // A property line before any element line has nothing to attach to.
            if (mElements.empty()) return fail();
            PlyProperty property;
            if (line.count == 5 && line.tokens[1] == "list") {
                property.countType = type_from_name(line.tokens[2]);
                property.type = type_from_name(line.tokens[3]);
                property.name = line.tokens[4];
                if (!is_integer_type(property.countType)) return fail();
            } else if (line.count == 3) {
                property.type = type_from_name(line.tokens[1]);
                property.name = line.tokens[2];
            } else {
                return fail();
            }
            if (property.type == EPlyType::Invalid) return fail();
            // A property always belongs to the most recently declared element.
            PodArray<PlyProperty>& properties = mElements.back().properties;
            const uint32_t before = properties.size();
            properties.push_back(property);
            if (properties.size() != before + 1) return fail();
        } else {
            return fail();
        }
    }
    // The input ran out before end_header.
    return fail();  // no end_header
}

int32_t PlyFile::request_properties_from_element(const char* elementName, const char* const* propertyNames,
                                                 uint32_t count) {
    if (!mHeaderParsed) return -1;
    uint32_t elementIndex = 0;
    while (elementIndex < mElements.size() && !(mElements[elementIndex].name == elementName)) ++elementIndex;
    if (elementIndex == mElements.size()) return -1;
    const PlyElement& element = mElements[elementIndex];

    const uint32_t before = mRequests.size();
    // The request is added before its properties are checked, so already_requested also sees names
    // taken earlier in this same call, such as {"x", "x"}.
    PlyRequest& request = mRequests.push_default();
    if (mRequests.size() != before + 1) return -1;
    request.element = elementIndex;
    auto already_requested = [&](uint32_t property) {
        for (const PlyRequest& other : mRequests) {
            if (other.element != elementIndex) continue;
            for (uint32_t taken : other.properties)
                if (taken == property) return true;
        }
        return false;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t property = element.find_property(propertyNames[i]);
        // List properties cannot be requested, since only scalar values are delivered.
        const bool usable = property >= 0 && element.properties[uint32_t(property)].countType == EPlyType::Invalid &&
                            !already_requested(uint32_t(property));
        const uint32_t held = request.properties.size();
        if (usable) request.properties.push_back(uint32_t(property));
        if (!usable || request.properties.size() != held + 1) {
            // Dropping the partial request keeps the indices of earlier requests valid and frees
            // its properties for later requests.
            mRequests.resize(before);
            return -1;
        }
    }
    // With count 0 the request is still made, with no properties.
    return int32_t(before);
}

bool PlyFile::read(MemoryIStream& stream) {
    if (!mHeaderParsed) return false;
    int64_t lastRequested = -1;
    // With no requests lastRequested stays -1, the loop does not run, and read returns true
    // without moving the stream.
    for (const PlyRequest& request : mRequests) lastRequested = std::max<int64_t>(lastRequested, request.element);

    const char* cursor = stream.cursor();
    const char* end = stream.data_end();
    // Starts at element 0 even when the first request is later, because the bytes of earlier
    // elements must be stepped over.
    for (uint32_t e = 0; int64_t(e) <= lastRequested; ++e) {
        if (!read_element(mElements[e], e, cursor, end)) return false;
    }
    stream.move_to(cursor);
    return true;
}

bool PlyFile::read_element(const PlyElement& element, uint32_t elementIndex, const char*& cursor, const char* end) {
    const uint32_t propertyCount = element.properties.size();
    const uint64_t count = element.count;
    // Such an element takes no body bytes; requests on it keep count 0 and empty values.
    if (count == 0 || propertyCount == 0) return true;

    // The least every record takes: one token per property in ASCII; each
    // scalar and each list's count in binary.
    bool fixedSize = true;
    uint64_t minimumRecord = 0;
    for (const PlyProperty& property : element.properties) {
        if (mFormat == EPlyFormat::Ascii) {
            minimumRecord += 1;
        } else if (property.countType != EPlyType::Invalid) {
            minimumRecord += ply_type_size(property.countType);
            fixedSize = false;
        } else {
            minimumRecord += ply_type_size(property.type);
        }
    }
    // By division: count × record size could wrap.
    if (count > uint64_t(end - cursor) / minimumRecord) return false;

    PodArray<Destination> destinations(mAllocator);
    destinations.resize(propertyCount);
    if (destinations.size() != propertyCount) return false;
    // Every property starts as dropped; only requested ones get a place to go.
    for (Destination& destination : destinations) destination = Destination{};
    for (PlyRequest& request : mRequests) {
        if (request.element != elementIndex) continue;
        const uint32_t stride = request.properties.size();
        const uint64_t total = count * stride;
        // values is indexed with 32 bits, so more than UINT32_MAX floats are refused.
        if (total > 0xFFFFFFFFull) return false;
        request.values.resize(uint32_t(total));
        if (request.values.size() != total) return false;
        request.count = uint32_t(count);
        // A property can belong to only one request on an element, so each destination is set at
        // most once.
        for (uint32_t j = 0; j < stride; ++j) destinations[request.properties[j]] = Destination{request.values.data() + j, stride};
    }

    const bool swap = mFormat == EPlyFormat::BinaryBigEndian;
    if (mFormat != EPlyFormat::Ascii && fixedSize) {
        // The common splat file: every record the same size, checked above as a whole.
        struct Column {
            uint64_t offset;
            EPlyType type;
            Destination destination;
        };
        PodArray<Column> columns(mAllocator);
        // The offset counts every property, requested or not, so unrequested columns are stepped
        // over: float x, y, z then uchar red give offsets 0, 4, 8, 12 and a 13-byte record.
        uint64_t offset = 0;
        for (uint32_t p = 0; p < propertyCount; ++p) {
            const PlyProperty& property = element.properties[p];
            if (destinations[p].values != nullptr) {
                const uint32_t held = columns.size();
                columns.push_back(Column{offset, property.type, destinations[p]});
                if (columns.size() != held + 1) return false;
            }
            offset += ply_type_size(property.type);
        }
        const uint64_t recordSize = offset;
        // The plain copy is used only for little-endian data whose requested columns are all
        // Float32; an element with no requests has no columns and copies nothing.
        bool nativeFloats = !swap;
        for (const Column& column : columns) nativeFloats = nativeFloats && column.type == EPlyType::Float32;
        for (uint64_t v = 0; v < count; ++v) {
            const char* record = cursor + v * recordSize;
            if (nativeFloats) {
                // What splat files hold: no conversion, only a copy.
                for (const Column& column : columns)
                    std::memcpy(column.destination.values + v * column.destination.stride, record + column.offset, 4);
                continue;
            }
            for (const Column& column : columns)
                column.destination.values[v * column.destination.stride] = load_value(record + column.offset, column.type, swap);
        }
        cursor += count * recordSize;
        return true;
    }

    // Used for ASCII and for binary with lists; each read checks the bytes left before it reads.
    for (uint64_t v = 0; v < count; ++v) {
        for (uint32_t p = 0; p < propertyCount; ++p) {
            const PlyProperty& property = element.properties[p];
            const Destination& destination = destinations[p];
            if (mFormat == EPlyFormat::Ascii) {
                PlyName token;
                // next_token treats '\n' as a space, so ASCII records are not tied to lines.
                if (!next_token(cursor, end, token)) return false;
                if (property.countType != EPlyType::Invalid) {
                    uint32_t items = 0;
                    // List items are stepped over as tokens without being parsed.
                    if (!parse_count(token, items)) return false;
                    for (uint32_t i = 0; i < items; ++i)
                        if (!next_token(cursor, end, token)) return false;
                    continue;
                }
                float value = 0.0f;
                // Unrequested scalars are still parsed, so a malformed token in any column fails
                // the read.
                if (!parse_ascii_value(token, value)) return false;
                if (destination.values != nullptr) destination.values[v * destination.stride] = value;
                continue;
            }
            if (property.countType != EPlyType::Invalid) {
                const uint32_t countSize = ply_type_size(property.countType);
                uint64_t items = 0;
                // The count bytes are checked before they are read, and a negative count fails.
                if (uint64_t(end - cursor) < countSize || !load_list_count(cursor, property.countType, swap, items)) return false;
                cursor += countSize;
                // Compared by division: items × size could wrap.
                if (items > uint64_t(end - cursor) / ply_type_size(property.type)) return false;
                cursor += items * ply_type_size(property.type);
                continue;
            }
            const uint32_t size = ply_type_size(property.type);
            if (uint64_t(end - cursor) < size) return false;
            if (destination.values != nullptr) destination.values[v * destination.stride] = load_value(cursor, property.type, swap);
            cursor += size;
        }
    }
    return true;
}

}  // namespace vorn
