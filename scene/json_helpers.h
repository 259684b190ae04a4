#pragma once
// The thin layer every JSON file of the engine goes through: an adapter that
// lets RapidJSON documents allocate from an engine Allocator, typed member
// readers and member writers.
//
// The readers are tolerant. A member that is missing or of the wrong kind
// leaves the destination untouched and gives false, so a caller fills its
// record with defaults and lets the file override what it names. Readers and
// writers never log about the data; that is the caller's business. Both expect
// a JSON object to search or extend: readers given any other value find
// nothing, writers given one add nothing.

#include <cstddef>
#include <cstdint>

#include <rapidjson/document.h>

#include "core/allocator.h"
#include "core/math_types.h"

namespace vorn {

class JsonScratch;

// RapidJSON allocator over an engine Allocator, normally a JsonScratch over a
// thread's linear allocator inside a LinearAllocatorScope: blocks are never
// freed one by one, the whole document goes when the scope rewinds.
class JsonAllocator {
public:
    static const bool kNeedFree = false;

    JsonAllocator() = default;
    explicit JsonAllocator(Allocator* delegate) : mDelegate(delegate) {}

    // Size 0 gives null; otherwise size bytes at alignment 8.
    void* Malloc(size_t size);
    // A fresh block with min(originalSize, newSize) bytes copied over; the old
    // block is left where it is. newSize 0 gives null.
    void* Realloc(void* originalPtr, size_t originalSize, size_t newSize);
    static void Free(void*) {}

    // Whether the next allocations, `bytes` in all with 16 bytes of alignment
    // counted for each, will be served (JsonScratch::reserve). RapidJSON
    // writes through whatever it is given, so the writers below ask first and
    // add nothing on false. A plain delegate cannot promise anything and the
    // answer is true.
    bool reserve(uint64_t bytes);

    Allocator* mDelegate = nullptr;
    JsonScratch* mScratch = nullptr;  // set when mDelegate is a JsonScratch
};

using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, JsonAllocator>;

// A string member's characters inside the document, valid while it lives.
// The length counts the characters before the first NUL.
struct JsonStringView {
    uint64_t length = 0;
    const char* text = nullptr;
};

// The member of `object` called `name` (exact, case-sensitive; the first of
// duplicates), or null when there is none or `object` is not an object.
const JsonValue* json_find_member(const JsonValue& object, const char* name);

bool json_read_float(const JsonValue& object, const char* name, float* out);      // any number
bool json_read_uint(const JsonValue& object, const char* name, uint32_t* out);    // integer in 0..2^32-1
bool json_read_uint64(const JsonValue& object, const char* name, uint64_t* out);  // integer in 0..2^64-1
bool json_read_bool(const JsonValue& object, const char* name, bool* out);
bool json_read_string(const JsonValue& object, const char* name, JsonStringView* out);
// Whether the string member holds a NUL among its characters ("a\u0000b"),
// which json_read_string's view ends at: a path that does names another file
// than the one written.
bool json_string_holds_nul(const JsonValue& object, const char* name);

// Arrays of exactly the given length. Every element must be a number (an
// unsigned 32-bit integer for json_read_uint2), else nothing is written.
bool json_read_float2(const JsonValue& object, const char* name, float2* out);
bool json_read_float3(const JsonValue& object, const char* name, float3* out);
bool json_read_float4(const JsonValue& object, const char* name, float4* out);
bool json_read_uint2(const JsonValue& object, const char* name, uint2* out);
// (x, y, z, w), made unit length unless it already is to float rounding (then
// kept exactly as written, so reading what the writer wrote changes nothing).
// All zero stays zero.
bool json_read_quaternion(const JsonValue& object, const char* name, quaternion* out);

// A colour array: its first three numbers, or (1, 1, 1) for an array of fewer
// than three elements. Not an array, or a non-number among the first three:
// false and nothing written.
bool json_read_color(const JsonValue& object, const char* name, float3* out);
// A colour and an alpha member read as one RGBA value; the missing part takes 1.
// Writes and gives true when the alpha is a number or the colour reads by
// json_read_color; false and nothing written when neither does.
bool json_read_color_alpha(const JsonValue& object, const char* colorName, const char* alphaName, float4* out);

// The first n elements of an array of at least n: numbers as floats, or
// integers that fit 32 signed bits. Anything else among them: false.
bool json_read_float_array(const JsonValue& object, const char* name, float* out, uint32_t n);
bool json_read_int_array(const JsonValue& object, const char* name, int32_t* out, uint32_t n);

// Writers append a member at the end of the object, name and strings copied into
// the document; none looks for an existing member of the same name. Floats are
// widened to double, so 0.1f is written as 0.10000000149011612. When the
// allocator cannot reserve the memory a member needs, the member is left out
// and the scratch behind the allocator is marked failed.
void json_add_bool(JsonValue& object, const char* name, bool value, JsonAllocator& allocator);
void json_add_string(JsonValue& object, const char* name, const char* text, JsonAllocator& allocator);
void json_add_uint(JsonValue& object, const char* name, uint32_t value, JsonAllocator& allocator);
void json_add_uint64(JsonValue& object, const char* name, uint64_t value, JsonAllocator& allocator);
void json_add_float(JsonValue& object, const char* name, float value, JsonAllocator& allocator);
void json_add_float2(JsonValue& object, const char* name, const float2& value, JsonAllocator& allocator);
void json_add_float3(JsonValue& object, const char* name, const float3& value, JsonAllocator& allocator);
// Also writes quaternions, as x, y, z, w.
void json_add_float4(JsonValue& object, const char* name, const float4& value, JsonAllocator& allocator);
void json_add_uint2(JsonValue& object, const char* name, const uint2& value, JsonAllocator& allocator);
// Appends a value built by the caller (an object or an array) under `name`;
// the value is moved into the document and left null.
void json_add_value(JsonValue& object, const char* name, JsonValue& value, JsonAllocator& allocator);

// What to reserve before copying a string of `length` characters into a
// document, and before reserving an array of `count` elements.
uint64_t json_string_bytes(uint64_t length);
uint64_t json_array_bytes(uint64_t count);

}  // namespace vorn
