// The ".cube" text format: keywords, then one line of three numbers per entry.
// Numbers never go through the C library's locale-dependent parsing: short
// decimals (what tools write) are converted exactly here, anything else by
// std::from_chars.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/lut_file.h"

namespace vorn {

namespace {

constexpr uint32_t kMax1DSize = 65536;
constexpr uint32_t kMax3DSize = 256;
// The least text one entry can take: three one-digit numbers and two spaces.
constexpr uint64_t kMinEntryBytes = 5;

// Powers of ten a float holds exactly.
constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// A decimal of at most nine digits whose value as an integer of its digits
// is at most 2^24, with a small exponent ("0.123456", "-1.5e-3"): that
// integer and the power of ten scaling it are exact floats, so one
// multiplication or division rounds the value correctly. False, with
// nothing consumed, for anything else.
bool parse_short_decimal(const char*& cursor, const char* end, float& value) {
    const char* p = cursor;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint32_t digits = 0, count = 0;
    int32_t exponent = 0;
    for (; p < end && uint32_t(*p - '0') < 10; ++p, ++count) digits = digits * 10 + uint32_t(*p - '0');
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        for (; p < end && uint32_t(*p - '0') < 10; ++p) digits = digits * 10 + uint32_t(*p - '0');
        exponent = int32_t(fraction - p);
        count += uint32_t(p - fraction);
    }
    // Nine digits cannot overflow the integer; more go to the full parser.
    if (count == 0 || count > 9 || digits > (1u << 24)) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negativeExponent = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        int32_t e = 0;
        const char* first = p;
        for (; p < end && uint32_t(*p - '0') < 10 && e < 100; ++p) e = e * 10 + (*p - '0');
        if (p == first) return false;
        exponent += negativeExponent ? -e : e;
    }
    if (exponent < -10 || exponent > 10) return false;
    const float magnitude = exponent < 0 ? float(digits) / kPowersOfTen[-exponent] : float(digits) * kPowersOfTen[exponent];
    value = negative ? -magnitude : magnitude;
    cursor = p;
    return true;
}

class CubeParser {
public:
    CubeParser(const char* text, uint64_t size, LutReadError& error) : mCursor(text), mEnd(text + size), mError(error) {}

    bool at_end() const { return mCursor >= mEnd; }
    uint32_t line() const { return mLine; }

    // Skips spaces and tabs; true when something other than the line's end
    // or a comment follows.
    bool more_on_line() {
        while (mCursor < mEnd && (*mCursor == ' ' || *mCursor == '\t')) ++mCursor;
        return mCursor < mEnd && *mCursor != '\n' && *mCursor != '\r' && *mCursor != '#';
    }
    // Past the rest of the line and its end.
    void next_line() {
        while (mCursor < mEnd && *mCursor != '\n' && *mCursor != '\r') ++mCursor;
        if (mCursor < mEnd && *mCursor == '\r') ++mCursor;
        if (mCursor < mEnd && *mCursor == '\n') ++mCursor;
        ++mLine;
    }
    // A word that is no number: "nan", "inf" and "infinity" (any case) begin
    // entries, which are then refused as not finite, never skipped as a
    // keyword some other tool wrote.
    bool starts_keyword() const {
        if (!((*mCursor >= 'A' && *mCursor <= 'Z') || (*mCursor >= 'a' && *mCursor <= 'z'))) return false;
        float ignored;
        const std::from_chars_result number = std::from_chars(mCursor, mEnd, ignored);
        return number.ec != std::errc() || !ends_token(number.ptr);
    }
    bool ends_token(const char* at) const {
        return at >= mEnd || *at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '#';
    }
    bool take_word(const char* word) {
        const size_t length = std::strlen(word);
        if (uint64_t(mEnd - mCursor) < length || std::memcmp(mCursor, word, length) != 0) return false;
        const char* after = mCursor + length;
        if (after < mEnd && *after != ' ' && *after != '\t' && *after != '\n' && *after != '\r') return false;
        mCursor = after;
        return true;
    }
    bool number(float& value) {
        if (!more_on_line()) return fail("a number is missing");
        const char* start = mCursor + (*mCursor == '+' ? 1 : 0);
        if (parse_short_decimal(start, mEnd, value)) {
            mCursor = start;
        } else {
            const std::from_chars_result result = std::from_chars(start, mEnd, value);
            if (result.ec != std::errc() || !std::isfinite(value)) return fail("a value is not a finite number");
            mCursor = result.ptr;
        }
        if (!ends_token(mCursor)) return fail("a value is not a finite number");
        return true;
    }
    bool integer(uint32_t& value) {
        if (!more_on_line()) return fail("a size is missing");
        const std::from_chars_result result = std::from_chars(mCursor, mEnd, value);
        if (result.ec != std::errc()) return fail("a size is not a whole number");
        mCursor = result.ptr;
        return true;
    }
    bool end_of_line() {
        if (more_on_line()) return fail("a line holds more than it should");
        next_line();
        return true;
    }
    bool fail(const char* what) {
        std::snprintf(mError.message, sizeof(mError.message), "line %u: %s", mLine, what);
        return false;
    }

private:
    const char* mCursor;
    const char* mEnd;
    LutReadError& mError;
    uint32_t mLine = 1;
};

}  // namespace

