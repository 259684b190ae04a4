// USD stages whose composition multiplies: a few lines of classes, each
// referencing the one below ten times, compose a million prims. Their prims
// are counted as they are composed and the stage is refused at the ceiling,
// in a child process capped in memory and CPU time; a stage within the
// ceiling imports as before.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "importers/usd_importer.h"
#include "tests/importers/usd_test_env.h"
#include "tests/scene/tenfold_scene.h"
#include "tests/support/capture_logger.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_child.h"

namespace vorn {
namespace {

class UsdTotals : public test::UsdTest {
protected:
    // Every ceiling out of reach but the one given.
    void set_only_ceiling(ELoadCount what, uint64_t most) {
        LoadCeilings ceilings;
        for (uint64_t& each : ceilings.most) each = UINT64_MAX;
        ceilings[what] = most;
        db().set_load_ceilings(ceilings);
    }
};

// The child half: imports the stages listed in the environment, one path a
// line, under the cap, and writes a line for each as it comes.
TEST_F(UsdTotals, ChildImportsListedStages) {
    const char* list = std::getenv("VORN_USD_TOTALS_LIST");
    const char* results = std::getenv("VORN_USD_TOTALS_RESULTS");
    if (list == nullptr || results == nullptr) GTEST_SKIP() << "runs as the child of StagesWhoseCompositionMultiplies";
    test::limit_this_process(3000000000ull, 120);
    std::ifstream stages(list);
    std::ofstream out(results);
    std::string stage;
    while (std::getline(stages, stage)) {
        test::CaptureLogger log;
        const MeshAsset* mesh = import(stage);
        if (mesh != nullptr)
            out << "mesh " << mesh->indices.size() / 3 << std::endl;
        else {
            const size_t ceilings = log.count("Load of " + stage + " refused: it would make more than 131072 scene nodes "
                                              "(sub-scenes flattened, glTF nodes walked, USD prims composed), the most one load may walk.");
            out << "refused " << ceilings << std::endl;
            // Whatever else refused it, the parent's failure shows why.
            if (ceilings != 1) std::cerr << log.dump();
        }
    }
}

// The interpreter with pxr, and the prims composed up to the ceiling; under
// AddressSanitizer each allocation holds more.
#if VORN_TEST_ASAN
constexpr uint64_t kMostResident = 2048ull << 20;
#else
constexpr uint64_t kMostResident = 768ull << 20;
#endif

TEST_F(UsdTotals, StagesWhoseCompositionMultipliesAreRefusedWithinTheCap) {
    struct Case {
        const char* what;
        int levels;
        const char* arc;
        std::string outcome;
    };
    const Case cases[] = {
        {"10^7 meshes through references", 7, "references", "refused 1"},
        {"10^6 meshes through payloads", 6, "payload", "refused 1"},
        {"10^3 meshes through references", 3, "references", "mesh 1000"},
    };
    const std::string list = file("stages.txt"), results = file("results.txt");
    {
        std::ofstream out(list);
        for (const Case& c : cases)
            out << mDir.write(std::to_string(c.levels) + c.arc + ".usda", test::usd_tenfold_classes(c.levels, c.arc)) << "\n";
    }
    // glibc's arenas reserve address space per thread, whatever they use.
    uint64_t peak = 0;
    const int status = test::run_test_child(
        "UsdTotals.ChildImportsListedStages",
        {"VORN_USD_TOTALS_LIST=" + list, "VORN_USD_TOTALS_RESULTS=" + results, "MALLOC_ARENA_MAX=2"}, &peak);
    // Past the cap the child is killed, or fails an allocation, before it writes.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_LT(peak, kMostResident) << "the child held " << peak / (1 << 20) << " MB";
    std::ifstream in(results);
    for (const Case& c : cases) {
        std::string outcome;
        std::getline(in, outcome);
        EXPECT_EQ(outcome, c.outcome) << c.what;
    }
}

TEST_F(UsdTotals, EveryComposedPrimIsCountedClassesIncluded) {
    // L0 and its mesh, L1 with ten prims of a mesh each, /World the same: 44,
    // through references and through payloads, which are loaded.
    for (const char* arc : {"references", "payload"}) {
        SCOPED_TRACE(arc);
        const std::string stage = mDir.write(std::string(arc) + ".usda", test::usd_tenfold_classes(1, arc));
        set_only_ceiling(ELoadCount::Nodes, 44);
        const MeshAsset* mesh = import(stage);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->indices.size(), 3u * 10);

        set_only_ceiling(ELoadCount::Nodes, 43);
        test::CaptureLogger log;
        EXPECT_EQ(import(stage), nullptr);
        EXPECT_EQ(log.count_containing("Load of " + stage + " refused: it would make more than 43 scene nodes"), 1u) << log.dump();
        EXPECT_EQ(log.count("Failed to open USD stage: " + stage), 1u) << log.dump();
    }
}

TEST_F(UsdTotals, TrianglesAndVerticesTakeFromTheLoadsBudget) {
    const std::string stage = mDir.write("tenfold.usda", test::usd_tenfold_classes(1, "references"));
    set_only_ceiling(ELoadCount::Triangles, 9);
    test::CaptureLogger log;
    EXPECT_EQ(import(stage), nullptr);
    EXPECT_EQ(log.count_containing(stage + " refused: it would make more than 9 triangles"), 1u) << log.dump();
    EXPECT_EQ(log.count_containing("no memory"), 0u) << log.dump();

    set_only_ceiling(ELoadCount::Vertices, 29);
    log.clear();
    EXPECT_EQ(import(stage), nullptr);
    EXPECT_EQ(log.count_containing(stage + " refused: it would make more than 29 vertices"), 1u) << log.dump();
    EXPECT_EQ(log.count_containing("no memory"), 0u) << log.dump();
}

}  // namespace
}  // namespace vorn
