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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A layer of one triangle alone, its default prim.
const std::string kTriangleLayer = "#usda 1.0\n(\n    defaultPrim = \"m\"\n)\n" + test::kUsdTriangle;

class UsdHostile : public test::UsdTest {
protected:
    // Writes root.usda and imports it, with the FIFOs released should the
    // import wait on one: refused with a message naming the file refused, or
    // loaded when that is null.
    void expect_root_layer(const std::string& text, const char* refused, const std::vector<std::string>& fifos) {
        mDir.write("root.usda", text);
        test::CaptureLogger log;
        MeshAsset* mesh = nullptr;
        EXPECT_TRUE(test::runs_without_waiting([&] { mesh = import(file("root.usda")); }, fifos));
        if (refused == nullptr) {
            EXPECT_NE(mesh, nullptr) << log.dump();
            return;
        }
        EXPECT_EQ(mesh, nullptr);
        EXPECT_EQ(log.count_containing("which is not a regular file"), 1u) << log.dump();
        EXPECT_EQ(log.count_containing(refused), 1u) << log.dump();
    }
};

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
// with a message naming the layer, however deep and however named (format
// arguments after the name included); a missing one is skipped by OpenUSD
// as before, and a layer inside a package is read from the package.
TEST_F(UsdHostile, SubLayersThatAreNoRegularFilesRefuseTheStage) {
    ASSERT_TRUE(test::make_fifo(file("fifo.usda")));
    ASSERT_EQ(symlink("/dev/zero", file("zero.usdc").c_str()), 0);
    ASSERT_TRUE(run_python("s = new_stage(D + '/inner.usda', 'Y', 1)\nadd_quad(s, '/q')\ns.GetRootLayer().Save()\n"
                           "UsdUtils.CreateNewUsdzPackage(D + '/inner.usda', D + '/inner.usdz')\n"));
    struct Case {
        const char* what;
        std::string layer;
        const char* refused;  // the file named in the message, null when the stage loads
    };
    const Case cases[] = {
        {"sub-layer FIFO", "#usda 1.0\n(\n    subLayers = [@./fifo.usda@]\n)\n" + test::kUsdTriangle, "fifo.usda"},
        // OpenUSD takes the arguments off and opens the file they follow.
        {"sub-layer FIFO with format arguments", "#usda 1.0\n(\n    subLayers = [@./fifo.usda:SDF_FORMAT_ARGS:a=b@]\n)\n" + test::kUsdTriangle,
         "fifo.usda"},
        {"sub-layer device", "#usda 1.0\n(\n    subLayers = [@zero.usdc@]\n)\n" + test::kUsdTriangle, "zero.usdc"},
        {"sub-layer of a sub-layer", "#usda 1.0\n(\n    subLayers = [@middle.usda@]\n)\n" + test::kUsdTriangle, "fifo.usda"},
        {"sub-layer directory", "#usda 1.0\n(\n    subLayers = [@sub.usda@]\n)\n" + test::kUsdTriangle, "sub.usda"},
        {"missing sub-layer", "#usda 1.0\n(\n    subLayers = [@gone.usda@]\n)\n" + test::kUsdTriangle, nullptr},
        {"package and a layer in it", "#usda 1.0\n(\n    subLayers = [@inner.usdz@, @inner.usdz[inner.usda]@]\n)\n" + test::kUsdTriangle,
         nullptr},
    };
    mDir.write("middle.usda", "#usda 1.0\n(\n    subLayers = [@fifo.usda@]\n)\n");
    ASSERT_EQ(mkdir(file("sub.usda").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_root_layer(c.layer, c.refused, {file("fifo.usda")});
    }
}

// Every other way a layer names a file for composition is judged the same
// way, when OpenUSD opens the file: references and payloads (in the selected
// variant, and in the layers they name), value clips, asset paths with
// format arguments and asset paths given as expressions, evaluated as
// composition evaluates them. Each naming a FIFO, device or directory
// refuses the stage without the read waiting on it; what composition never
// reaches (a variant not selected) is never opened.
TEST_F(UsdHostile, ReferencesPayloadsAndClipsThatAreNoRegularFilesRefuseTheStage) {
    ASSERT_TRUE(test::make_fifo(file("fifo.usda")));
    ASSERT_TRUE(test::make_fifo(file("clip.02.usda")));
    ASSERT_EQ(symlink("/dev/zero", file("zero.usdc").c_str()), 0);
    ASSERT_EQ(mkdir(file("sub.usda").c_str(), 0755), 0);
    ASSERT_TRUE(run_python("s = new_stage(D + '/inner.usda', 'Y', 1)\nadd_quad(s, '/q')\ns.GetRootLayer().Save()\n"
                           "UsdUtils.CreateNewUsdzPackage(D + '/inner.usda', D + '/inner.usdz')\n"));
    auto prim = [](const std::string& metadata) { return "def Xform \"x\" (\n    " + metadata + "\n)\n{\n}\n"; };
    auto clips = [](const std::string& entries, const char* type = "Xform") {
        return std::string("def ") + type + " \"x\" (\n    clips = {\n        dictionary default = {\n            " + entries +
               "\n            string primPath = \"/x\"\n            double2[] active = [(0, 0)]\n        }\n    }\n)\n{\n}\n";
    };
    mDir.write("middle.usda", "#usda 1.0\n(\n    defaultPrim = \"x\"\n)\n" + prim("references = @fifo.usda@"));
    mDir.write("below.usda", "#usda 1.0\n(\n    subLayers = [@zero.usdc@]\n)\n");
    auto variables = [](const char* value) {
        return std::string("#usda 1.0\n(\n    defaultPrim = \"x\"\n    expressionVariables = {\n        string NAME = \"") + value +
               "\"\n    }\n)\n";
    };
    mDir.write("a.usda", variables("fifo") + prim("references = @b.usda@"));
    mDir.write("b.usda", variables("inner") + prim("references = @`\"./${NAME}.usda\"`@"));
    struct Case {
        const char* what;
        std::string layer;
        const char* refused;  // the file named in the message, null when the stage loads
    };
    const Case cases[] = {
        {"reference to a FIFO", prim("references = @./fifo.usda@"), "fifo.usda"},
        {"reference with format arguments", prim("references = @fifo.usda:SDF_FORMAT_ARGS:a=b@"), "fifo.usda"},
        {"prepended reference to a device", prim("prepend references = @zero.usdc@</x>"), "zero.usdc"},
        {"payload that is a directory", prim("payload = @sub.usda@"), "sub.usda"},
        {"reference in the selected variant",
         "def Xform \"x\" (\n    variants = {\n        string v = \"b\"\n    }\n    variantSets = \"v\"\n)\n{\n"
         "    variantSet \"v\" = {\n        \"a\" {\n        }\n"
         "        \"b\" (\n            references = @fifo.usda@\n        ) {\n        }\n    }\n}\n",
         "fifo.usda"},
        // Composition never reaches a variant that is not selected: nothing
        // there is opened, and the stage loads.
        {"reference in a variant not selected",
         "def Xform \"x\" (\n    variants = {\n        string v = \"a\"\n    }\n    variantSets = \"v\"\n)\n{\n"
         "    variantSet \"v\" = {\n        \"a\" {\n        }\n"
         "        \"b\" (\n            references = @fifo.usda@\n        ) {\n        }\n    }\n}\n",
         nullptr},
        {"reference in a child prim", "def Xform \"x\" {\n" + prim("references = @fifo.usda@") + "}\n", "fifo.usda"},
        {"reference of a referenced layer", prim("references = @middle.usda@"), "fifo.usda"},
        {"sub-layer of a payload", prim("payload = @below.usda@"), "zero.usdc"},
        {"clip", clips("asset[] assetPaths = [@fifo.usda@]"), "fifo.usda"},
        // OpenUSD reads a manifest when it resolves a value of the prim.
        {"clip manifest", clips("asset[] assetPaths = [@inner.usda@]\n            asset manifestAssetPath = @zero.usdc@", "Mesh"),
         "zero.usdc"},
        {"clip by a template", clips("string templateAssetPath = \"./clip.##.usda\"\n            double templateStartTime = 1\n"
                                     "            double templateEndTime = 3\n            double templateStride = 1"),
         "clip.02.usda"},
        {"reference by an expression",
         "(\n    expressionVariables = {\n        string NAME = \"fifo\"\n    }\n)\n" +
             prim("references = @`\"./${NAME}.usda\"`@"),
         "fifo.usda"},
        // Composition evaluates an expression in a referenced layer with the
        // variables of the layer stack that references it over the layer's
        // own: b.usda's own variables name inner.usda, a.usda's the FIFO.
        {"reference by an expression of the referencing layer stack", prim("references = @a.usda@"), "fifo.usda"},
        {"internal reference", prim("references = </m>"), nullptr},
        {"missing reference", prim("references = @gone.usda@"), nullptr},
        {"reference to a regular layer", prim("references = @inner.usda@"), nullptr},
        {"reference into a package", prim("references = @inner.usdz[inner.usda]@"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_root_layer("#usda 1.0\n" + c.layer + test::kUsdTriangle, c.refused, {file("fifo.usda"), file("clip.02.usda")});
    }
}

// Every layer a stage composes is read only from the root layer's directory
// or below, judged by the file its name reaches with every link resolved: a
// sub-layer, reference or payload through a linked directory that leads
// elsewhere, a link to a file elsewhere, or a path climbing out (format
// arguments after it or not) refuses the stage before OpenUSD reads that
// layer, however deep the layer naming it. A package counts as one file
// wherever its layers point.
TEST_F(UsdHostile, LayersOutsideTheRootLayersDirectoryRefuseTheStage) {
    for (const char* name : {"model/inside.usda", "model/sub/deep.usda", "outside/tri.usda", "outside/deep/x.usda"})
        mDir.write(name, kTriangleLayer);
    mDir.write("model/middle.usda", "#usda 1.0\n(\n    subLayers = [@../outside/tri.usda@]\n)\n");
    ASSERT_TRUE(run_python("UsdUtils.CreateNewUsdzPackage(D + '/model/inside.usda', D + '/model/inner.usdz')\n"
                           "UsdUtils.CreateNewUsdzPackage(D + '/outside/tri.usda', D + '/outside/p.usdz')\n"));
    ASSERT_EQ(symlink("../outside/deep", file("model/s").c_str()), 0);
    ASSERT_EQ(symlink("sub", file("model/in").c_str()), 0);
    ASSERT_EQ(symlink("../outside/tri.usda", file("model/away.usda").c_str()), 0);
    ASSERT_EQ(symlink("sub/deep.usda", file("model/near.usda").c_str()), 0);
    ASSERT_EQ(symlink("model", file("linked").c_str()), 0);
    enum class EOutcome { Loads, Missing, Refused };
    struct Case {
        std::string name;  // as the root layer names it
        EOutcome outcome;
        const char* refused = "";  // the end of the file the message names
    };
    const Case cases[] = {
        {"inside.usda", EOutcome::Loads},
        {"./sub/deep.usda", EOutcome::Loads},
        {"in/deep.usda", EOutcome::Loads},
        {"near.usda", EOutcome::Loads},
        {file("model/inside.usda"), EOutcome::Loads},
        {file("linked/inside.usda"), EOutcome::Loads},
        {"inner.usdz", EOutcome::Loads},
        {"s/x.usda", EOutcome::Refused, "/model/s/x.usda"},
        // OpenUSD reads ".." as text: this name reaches model/tri.usda, which
        // is not there, so nothing outside is read and nothing composed.
        {"s/../tri.usda", EOutcome::Missing},
        {"away.usda", EOutcome::Refused, "/model/away.usda"},
        {"../outside/tri.usda", EOutcome::Refused, "/outside/tri.usda"},
        {"../outside/tri.usda:SDF_FORMAT_ARGS:a=b", EOutcome::Refused, "/outside/tri.usda"},
        {"inside.usda:SDF_FORMAT_ARGS:a=b", EOutcome::Loads},
        {file("outside/tri.usda"), EOutcome::Refused, "/outside/tri.usda"},
        {"../outside/p.usdz", EOutcome::Refused, "/outside/p.usdz"},
        {"middle.usda", EOutcome::Refused, "/outside/tri.usda"},
    };
    const std::pair<const char*, std::string (*)(const std::string&)> arcs[] = {
        {"sub-layer", [](const std::string& name) { return "(\n    subLayers = [@" + name + "@]\n)\n"; }},
        {"reference", [](const std::string& name) { return "def \"x\" (\n    references = @" + name + "@\n)\n{\n}\n"; }},
        {"payload", [](const std::string& name) { return "def \"x\" (\n    payload = @" + name + "@\n)\n{\n}\n"; }},
    };
    const std::string home = std::filesystem::canonical(file("model")).string();
    for (const auto& [arc, layer] : arcs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(arc) + " " + c.name);
            mDir.write("model/root.usda", "#usda 1.0\n" + layer(c.name));
            test::CaptureLogger log;
            MeshAsset* mesh = import(file("model/root.usda"));
            if (c.outcome == EOutcome::Loads) {
                ASSERT_NE(mesh, nullptr) << log.dump();
                EXPECT_EQ(mesh->indices.size(), 3u) << log.dump();
                EXPECT_EQ(log.count_containing("refused"), 0u) << log.dump();
                continue;
            }
            EXPECT_EQ(mesh, nullptr);
            if (c.outcome == EOutcome::Missing) {
                EXPECT_EQ(log.count_containing("contains no renderable mesh"), 1u) << log.dump();
                continue;
            }
            EXPECT_EQ(log.count_containing("which lies outside " + home + ", the file's own directory"), 1u) << log.dump();
            EXPECT_EQ(log.count_containing(std::string(c.refused) + ", which lies outside"), 1u) << log.dump();
        }
    }
    // The USD file itself is read wherever its name leads, as a scene's
    // files are; what it names is held to the directory its name gives.
    ASSERT_EQ(symlink("../outside/tri.usda", file("model/linked_root.usda").c_str()), 0);
    test::CaptureLogger log;
    MeshAsset* mesh = import(file("model/linked_root.usda"));
    ASSERT_NE(mesh, nullptr) << log.dump();
    EXPECT_EQ(mesh->indices.size(), 3u);
}

// An asset path given as an expression is evaluated as composition
// evaluates it: with the variables of the layer stack that references the
// layer, over the layer's own, and for a sub-layer with those of the root's
// layer stack alone. b.usda's own variables name its neighbour inside.usda,
// a.usda's a file outside the model's directory: referenced through a.usda,
// b.usda's reference leads outside and the stage is refused; as a sub-layer
// of the root, a.usda's variables count for nothing and inside.usda loads.
TEST_F(UsdHostile, ExpressionsAreEvaluatedAsCompositionEvaluatesThem) {
    mDir.write("model/inside.usda", kTriangleLayer);
    mDir.write("outside/tri.usda", kTriangleLayer);
    auto layer = [](const char* value, const std::string& body) {
        return std::string("#usda 1.0\n(\n    defaultPrim = \"x\"\n    expressionVariables = {\n        string NAME = \"") + value +
               "\"\n    }\n)\n" + body;
    };
    mDir.write("model/a.usda", layer("../outside/tri", "def \"x\" (\n    references = @b.usda@\n)\n{\n}\n"));
    mDir.write("model/b.usda", layer("inside", "def \"x\" (\n    references = @`\"./${NAME}.usda\"`@\n)\n{\n}\n"));
    struct Case {
        const char* what;
        std::string root;
        bool refused;
    };
    const Case cases[] = {
        {"a.usda referenced", "#usda 1.0\ndef \"w\" (\n    references = @a.usda@\n)\n{\n}\n", true},
        {"a.usda as a payload", "#usda 1.0\ndef \"w\" (\n    payload = @a.usda@\n)\n{\n}\n", true},
        {"a.usda as a sub-layer", "#usda 1.0\n(\n    subLayers = [@a.usda@]\n)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDir.write("model/root.usda", c.root);
        MeshAsset* mesh = import_expecting(file("model/root.usda"), c.refused, "/outside/tri.usda, which lies outside");
        if (!c.refused && mesh != nullptr) {
            EXPECT_EQ(mesh->indices.size(), 3u);
        }
    }
}

// OpenUSD sizes a crate file's list of sections from the count the file
// gives before checking it against the file: 2,525 bytes whose count read
// 32,505,856 had it allocate and clear 1 GB. A crate whose table or
// sections lie past its end is refused before OpenUSD reads it, as the root
// or as a layer it names.
TEST_F(UsdHostile, CrateTablesPastTheFileAreRefusedBeforeOpenUsdReadsThem) {
    ASSERT_TRUE(run_python("s = new_stage(D + '/quad.usda', 'Y', 1)\nadd_quad(s, '/q')\ns.GetRootLayer().Export(D + '/quad.usdc')\n"));
    std::string crate;
    {
        std::ifstream in(file("quad.usdc"), std::ios::binary);
        crate.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(crate.size(), 88u);
    uint64_t table = 0;
    std::memcpy(&table, crate.data() + 16, 8);
    ASSERT_LT(table + 8, crate.size());
    auto with = [&crate](uint64_t offset, uint64_t value) {
        std::string bytes = crate;
        std::memcpy(bytes.data() + offset, &value, 8);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool refused;
    } cases[] = {
        {"as written", crate, false},
        {"32,505,856 sections", with(table, 32505856), true},
        {"a table past the end", with(16, crate.size()), true},
        {"a section past the end", with(table + 8 + 24, crate.size()), true},
        {"a section starting past the end", with(table + 8 + 16, uint64_t(1) << 40), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool named : {false, true}) {
            SCOPED_TRACE(named ? "named by a layer" : "the root");
            mDir.write("damaged.usdc", c.bytes);
            mDir.write("root.usda", "#usda 1.0\n(\n    subLayers = [@damaged.usdc@]\n)\n");
            import_expecting(file(named ? "root.usda" : "damaged.usdc"), c.refused, "damaged.usdc refused: its crate table of");
        }
    }
}

// A stage whose reading opens more layer files than one read takes is
// refused: 4096 files, the root among them.
TEST_F(UsdHostile, StagesNamingMoreThan4096LayerFilesAreRefused) {
    for (const uint32_t count : {4095u, 4096u}) {
        std::string root = "#usda 1.0\n(\n    subLayers = [\n";
        for (uint32_t k = 0; k < count; ++k) {
            const std::string name = "layer" + std::to_string(k) + ".usda";
            mDir.write(name, "#usda 1.0\n");
            root += "        @" + name + "@,\n";
        }
        mDir.write("many.usda", root + "    ]\n)\n" + test::kUsdTriangle);
        SCOPED_TRACE(count);
        const bool refused = count + 1 > 4096;  // the root is one of them
        import_expecting(file("many.usda"), refused, "names more than 4096 layer files");
    }
}

// Composition lists a layer in the layer stack each time it is named, so
// the count is of namings, not files: seven tiny files each naming the next
// ten times are a million layers, and one file named 5,000 times is 5,000.
// Past 4096 the stage is refused before OpenUSD builds the stack.
TEST_F(UsdHostile, LayerStacksAreCountedWithEveryNaming) {
    auto naming = [](const std::string& name, uint32_t times) {
        std::string text = "#usda 1.0\n(\n    subLayers = [\n";
        for (uint32_t k = 0; k < times; ++k) text += "        @" + name + "@,\n";
        return text + "    ]\n)\n";
    };
    mDir.write("one.usda", "#usda 1.0\n" + test::kUsdTriangle);
    for (int level = 1; level <= 6; ++level)
        mDir.write("level" + std::to_string(level) + ".usda", naming("level" + std::to_string(level + 1) + ".usda", 10));
    mDir.write("level7.usda", "#usda 1.0\n" + test::kUsdTriangle);
    mDir.write("left.usda", naming("one.usda", 1));
    mDir.write("right.usda", naming("one.usda", 1));
    struct Case {
        const char* what;
        std::string root;
        bool refused;
    };
    const Case cases[] = {
        {"one layer named 4095 times", naming("one.usda", 4095), false},
        {"one layer named 4096 times", naming("one.usda", 4096), true},
        {"seven layers each naming the next ten times", naming("level1.usda", 1), true},
        {"one layer reached through two", "#usda 1.0\n(\n    subLayers = [@left.usda@, @right.usda@]\n)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDir.write("root.usda", c.root);
        import_expecting(file("root.usda"), c.refused, "names more than 4096 layer files");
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
