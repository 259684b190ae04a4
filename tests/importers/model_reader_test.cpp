// OBJ and glTF files parsed in the model reader process: the parsed file is
// the one the same reader gives in the engine's process (the MTL libraries
// and buffer files the engine read for it included), the engine refuses a
// result whose counts do not hold, and a reader that crashes or passes a
// limit ends its file with a message naming the file and what it passed
// while the engine goes on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "assets/file_reader_request.h"
#include "assets/image_reader_decode.h"
#include "assets/image_reader_server.h"
#include "importers/file_bundle.h"
#include "importers/gltf_file_data.h"
#include "importers/gltf_flat.h"
#include "importers/gltf_importer.h"
#include "importers/model_readers.h"
#include "importers/obj_file_data.h"
#include "importers/obj_flat.h"
#include "importers/obj_importer.h"
#include "tests/assets/reader_failure_cases.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/importers/importer_test_fixture.h"
#include "tests/support/sanitizers.h"

namespace vorn::test {
namespace {

// An OBJ and the files beside it.
struct ModelReaderObjCase {
    const char* what;
    std::string obj;
    std::vector<std::pair<std::string, std::string>> beside;
};

std::string model_reader_face(uint32_t corners) {
    std::string text;
    for (uint32_t i = 0; i < corners; ++i) {
        const double angle = 6.283185307179586 * double(i) / double(corners);
        text += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
    }
    text += "f";
    for (uint32_t i = 1; i <= corners; ++i) text += " " + std::to_string(i);
    return text + "\n";
}

std::vector<ModelReaderObjCase> model_reader_obj_cases() {
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n";
    return {
        {"two libraries",
         "mtllib a.mtl\nmtllib sub/b.mtl\n" + quad + "o first\nusemtl Red\nf 1/1/1 2/2/1 3/3/1\no second\nusemtl Blue\nf 1 3 4\n",
         {{"a.mtl", "newmtl Red\nKd 1 0 0\nPr 0.25\nmap_Kd -s 2 2 1 red.png\n"},
          {"sub/b.mtl", "newmtl Blue\nKd 0 0 1\nd 0.5\nPm 1\nmap_Pm metal.png\n"}}},
        {"one library under two names and one missing",
         "mtllib a.mtl\nmtllib ./a.mtl absent.mtl\nmtllib ../outside.mtl\n" + quad + "usemtl Green\nf 1 2 3 4\n",
         {{"a.mtl", "newmtl Green\nKd 0 1 0\n"}}},
        {"vertex colours and a face past the library's corners", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n" +
                                                                      model_reader_face(300),
         {}},
        {"a library whose name a backslash joins", "mtllib my\\ lib.mtl\n" + quad + "usemtl Grey\nf 1 2 3\n",
         {{"my lib.mtl", "newmtl Grey\nKd 0.5 0.5 0.5\n"}}},
    };
}

class ModelReader : public ImporterTest {
protected:
    void TearDown() override {
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
        decode_images_in_this_process(false);
        set_image_reader_limits(mSaved);
        ImporterTest::TearDown();
    }

    // The parsed file, here or in a reader process, and what was logged.
    ObjFileData* parse(const std::string& path, bool here, std::string& logged) {
        decode_images_in_this_process(here);
        CaptureLogger log;
        AssetData payload;
        const bool parsed = parse_obj_file(path.c_str(), mDir.path().c_str(), &payload);
        decode_images_in_this_process(false);
        logged = log.dump();
        EXPECT_TRUE(parsed) << logged;
        return parsed ? obj_data_from(payload) : nullptr;
    }

    void release(ObjFileData* data) { make_delete(db().allocator(), data); }

