/*
 * Implements the JSON layer over RapidJSON: an allocator adapter that sends document memory to an
 * engine Allocator, readers that look a member up by name and copy it out only when its kind
 * matches, and writers that append members. Every reader starts from json_find_member. The array
 * readers use find_array and then check each element they will use before writing any output, so a
 * failed read leaves the destination as it was. Writers first ask JsonAllocator::reserve for the
 * bytes the member will take (json_string_bytes, json_array_bytes and the member-array growth
 * counted in json_add_value), and add nothing when refused.
 */
#include "scene/json_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/log.h"
#include "scene/json_scratch.h"

namespace vorn {

// A zero size gives null before the delegate is consulted. A missing delegate trips the assertion
// and also gives null rather than dereferencing it.
void* JsonAllocator::Malloc(size_t size) {
    if (size == 0) return nullptr;
    if (!VORN_ASSERT(mDelegate != nullptr)) return nullptr;
    return mDelegate->allocate(size, 8);
}

// Builds a new block and copies the smaller of the two sizes: 24 to 48 bytes copies 24, and 48 to
// 24 copies 24. The old block is not released, which matches Free doing nothing.
void* JsonAllocator::Realloc(void* originalPtr, size_t originalSize, size_t newSize) {
    if (newSize == 0) return nullptr;
    if (!VORN_ASSERT(mDelegate != nullptr)) return nullptr;
    void* block = mDelegate->allocate(newSize, 8);
    if (block != nullptr && originalPtr != nullptr && originalSize != 0)
        std::memcpy(block, originalPtr, originalSize < newSize ? originalSize : newSize);
    return block;
}

// Without a JsonScratch there is nothing to ask, so the answer is yes. With one, its reserve
// decides and may add an overflow chunk.
bool JsonAllocator::reserve(uint64_t bytes) { return mScratch == nullptr || mScratch->reserve(bytes); }

// A null name or a value that is not an object finds nothing, so every reader built on this fails
// quietly for such input.
const JsonValue* json_find_member(const JsonValue& object, const char* name) {
    if (!object.IsObject() || name == nullptr) return nullptr;
    JsonValue::ConstMemberIterator it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

namespace {

// The member called name when it is an array, whatever its length.
const JsonValue* find_array(const JsonValue& object, const char* name) {
    const JsonValue* value = json_find_member(object, name);
    return value != nullptr && value->IsArray() ? value : nullptr;
}

// True when the array's first n elements are numbers; the caller has checked
// that it has that many.
bool leading_numbers(const JsonValue& array, uint32_t n) {
    // Indexes without a bounds check, so the caller must already have compared Size() against n.
    for (uint32_t i = 0; i < n; ++i)
        if (!array[i].IsNumber()) return false;
    return true;
}

// The array's first n elements, numbers of any kind, narrowed to float.
void copy_floats(const JsonValue& array, float* out, uint32_t n) {
    // GetDouble also converts integer elements, so [1, 2.5] reads as 1.0f and 2.5f.
    for (uint32_t i = 0; i < n; ++i) out[i] = float(array[i].GetDouble());
}

// A read rotation is made unit length, but one that is already unit to float
// rounding is kept bit for bit: normalising it again in floats nudges its last
// bits, and a scene written and read back would never settle. The length is
// taken in double on components divided by the largest, so that neither
// [1e20, 0, 0, 0] nor [1e-25, 0, 0, 0] overflows or vanishes when squared.
quaternion unit_quaternion(const double v[4]) {
    // About 4.8e-7, a few float rounding steps around a length of 1.
    constexpr double kUnitTolerance = 4.0 * std::numeric_limits<float>::epsilon();
    double largest = 0.0;
    for (uint32_t i = 0; i < 4; ++i) largest = std::max(largest, std::fabs(v[i]));
    const quaternion asRead{float(v[0]), float(v[1]), float(v[2]), float(v[3])};
    // All zero stays zero; infinities and NaN have no direction to keep.
    if (!(largest > 0.0) || !std::isfinite(largest)) return asRead;
    double scaled[4];
    double sum = 0.0;
    for (uint32_t i = 0; i < 4; ++i) {
        scaled[i] = v[i] / largest;
        sum += scaled[i] * scaled[i];
    }
    const double length = std::sqrt(sum);
    // largest * length is the true length. [0,0,0,1] gives 1 and is returned bit for bit.
    // [3,0,0,4] has largest 4 and scaled length 1.25, so its length is 5 and the result is (0.6,
    // 0, 0, 0.8).
    if (std::fabs(largest * length - 1.0) <= kUnitTolerance) return asRead;
    return {float(scaled[0] / length), float(scaled[1] / length), float(scaled[2] / length), float(scaled[3] / length)};
}

bool read_exact_floats(const JsonValue& object, const char* name, float* out, uint32_t n) {
    const JsonValue* array = find_array(object, name);
    // The size must match n exactly: a longer or shorter array fails and nothing is written.
    if (array == nullptr || array->Size() != n || !leading_numbers(*array, n)) return false;
    copy_floats(*array, out, n);
    return true;
}

}  // namespace

bool json_read_float(const JsonValue& object, const char* name, float* out) {
    const JsonValue* value = json_find_member(object, name);
    if (value == nullptr || !value->IsNumber()) return false;
    *out = float(value->GetDouble());
    return true;
}

bool json_read_uint(const JsonValue& object, const char* name, uint32_t* out) {
    const JsonValue* value = json_find_member(object, name);
    // IsUint rejects negative numbers and anything above 2^32-1, leaving *out as it was.
    if (value == nullptr || !value->IsUint()) return false;
    *out = value->GetUint();
    return true;
}

bool json_read_uint64(const JsonValue& object, const char* name, uint64_t* out) {
    const JsonValue* value = json_find_member(object, name);
    if (value == nullptr || !value->IsUint64()) return false;
    *out = value->GetUint64();
    return true;
}

bool json_read_bool(const JsonValue& object, const char* name, bool* out) {
    const JsonValue* value = json_find_member(object, name);
    if (value == nullptr || !value->IsBool()) return false;
    *out = value->GetBool();
    return true;
}

bool json_read_string(const JsonValue& object, const char* name, JsonStringView* out) {
    const JsonValue* value = json_find_member(object, name);
    if (value == nullptr || !value->IsString()) return false;
    out->text = value->GetString();
    out->length = std::strlen(out->text);
    return true;
}

bool json_string_holds_nul(const JsonValue& object, const char* name) {
    const JsonValue* value = json_find_member(object, name);
    // The stored length counts every character, while strlen stops at the first NUL, so the two
    // differ only when a NUL is embedded.
    return value != nullptr && value->IsString() && std::strlen(value->GetString()) != value->GetStringLength();
}

bool json_read_float2(const JsonValue& object, const char* name, float2* out) {
    float values[2];
    if (!read_exact_floats(object, name, values, 2)) return false;
    *out = {values[0], values[1]};
    return true;
}

bool json_read_float3(const JsonValue& object, const char* name, float3* out) {
    float values[3];
    if (!read_exact_floats(object, name, values, 3)) return false;
    *out = {values[0], values[1], values[2]};
    return true;
}

bool json_read_float4(const JsonValue& object, const char* name, float4* out) {
    float values[4];
    if (!read_exact_floats(object, name, values, 4)) return false;
    *out = {values[0], values[1], values[2], values[3]};
    return true;
}

bool json_read_uint2(const JsonValue& object, const char* name, uint2* out) {
    const JsonValue* array = find_array(object, name);
    if (array == nullptr || array->Size() != 2) return false;
    // Both elements are checked before either is read, so a half-valid pair writes nothing.
    if (!(*array)[0].IsUint() || !(*array)[1].IsUint()) return false;
    *out = {(*array)[0].GetUint(), (*array)[1].GetUint()};
    return true;
}

bool json_read_quaternion(const JsonValue& object, const char* name, quaternion* out) {
    const JsonValue* array = find_array(object, name);
    if (array == nullptr || array->Size() != 4 || !leading_numbers(*array, 4)) return false;
    double v[4];
    // The values stay in double until unit_quaternion, which measures the length at that
    // precision.
    for (uint32_t i = 0; i < 4; ++i) v[i] = (*array)[i].GetDouble();
    *out = unit_quaternion(v);
    return true;
}

bool json_read_color(const JsonValue& object, const char* name, float3* out) {
    const JsonValue* array = find_array(object, name);
    if (array == nullptr) return false;
    // Any shorter array, even an empty one, counts as a successful read of white. [0.5] gives (1,
    // 1, 1).
    if (array->Size() < 3) {
        *out = {1.0f, 1.0f, 1.0f};
        return true;
    }
    // Only the first three elements are examined, so a fourth (e.g. an alpha inside the array) is
    // ignored whatever its type.
    if (!leading_numbers(*array, 3)) return false;
    float values[3];
    copy_floats(*array, values, 3);
    *out = {values[0], values[1], values[2]};
    return true;
}

bool json_read_color_alpha(const JsonValue& object, const char* colorName, const char* alphaName, float4* out) {
    float3 color = {1.0f, 1.0f, 1.0f};
    bool haveColor = json_read_color(object, colorName, &color);
    float alpha = 1.0f;
    // The alpha is read independently of the colour. Only alpha 0.5 present gives (1, 1, 1, 0.5),
    // and only a colour present gives its RGB with alpha 1.
    bool haveAlpha = json_read_float(object, alphaName, &alpha);
    if (!haveColor && !haveAlpha) return false;
    *out = {color.x, color.y, color.z, alpha};
    return true;
}

bool json_read_float_array(const JsonValue& object, const char* name, float* out, uint32_t n) {
    const JsonValue* array = find_array(object, name);
    // At least n elements are required, and any beyond n are ignored.
    if (array == nullptr || array->Size() < n || !leading_numbers(*array, n)) return false;
    copy_floats(*array, out, n);
    return true;
}

bool json_read_int_array(const JsonValue& object, const char* name, int32_t* out, uint32_t n) {
    const JsonValue* array = find_array(object, name);
    if (array == nullptr || array->Size() < n) return false;
    // All n elements are checked before any is written, so a failure never leaves out partly
    // filled.
    for (uint32_t i = 0; i < n; ++i)
        if (!(*array)[i].IsInt()) return false;
    for (uint32_t i = 0; i < n; ++i) out[i] = (*array)[i].GetInt();
    return true;
}

void json_add_value(JsonValue& object, const char* name, JsonValue& value, JsonAllocator& allocator) {
    if (!VORN_ASSERT(object.IsObject())) return;
    // A null name becomes an empty key rather than a null dereference.
    const char* key = name != nullptr ? name : "";
    // The key's copy and, should the member array be full, its regrowth: by
    // half again, or to 16 members at first. RapidJSON does not tell whether
    // it is full, so the growth is always counted.
    const uint64_t grown = (uint64_t(object.MemberCount()) * 2 + 16) * sizeof(JsonValue::Member);
    // On refusal the value is not moved, so it stays with the caller.
    if (!allocator.reserve(json_string_bytes(std::strlen(key)) + grown + JsonScratch::kAlignmentSlack)) return;
    // The key is copied into the document, so the caller's name need not outlive the call.
    JsonValue copied(key, allocator);
    object.AddMember(copied, value, allocator);
}

// One byte for the terminating NUL plus alignment slack: "abc" reserves 3 + 1 + 16 = 20.
uint64_t json_string_bytes(uint64_t length) { return length + 1 + JsonScratch::kAlignmentSlack; }

uint64_t json_array_bytes(uint64_t count) { return count * sizeof(JsonValue) + JsonScratch::kAlignmentSlack; }

namespace {

// Takes an rvalue so writers can pass temporaries; json_add_value then moves the value out of it.
void add(JsonValue& object, const char* name, JsonValue&& value, JsonAllocator& allocator) {
    json_add_value(object, name, value, allocator);
}

void add_floats(JsonValue& object, const char* name, const float* values, uint32_t n, JsonAllocator& allocator) {
    // Reserves only the element storage. The member key and member-array growth are reserved again
    // inside json_add_value, and a refusal there drops the already-built array.
    if (!allocator.reserve(json_array_bytes(n))) return;
    JsonValue array(rapidjson::kArrayType);
    array.Reserve(n, allocator);
    // Each float is widened to double because that is the only floating type RapidJSON values
    // hold.
    for (uint32_t i = 0; i < n; ++i) array.PushBack(JsonValue(double(values[i])), allocator);
    add(object, name, static_cast<JsonValue&&>(array), allocator);
}

}  // namespace

void json_add_bool(JsonValue& object, const char* name, bool value, JsonAllocator& allocator) {
    add(object, name, JsonValue(value), allocator);
}

void json_add_string(JsonValue& object, const char* name, const char* text, JsonAllocator& allocator) {
    // A null text is written as an empty string.
    if (text == nullptr) text = "";
    // Covers the copy of the text; the key's copy is reserved separately when the member is added.
    if (!allocator.reserve(json_string_bytes(std::strlen(text)))) return;
    add(object, name, JsonValue(text, allocator), allocator);
}

void json_add_uint(JsonValue& object, const char* name, uint32_t value, JsonAllocator& allocator) {
    // The cast to unsigned selects RapidJSON's unsigned constructor, so the value reads back with
    // json_read_uint.
    add(object, name, JsonValue(unsigned(value)), allocator);
}

void json_add_uint64(JsonValue& object, const char* name, uint64_t value, JsonAllocator& allocator) {
    add(object, name, JsonValue(value), allocator);
}

void json_add_float(JsonValue& object, const char* name, float value, JsonAllocator& allocator) {
    add(object, name, JsonValue(double(value)), allocator);
}

void json_add_float2(JsonValue& object, const char* name, const float2& value, JsonAllocator& allocator) {
    const float values[2] = {value.x, value.y};
    add_floats(object, name, values, 2, allocator);
}

void json_add_float3(JsonValue& object, const char* name, const float3& value, JsonAllocator& allocator) {
    const float values[3] = {value.x, value.y, value.z};
    add_floats(object, name, values, 3, allocator);
}

void json_add_float4(JsonValue& object, const char* name, const float4& value, JsonAllocator& allocator) {
    const float values[4] = {value.x, value.y, value.z, value.w};
    add_floats(object, name, values, 4, allocator);
}

void json_add_uint2(JsonValue& object, const char* name, const uint2& value, JsonAllocator& allocator) {
    // Reserves element storage first, in the same way as add_floats.
    if (!allocator.reserve(json_array_bytes(2))) return;
    JsonValue array(rapidjson::kArrayType);
    array.Reserve(2, allocator);
    array.PushBack(JsonValue(unsigned(value.x)), allocator);
    array.PushBack(JsonValue(unsigned(value.y)), allocator);
    add(object, name, static_cast<JsonValue&&>(array), allocator);
}

}  // namespace vorn
