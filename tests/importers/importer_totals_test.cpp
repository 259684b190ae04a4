// Mesh files that are small and legal but name their content many times over:
// each is refused with the bound it passes, within a bounded amount of the
// database's memory, and a mesh that stays within the bounds still loads.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "importers/gltf_parse_cost.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/importers/importer_test_fixture.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/memory_cap.h"

namespace vorn {
namespace {

using test::GltfFile;

class ImporterTotals : public test::ImporterTest {
protected:
    Allocator* database_allocator() override { return &mDatabaseMemory; }
    void TearDown() override {
        test::ImporterTest::TearDown();
        EXPECT_EQ(mDatabaseMemory.live_count(), 0u) << "database memory still held";
    }

    static LoadCeilings unbounded() {
        LoadCeilings ceilings;
        for (uint64_t& most : ceilings.most) most = UINT64_MAX;
        return ceilings;
    }

    test::CountingAllocator mDatabaseMemory;
};

// A text file of nodes_under_many_scenes, its buffer in a data URI.
std::string multiplied_gltf(uint32_t scenes, uint32_t nodes, uint32_t triangles) {
    const GltfFile file = test::nodes_under_many_scenes(scenes, nodes, triangles);
    return file.json("data:application/octet-stream;base64," + test::base64(test::Bytes(file.bin.begin(), file.bin.end())));
}

TEST_F(ImporterTotals, GltfFilesWhoseNodesMultiplyAreRefusedWithinBoundedMemory) {
    constexpr uint64_t kMB = 1 << 20;
    struct Case {
        const char* what;
        uint32_t scenes, nodes, triangles;
        const char* bound;  // the end of the message
        uint64_t peak;      // the most database memory the refusal may take
    };
    // Every case is refused while the nodes are walked, before a vertex is
    // made: 300 vertices a node reach the 128 MiB of vertices the device
    // holds after some 9,300 nodes.
    const Case cases[] = {
        {"1,000 scenes x 1,000 nodes x 100 triangles: 10^8 triangles in 39 KB", 1000, 1000, 100,
         "2796202 vertices, the most the device's vertex buffer holds.", 8 * kMB},
        {"10,000 scenes x 1,000 nodes x 100 triangles", 10000, 1000, 100,
         "2796202 vertices, the most the device's vertex buffer holds.", 8 * kMB},
        // The walk's stack holds node 0's 100,000 children at once.
        {"one scene of 100,000 nodes x 100 triangles", 1, 100000, 100,
         "2796202 vertices, the most the device's vertex buffer holds.", 32 * kMB},
        {"200,000 scenes of one node and one triangle", 200000, 1, 1,
         "131072 scene nodes (sub-scenes flattened, glTF nodes walked, USD prims composed), the most one load may walk.",
         16 * kMB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("multiplied.gltf", multiplied_gltf(c.scenes, c.nodes, c.triangles));
        mDatabaseMemory.peakBytes = mDatabaseMemory.liveBytes;
        test::CaptureLogger log(uint8_t(ELogLevel::Error) | uint8_t(ELogLevel::Warning));
        const AssetRef ref = import_mesh(path);
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
        EXPECT_EQ(log.count("Load of " + path + " refused: it would make more than " + c.bound), 1u) << log.dump();
        EXPECT_EQ(log.count_containing("Out of memory"), 0u) << log.dump();
        EXPECT_LT(mDatabaseMemory.peakBytes, c.peak);
        db().release(ref, true);
    }
}

// count copies of item, comma-separated.
std::string repeated(const std::string& item, uint32_t count) {
    std::string out;
    out.reserve(size_t(count) * (item.size() + 1));
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += item;
    }
    return out;
}

// A few megabytes of glTF text that tinygltf would make a gigabyte or more
// of (its records are kilobytes, its value trees 150 bytes a value) are
// refused before it parses them, naming the file and the bound, within a
// fraction of that memory.
TEST_F(ImporterTotals, GltfTextThatWouldParseToGigabytesIsRefusedBeforeItIsParsed) {
    constexpr uint64_t kMiB = 1 << 20;
    const std::string head = R"({"asset":{"version":"2.0"},)";
    struct Case {
        const char* what;
        std::string json;
    };
    const Case cases[] = {
        {"600,000 empty materials (1.8 MB)", head + R"("materials":[)" + repeated("{}", 600000) + "]}"},
        {"an extras array of 8,000,000 zeros (16 MB)", head + R"("extras":[)" + repeated("0", 8000000) + "]}"},
        {"300,000 nodes of extras objects", head + R"("nodes":[)" + repeated(R"({"extras":{"a":[1,2,3,4,5,6,7,8]}})", 300000) + "]}"},
        {"an extension of 6,000,000 values under one mesh",
         head + R"("meshes":[{"primitives":[],"extensions":{"x":{"v":[)" + repeated("[1,2]", 2000000) + "]}}}]}"},
    };
    // A host's share of 1 GiB, half of 2 GiB, whatever this machine has.
    HostLoadShare host;
    host.bytes = uint64_t(1) << 30;
    host.room = uint64_t(2) << 30;
    host.roomBound = "physical memory";
    db().set_load_ceilings(load_ceilings_for(DeviceLimits{}, host));
    const std::string bound =
        " refused: it would make more than 1073741824 bytes of decoded content (images, splats, parsed files), the most one "
        "load may hold in host memory, half of the 2147483648 bytes the process may use (physical memory); "
        "VORN_LOAD_MEMORY_LIMIT sets another bound.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("large.gltf", c.json);
        const int outcome = test::run_capped_where_possible(384 * kMiB, [&] {
            test::CaptureLogger log(uint8_t(ELogLevel::Error) | uint8_t(ELogLevel::Warning));
            const AssetRef ref = import_mesh(path);
            const bool failed = db().get_asset(ref)->status == EAssetStatus::Failed;
            db().release(ref, true);
            if (!failed) return 1;
            return log.count("Load of " + path + bound) == 1 && log.count_containing("TinyGLTF") == 0 ? 0 : 2;
        });
        EXPECT_EQ(outcome, 0) << "1: loaded, 2: failed otherwise, -1: the child died";
    }
}

TEST_F(ImporterTotals, MeshesWithinTheCeilingsLoadWhole) {
    // Exactly at the ceilings: 4 nodes of a 3-triangle mesh twice over.
    LoadCeilings ceilings = unbounded();
    ceilings[ELoadCount::Triangles] = 24;
    ceilings[ELoadCount::Vertices] = 72;
    ceilings[ELoadCount::Nodes] = 10;
    db().set_load_ceilings(ceilings);
    const AssetRef ref = import_mesh(write("exact.gltf", multiplied_gltf(2, 4, 3)));
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.indices.size(), 3u * 24);
    EXPECT_EQ(mesh.vertices.size(), 72u);
    db().release(ref, true);

