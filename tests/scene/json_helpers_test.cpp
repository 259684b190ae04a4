#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "scene/json_helpers.h"
#include "scene/json_text.h"
#include "tests/scene/scene_compare.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

class JsonHelpers : public test::SceneTest {
protected:
    // Parses text into a document on the thread's scratch and runs check on it.
    void with_document(const std::string& text, const std::function<void(const JsonDocument&)>& check,
                       EJsonNumbers numbers = EJsonNumbers::FiniteOnly) {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        LinearAllocatorScope scope(linear);
        JsonScratch scratch(*linear, system());
        JsonScratchDocument document(scratch);
        test::FileBytes bytes(text);
        const char* error =
            json_parse(reinterpret_cast<const char*>(bytes.data().mBuff.data), text.size(), document, scratch, nullptr, numbers);
        ASSERT_EQ(error, nullptr) << text;
        check(document);
    }

    // Builds a document with build and returns its compact text.
    std::string written(const std::function<void(JsonValue&, JsonAllocator&)>& build, bool pretty = false,
                        EJsonNumbers numbers = EJsonNumbers::FiniteOnly) {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        LinearAllocatorScope scope(linear);
        JsonScratch scratch(*linear, system());
        JsonScratchDocument document(scratch);
        document.SetObject();
        build(document, scratch.json());
        PodArray<char> out(system());
        json_write_text(document, pretty, scratch, out, numbers);
        return as_string(out);
    }

    const char* parse_error(const std::string& text, EJsonNumbers numbers = EJsonNumbers::FiniteOnly) {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        LinearAllocatorScope scope(linear);
        JsonScratch scratch(*linear, system());
        JsonScratchDocument document(scratch);
        test::FileBytes bytes(text);
        return json_parse(reinterpret_cast<const char*>(bytes.data().mBuff.data), text.size(), document, scratch, nullptr,
                          numbers);
    }
};

TEST_F(JsonHelpers, QuaternionsAreMadeUnitLengthOnlyWhenTheyAreNot) {
    struct Case {
        const char* array;
        quaternion expected;
    } cases[] = {
        {"[0, 0, 0, 2]", {0, 0, 0, 1}},
        {"[3, 4, 0, 0]", {0.6f, 0.8f, 0, 0}},
        {"[0, 0, 0, 0]", {0, 0, 0, 0}},
        // Squared in floats these overflow to infinity or underflow to zero.
        {"[1e20, 0, 0, 0]", {1, 0, 0, 0}},
        {"[1e-25, 0, 0, 0]", {1, 0, 0, 0}},
        {"[0, -1e-30, 0, 1e-30]", {0, -0.70710677f, 0, 0.70710677f}},
        // And in doubles too.
        {"[1e300, 0, -1e300, 0]", {0.70710677f, 0, -0.70710677f, 0}},
        // Unit to float rounding already: kept as written, to the last bit.
        {"[0.18257418, 0.36514837, 0.5477226, 0.73029673]", {0.18257418f, 0.36514837f, 0.5477226f, 0.73029673f}},
        {"[0.5, -0.5, 0.5, 0.50000006]", {0.5f, -0.5f, 0.5f, 0.50000006f}},
    };
    for (const Case& c : cases) {
        with_document(std::string("{\"q\": ") + c.array + "}", [&](const JsonDocument& doc) {
            quaternion q = {9, 9, 9, 9};
            ASSERT_TRUE(json_read_quaternion(doc, "q", &q));
            EXPECT_EQ(q, c.expected) << c.array;
        });
    }
}