    // The mesh at path loaded while its reader fails as c makes it fail: the
    // file is left out, with a message naming it and what ended its reader;
    // the load done again works, the mesh it gives judged by loadsAgain.
    template <typename Check>
    void expect_failure_ends_the_file(const std::string& path, const ReaderFailureCase& c, Check loadsAgain) {
        set_image_reader_limits(reader_failure_limits(c));
        set_file_reader_test_kind(c.kind);
        CaptureLogger log;
        const AssetRef failed = import_mesh(path);
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
        set_image_reader_limits(mSaved);
        EXPECT_NE(db().get_asset(failed)->status, EAssetStatus::Ready) << "the file is left out";
        db().release(failed, true);
        EXPECT_EQ(log.count_containing("File " + path + " could not be read"), 1u) << log.dump();
        EXPECT_GE(log.count_containing(c.words), 1u) << log.dump();
        const AssetRef again = import_mesh(path);
        loadsAgain(loaded(again));
        db().release(again, true);
    }

    ImageReaderLimits mSaved = image_reader_limits();
};

void expect_same_obj(const ObjFileData& here, const ObjFileData& there) {
    EXPECT_EQ(here.attrib.vertices, there.attrib.vertices);
    EXPECT_EQ(here.attrib.normals, there.attrib.normals);
    EXPECT_EQ(here.attrib.texcoords, there.attrib.texcoords);
    EXPECT_EQ(here.attrib.colors, there.attrib.colors);
    ASSERT_EQ(here.shapes.size(), there.shapes.size());
    for (size_t s = 0; s < here.shapes.size(); ++s) {
        const tinyobj::mesh_t& a = here.shapes[s].mesh;
        const tinyobj::mesh_t& b = there.shapes[s].mesh;
        EXPECT_EQ(here.shapes[s].name, there.shapes[s].name);
        ASSERT_EQ(a.indices.size(), b.indices.size());
        for (size_t i = 0; i < a.indices.size(); ++i) {
            EXPECT_EQ(a.indices[i].vertex_index, b.indices[i].vertex_index);
            EXPECT_EQ(a.indices[i].normal_index, b.indices[i].normal_index);
            EXPECT_EQ(a.indices[i].texcoord_index, b.indices[i].texcoord_index);
        }
        EXPECT_EQ(a.num_face_vertices, b.num_face_vertices);
        EXPECT_EQ(a.material_ids, b.material_ids);
    }
    ASSERT_EQ(here.materials.size(), there.materials.size());
    for (size_t m = 0; m < here.materials.size(); ++m) {
        const tinyobj::material_t& a = here.materials[m];
        const tinyobj::material_t& b = there.materials[m];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(0, std::memcmp(a.diffuse, b.diffuse, sizeof(a.diffuse)));
        EXPECT_EQ(a.dissolve, b.dissolve);
        EXPECT_EQ(a.roughness, b.roughness);
        EXPECT_EQ(a.metallic, b.metallic);
        EXPECT_EQ(a.diffuse_texname, b.diffuse_texname);
        EXPECT_EQ(a.metallic_texname, b.metallic_texname);
        EXPECT_EQ(0, std::memcmp(a.diffuse_texopt.scale, b.diffuse_texopt.scale, sizeof(a.diffuse_texopt.scale)));
    }
}

TEST_F(ModelReader, AnObjParsedInTheReaderProcessIsTheOneParsedInTheEnginesProcess) {
    for (const ModelReaderObjCase& c : model_reader_obj_cases()) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, text] : c.beside) write(name, text);
        const std::string path = write("model.obj", c.obj);
        std::string hereLog, thereLog;
        ObjFileData* here = parse(path, true, hereLog);
        ObjFileData* there = parse(path, false, thereLog);
        ASSERT_NE(here, nullptr);
        ASSERT_NE(there, nullptr);
        EXPECT_FALSE(there->attrib.vertices.empty());
        expect_same_obj(*here, *there);
        EXPECT_EQ(hereLog, thereLog) << "the same warnings";
        release(here);
        release(there);
    }
}