    struct Case {
        const char* what;
        uint64_t triangles, vertices, nodes;
        const char* noun;
    };
    const Case pastOne[] = {
        {"a triangle", 23, 72, 10, "23 triangles"},
        {"a vertex", 24, 71, 10, "71 vertices"},
        {"a node", 24, 72, 9, "9 scene nodes"},
    };
    for (const Case& c : pastOne) {
        SCOPED_TRACE(c.what);
        ceilings[ELoadCount::Triangles] = c.triangles;
        ceilings[ELoadCount::Vertices] = c.vertices;
        ceilings[ELoadCount::Nodes] = c.nodes;
        db().set_load_ceilings(ceilings);
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        const AssetRef refused = import_mesh(write("past.gltf", multiplied_gltf(2, 4, 3)));
        EXPECT_EQ(db().get_asset(refused)->status, EAssetStatus::Failed);
        EXPECT_EQ(log.count_containing(std::string("past.gltf refused: it would make more than ") + c.noun), 1u) << log.dump();
        db().release(refused, true);
    }
}

// A text glTF whose buffers each name a file of 1 MiB (a triangle, then
// zeros), one mesh primitive on each.
std::string gltf_naming_buffers(const std::vector<std::string>& uris) {
    std::string buffers, views, accessors, primitives;
    for (size_t i = 0; i < uris.size(); ++i) {
        const std::string n = std::to_string(i), comma = i == 0 ? "" : ",";
        buffers += comma + R"({"byteLength":1048576,"uri":")" + uris[i] + "\"}";
        views += comma + R"({"buffer":)" + n + R"(,"byteLength":36})";
        accessors += comma + R"({"bufferView":)" + n + R"(,"componentType":5126,"count":3,"type":"VEC3"})";
        primitives += comma + R"({"attributes":{"POSITION":)" + n + "}}";
    }
    return R"({"asset":{"version":"2.0"},"buffers":[)" + buffers + R"(],"bufferViews":[)" + views +
           R"(],"accessors":[)" + accessors + R"(],"meshes":[{"primitives":[)" + primitives +
           R"(]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
}

