#pragma once
// Scene loading without the GPU or the real mesh pipeline: an AssetDB with the
// scene kind and stand-in kinds for everything a scene names. A stand-in load
// records what it was asked for (name, flags, the kind's flags at that
// moment) and gives the asset a small payload that only its unload frees, so
// the leak check at the end of every test catches an asset nobody released.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "scene/scene_asset.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

struct StandInLoad {
    EAssetKind kind;
    std::string name;
    uint32_t flags;      // the asset's own load flags
    uint32_t kindFlags;  // the kind's flags while it loaded
};

// Every stand-in load since the last clear, in order.
std::vector<StandInLoad>& stand_in_loads();
// Loads of names containing this text fail with URI Not Found.
inline constexpr const char* kFailingName = "missing";

// Registers the recording stand-in for one kind; for the material kind it
// copies a 112-byte "mem:" override as the real kind does.
void register_stand_in_kind(EAssetKind kind);

class SceneLoadingTest : public SceneTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Stand-ins for every kind a scene names; suites that load real meshes
    // register the real mesh, primitive, material and sampler kinds instead.
    virtual void register_kinds();

    AssetDB& db() { return *AssetDB::get_instance(); }
    // Writes a file under the test's directory and returns its full path.
    std::string write(const std::string& name, const std::string& text) { return mDir.write(name, text); }
    const std::string& dir() const { return mDir.path(); }
    // The stand-in loads of one kind.
    std::vector<StandInLoad> loads_of(EAssetKind kind) const;
    // Creates and loads a scene asset the way the runtime scene does.
    AssetRef load(const std::string& path);
    const SceneAsset* scene_of(AssetRef ref);
    // Releases every asset still held, roots first.
    void release_everything();

    TempDir mDir;
};

}  // namespace vorn::test