TEST_F(JsonHelpers, AllocatorTakesFreshBlocksAndNeverFrees) {
    test::CountingAllocator counting;
    JsonAllocator allocator(&counting);
    EXPECT_EQ(allocator.Malloc(0), nullptr);
    auto* first = static_cast<char*>(allocator.Malloc(5));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
    std::memcpy(first, "abcde", 5);
    auto* grown = static_cast<char*>(allocator.Realloc(first, 5, 9));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, first);
    EXPECT_EQ(std::string(grown, 5), "abcde");
    auto* shrunk = static_cast<char*>(allocator.Realloc(grown, 9, 2));
    EXPECT_EQ(std::string(shrunk, 2), "ab");
    EXPECT_EQ(allocator.Realloc(shrunk, 2, 0), nullptr);
    EXPECT_NE(allocator.Realloc(nullptr, 0, 3), nullptr);
    JsonAllocator::Free(shrunk);
    EXPECT_EQ(counting.deallocateCalls, 0u);
    EXPECT_EQ(counting.requests, (std::vector<uint64_t>{5, 9, 2, 3}));
}

TEST_F(JsonHelpers, AllocatorWithoutDelegateAsserts) {
    test::CaptureLogger log;
    JsonAllocator allocator;
    EXPECT_EQ(allocator.Malloc(8), nullptr);
    EXPECT_EQ(allocator.Realloc(nullptr, 0, 8), nullptr);
    EXPECT_EQ(log.count("Assertion failed: mDelegate != nullptr"), 2u);
    EXPECT_EQ(log.assertion_count(), 2u);
}

TEST_F(JsonHelpers, ScalarReaders) {
    with_document(R"({"f": 1.5, "i": 7, "neg": -3, "big": 4294967296, "max64": 18446744073709551615,
                      "dbl": 1.0, "b": true, "s": "hi", "nul": "a\u0000b", "arr": [1], "Version": 1,
                      "dup": 1, "dup": 2})",
                  [](const JsonDocument& doc) {
                      float f = -1;
                      EXPECT_TRUE(json_read_float(doc, "f", &f));
                      EXPECT_EQ(f, 1.5f);
                      EXPECT_TRUE(json_read_float(doc, "i", &f));
                      EXPECT_EQ(f, 7.0f);
                      EXPECT_TRUE(json_read_float(doc, "dbl", &f));
                      EXPECT_EQ(f, 1.0f);
                      f = -1;
                      EXPECT_FALSE(json_read_float(doc, "s", &f));
                      EXPECT_FALSE(json_read_float(doc, "missing", &f));
                      EXPECT_EQ(f, -1.0f);

                      uint32_t u = 99;
                      EXPECT_TRUE(json_read_uint(doc, "i", &u));
                      EXPECT_EQ(u, 7u);
                      u = 99;
                      EXPECT_FALSE(json_read_uint(doc, "dbl", &u));  // 1.0 is not an integer
                      EXPECT_FALSE(json_read_uint(doc, "neg", &u));
                      EXPECT_FALSE(json_read_uint(doc, "big", &u));
                      EXPECT_FALSE(json_read_uint(doc, "version", &u));  // case-sensitive lookup
                      EXPECT_EQ(u, 99u);
                      EXPECT_TRUE(json_read_uint(doc, "dup", &u));
                      EXPECT_EQ(u, 1u);  // the first of two members wins

                      uint64_t u64 = 5;
                      EXPECT_TRUE(json_read_uint64(doc, "big", &u64));
                      EXPECT_EQ(u64, 4294967296ull);
                      EXPECT_TRUE(json_read_uint64(doc, "max64", &u64));
                      EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFull);
                      u64 = 5;
                      EXPECT_FALSE(json_read_uint64(doc, "dbl", &u64));
                      EXPECT_FALSE(json_read_uint64(doc, "neg", &u64));
                      EXPECT_EQ(u64, 5u);

                      bool b = false;
                      EXPECT_TRUE(json_read_bool(doc, "b", &b));
                      EXPECT_TRUE(b);
                      EXPECT_FALSE(json_read_bool(doc, "i", &b));

                      JsonStringView view;
                      EXPECT_TRUE(json_read_string(doc, "s", &view));
                      EXPECT_EQ(std::string(view.text, view.length), "hi");
                      EXPECT_TRUE(json_read_string(doc, "nul", &view));
                      EXPECT_EQ(view.length, 1u);  // counts up to the first NUL
                      EXPECT_FALSE(json_read_string(doc, "arr", &view));
                  });
}