// A buffer file is read once a load, however it is named (another spelling,
// a symbolic or a hard link: the same device and inode), and charged to the
// load's budget once, before it is read; a second file is charged on its own.
TEST_F(ImporterTotals, GltfBufferFilesAreReadAndChargedOncePerLoad) {
    constexpr uint64_t kMiB = 1 << 20;
    std::string bin(kMiB, '\0');
    const float triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::memcpy(bin.data(), triangle, sizeof(triangle));
    write("tri.bin", bin);
    write("copy.bin", bin);
    write("sub/keep", "");
    ASSERT_EQ(symlink("tri.bin", mDir.file("link.bin").c_str()), 0);
    ASSERT_EQ(link(mDir.file("tri.bin").c_str(), mDir.file("hard.bin").c_str()), 0);
    struct Case {
        const char* what;
        std::vector<std::string> uris;
        bool loads;
    };
    const Case cases[] = {
        {"one name", {"tri.bin"}, true},
        {"one name twice", {"tri.bin", "tri.bin"}, true},
        {"five names of one file", {"tri.bin", "./tri.bin", "sub/../tri.bin", "link.bin", "hard.bin"}, true},
        {"two files", {"tri.bin", "copy.bin"}, false},
        {"two files, each named twice", {"tri.bin", "copy.bin", "hard.bin", "./copy.bin"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for one file of the two and what is made of it.
        LoadCeilings ceilings = unbounded();
        ceilings[ELoadCount::Bytes] = kMiB + kMiB / 2;
        db().set_load_ceilings(ceilings);
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        const AssetRef ref = import_mesh(write("named.gltf", gltf_naming_buffers(c.uris)));
        if (c.loads) {
            const MeshAsset& mesh = loaded(ref);
            ASSERT_EQ(mesh.indices.size(), 3 * c.uris.size()) << log.dump();
            for (const Vertex& v : mesh.vertices) EXPECT_LE(v.position.x + v.position.y, 1.0f);
            EXPECT_EQ(mesh.vertices.back().position.x + mesh.vertices.back().position.y, 1.0f);
            EXPECT_EQ(log.count_containing("refused"), 0u) << log.dump();
        } else {
            EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
            EXPECT_EQ(log.count_containing("copy.bin refused: it would make more than " + std::to_string(kMiB + kMiB / 2) +
                                           " bytes"),
                      1u)
                << log.dump();
        }
        db().release(ref, true);
    }
}

// A buffer in a data URI is charged at what it decodes to, apart from the
// text it sits in and before it is decoded: room for the text alone is not
// room for the file.
TEST_F(ImporterTotals, GltfDataUrisAreChargedAtTheirDecodedSizeBeforeDecoding) {
    constexpr uint64_t kMiB = 1 << 20;
    GltfFile file;
    file.add_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0});
    file.bin.resize(kMiB, '\0');
    const std::string text =
        file.json("data:application/octet-stream;base64," + test::base64(test::Bytes(file.bin.begin(), file.bin.end())));
    const GltfParseCost cost = gltf_parse_cost(text.data(), text.size());
    ASSERT_GE(cost.dataUris, kMiB);
    ASSERT_LT(cost.dataUris, kMiB + 16);
    const std::string path = write("inline.gltf", text);
    // Room for the text at its peak but not for the data beside it, and not
    // even for the data alone (refused by its own charge, which says so).
    struct {
        uint64_t ceiling;
        bool loads;
        bool refusedForData;
    } cases[] = {{cost.peak() + kMiB / 2, false, false}, {2 * cost.dataUris - 1, false, true}, {cost.peak() + 12 * kMiB, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ceiling);
        LoadCeilings ceilings = unbounded();
        ceilings[ELoadCount::Bytes] = c.ceiling;
        db().set_load_ceilings(ceilings);
        test::CaptureLogger log{uint8_t(uint8_t(ELogLevel::Error) | uint8_t(ELogLevel::Warning))};
        const AssetRef ref = import_mesh(path);
        EXPECT_EQ(db().get_asset(ref)->status, c.loads ? EAssetStatus::Ready : EAssetStatus::Failed) << log.dump();
        EXPECT_EQ(log.count_containing("Load of " + path + " refused: it would make more than " + std::to_string(c.ceiling) +
                                       " bytes"),
                  c.loads ? 0u : 1u)
            << log.dump();
        EXPECT_EQ(log.count_containing("the data URIs of " + path + " decode to " + std::to_string(cost.dataUris) + " bytes"),
                  c.refusedForData ? 1u : 0u)
            << log.dump();
        db().release(ref, true);
    }
}

