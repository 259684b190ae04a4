#include "scene/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include "core/log.h"

namespace vorn {

namespace {

// Strict JSON. The iterative parser keeps nesting on the scratch instead of
// the call stack, so a hostile "[[[[..." cannot overflow the stack. Parsing
// in situ decodes strings into a copy of the text, so no string ever grows a
// stack of RapidJSON's. Documents that keep non-finite numbers also take
// RapidJSON's NaN and Infinity tokens.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;
constexpr unsigned kParseNonFiniteFlags = kParseFlags | rapidjson::kParseNanAndInfFlag;

// The least magnitude a double rounds up to a float's infinity from: halfway
// between the largest float and the next power of two, which rounds to even,
// away from the largest float's odd mantissa.
constexpr double kFloatOverflow = double(std::numeric_limits<float>::max()) + 0x1p103;

// Why the calling thread's last json_write_text wrote nothing; "" after one that wrote.
thread_local const char* tWriteFailure = "";

// What the parser and the writers keep per level of nesting: two machine words.
constexpr uint64_t kLevelBytes = 2 * sizeof(size_t);

// Forwards SAX events to the document, first reserving in the scratch what
// the document will allocate for them, and stops the parse when that is
// refused. It mirrors the document's value stack to know when it grows.
struct GuardedHandler {
    JsonDocument& document;
    JsonScratch& scratch;
    bool floatRange = false;  // refuse numbers a float cannot hold
    uint64_t stacked = 0;     // values on the document's stack
    bool pastFloat = false;   // the parse stopped at such a number

    // Room for one more value on the stack. A full stack grows by half (the
    // first time to kJsonDocumentStackBytes), into a single new block.
    bool room_for_one() {
        const uint64_t capacity = document.GetStackCapacity();
        if ((stacked + 1) * sizeof(JsonValue) <= capacity) return true;
        return scratch.reserve(std::max(capacity * 2, kJsonDocumentStackBytes) + JsonScratch::kAlignmentSlack);
    }
    bool push(bool forwarded) {
        ++stacked;
        return forwarded;
    }

    bool Null() { return room_for_one() && push(document.Null()); }
    bool Bool(bool b) { return room_for_one() && push(document.Bool(b)); }
    bool Int(int i) { return room_for_one() && push(document.Int(i)); }
    bool Uint(unsigned u) { return room_for_one() && push(document.Uint(u)); }
    bool Int64(int64_t i) { return room_for_one() && push(document.Int64(i)); }
    bool Uint64(uint64_t u) { return room_for_one() && push(document.Uint64(u)); }
    bool Double(double d) {
        if (floatRange && std::fabs(d) >= kFloatOverflow) {
            pastFloat = true;
            return false;
        }
        return room_for_one() && push(document.Double(d));
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return room_for_one() && (!copy || scratch.reserve(json_string_bytes(length))) && push(document.RawNumber(text, length, copy));
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return room_for_one() && (!copy || scratch.reserve(json_string_bytes(length))) && push(document.String(text, length, copy));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return String(text, length, copy); }
    bool StartObject() { return room_for_one() && push(document.StartObject()); }
    bool StartArray() { return room_for_one() && push(document.StartArray()); }
    // Closing a container pops its members into one new block.
    bool EndObject(rapidjson::SizeType count) {
        if (!scratch.reserve(uint64_t(count) * sizeof(JsonValue::Member) + JsonScratch::kAlignmentSlack)) return false;
        stacked -= 2 * uint64_t(count);
        return document.EndObject(count);
    }
    bool EndArray(rapidjson::SizeType count) {
        if (!scratch.reserve(json_array_bytes(count))) return false;
        stacked -= count;
        return document.EndArray(count);
    }
};

// Where the writers put the text: straight into the caller's array. A growth
// the array's allocator refuses drops the rest of the text and is remembered.
class TextSink {
public:
    using Ch = char;