TEST_F(ModelReader, TheLibrariesTheEngineReadReachTheMaterials) {
    const ModelReaderObjCase c = model_reader_obj_cases()[0];
    for (const auto& [name, text] : c.beside) write(name, text);
    std::string logged;
    ObjFileData* data = parse(write("model.obj", c.obj), false, logged);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->materials.size(), 2u);
    EXPECT_EQ(data->materials[0].name, "Red");
    EXPECT_EQ(data->materials[0].roughness, 0.25f);
    EXPECT_EQ(data->materials[0].metallic, -1.0f) << "a library without Pm keeps -1 there";
    EXPECT_EQ(data->materials[0].diffuse_texname, "red.png");
    EXPECT_EQ(data->materials[0].diffuse_texopt.scale[0], 2.0f);
    EXPECT_EQ(data->materials[1].name, "Blue");
    EXPECT_EQ(data->materials[1].dissolve, 0.5f);
    EXPECT_EQ(data->materials[1].metallic_texname, "metal.png");
    ASSERT_EQ(data->shapes.size(), 2u);
    EXPECT_EQ(data->shapes[1].mesh.material_ids, std::vector<int>{1});
    release(data);

    const ModelReaderObjCase missing = model_reader_obj_cases()[1];
    for (const auto& [name, text] : missing.beside) write(name, text);
    data = parse(write("missing.obj", missing.obj), false, logged);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->materials.size(), 1u) << "a library named twice is read once";
    EXPECT_NE(logged.find("Material file [ ../outside.mtl ] is outside the OBJ file's directory"), std::string::npos)
        << logged;
    release(data);
}

// The engine keeps only a result whose counts hold against its bytes.
TEST_F(ModelReader, TheEngineRefusesAnObjResultWhoseCountsDoNotHold) {
    const ModelReaderObjCase c = model_reader_obj_cases()[0];
    for (const auto& [name, text] : c.beside) write(name, text);
    // The reader's own flat result, from a bundle of the file alone: it asks
    // for the libraries.
    Vector<uint8_t> flat(memory_globals::get_system_allocator());
    VectorFlatSink sink(flat, 1u << 20);
    FileReaderRefusal refusal;
    const std::string bundle = [&] {
        // mark, count, one record (kind, name length, name offset, offset, size), then the text
        std::string b(8 + 32, '\0');
        const uint32_t header[2] = {0x4C424656, 1};
        std::memcpy(b.data(), header, 8);
        const uint64_t record[4] = {0, 40, 40, c.obj.size()};
        std::memcpy(b.data() + 8, record, 32);
        return b + c.obj;
    }();
    ASSERT_TRUE(write_obj_flat(reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size(), sink, refusal))
        << refusal.reason;
    ObjFlatOutcome outcome;
    ObjFileData data(memory_globals::get_system_allocator());
    ASSERT_TRUE(read_obj_flat(flat.data(), flat.size(), outcome, data));
    EXPECT_EQ(outcome.missing, (std::vector<std::string>{"a.mtl", "sub/b.mtl"}));

    struct Damage {
        const char* what;
        size_t at;
        uint64_t value;
    } damages[] = {
        {"a state of its own", 0, 7},
        {"more names than the bytes hold", 4, 1000},
        {"no names", 4, 0},
        {"a name longer than the bytes", 12, 1u << 20},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes(flat.begin(), flat.end());
        std::memcpy(bytes.data() + d.at, &d.value, d.at == 0 ? 4 : 8);
        EXPECT_FALSE(read_obj_flat(bytes.data(), bytes.size(), outcome, data));
    }
    EXPECT_FALSE(read_obj_flat(flat.data(), flat.size() - 1, outcome, data)) << "cut short";
    std::vector<uint8_t> longer(flat.begin(), flat.end());
    longer.push_back(0);
    EXPECT_FALSE(read_obj_flat(longer.data(), longer.size(), outcome, data)) << "bytes past its end";

    // A bundle whose record points past its bytes is refused by the reader.
    std::string broken = bundle;
    const uint64_t past = 1u << 30;
    std::memcpy(broken.data() + 8 + 24, &past, 8);
    flat.clear();
    EXPECT_FALSE(write_obj_flat(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), sink, refusal));
    EXPECT_NE(std::string(refusal.reason).find("malformed bundle"), std::string::npos) << refusal.reason;
}