TEST_F(JsonHelpers, VectorReaders) {
    with_document(R"({"two": [1, 2], "three": [1, 2, 3], "four": [1, 2, 3, 4], "five": [1, 2, 3, 4, 5],
                      "half": [0.5], "mixed": [1, "x", 3], "uints": [640, 480], "uneg": [640, -1],
                      "ufrac": [640, 480.0], "q2": [0, 0, 0, 2], "q0": [0, 0, 0, 0], "str": "red",
                      "ints": [-1, 2, 3], "intfrac": [1, 2.5]})",
                  [](const JsonDocument& doc) {
                      float2 f2 = {9, 9};
                      EXPECT_TRUE(json_read_float2(doc, "two", &f2));
                      EXPECT_EQ(f2, (float2{1, 2}));
                      f2 = {9, 9};
                      EXPECT_FALSE(json_read_float2(doc, "three", &f2));
                      EXPECT_EQ(f2, (float2{9, 9}));

                      float3 f3 = {9, 9, 9};
                      EXPECT_TRUE(json_read_float3(doc, "three", &f3));
                      EXPECT_EQ(f3, (float3{1, 2, 3}));
                      f3 = {9, 9, 9};
                      EXPECT_FALSE(json_read_float3(doc, "four", &f3));
                      EXPECT_FALSE(json_read_float3(doc, "mixed", &f3));
                      EXPECT_EQ(f3, (float3{9, 9, 9}));

                      float4 f4 = {9, 9, 9, 9};
                      EXPECT_FALSE(json_read_float4(doc, "three", &f4));
                      EXPECT_TRUE(json_read_float4(doc, "four", &f4));
                      EXPECT_EQ(f4, (float4{1, 2, 3, 4}));

                      uint2 u2 = {7, 7};
                      EXPECT_TRUE(json_read_uint2(doc, "uints", &u2));
                      EXPECT_EQ(u2, (uint2{640, 480}));
                      u2 = {7, 7};
                      EXPECT_FALSE(json_read_uint2(doc, "uneg", &u2));
                      EXPECT_FALSE(json_read_uint2(doc, "ufrac", &u2));
                      EXPECT_FALSE(json_read_uint2(doc, "three", &u2));
                      EXPECT_EQ(u2, (uint2{7, 7}));

                      quaternion q = {9, 9, 9, 9};
                      EXPECT_TRUE(json_read_quaternion(doc, "q2", &q));
                      EXPECT_EQ(q, (quaternion{0, 0, 0, 1}));
                      EXPECT_TRUE(json_read_quaternion(doc, "q0", &q));
                      EXPECT_EQ(q, (quaternion{0, 0, 0, 0}));
                      q = {9, 9, 9, 9};
                      EXPECT_FALSE(json_read_quaternion(doc, "three", &q));
                      EXPECT_EQ(q, (quaternion{9, 9, 9, 9}));

                      float3 color = {9, 9, 9};
                      EXPECT_TRUE(json_read_color(doc, "five", &color));
                      EXPECT_EQ(color, (float3{1, 2, 3}));
                      EXPECT_TRUE(json_read_color(doc, "half", &color));
                      EXPECT_EQ(color, (float3{1, 1, 1}));
                      color = {9, 9, 9};
                      EXPECT_FALSE(json_read_color(doc, "str", &color));
                      EXPECT_FALSE(json_read_color(doc, "mixed", &color));
                      EXPECT_EQ(color, (float3{9, 9, 9}));

                      float floats[3] = {9, 9, 9};
                      EXPECT_TRUE(json_read_float_array(doc, "five", floats, 3));
                      EXPECT_EQ(floats[2], 3.0f);
                      EXPECT_FALSE(json_read_float_array(doc, "two", floats, 3));
                      int32_t ints[3] = {9, 9, 9};
                      EXPECT_TRUE(json_read_int_array(doc, "ints", ints, 3));
                      EXPECT_EQ(ints[0], -1);
                      ints[0] = 9;
                      EXPECT_FALSE(json_read_int_array(doc, "intfrac", ints, 2));
                      EXPECT_EQ(ints[0], 9);
                  });
}

