#include "scene/json_text.h"

#include <cmath>
#include <cstring>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/log.h"

namespace vorn {

namespace {

// Strict JSON plus the non-finite numbers the writer emits. The iterative
// parser keeps nesting on the scratch instead of the call stack, so a hostile
// "[[[[..." cannot overflow the stack.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag;
constexpr unsigned kWriteFlags = rapidjson::kWriteNanAndInfFlag;

// Forwards SAX events to the document and stops the parse as soon as the
// scratch has overflowed, so nothing more is built on overflow memory.
struct GuardedHandler {
    JsonDocument& document;
    const JsonScratch& scratch;

    bool ok(bool forwarded) const { return forwarded && !scratch.overflowed(); }

    bool Null() { return ok(document.Null()); }
    bool Bool(bool b) { return ok(document.Bool(b)); }
    bool Int(int i) { return ok(document.Int(i)); }
    bool Uint(unsigned u) { return ok(document.Uint(u)); }
    bool Int64(int64_t i) { return ok(document.Int64(i)); }
    bool Uint64(uint64_t u) { return ok(document.Uint64(u)); }
    bool Double(double d) { return ok(document.Double(d)); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) { return ok(document.RawNumber(text, length, copy)); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return ok(document.String(text, length, copy)); }
    bool StartObject() { return ok(document.StartObject()); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return ok(document.Key(text, length, copy)); }
    bool EndObject(rapidjson::SizeType count) { return ok(document.EndObject(count)); }
    bool StartArray() { return ok(document.StartArray()); }
    bool EndArray(rapidjson::SizeType count) { return ok(document.EndArray(count)); }
};

using StringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonAllocator>;
using CompactWriter = rapidjson::Writer<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator, kWriteFlags>;

// RapidJSON's PrettyWriter drops its write flags on the way to its base, so it
// refuses non-finite numbers whatever it is told; this one writes them the way
// the compact writer and the reader spell them.
class PrettyWriter : public rapidjson::PrettyWriter<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator> {
public:
    using Base = rapidjson::PrettyWriter<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

    PrettyWriter(StringBuffer& buffer, JsonAllocator* allocator) : Base(buffer, allocator) {}

    bool Double(double d) {
        if (std::isfinite(d)) return Base::Double(d);
        Base::PrettyPrefix(rapidjson::kNumberType);
        for (const char* c = std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity"; *c != '\0'; ++c) this->os_->Put(*c);
        return true;
    }
};

template <class Writer>
bool write_with(const JsonValue& root, Writer& writer) {
    return root.Accept(writer);
}

}  // namespace

const char* json_parse(const char* bytes, uint64_t size, JsonDocument& document, JsonScratch& scratch) {
    if (bytes == nullptr) size = 0;
    rapidjson::MemoryStream memory(bytes != nullptr ? bytes : "", size_t(size));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator> reader(&scratch.json());
    GuardedHandler handler{document, scratch};
    rapidjson::ParseResult result;
    auto generate = [&](JsonDocument&) {
        result = reader.Parse<kParseFlags>(input, handler);
        return !result.IsError();
    };
    document.Populate(generate);
    if (scratch.overflowed()) return kJsonTooLargeMessage;
    if (result.IsError()) return rapidjson::GetParseError_En(result.Code());
    return nullptr;
}

bool json_parse_file_object(const AssetData& text, JsonDocument& document, JsonScratch& scratch, const char* errorTag,
                            const char* warningTag, const char* documentKind) {
    const char* error = json_parse(reinterpret_cast<const char*>(text.mBuff.data), text.mBuff.size, document, scratch);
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

void json_write_text(const JsonValue& root, bool pretty, JsonScratch& scratch, PodArray<char>& out) {
    StringBuffer buffer(&scratch.json());
    bool complete;
    if (pretty) {
        PrettyWriter writer(buffer, &scratch.json());
        complete = write_with(root, writer);
    } else {
        CompactWriter writer(buffer, &scratch.json());
        complete = write_with(root, writer);
    }
    // Every value the engine builds is writable; a refusal would mean a truncated file.
    VORN_ASSERT(complete);
    const uint32_t length = uint32_t(buffer.GetSize());
    out.resize(length + 1);
    if (out.size() != length + 1) {
        // The output's allocator refused: leave no stale or partial text behind.
        out.resize(0);
        VORN_ASSERT_MSG(false, "json_write_text: the output could not hold the text.");
        return;
    }
    if (length > 0) std::memcpy(out.data(), buffer.GetString(), length);
    out[length] = '\0';
}

}  // namespace vorn