TEST_F(ModelReader, AReaderThatFailsOnAnObjEndsItNamingTheFileAndTheNextLoadWorks) {
    const ModelReaderObjCase fixture = model_reader_obj_cases()[0];
    for (const auto& [name, text] : fixture.beside) write(name, text);
    const std::string path = write("model.obj", fixture.obj);
    for (const ReaderFailureCase& c : reader_failure_cases()) {
        if (VORN_TEST_ASAN && !c.underAsan) continue;
        SCOPED_TRACE(c.what);
        expect_failure_ends_the_file(path, c, [](const MeshAsset& mesh) {
            EXPECT_EQ(mesh.materials.size(), 2u) << "the engine goes on";
        });
    }
    EXPECT_NE(reader_server_process(model_reader_program()), -1);
    EXPECT_NE(reader_server_process(model_reader_program()), image_reader_server_process())
        << "the model readers have a server of their own";
}

// An everyday file still loads: an OBJ of a 400 x 400 grid (about 9 MB of
// text, 318,402 triangles) with its library.
TEST_F(ModelReader, ALargeObjLoads) {
    constexpr uint32_t kSide = 400;
    std::string text = "mtllib grid.mtl\n";
    text.reserve(10u << 20);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0.5\n";
    text += "usemtl Grid\n";
    for (uint32_t y = 0; y + 1 < kSide; ++y)
        for (uint32_t x = 0; x + 1 < kSide; ++x) {
            const uint32_t a = y * kSide + x + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + kSide + 1) + " " +
                    std::to_string(a + kSide) + "\n";
        }
    write("grid.mtl", "newmtl Grid\nKd 0.2 0.4 0.6\n");
    const AssetRef ref = import_mesh(write("grid.obj", text));
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), kSide * kSide);
    EXPECT_EQ(mesh.indices.size(), 3u * 2u * (kSide - 1) * (kSide - 1));
    EXPECT_EQ(mesh.materials.size(), 1u);
    db().release(ref, true);
}

// A glTF model and the files beside it.
struct ModelReaderGltfCase {
    const char* what;
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> beside;
};

GltfFile model_reader_gltf() {
    GltfFile f;
    const int mesh = f.add_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2, 2, 1, 3}, 0);
    f.scenes.push_back("{\"nodes\":[" + std::to_string(f.add_node(mesh, "\"translation\": [1, 2, 3]")) + "]}");
    f.materials.push_back(R"({"name":"Brushed","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.25,1,1],"metallicFactor":0.75,)"
                          R"("baseColorTexture":{"index":0}},"extensions":{"KHR_materials_anisotropy":{"anisotropyStrength":0.5,)"
                          R"("anisotropyRotation":1.5707963}}})");
    f.textures.push_back(R"({"source":0})");
    f.extra = "\"scene\": 0";
    return f;
}

std::vector<ModelReaderGltfCase> model_reader_gltf_cases() {
    const Bytes pngBytes = encode_png(4, 4, 4, gradient_rgba8(4, 4).data());
    const std::string png(pngBytes.begin(), pngBytes.end());
    std::vector<ModelReaderGltfCase> cases;
    {
        GltfFile f = model_reader_gltf();
        f.images.push_back(R"({"uri":"albedo.png"})");
        cases.push_back({"a glTF with an external .bin", "external.gltf", f.json("external.bin"),
                         {{"external.bin", f.bin}, {"albedo.png", png}}});
        // The same buffer file by a second name, listed first: read once, its
        // bytes held by the buffer that names it last.
        std::string json = f.json("external.bin");
        const std::string buffers = "\"buffers\":[";
        json.insert(json.find(buffers) + buffers.size(), "{\"byteLength\":" + std::to_string(f.bin.size()) + ",\"uri\":\"./external.bin\"},");
        cases.push_back({"one buffer file under two names", "twice.gltf", json, {{"external.bin", f.bin}, {"albedo.png", png}}});
    }
    {
        GltfFile f = model_reader_gltf();
        const int view = f.add_view(png.data(), png.size());
        f.images.push_back("{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"image/png\"}");
        cases.push_back({"a GLB with its image in its BIN chunk", "model.glb", f.glb(), {}});
    }
    {
        GltfFile f = model_reader_gltf();
        f.images.push_back("{\"uri\":\"data:image/png;base64," + base64(std::vector<uint8_t>(png.begin(), png.end())) + "\"}");
        std::string json = f.json("data:application/octet-stream;base64," +
                                  base64(std::vector<uint8_t>(f.bin.begin(), f.bin.end())));
        cases.push_back({"a glTF of data URIs", "inline.gltf", json, {}});
    }
    return cases;
}

