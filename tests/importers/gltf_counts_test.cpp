// What a glTF file will cost, counted before it is built: tinygltf's records
// and value trees from the JSON text, and each drawn mesh's triangles and
// vertices, its indices read once.

#include <gtest/gtest.h>

#include <string>

#include "importers/gltf_parse_cost.h"
#include "importers/gltf_primitive.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

std::string repeated(const std::string& item, uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) out += (i > 0 ? "," : "") + item;
    return out;
}

TEST(GltfParseCost, CountsTheRecordsAndValueTreesTinygltfMakes) {
    struct Case {
        const char* what;
        std::string json;
        uint64_t least, most;  // of the records' bytes
    };
    const uint64_t n = 1000;
    const std::string head = R"({"asset":{"version":"2.0"},)";
    const Case cases[] = {
        {"an empty file", "{}", 0, 1024},
        {"empty materials", head + R"("materials":[)" + repeated("{}", n) + "]}", n * sizeof(tinygltf::Material),
         n * (sizeof(tinygltf::Material) + 512)},
        {"nodes with children", head + R"("nodes":[)" + repeated(R"({"children":[1,2,3]})", n) + "]}", n * sizeof(tinygltf::Node),
         n * (sizeof(tinygltf::Node) + 512)},
        {"primitives of one mesh", head + R"("meshes":[{"primitives":[)" + repeated(R"({"attributes":{"POSITION":0}})", n) + "]}]}",
         n * sizeof(tinygltf::Primitive), n * (sizeof(tinygltf::Primitive) + 512)},
        {"an extras array", head + R"("extras":[)" + repeated("0", n) + "]}", n * sizeof(tinygltf::Value),
         n * (sizeof(tinygltf::Value) + 128)},
        {"extras under each material", head + R"("materials":[)" + repeated(R"({"extras":[0,0,0]})", n) + "]}",
         n * (sizeof(tinygltf::Material) + 3 * sizeof(tinygltf::Value)), n * (sizeof(tinygltf::Material) + 1024)},
        // tinygltf converts an extension only when it is an object.
        {"an extension object", head + R"("extensions":{"x":{"v":[)" + repeated("0", n) + "]}}}", n * sizeof(tinygltf::Value),
         n * (sizeof(tinygltf::Value) + 128)},
        {"extensions that are no objects", head + R"("extensions":{"x":[)" + repeated("0", n) + "]}}", 0, n * 32},
        {"a long string", head + R"("asset":{"generator":")" + std::string(100000, 'a') + R"("}})", 100000, 110000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GltfParseCost cost = gltf_parse_cost(c.json.data(), c.json.size());
        EXPECT_GE(cost.records, c.least);
        EXPECT_LE(cost.records, c.most);
        EXPECT_GE(cost.document, c.json.size() / 8);
        EXPECT_EQ(cost.peak(), cost.document + 2 * cost.records);
    }
}

// The "uri" strings that hold their data are counted at what they decode
// to; other strings, and URIs of files, are not.
TEST(GltfParseCost, DataUrisAreCountedAtTheirDecodedSize) {
    const std::string payload(4000, 'A');  // 3,000 bytes decoded
    const std::string head = R"({"asset":{"version":"2.0"},)";
    struct Case {
        const char* what;
        std::string json;
        uint64_t dataUris;
    } cases[] = {
        {"a buffer", head + R"("buffers":[{"byteLength":3000,"uri":"data:application/octet-stream;base64,)" + payload + R"("}]})",
         3000},
        {"a buffer and an image", head + R"("buffers":[{"uri":"data:application/gltf-buffer;base64,)" + payload +
                                       R"("}],"images":[{"uri":"data:image/png;base64,)" + payload + R"("}]})",
         6000},
        {"a payload of no whole group", head + R"("buffers":[{"uri":"data:;base64,AAAAA"}]})", 6},
        {"a file", head + R"("buffers":[{"uri":"data.bin"}]})", 0},
        {"a data URI in another key", head + R"("asset":{"generator":"data:;base64,)" + payload + R"("}})", 0},
        {"no comma", head + R"("buffers":[{"uri":"data:)" + payload + R"("}]})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gltf_parse_cost(c.json.data(), c.json.size()).dataUris, c.dataUris);
    }
}

// Any bytes are counted to their end, in one pass and at most a record of
// a byte or two of text: NULs, stray brackets, unterminated strings,
// escapes at the end, nesting past any depth.
TEST(GltfParseCost, AnyBytesAreCountedToTheirEnd) {
    const std::string texts[] = {
        std::string("{\"materials\":[{}\0\0\0,{}]}", 24), "]]]}}}{", "{\"a\":\"unterminated", "\"\\", "[[[[[", "0000", "\x01\x02\x03",
        std::string(3000, '{'),
    };
    for (const std::string& text : texts) {
        const GltfParseCost cost = gltf_parse_cost(text.data(), text.size());
        EXPECT_LE(cost.records, 1024 * text.size() + 1024) << text.substr(0, 40);
    }
    EXPECT_EQ(gltf_parse_cost(nullptr, 10).records, 0u);
}

// Two primitives on one position accessor: each counts the distinct
// positions its own corners name, none of the other's.
TEST(GltfMeshCounter, CountsEachPrimitivesOwnVerticesOnceAndRemembersThem) {
    test::GltfFile file;
    const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 0};
    const int positions = file.add_floats(square, "VEC3");
    const int first = file.add_indices({0, 1, 2, 0, 2, 3}, test::kGltfUnsignedShort);
    const int second = file.add_indices({4, 4, 4, 3, 4, 3, 0, 0, 0}, test::kGltfUnsignedInt);
    const int beyond = file.add_indices({0, 1, 9}, test::kGltfUnsignedByte);  // names no position
    auto primitive = [&](int indices) {
        return R"({"attributes":{"POSITION":)" + std::to_string(positions) + R"(},"indices":)" + std::to_string(indices) + "}";
    };
    file.meshes = {"{\"primitives\":[" + primitive(first) + "," + primitive(second) + "]}",
                   "{\"primitives\":[" + primitive(beyond) + "]}",
                   R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(positions) + "}}]}"};
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    const std::string glb = file.glb();
    ASSERT_TRUE(loader.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char*>(glb.data()),
                                            uint32_t(glb.size())))
        << error;
    test::CountingAllocator memory;
    GltfMeshCounter counter(model, &memory);
    struct Case {
        uint32_t mesh;
        uint64_t triangles, vertices;
    };
    // The indices past the positions are found when the vertices are
    // counted; the triangles are known from the accessor alone. Without
    // indices, five positions make one whole triangle.
    const Case cases[] = {{0, 5, 4 + 3}, {1, 1, 0}, {2, 1, 3}, {0, 5, 7}, {7, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        EXPECT_EQ(counter.triangles(c.mesh), c.triangles);
        EXPECT_EQ(counter.vertices(c.mesh), c.vertices);
    }
}

}  // namespace
}  // namespace vorn