TEST_F(JsonHelpers, ColorAlphaReadsBothMembersAsOne) {
    struct Case {
        const char* json;
        bool ok;
        float4 expected;
    } cases[] = {
        {R"({"c": [0.5, 0.25, 0.125], "a": 0.5})", true, {0.5f, 0.25f, 0.125f, 0.5f}},
        {R"({"c": [0.5, 0.25, 0.125]})", true, {0.5f, 0.25f, 0.125f, 1.0f}},
        {R"({"a": 0.5})", true, {1, 1, 1, 0.5f}},
        {R"({"c": [0.5], "a": "x"})", true, {1, 1, 1, 1}},
        {R"({"c": "red", "a": 0.25})", true, {1, 1, 1, 0.25f}},
        {R"({"c": "red"})", false, {9, 9, 9, 9}},
        {R"({})", false, {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        with_document(c.json, [&](const JsonDocument& doc) {
            float4 value = {9, 9, 9, 9};
            EXPECT_EQ(json_read_color_alpha(doc, "c", "a", &value), c.ok) << c.json;
            EXPECT_EQ(value, c.expected) << c.json;
        });
    }
}

TEST_F(JsonHelpers, ReadersFindNothingInValuesThatAreNotObjects) {
    with_document(R"([1, 2, 3])", [](const JsonDocument& doc) {
        float f = 4;
        EXPECT_FALSE(json_read_float(doc, "0", &f));
        EXPECT_EQ(json_find_member(doc, "x"), nullptr);
        EXPECT_FALSE(json_read_float(doc[0], "x", &f));
        EXPECT_EQ(f, 4.0f);
    });
}

TEST_F(JsonHelpers, WritersAppendInOrder) {
    EXPECT_EQ(written([](JsonValue& o, JsonAllocator& a) {
                  json_add_uint(o, "version", 1, a);
                  json_add_float(o, "tenth", 0.1f, a);
                  json_add_float(o, "one", 1.0f, a);
                  json_add_uint64(o, "uuid", 0xFFFFFFFFFFFFFFFFull, a);
                  json_add_bool(o, "b", false, a);
                  json_add_string(o, "s", "a\"b", a);
                  json_add_string(o, "null", nullptr, a);
                  json_add_float2(o, "f2", {1, 2}, a);
                  json_add_float3(o, "f3", {0.5f, -2, 0}, a);
                  json_add_float4(o, "f4", {0, 0, 0, 1}, a);
                  json_add_uint2(o, "u2", {640, 480}, a);
                  json_add_uint(o, "version", 2, a);  // duplicates are not looked for
              }),
              R"({"version":1,"tenth":0.10000000149011612,"one":1.0,"uuid":18446744073709551615,"b":false,)"
              R"("s":"a\"b","null":"","f2":[1.0,2.0],"f3":[0.5,-2.0,0.0],"f4":[0.0,0.0,0.0,1.0],"u2":[640,480],"version":2})");
}

// NaN and Infinity are no JSON: a document holding one is not written (the
// text stays empty and the reason is given), and the tokens do not parse,
// unless both sides are asked for them.
TEST_F(JsonHelpers, NonFiniteNumbersAreRefusedUnlessAskedFor) {
    const auto build = [](JsonValue& o, JsonAllocator& a) {
        json_add_float(o, "one", 1.0f, a);
        json_add_float(o, "nan", std::nanf(""), a);
        json_add_float(o, "inf", INFINITY, a);
        json_add_float3(o, "v", {-INFINITY, 1, 2}, a);
    };
    for (bool pretty : {false, true}) {
        test::CaptureLogger log;
        EXPECT_EQ(written(build, pretty), "") << pretty;
        EXPECT_NE(std::string(json_write_failure()).find("not finite"), std::string::npos);
        EXPECT_EQ(log.count("The document holds a number that is not finite (NaN or infinity), which JSON cannot represent; "
                            "nothing was written."),
                  1u)
            << log.dump();
    }
    EXPECT_EQ(written([](JsonValue& o, JsonAllocator& a) { json_add_float(o, "one", 1.0f, a); }), R"({"one":1.0})");
    EXPECT_STREQ(json_write_failure(), "");
    for (const char* text : {R"({"a": NaN})", R"({"a": Infinity})", R"({"a": [1, -Infinity]})", R"({"a": -Inf})"}) {
        EXPECT_STREQ(parse_error(text), "Invalid value.") << text;
    }

    const std::string text = written(build, false, EJsonNumbers::NonFiniteToo);
    EXPECT_EQ(text, R"({"one":1.0,"nan":NaN,"inf":Infinity,"v":[-Infinity,1.0,2.0]})");
    EXPECT_NE(written(build, true, EJsonNumbers::NonFiniteToo).find("\"v\": [\n        -Infinity,\n"), std::string::npos);
    with_document(
        text,
        [](const JsonDocument& doc) {
            float f = 0;
            EXPECT_TRUE(json_read_float(doc, "nan", &f));
            EXPECT_TRUE(std::isnan(f));
            EXPECT_TRUE(json_read_float(doc, "inf", &f));
            EXPECT_EQ(f, INFINITY);
            float3 v;
            EXPECT_TRUE(json_read_float3(doc, "v", &v));
            EXPECT_EQ(v.x, -INFINITY);
        },
        EJsonNumbers::NonFiniteToo);
}

TEST_F(JsonHelpers, WritersIgnoreValuesThatAreNotObjects) {
    test::CaptureLogger log;
    EXPECT_EQ(written([](JsonValue& o, JsonAllocator& a) {
                  JsonValue array(rapidjson::kArrayType);
                  json_add_uint(array, "x", 1, a);
                  json_add_value(o, "a", array, a);
              }),
              R"({"a":[]})");
    EXPECT_EQ(log.count("Assertion failed: object.IsObject()"), 1u);
}

TEST_F(JsonHelpers, ParseErrors) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "The document is empty."},
        {" \n\t ", "The document is empty."},
        {"{} x", "The document root must not be followed by other values."},
        {"{\"a\": }", "Invalid value."},
        {"{\"a\": 1,}", "Missing a name for object member."},
        {"[1, 2", "Missing a comma or ']' after an array element."},
        {"{\"a\" 1}", "Missing a colon after a name of object member."},
        {"\"abc", "Missing a closing quotation mark in string."},
        {"// comment\n{}", "Invalid value."},
        {"{\"a\": 1e999}", "Number too big to be stored in double."},
        // A NUL is not white space, whatever follows it.
        {std::string("{}\0garbage", 10), "The document root must not be followed by other values."},
        {std::string("{}\0", 3), "The document root must not be followed by other values."},
        {std::string("{\"a\": \"b\0c\"}", 12), "Missing a closing quotation mark in string."},
        // Only a whole byte-order mark is skipped.
        {"\xEF\xBB{}", "Invalid value."},
        {"\xBF{}", "Invalid value."},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "Invalid value."},
    };
    for (const Case& c : cases) {
        const char* error = parse_error(c.text);
        ASSERT_NE(error, nullptr) << c.text;
        EXPECT_STREQ(error, c.error) << c.text;
    }
    EXPECT_EQ(parse_error("\xEF\xBB\xBF{\"a\": [NaN, -Infinity, Inf]}", EJsonNumbers::NonFiniteToo), nullptr);
    EXPECT_EQ(parse_error("  {}  \n"), nullptr);
}