// A binary file's BIN chunk is copied whole into its buffer, and held twice
// on the way (the bundle handed to the reader and its result, the result
// and the buffer): both copies are charged before the first is made, so a
// chunk that fits once but not twice is refused naming the bound.
TEST_F(ImporterTotals, AGlbBinChunkIsChargedBeforeItIsCopied) {
    constexpr uint64_t kMiB = 1 << 20;
    GltfFile file;
    file.add_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0});
    file.bin.resize(kMiB, '\0');
    const std::string path = write("big.glb", file.glb());
    const struct {
        const char* what;
        uint64_t ceiling;
        bool fits;
    } cases[] = {
        {"not even once", kMiB / 2, false},
        {"once but not twice", kMiB + kMiB / 2, false},
        {"twice, with room for the rest", 3 * kMiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadCeilings ceilings = unbounded();
        ceilings[ELoadCount::Bytes] = c.ceiling;
        db().set_load_ceilings(ceilings);
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        const AssetRef ref = import_mesh(path);
        EXPECT_EQ(db().get_asset(ref)->status, c.fits ? EAssetStatus::Ready : EAssetStatus::Failed);
        EXPECT_EQ(log.count_containing("Load of " + path + " refused: it would make more than " + std::to_string(c.ceiling) +
                                       " bytes"),
                  c.fits ? 0u : 1u)
            << log.dump();
        if (c.fits) {
            EXPECT_EQ(mesh_of(ref).indices.size(), 3u) << "the triangle in the chunk";
        }
        db().release(ref, true);
    }
}

// OBJ and STL files make what they hold, but a scene of many of them adds up
// in one vertex buffer: their counts come from the same budget.
TEST_F(ImporterTotals, ObjAndStlTakeFromTheSameBudget) {
    LoadCeilings ceilings = unbounded();
    ceilings[ELoadCount::Triangles] = 3;
    db().set_load_ceilings(ceilings);
    const std::string obj = write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
    test::Bytes stl(84, 0);
    const uint32_t facets = 2;
    std::memcpy(stl.data() + 80, &facets, 4);
    stl.resize(84 + 2 * 50, 0);
    const std::string stlPath = write("two.stl", stl);
    {
        // One load of both: 2 + 2 triangles pass 3.
        ScopedLoadBudget budget;
        const AssetRef first = import_mesh(obj);
        EXPECT_EQ(db().get_asset(first)->status, EAssetStatus::Ready);
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        const AssetRef second = import_mesh(stlPath);
        EXPECT_EQ(db().get_asset(second)->status, EAssetStatus::Failed);
        EXPECT_EQ(log.count("Load of " + stlPath + " refused: it would make more than 3 triangles, the most the device's index buffer holds."),
                  1u)
            << log.dump();
        db().release(first, true);
        db().release(second, true);
    }
    // Loaded apart, each fits.
    for (const std::string& path : {obj, stlPath}) {
        const AssetRef ref = import_mesh(path);
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << path;
        db().release(ref, true);
    }
}