// The bytes each view of the model reaches: what the importer reads,
// wherever the buffers hold them.
std::vector<std::string> model_reader_view_bytes(const tinygltf::Model& model) {
    std::vector<std::string> views;
    for (const tinygltf::BufferView& view : model.bufferViews) {
        const std::vector<unsigned char>& data = model.buffers.at(size_t(view.buffer)).data;
        EXPECT_LE(view.byteOffset + view.byteLength, data.size());
        if (view.byteOffset + view.byteLength > data.size()) return views;
        views.emplace_back(reinterpret_cast<const char*>(data.data()) + view.byteOffset, view.byteLength);
    }
    return views;
}

void expect_same_gltf(const tinygltf::Model& here, const tinygltf::Model& there) {
    EXPECT_EQ(model_reader_view_bytes(here), model_reader_view_bytes(there));
    ASSERT_EQ(here.meshes.size(), there.meshes.size());
    for (size_t m = 0; m < here.meshes.size(); ++m) {
        ASSERT_EQ(here.meshes[m].primitives.size(), there.meshes[m].primitives.size());
        for (size_t p = 0; p < here.meshes[m].primitives.size(); ++p) {
            EXPECT_EQ(here.meshes[m].primitives[p].attributes, there.meshes[m].primitives[p].attributes);
            EXPECT_EQ(here.meshes[m].primitives[p].indices, there.meshes[m].primitives[p].indices);
            EXPECT_EQ(here.meshes[m].primitives[p].material, there.meshes[m].primitives[p].material);
        }
    }
    ASSERT_EQ(here.accessors.size(), there.accessors.size());
    for (size_t a = 0; a < here.accessors.size(); ++a) {
        EXPECT_EQ(here.accessors[a].bufferView, there.accessors[a].bufferView);
        EXPECT_EQ(here.accessors[a].count, there.accessors[a].count);
        EXPECT_EQ(here.accessors[a].componentType, there.accessors[a].componentType);
        EXPECT_EQ(here.accessors[a].type, there.accessors[a].type);
    }
    ASSERT_EQ(here.nodes.size(), there.nodes.size());
    for (size_t n = 0; n < here.nodes.size(); ++n) {
        EXPECT_EQ(here.nodes[n].mesh, there.nodes[n].mesh);
        EXPECT_EQ(here.nodes[n].translation, there.nodes[n].translation);
    }
    ASSERT_EQ(here.materials.size(), there.materials.size());
    for (size_t m = 0; m < here.materials.size(); ++m) {
        EXPECT_EQ(here.materials[m].name, there.materials[m].name);
        EXPECT_EQ(here.materials[m].pbrMetallicRoughness.baseColorFactor, there.materials[m].pbrMetallicRoughness.baseColorFactor);
        EXPECT_EQ(here.materials[m].pbrMetallicRoughness.metallicFactor, there.materials[m].pbrMetallicRoughness.metallicFactor);
        EXPECT_TRUE(here.materials[m].extensions == there.materials[m].extensions) << "the anisotropy extension whole";
    }
    ASSERT_EQ(here.images.size(), there.images.size());
    for (size_t i = 0; i < here.images.size(); ++i) EXPECT_EQ(here.images[i].uri, there.images[i].uri);
}

class ModelReaderGltf : public ModelReader {
protected:
    GltfFileData* parse_gltf(const std::string& path, bool here, std::string& logged) {
        decode_images_in_this_process(here);
        CaptureLogger log;
        AssetData payload;
        const bool parsed = parse_gltf_file(path.c_str(), mDir.path().c_str(), &payload);
        decode_images_in_this_process(false);
        logged = log.dump();
        EXPECT_TRUE(parsed) << logged;
        return parsed ? gltf_data_from(payload) : nullptr;
    }
};