TEST_F(JsonHelpers, DeepNestingCostsScratchNotStack) {
    // Far deeper than any call stack could follow recursively.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(parse_error(deep), nullptr);
    EXPECT_STREQ(parse_error(std::string(200000, '[')), "Invalid value.");
}

TEST_F(JsonHelpers, DocumentsPastTheScratchAreReadFromOverflowMemory) {
    std::string big = "[";
    for (int i = 0; i < 5000; ++i) big += "\"a string long enough to need its own copy " + std::to_string(i) + "\",";
    big += "0]";
    LinearAllocator small(system(), 64 * 1024);
    {
        LinearAllocatorScope scope(&small);
        JsonScratch scratch(small, system());
        JsonScratchDocument document(scratch);
        test::FileBytes bytes(big);
        EXPECT_EQ(json_parse(reinterpret_cast<const char*>(bytes.data().mBuff.data), big.size(), document, scratch), nullptr);
        EXPECT_TRUE(scratch.overflowed());
        EXPECT_FALSE(scratch.failed());
        ASSERT_TRUE(document.IsArray());
        ASSERT_EQ(document.Size(), 5001u);
        EXPECT_STREQ(document[4999].GetString(), "a string long enough to need its own copy 4999");
    }
}

TEST_F(JsonHelpers, RefusedOverflowMemoryFailsTheParseCleanly) {
    // Each needs far more than the scratch, in a different place: the text of
    // one string, the value stack of a long array, the parser's nesting, and
    // the member blocks of many small objects.
    std::string numbers = "[", objects = "[";
    for (int i = 0; i < 200000; ++i) numbers += "0,";
    for (int i = 0; i < 40000; ++i) objects += "{\"a\":[1,2],\"b\":true},";
    numbers += "0]";
    objects += "{}]";
    const std::string texts[] = {
        "{\"asset_root_path\":\"" + std::string(3 << 20, 'a') + "\"}",
        numbers,
        std::string(100000, '[') + std::string(100000, ']'),
        objects,
    };
    LinearAllocator small(system(), 64 * 1024);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 24));
        test::FileBytes bytes(text);
        bool parsedOnce = false;
        for (uint64_t limit : {uint64_t(0), uint64_t(1100) << 10, uint64_t(2500) << 10, uint64_t(5) << 20, uint64_t(9) << 20,
                               uint64_t(24) << 20, UINT64_MAX}) {
            SCOPED_TRACE(limit);
            test::CountingAllocator overflow;
            overflow.byteLimit = limit;
            {
                LinearAllocatorScope scope(&small);
                JsonScratch scratch(small, &overflow);
                JsonScratchDocument document(scratch);
                const char* error = json_parse(reinterpret_cast<const char*>(bytes.data().mBuff.data), text.size(), document, scratch);
                if (error == nullptr) {
                    parsedOnce = true;
                    EXPECT_FALSE(document.IsNull());
                } else {
                    EXPECT_STREQ(error, kJsonTooLargeMessage);
                    EXPECT_TRUE(scratch.failed());
                    EXPECT_TRUE(document.IsNull());
                }
                if (limit == 0) {
                    EXPECT_NE(error, nullptr);
                }
                if (limit == UINT64_MAX) {
                    EXPECT_EQ(error, nullptr);
                }
            }
            EXPECT_EQ(overflow.live_count(), 0u);
        }
        EXPECT_TRUE(parsedOnce);
    }
}

TEST_F(JsonHelpers, WritingPastTheScratchStillCompletes) {
    LinearAllocator small(system(), 4 * 1024);
    PodArray<char> out(system());
    {
        LinearAllocatorScope scope(&small);
        JsonScratch scratch(small, system());
        JsonScratchDocument document(scratch);
        document.SetObject();
        for (int i = 0; i < 500; ++i) json_add_uint(document, ("member_" + std::to_string(i)).c_str(), uint32_t(i), scratch.json());
        json_write_text(document, false, scratch, out);
        EXPECT_TRUE(scratch.overflowed());
    }
    const std::string text = as_string(out);
    EXPECT_EQ(text.substr(0, 24), R"({"member_0":0,"member_1")");
    EXPECT_EQ(text.substr(text.size() - 17), R"("member_499":499})");
    EXPECT_EQ(out.size(), text.size() + 1);
    EXPECT_EQ(out[out.size() - 1], '\0');
}

}  // namespace
}  // namespace vorn