    explicit TextSink(PodArray<char>& out) : mOut(out) { mOut.resize(0); }

    void Put(char c) {
        if (mOut.mSize == mOut.mCapacity && !grow()) return;
        mOut.mData[mOut.mSize++] = c;
    }
    void Flush() {}

    // Ends the text with its NUL; false when some of it could not be kept.
    bool finish() {
        Put('\0');
        return !mFailed;
    }

private:
    bool grow() {
        if (mFailed || mOut.mSize == UINT32_MAX) {
            mFailed = true;
            return false;
        }
        mOut.reserve(mOut.mSize + 1);
        mFailed = mOut.mCapacity == mOut.mSize;
        return !mFailed;
    }

    PodArray<char>& mOut;
    bool mFailed = false;
};

template <unsigned Flags>
using CompactWriter = rapidjson::Writer<TextSink, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator, Flags>;
using PrettyWriter = rapidjson::PrettyWriter<TextSink, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

// RapidJSON's PrettyWriter drops its write flags on the way to its base, so it
// refuses non-finite numbers whatever it is told; this one writes them the way
// the compact writer and the reader spell them.
class PrettyNonFiniteWriter : public PrettyWriter {
public:
    PrettyNonFiniteWriter(TextSink& sink, JsonAllocator* allocator, size_t levels) : PrettyWriter(sink, allocator, levels) {}

