// Stages and files that are outside input at its worst: contradictory
// arrays, bad subsets, shading cycles, truncated and mutated files. Each
// gives a result and the importer's messages, never a crash or a leak (the
// fixture's tracking allocator checks); a damaged file is opened in a child
// process so that a crash inside OpenUSD's own parsers is seen, not suffered.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <map>
#include <sstream>

#include "importers/usd_importer.h"
#include "tests/importers/usd_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/test_child.h"

namespace vorn {
namespace {

using test::run_python;

class UsdHostile : public test::UsdTest {};

TEST_F(UsdHostile, ContradictoryStagesGiveAResult) {
    struct Case {
        const char* what;
        std::string body;
        uint32_t triangles;
        std::string message;  // "" for none expected from the importer
    };
    const Case cases[] = {
        {"counts overrun the indices", "add_mesh(s, '/m', CUBE_POINTS, [3, 4, 4], [0, 1, 2, 0, 2, 3])", 1,
         "Mesh 0 has inconsistent face topology, truncating it."},
        {"negative counts", "add_mesh(s, '/m', CUBE_POINTS, [-4, 3, -1000, 3], [0, 1, 2, 0, 2, 3])", 2, ""},
        {"counts past 2^31", "add_mesh(s, '/m', CUBE_POINTS, [3, 2**31 - 1, 2**31 - 1], [0, 1, 2, 3])", 1,
         "Mesh 0 has inconsistent face topology, truncating it."},
        {"indices outside the points", "add_mesh(s, '/m', CUBE_POINTS, [3, 3], [0, -1, 7, 100, 2**31 - 1, 5])", 2, ""},
        {"short normals and uvs",
         "add_cube(s, '/m', normals=[(0, 0, 1)] * 3, normal_interp='faceVarying', st=[(0, 0)], st_interp='vertex')", 12,
         ""},
        {"NaN and infinite points",
         "add_mesh(s, '/m', [(float('nan'), 0, 0), (1, float('inf'), 0), (1, 1, 0), (0, 1, 0), (2, 2, 2)], [5], [0, 1, 2, 3, 4])",
         3, ""},
        {"empty arrays", "add_mesh(s, '/m', [], [], [])\nadd_quad(s, '/q')", 2, "Mesh /m has no geometry, skipping it."},
        {"points of the wrong type",
         "s.GetRootLayer().ImportFromString('#usda 1.0\\ndef Mesh \"m\"\\n{\\nint[] points = [1, 2, 3]\\n"
         "int[] faceVertexCounts = [3]\\nint[] faceVertexIndices = [0, 1, 2]\\n}\\n')\nadd_quad(s, '/q')",
         2, "Mesh /m has no geometry, skipping it."},
        {"bad subsets",
         "m, _ = preview_material(s, '/Looks/M')\nq = add_quad(s, '/q')\napi = UsdShade.MaterialBindingAPI.Apply(q.GetPrim())\n"
         "bind(api.CreateMaterialBindSubset('a', Vt.IntArray([-1, 5, 2**31 - 1])), m)\n"
         "api.CreateMaterialBindSubset('empty', Vt.IntArray([]))\n"
         "bind(UsdGeom.Subset.Define(s, '/q/points'), m)",
         2, ""},
        {"connection cycle",
         "m, p = preview_material(s, '/Looks/M')\nt = uv_texture(s, '/Looks/M/T', 'x.png')\n"
         "p.CreateInput('roughness', Sdf.ValueTypeNames.Float).ConnectToSource(p.ConnectableAPI(), 'rough_out')\n"
         "p.CreateOutput('rough_out', Sdf.ValueTypeNames.Float).ConnectToSource(p.GetInput('roughness'))\n"
         "t.CreateInput('file', Sdf.ValueTypeNames.Asset).ConnectToSource(t.ConnectableAPI(), 'loop')\n"
         "t.CreateOutput('loop', Sdf.ValueTypeNames.Asset).ConnectToSource(t.GetInput('file'))\n"
         "p.CreateInput('metallic', Sdf.ValueTypeNames.Float).ConnectToSource(t.ConnectableAPI(), 'r')\n"
         "bind(add_quad(s, '/q'), m)",
         2, ""},
        {"material bound to a non-material",
         "x = UsdGeom.Xform.Define(s, '/NotAMaterial')\nq = add_quad(s, '/q')\n"
         "UsdShade.MaterialBindingAPI.Apply(q.GetPrim()).GetDirectBindingRel().SetTargets([x.GetPath()])",
         2, ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const std::string path = file("hostile" + std::to_string(k++) + ".usda");
        ASSERT_TRUE(run_python("s = new_stage('" + path + "')\n" + c.body + "\ns.GetRootLayer().Save()\n")) << c.what;
        MeshAsset* mesh = import(path);
        ASSERT_NE(mesh, nullptr) << c.what << log.dump();
        EXPECT_EQ(mesh->indices.size(), 3 * c.triangles) << c.what;
        for (uint32_t index : mesh->indices) ASSERT_LT(index, mesh->vertices.size()) << c.what;
        uint32_t covered = 0;
        for (const Submesh& s : mesh->submeshes) covered += s.count;
        EXPECT_EQ(covered, c.triangles) << c.what;
        EXPECT_EQ(mesh->materials.size(), mesh->submeshes.size()) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(log.count(c.message), 1u) << c.what << "\n" << log.dump();
        }
    }
}

// The child half of the damaged-file test: loads every file named in the
// list, writing a line before and after each so that the parent can tell
// which one a crash stopped at.
TEST_F(UsdHostile, ChildLoadsListedFiles) {
    const char* list = std::getenv("VORN_USD_CHILD_LIST");
    const char* progress = std::getenv("VORN_USD_CHILD_PROGRESS");
    if (list == nullptr || progress == nullptr) GTEST_SKIP() << "runs as the child of DamagedFilesFailToOpen";
    std::ifstream files(list);
    std::ofstream out(progress, std::ios::app);
    std::string path;
    while (std::getline(files, path)) {
        out << "start " << path << std::endl;
        test::CaptureLogger log;
        MeshAsset* mesh = import(path);
        const bool failedToOpen = log.count("Failed to open USD stage: " + path) == 1;
        out << "done " << (mesh != nullptr ? "mesh" : failedToOpen ? "refused" : "other") << " " << path << std::endl;
    }
}

// Runs the child over the files; returns the files it crashed on, with the
// outcome of each other file in outcomes.
std::vector<std::string> run_children(const std::vector<std::string>& paths, const std::string& workDir,
                                      std::map<std::string, std::string>& outcomes) {
    std::vector<std::string> crashes;
    size_t next = 0;
    while (next < paths.size()) {
        const std::string list = workDir + "/list.txt", progress = workDir + "/progress.txt";
        {
            std::ofstream out(list);
            for (size_t i = next; i < paths.size(); ++i) out << paths[i] << "\n";
        }
        std::remove(progress.c_str());
        const int status = test::run_test_child("UsdHostile.ChildLoadsListedFiles",
                                                {"VORN_USD_CHILD_LIST=" + list, "VORN_USD_CHILD_PROGRESS=" + progress});
        if (status == -1) return crashes;

        std::ifstream in(progress);
        std::string line, started;
        size_t finished = 0;
        while (std::getline(in, line)) {
            if (line.rfind("start ", 0) == 0) {
                started = line.substr(6);
            } else if (line.rfind("done ", 0) == 0) {
                const std::string rest = line.substr(5);
                const size_t space = rest.find(' ');
                outcomes[rest.substr(space + 1)] = rest.substr(0, space);
                started.clear();
                ++finished;
            }
        }
        next += finished;
        if (WIFEXITED(status) && next >= paths.size()) break;
        if (started.empty()) {  // died before it began: give up rather than loop
            ADD_FAILURE() << "the child process ended without loading anything";
            break;
        }
        crashes.push_back(started);
        ++next;
    }
    return crashes;
}

TEST_F(UsdHostile, DamagedFilesFailToOpen) {
    const std::string source = file("intact.usda");
    ASSERT_TRUE(run_python(
        "s = new_stage('" + source + "', 'Z', 0.01)\n"
        "m, p = preview_material(s, '/Looks/M', diffuseColor=(1, 0, 0), roughness=0.3)\n"
        "x = UsdGeom.Xform.Define(s, '/World'); x.AddTranslateOp().Set(Gf.Vec3d(1, 2, 3))\n"
        "bind(add_cube(s, '/World/Cube', normals=[(0, 0, 1)] * 24, normal_interp='faceVarying', "
        "st=[(p[0], p[1]) for p in CUBE_POINTS]), m)\n"
        "add_mesh(s, '/World/Tri', [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [3], [0, 1, 2])\n"
        "s.GetRootLayer().Save()\n"
        "Usd.Stage.Open('" + source + "').Export(D + '/intact.usdc')\n"
        "UsdUtils.CreateNewUsdzPackage('" + source + "', D + '/intact.usdz')\n"));
    // Truncations at fractions of each file, and copies with random bytes
    // overwritten, the same every run.
    std::vector<std::string> damaged;
    std::mt19937 rng(1903);
    for (const char* name : {"intact.usda", "intact.usdc", "intact.usdz"}) {
        std::ifstream in(file(name), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 64u) << name;
        const std::string extension = std::string(name).substr(std::string(name).rfind('.'));
        for (int cut = 0; cut < 8; ++cut) {
            const std::string path = file("cut" + std::to_string(cut) + extension);
            mDir.write("cut" + std::to_string(cut) + extension, bytes.substr(0, bytes.size() * cut / 8));
            damaged.push_back(path);
        }
        for (int round = 0; round < 16; ++round) {
            std::string mutated = bytes;
            const int edits = 1 + round % 8;
            for (int e = 0; e < edits; ++e) mutated[rng() % mutated.size()] = char(rng() & 0xFF);
            const std::string name2 = "mut" + std::to_string(round) + extension;
            mDir.write(name2, mutated);
            damaged.push_back(file(name2));
        }
    }
    std::map<std::string, std::string> outcomes;
    const std::vector<std::string> crashes = run_children(damaged, mDir.path(), outcomes);
    for (const std::string& crash : crashes) {
        // Kept for inspection: a crash inside OpenUSD's parsers is theirs to
        // mend, but it is a crash all the same.
        ADD_FAILURE() << "crash loading " << crash;
    }
    for (const std::string& path : damaged) {
        if (std::find(crashes.begin(), crashes.end(), path) != crashes.end()) continue;
        ASSERT_TRUE(outcomes.count(path)) << path;
        // Every damaged file either still reads as a stage or is refused with
        // the message; nothing else.
        EXPECT_NE(outcomes[path], "other") << path;
    }
}

// Sub-layers are files OpenUSD opens itself: one that is a FIFO would block
// the import for ever, a device would stream into it. Each refuses the file
// with a message naming the layer, however deep; a missing one is skipped by
// OpenUSD as before, and a layer inside a package is read from the package.
TEST_F(UsdHostile, SubLayersThatAreNoRegularFilesRefuseTheStage) {
    ASSERT_TRUE(test::make_fifo(file("fifo.usda")));
    ASSERT_EQ(symlink("/dev/zero", file("zero.usdc").c_str()), 0);
    ASSERT_TRUE(run_python("s = new_stage(D + '/inner.usda', 'Y', 1)\nadd_quad(s, '/q')\ns.GetRootLayer().Save()\n"
                           "UsdUtils.CreateNewUsdzPackage(D + '/inner.usda', D + '/inner.usdz')\n"));
    const std::string quad = "def Mesh \"m\" {\n    int[] faceVertexCounts = [3]\n    int[] faceVertexIndices = [0, 1, 2]\n"
                             "    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n";
    struct Case {
        const char* what;
        std::string layer;
        const char* refused;  // the file named in the message, null when the stage loads
    };
    const Case cases[] = {
        {"sub-layer FIFO", "#usda 1.0\n(\n    subLayers = [@./fifo.usda@]\n)\n" + quad, "fifo.usda"},
        {"sub-layer device", "#usda 1.0\n(\n    subLayers = [@zero.usdc@]\n)\n" + quad, "zero.usdc"},
        {"sub-layer of a sub-layer", "#usda 1.0\n(\n    subLayers = [@middle.usda@]\n)\n" + quad, "fifo.usda"},
        {"sub-layer directory", "#usda 1.0\n(\n    subLayers = [@sub.usda@]\n)\n" + quad, "sub.usda"},
        {"missing sub-layer", "#usda 1.0\n(\n    subLayers = [@gone.usda@]\n)\n" + quad, nullptr},
        {"package and a layer in it", "#usda 1.0\n(\n    subLayers = [@inner.usdz@, @inner.usdz[inner.usda]@]\n)\n" + quad,
         nullptr},
    };
    mDir.write("middle.usda", "#usda 1.0\n(\n    subLayers = [@fifo.usda@]\n)\n");
    ASSERT_EQ(mkdir(file("sub.usda").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDir.write("root.usda", c.layer);
        test::CaptureLogger log;
        MeshAsset* mesh = nullptr;
        EXPECT_TRUE(test::runs_without_waiting([&] { mesh = import(file("root.usda")); }, {file("fifo.usda")}));
        if (c.refused == nullptr) {
            EXPECT_NE(mesh, nullptr) << log.dump();
            continue;
        }
        EXPECT_EQ(mesh, nullptr);
        EXPECT_EQ(log.count_containing("which is not a regular file"), 1u) << log.dump();
        EXPECT_EQ(log.count_containing(c.refused), 1u) << log.dump();
    }
}

TEST(UsdWithoutPxr, FivePluginMessagesOnceThenUsdFailsAndOtherFormatsLoad) {
    if (std::getenv("VORN_TEST_WITHOUT_PXR") == nullptr) GTEST_SKIP() << "needs an interpreter without pxr";
    // Set up by hand: the shared fixture would author with pxr.
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
    AssetDB::create_instance(memory_globals::get_system_allocator());
    register_sampler_kind();
    register_material_kind();
    register_mesh_kind();
    {
        test::TempDir dir;
        test::ensure_python();
        const std::string stage = dir.write("stage.usda", "#usda 1.0\ndef Mesh \"m\" {}\n");
        const std::string stl = dir.write("tetra.stl", test::stl_bytes(test::tetrahedron_facets(true)));
        test::CaptureLogger log;
        AssetDB& db = *AssetDB::get_instance();
        const AssetRef usd = db.create(stage.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
        const AssetRef again = db.create(dir.write("other.usdz", "").c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
        const AssetRef mesh = db.create(stl.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
        EXPECT_EQ(db.get_asset(usd)->status, EAssetStatus::Failed);
        EXPECT_EQ(db.get_asset(again)->status, EAssetStatus::Failed);
        EXPECT_EQ(db.get_asset(mesh)->status, EAssetStatus::Ready);
        EXPECT_EQ(log.count_containing("Missing USD plugin '"), 5u) << log.dump();
        EXPECT_EQ(log.count("Missing USD plugin 'usdShade': the usd/ plugin folder must be deployed next to the usd_ms library."), 1u);
        EXPECT_EQ(log.count_containing("Failed to open USD stage"), 0u) << log.dump();
        for (AssetRef ref : {usd, again, mesh}) db.release(ref, true);
    }
    AssetDB::destroy_instance();
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    EXPECT_TRUE(memory_globals::is_leak_free());
    memory_globals::shutdown();
}

}  // namespace
}  // namespace vorn