bool read_cube_lut(const uint8_t* text, uint64_t size, LutFile& out, LutReadError& error) {
    CubeParser parser(reinterpret_cast<const char*>(text), size, error);
    uint32_t size1D = 0, size3D = 0;
    uint64_t entries = 0, read = 0;
    float* values = nullptr;

    while (!parser.at_end()) {
        if (!parser.more_on_line()) {
            parser.next_line();
            continue;
        }
        if (parser.starts_keyword()) {
            if (values != nullptr) return parser.fail("a keyword follows the table's entries");
            uint32_t* declared = parser.take_word("LUT_1D_SIZE") ? &size1D : parser.take_word("LUT_3D_SIZE") ? &size3D : nullptr;
            if (declared != nullptr) {
                const uint32_t limit = declared == &size1D ? kMax1DSize : kMax3DSize;
                if (*declared != 0) return parser.fail("a table's size is given twice");
                if (!parser.integer(*declared)) return false;
                if (*declared < 2 || *declared > limit) return parser.fail("a table's size is out of range");
                if (!parser.end_of_line()) return false;
                continue;
            }
            float ignored;
            if (parser.take_word("DOMAIN_MIN") || parser.take_word("DOMAIN_MAX")) {
                if (!parser.number(ignored) || !parser.number(ignored) || !parser.number(ignored) || !parser.end_of_line()) return false;
                continue;
            }
            if (parser.take_word("LUT_1D_INPUT_RANGE") || parser.take_word("LUT_3D_INPUT_RANGE")) {
                if (!parser.number(ignored) || !parser.number(ignored) || !parser.end_of_line()) return false;
                continue;
            }
            // TITLE and whatever other tools add: nothing the tables need.
            parser.next_line();
            continue;
        }

        if (values == nullptr) {
            entries = uint64_t(size1D) + uint64_t(size3D) * size3D * size3D;
            if (entries == 0) return parser.fail("entries come before LUT_1D_SIZE or LUT_3D_SIZE");
            // Checked against the file before anything is allocated for it.
            if (entries * kMinEntryBytes > size) return parser.fail("the file is too short for the size it declares");
            out.mStorage.resize(uint32_t(entries * 12));
            if (out.mStorage.size() != entries * 12) return parser.fail("there is no memory for the table");
            values = reinterpret_cast<float*>(out.mStorage.data());
        }
        if (read == entries) return parser.fail("there are more entries than the sizes declare");
        float* entry = values + read * 3;
        if (!parser.number(entry[0]) || !parser.number(entry[1]) || !parser.number(entry[2]) || !parser.end_of_line()) return false;
        ++read;
    }

    // A table declared but never given an entry is as short as any other.
    entries = uint64_t(size1D) + uint64_t(size3D) * size3D * size3D;
    if (read != entries) {
        std::snprintf(error.message, sizeof(error.message), "%llu entries where the sizes declare %llu", (unsigned long long)read,
                      (unsigned long long)entries);
        return false;
    }
    // Resolve's order: the 1D shaper's entries, then the 3D table's.
    const uint32_t count = (size1D != 0 ? 1 : 0) + (size3D != 0 ? 1 : 0);
    out.mTables.resize(count);
    if (out.mTables.size() != count) return parser.fail("there is no memory for the table");
    LutTable* table = out.mTables.data();
    if (size1D != 0) {
        table->dimension = 1;
        table->size[0] = size1D;
        table->data = out.mStorage.data();
        ++table;
    }
    if (size3D != 0) {
        table->dimension = 3;
        table->size[0] = table->size[1] = table->size[2] = size3D;
        table->data = out.mStorage.data() + uint64_t(size1D) * 12;
    }
    return true;
}

}  // namespace vorn
