#pragma once
// The USD suites run the real library: an interpreter embedded in the test
// process (the same one the build found, so its pxr and numpy), started once
// per process and left running with its lock released, as the renderer's
// module leaves it for the engine. Tests author their stages in Python and
// load them through the engine's USD steps.

#include <sys/types.h>

#include <string>
#include <vector>

#include "assets/mesh_asset.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

// With this variable set in the environment the interpreter starts without
// the authoring helpers: the test's process imports nothing of OpenUSD.
inline constexpr const char* kBarePythonVariable = "VORN_TEST_BARE_PYTHON";

// Starts the interpreter. With VORN_TEST_WITHOUT_PXR set in the environment
// the pxr package cannot be imported in it.
void ensure_python();

// Runs Python source in one namespace shared by every call of the process
// (the authoring helpers live there); false, with the traceback added to the
// test's failures, when it raised.
bool run_python(const std::string& code);
// The value of a Python expression: a flat list of floats (anything numpy
// can turn into a float64 array), or a string.
std::vector<double> python_doubles(const std::string& expression);
std::string python_text(const std::string& expression);

// An asset database with the mesh, material, sampler and texture kinds, the
// interpreter with the authoring helpers, and a temporary directory (the
// Python name D). Stages load through the read and load steps directly, so
// the mesh comes out as the importer made it, before meshlets.
class UsdTest : public MeshTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // open_usd_stage then convert_usd_mesh on path; null when either failed.
    // The mesh is freed and its materials released at the end of the test.
    MeshAsset* import(const std::string& path, bool forceZUp = false);
    // import(path), checked: null when refused, with message logged once;
    // loaded, without message, otherwise. The mesh.
    MeshAsset* import_expecting(const std::string& path, bool refused, const std::string& message);
    // The same through the mesh kind: the Ready asset's mesh, or null.
    AssetRef load_mesh_asset(const std::string& path);

    std::string file(const std::string& name) const { return mDir.file(name); }

    TempDir mDir;
    std::vector<MeshAsset*> mMeshes;
    std::vector<AssetRef> mAssets;
};

// The world positions of a mesh's vertices in triangle-corner order.
std::vector<float3> corner_positions(const MeshAsset& mesh);

// One triangle, the mesh "m", as the body of a layer.
inline const std::string kUsdTriangle =
    "def Mesh \"m\" {\n    int[] faceVertexCounts = [3]\n    int[] faceVertexIndices = [0, 1, 2]\n"
    "    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n";

// The live children of a reading server (its readers).
std::vector<pid_t> usd_readers_of(pid_t server);

}  // namespace vorn::test