TEST_F(ModelReaderGltf, AGltfParsedInTheReaderProcessIsTheOneParsedInTheEnginesProcess) {
    for (const ModelReaderGltfCase& c : model_reader_gltf_cases()) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, bytes] : c.beside) write(name, bytes);
        const std::string path = write(c.name, c.bytes);
        std::string hereLog, thereLog;
        GltfFileData* here = parse_gltf(path, true, hereLog);
        GltfFileData* there = parse_gltf(path, false, thereLog);
        ASSERT_NE(here, nullptr);
        ASSERT_NE(there, nullptr);
        ASSERT_EQ(there->model->meshes.size(), 1u);
        EXPECT_EQ(model_reader_view_bytes(*there->model).size(), there->model->bufferViews.size());
        expect_same_gltf(*here->model, *there->model);
        EXPECT_EQ(here->embeddedTextures.size(), there->embeddedTextures.size());
        EXPECT_EQ(hereLog, thereLog) << "the same warnings";
        destroy_gltf_file_data(here);
        destroy_gltf_file_data(there);
    }
}

TEST_F(ModelReaderGltf, EachModelLoadsWithItsMaterialFromTheReadersParse) {
    for (const ModelReaderGltfCase& c : model_reader_gltf_cases()) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, bytes] : c.beside) write(name, bytes);
        const AssetRef ref = import_mesh(write(c.name, c.bytes));
        const MeshAsset& mesh = loaded(ref);
        EXPECT_EQ(mesh.vertices.size(), 4u);
        EXPECT_EQ(mesh.indices.size(), 6u);
        ASSERT_EQ(mesh.materials.size(), 1u);
        const MaterialAsset& brushed = material(mesh.materials[0]);
        EXPECT_FLOAT_EQ(brushed.metalness, 0.75f);
        EXPECT_FLOAT_EQ(std::fabs(brushed.anisotropy), 0.5f) << "the extension's value came back whole";
        db().release(ref, true);
    }
}

TEST_F(ModelReaderGltf, AReaderThatFailsOnAGltfEndsItNamingTheFileAndTheNextLoadWorks) {
    bool first = true;
    for (const ModelReaderGltfCase& fixture : model_reader_gltf_cases()) {
        for (const auto& [name, bytes] : fixture.beside) write(name, bytes);
        const std::string path = write(fixture.name, fixture.bytes);
        for (const ReaderFailureCase& c : reader_failure_cases()) {
            if ((VORN_TEST_ASAN && !c.underAsan) || (c.slow && !first)) continue;
            SCOPED_TRACE(std::string(c.what) + " on " + fixture.what);
            expect_failure_ends_the_file(path, c, [](const MeshAsset& mesh) {
                EXPECT_EQ(mesh.indices.size(), 6u) << "the engine goes on";
            });
        }
        first = false;
    }
}