    bool Double(double d) {
        if (std::isfinite(d)) return PrettyWriter::Double(d);
        PrettyWriter::PrettyPrefix(rapidjson::kNumberType);
        for (const char* c = std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity"; *c != '\0'; ++c) this->os_->Put(*c);
        return true;
    }
};

// Serialises the value with the writer that fits; false when a writer refused
// a value (a number that is not finite, where they are refused).
bool write_value(const JsonValue& root, bool pretty, EJsonNumbers numbers, TextSink& sink, JsonAllocator* allocator,
                 uint64_t levels) {
    if (numbers == EJsonNumbers::NonFiniteToo) {
        if (pretty) {
            PrettyNonFiniteWriter writer(sink, allocator, levels);
            return root.Accept(writer);
        }
        CompactWriter<rapidjson::kWriteNanAndInfFlag> writer(sink, allocator, levels);
        return root.Accept(writer);
    }
    if (pretty) {
        PrettyWriter writer(sink, allocator, levels);
        return root.Accept(writer);
    }
    CompactWriter<rapidjson::kWriteDefaultFlags> writer(sink, allocator, levels);
    return root.Accept(writer);
}

// Levels of containers in the value, itself included.
uint64_t value_depth(const JsonValue& value) {
    uint64_t deepest = 0;
    if (value.IsArray()) {
        for (const JsonValue& element : value.GetArray()) deepest = std::max(deepest, value_depth(element));
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) deepest = std::max(deepest, value_depth(member.value));
    } else {
        return 0;
    }
    return deepest + 1;
}

}  // namespace

uint64_t json_nesting_depth(const char* text, uint64_t size) {
    uint64_t depth = 0, deepest = 0;
    bool inString = false;
    for (uint64_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

const char* json_parse(const char* bytes, uint64_t size, JsonDocument& document, JsonScratch& scratch,
                       uint64_t* errorOffset, EJsonNumbers numbers) {
    uint64_t unused = 0;
    if (errorOffset == nullptr) errorOffset = &unused;
    *errorOffset = 0;
    if (bytes == nullptr) size = 0;
    // Only a whole byte-order mark is skipped; a part of one is not JSON.
    uint64_t skipped = 0;
    if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
        bytes += 3;
        size -= 3;
        skipped = 3;
    }
    // The copy the strings are decoded into, and the parser's own stack,
    // sized for the deepest nesting so it never grows.
    const uint64_t levels = json_nesting_depth(bytes, size) + 1;
    char* text = scratch.reserve(size + 1 + JsonScratch::kAlignmentSlack + levels * kLevelBytes + JsonScratch::kAlignmentSlack)
                     ? static_cast<char*>(scratch.allocate(size + 1, 1))
                     : nullptr;
    if (text == nullptr) return kJsonTooLargeMessage;
    if (size > 0) std::memcpy(text, bytes, size);
    text[size] = '\0';

    rapidjson::GenericInsituStringStream<rapidjson::UTF8<>> input(text);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator> reader(&scratch.json(), levels * kLevelBytes);
    GuardedHandler handler{document, scratch, numbers == EJsonNumbers::FloatRange};
    rapidjson::ParseResult result;
    auto generate = [&](JsonDocument&) {
        result = numbers == EJsonNumbers::NonFiniteToo ? reader.Parse<kParseNonFiniteFlags>(input, handler)
                                                        : reader.Parse<kParseFlags>(input, handler);
        return !result.IsError();
    };
    document.Populate(generate);
    if (scratch.failed()) {
        document.SetNull();
        return kJsonTooLargeMessage;
    }
    if (result.IsError()) {
        *errorOffset = skipped + result.Offset();
        if (handler.pastFloat) {
            document.SetNull();
            return kJsonFloatRangeMessage;
        }
        return rapidjson::GetParseError_En(result.Code());
    }
    // The parser takes a NUL byte for the end of the text; what follows one
    // is still text after the root value.
    if (input.Tell() != size) {
        document.SetNull();
        *errorOffset = skipped + input.Tell();
        return rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
    }
    return nullptr;
}

bool json_parse_file_object(const AssetData& text, JsonDocument& document, JsonScratch& scratch, const char* errorTag,
                            const char* warningTag, const char* documentKind) {
    const char* error = json_parse(reinterpret_cast<const char*>(text.mBuff.data), text.mBuff.size, document, scratch,
                                   nullptr, EJsonNumbers::FloatRange);
    if (error != nullptr) {
        VORN_LOG_ERROR(errorTag, "Error while parsing the json data: %s", error);
        return false;
    }
    if (!document.IsObject()) {
        VORN_LOG_WARNING(warningTag, "The %s document is not a JSON object.", documentKind);
        return false;
    }
    return true;
}

void json_write_text(const JsonValue& root, bool pretty, JsonScratch& scratch, PodArray<char>& out, EJsonNumbers numbers) {
    tWriteFailure = "";
    // A failed scratch left members out of the document: writing it would lose
    // them silently. The writer's level stack is sized for the document, so it
    // never grows.
    const uint64_t levels = value_depth(root) + 1;
    if (scratch.failed() || !scratch.reserve(levels * kLevelBytes + JsonScratch::kAlignmentSlack)) {
        out.resize(0);
        tWriteFailure = "the document could not be built in the memory available";
        VORN_ASSERT_MSG(false, "json_write_text: the document could not be built in the memory available.");
        return;
    }
    TextSink sink(out);
    if (!write_value(root, pretty, numbers, sink, &scratch.json(), levels)) {
        // Every other value the engine builds is writable. NaN and Infinity
        // are no JSON: a file holding them is one that JSON readers refuse.
        out.resize(0);
        tWriteFailure = "a number is not finite (NaN or infinity), which JSON cannot represent";
        VORN_LOG_ERROR("JSON", "The document holds a number that is not finite (NaN or infinity), which JSON cannot "
                               "represent; nothing was written.");
        return;
    }
    if (!sink.finish()) {
        // The output's allocator refused: leave no partial text behind.
        out.resize(0);
        tWriteFailure = "the output could not hold the text";
        VORN_ASSERT_MSG(false, "json_write_text: the output could not hold the text.");
    }
}

const char* json_write_failure() { return tWriteFailure; }

void json_refuse_write(PodArray<char>& out, const char* why) {
    out.resize(0);
    tWriteFailure = why;
}

}  // namespace vorn