// What an MTL library makes is taken from the load's bytes before the
// library is parsed, and a library is read once however it is spelled: the
// respellings of one file cost one library, two files cost two, and a
// library of many materials is refused before its materials are made.
TEST_F(ImporterTotals, MtlLibrariesAreCountedOnceAndBeforeTheyAreParsed) {
    const std::string three = "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 1 0\nnewmtl C\nKd 0 0 1\n";
    write("t.mtl", three);
    write("u.mtl", three);
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "newmtl x\n";
    write("many.mtl", many);
    ASSERT_EQ(::mkdir(mDir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("t.mtl", mDir.file("link.mtl").c_str()), 0);
    // Room for one library of three materials at its peak, not for two.
    LoadCeilings ceilings = unbounded();
    ceilings[ELoadCount::Bytes] = 12000;
    db().set_load_ceilings(ceilings);
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl B\nf 1 2 3\n";
    struct Case {
        const char* what;
        std::string libraries;
        const char* refused;  // the library named in the refusal, or null
        uint32_t materials;
    } cases[] = {
        {"one library", "mtllib t.mtl\n", nullptr, 3},
        {"one library spelled five ways", "mtllib t.mtl\nmtllib ./t.mtl\nmtllib .//t.mtl\nmtllib sub/../t.mtl\nmtllib link.mtl\n", nullptr, 3},
        {"two libraries", "mtllib t.mtl\nmtllib u.mtl\n", "u.mtl", 0},
        {"20,000 materials", "mtllib many.mtl\n", "many.mtl", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDatabaseMemory.peakBytes = mDatabaseMemory.liveBytes;
        const uint64_t before = mDatabaseMemory.liveBytes;
        test::CaptureLogger log(uint8_t(ELogLevel::Error) | uint8_t(ELogLevel::Warning));
        const AssetRef ref = import_mesh(write("m.obj", c.libraries + triangle));
        if (c.refused == nullptr) {
            EXPECT_EQ(loaded(ref).materials.size(), c.materials);
            EXPECT_EQ(log.count_containing("refused"), 0u) << log.dump();
        } else {
            EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
            EXPECT_EQ(log.count_containing(mDir.file(c.refused) + " refused: it would make more than 12000 bytes"), 1u)
                << log.dump();
            EXPECT_EQ(log.count_containing("Out of memory"), 0u) << log.dump();
            // Nothing of a library's materials is made.
            EXPECT_LT(mDatabaseMemory.peakBytes - before, 64u << 10);
        }
        db().release(ref, true);
    }
}

// Whichever request of the database's memory is refused, an OBJ load
// either ends Ready with a material for every submesh, or Failed: never
// Ready with a material that could not be made, not even as the default.
TEST_F(ImporterTotals, AnObjWhoseMaterialsCannotAllBeMadeIsNotReady) {
    write("m.mtl", "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 1 0\nnewmtl C\nKd 0 0 1\n");
    const std::string obj = write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl A\nf 1 2 3\nusemtl B\nf 1 2 3\n");
    const uint64_t first = mDatabaseMemory.allocateCalls;
    const AssetRef whole = import_mesh(obj);
    ASSERT_EQ(loaded(whole).materials.size(), 3u);
    db().release(whole, true);
    const uint64_t calls = mDatabaseMemory.allocateCalls - first;
    uint32_t ready = 0, failed = 0;
    for (uint64_t refused = 1; refused <= calls; ++refused) {
        mDatabaseMemory.failCall = mDatabaseMemory.allocateCalls + refused;
        {
            test::CaptureLogger quiet;
            const AssetRef ref = import_mesh(obj);
            const AssetRecord* record = db().get_asset(ref);
            if (record->status == EAssetStatus::Ready) {
                const MeshAsset& mesh = mesh_of(ref);
                ASSERT_EQ(mesh.materials.size(), mesh.submeshes.size()) << refused;
                for (AssetRef material : mesh.materials) ASSERT_NE(material, 0u) << refused;
                ++ready;
            } else {
                ASSERT_EQ(record->status, EAssetStatus::Failed) << refused;
                ++failed;
            }
            db().release(ref, true);
        }
        mDatabaseMemory.failCall = 0;
    }
    // Some refused requests the load gets past, others fail it.
    EXPECT_GT(ready, 0u);
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace vorn
