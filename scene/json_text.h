#pragma once
// JSON text in and out: parsing bytes into a document on scratch memory, and
// serialising a document compactly or with four-space indentation.
//
// Both sides keep to standard JSON, which has no non-finite numbers: the
// parser refuses NaN and Infinity tokens and the writer a value holding one,
// so every file written is one any JSON reader accepts. A format that
// documents otherwise asks for EJsonNumbers::NonFiniteToo on both sides.

#include <cstdint>

#include "core/asset_data.h"
#include "core/vector.h"
#include "scene/json_helpers.h"
#include "scene/json_scratch.h"

namespace vorn {

// Whether the non-finite numbers NaN, Infinity and -Infinity are read and
// written (as those tokens) or refused; FloatRange, for formats whose every
// number lands in a float or a 64-bit integer, also refuses a number that
// is finite only as a double (1e39), which a float would read as infinite.
// Writers take FloatRange as FiniteOnly: a float holds no such number.
enum class EJsonNumbers : uint8_t {
    FiniteOnly,
    NonFiniteToo,
    FloatRange,
};

// What a document's value stack takes first (RapidJSON's own default).
inline constexpr uint64_t kJsonDocumentStackBytes = 1024;

// A document whose values and parse stacks live in the scratch.
class JsonScratchDocument : public JsonDocument {
public:
    explicit JsonScratchDocument(JsonScratch& scratch)
        : JsonDocument(&scratch.json(), kJsonDocumentStackBytes, &scratch.json()) {}
};

// Parses size bytes (no terminator needed; a leading UTF-8 byte-order mark is
// skipped whole, never in part) as one JSON value followed only by white
// space; a NUL byte is neither. Returns null on success, else the English
// description of the failure, RapidJSON's for a syntax error ("The document
// is empty.", ...), kJsonFloatRangeMessage for a number past a float's range
// with FloatRange, or kJsonTooLargeMessage when the scratch was refused
// memory. Nesting depth costs scratch memory, never call stack. When given,
// errorOffset receives the byte offset of a syntax error in the bytes (0
// otherwise).
const char* json_parse(const char* bytes, uint64_t size, JsonDocument& document, JsonScratch& scratch,
                       uint64_t* errorOffset = nullptr, EJsonNumbers numbers = EJsonNumbers::FiniteOnly);

// The start every file reader shares: parses a file's bytes, numbers in float
// range only, and checks that the root is an object, so that the reader can
// look its keys up. A failed parse logs "Error while parsing the json data:
// %s" at ERROR under errorTag (kJsonFloatRangeMessage for a number past a
// float's range);
// a root of another kind logs "The <documentKind> document is not a JSON
// object." at WARNING under warningTag. False in both cases.
bool json_parse_file_object(const AssetData& text, JsonDocument& document, JsonScratch& scratch, const char* errorTag,
                            const char* warningTag, const char* documentKind);

// Serialises the value; out receives the text and one NUL (size = length + 1),
// written straight into out's allocator. A document the scratch could not
// build whole, a text out cannot hold, or (with FiniteOnly) a number that is
// not finite leaves out empty with a log line, and json_write_failure says
// why.
void json_write_text(const JsonValue& root, bool pretty, JsonScratch& scratch, PodArray<char>& out,
                     EJsonNumbers numbers = EJsonNumbers::FiniteOnly);
// Why the calling thread's last json_write_text wrote nothing ("the document
// holds a number ..."); "" after one that wrote its text.
const char* json_write_failure();
// For a writer that finds its record cannot be written whole: leaves out
// empty and makes json_write_failure give why, a text that must stay valid
// until the thread's next write.
void json_refuse_write(PodArray<char>& out, const char* why);

// The deepest nesting of brackets outside strings in size bytes of JSON text:
// how deep a parser that recurses per level would go.
uint64_t json_nesting_depth(const char* text, uint64_t size);

// The failure text json_parse gives for a document the memory available cannot hold.
inline constexpr const char* kJsonTooLargeMessage = "The document is too large for the scratch memory.";
// ... and, with EJsonNumbers::FloatRange, for a number a float cannot hold.
inline constexpr const char* kJsonFloatRangeMessage = "Number too big to be stored in float.";

}  // namespace vorn