// The engine keeps only a model whose counts, lengths and file entries hold
// against the bytes and the bundle it handed over.
TEST_F(ModelReaderGltf, TheEngineRefusesAGltfResultWhoseCountsDoNotHold) {
    const std::vector<ModelReaderGltfCase> cases = model_reader_gltf_cases();
    const ModelReaderGltfCase& external = cases[0];
    const std::string directory = mDir.path();
    const std::string binPath = directory + "/external.bin";
    const std::string& bin = external.beside[0].second;
    FileBundleEntry entries[2];
    entries[0].kind = 0;  // a text file
    entries[0].name = directory.data();
    entries[0].nameBytes = uint32_t(directory.size());
    entries[0].bytes = reinterpret_cast<const uint8_t*>(external.bytes.data());
    entries[0].size = external.bytes.size();
    entries[1].kind = uint32_t(EGltfFileAnswer::Bytes);
    entries[1].name = binPath.data();
    entries[1].nameBytes = uint32_t(binPath.size());
    entries[1].bytes = reinterpret_cast<const uint8_t*>(bin.data());
    entries[1].size = bin.size();
    Vector<uint8_t> bundle(memory_globals::get_system_allocator());
    ASSERT_TRUE(write_file_bundle(entries, 2, bundle));

    Vector<uint8_t> flat(memory_globals::get_system_allocator());
    VectorFlatSink sink(flat, 1u << 20);
    FileReaderRefusal refusal;
    ASSERT_TRUE(write_gltf_flat(bundle.data(), bundle.size(), sink, refusal)) << refusal.reason;
    GltfFlatOutcome outcome;
    tinygltf::Model model;
    ASSERT_TRUE(read_gltf_flat(flat.data(), flat.size(), 2, outcome, model)) << outcome.error;
    ASSERT_TRUE(outcome.loaded) << outcome.error;
    ASSERT_EQ(outcome.bufferFiles.size(), 1u) << "the buffer comes back as its file, not its bytes";
    EXPECT_EQ(outcome.bufferFiles[0].entry, 1u);
    EXPECT_EQ(outcome.bufferFiles[0].bytes, bin.size());
    EXPECT_TRUE(model.buffers.at(0).data.empty());
    EXPECT_EQ(model.meshes.size(), 1u);

    // The first run, of the model alone, asks for the buffer's file.
    Vector<uint8_t> alone(memory_globals::get_system_allocator());
    ASSERT_TRUE(write_file_bundle(entries, 1, alone));
    Vector<uint8_t> asks(memory_globals::get_system_allocator());
    VectorFlatSink askSink(asks, 1u << 20);
    ASSERT_TRUE(write_gltf_flat(alone.data(), alone.size(), askSink, refusal)) << refusal.reason;
    ASSERT_TRUE(read_gltf_flat(asks.data(), asks.size(), 1, outcome, model));
    EXPECT_EQ(outcome.missing, std::vector<std::string>{binPath});

    struct Damage {
        const char* what;
        uint64_t size;        // of the bytes read
        uint32_t entryCount;  // the bundle's
        size_t at;            // a 32-bit field overwritten there, when value is set
        uint32_t value;
    } damages[] = {
        {"cut short", flat.size() - 1, 2, 0, 0},
        {"a state of its own", flat.size(), 2, 0, 7},
        {"a verdict neither yes nor no", flat.size(), 2, 4, 2},
        {"a file entry past the bundle", flat.size(), 1, 0, 0},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes(flat.begin(), flat.end());
        if (d.value != 0) std::memcpy(bytes.data() + d.at, &d.value, 4);
        tinygltf::Model damaged;
        EXPECT_FALSE(read_gltf_flat(bytes.data(), d.size, d.entryCount, outcome, damaged));
    }
    std::vector<uint8_t> longer(flat.begin(), flat.end());
    longer.push_back(0);
    tinygltf::Model longerModel;
    EXPECT_FALSE(read_gltf_flat(longer.data(), longer.size(), 2, outcome, longerModel)) << "bytes past its end";

    // A bundle whose first entry is no model's is refused by the reader.
    std::vector<uint8_t> broken(bundle.begin(), bundle.end());
    const uint32_t kind = 9;
    std::memcpy(broken.data() + 8, &kind, 4);
    EXPECT_FALSE(write_gltf_flat(broken.data(), broken.size(), sink, refusal));
    EXPECT_NE(std::string(refusal.reason).find("malformed bundle"), std::string::npos) << refusal.reason;
}

// An everyday file still loads: a GLB of a 256 x 256 grid with normals
// (about 2.8 MB).
TEST_F(ModelReaderGltf, AGlbOfAFewMegabytesLoads) {
    constexpr uint32_t kSide = 256;
    std::vector<float> positions, normals;
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            positions.insert(positions.end(), {float(x), float(y), 0.0f});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
        }
    for (uint32_t y = 0; y + 1 < kSide; ++y)
        for (uint32_t x = 0; x + 1 < kSide; ++x) {
            const uint32_t a = y * kSide + x;
            indices.insert(indices.end(), {a, a + 1, a + kSide, a + kSide, a + 1, a + kSide + 1});
        }
    GltfFile f;
    f.add_node(f.add_mesh(positions, normals, indices));
    const std::string glb = f.glb();
    ASSERT_GT(glb.size(), 2u << 20);
    const AssetRef ref = import_mesh(write("grid.glb", glb));
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), kSide * kSide);
    EXPECT_EQ(mesh.indices.size(), indices.size());
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn::test
