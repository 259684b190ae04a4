// A file larger than its kind takes, named where a mesh, texture, lookup
// table, camera profile, URDF robot, scene or captured dataset is expected:
// each is refused before it is read, with one line naming the file, its size
// and the cap. The files are sparse: three gigabytes that cost no disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "assets/file_caps.h"
#include "assets/gaussian_field_kind.h"
#include "assets/ibl_kind.h"
#include "assets/lut_kind.h"
#include "assets/texture_kind.h"
#include "loading/captured_dataset_kind.h"
#include "loading/material_kind.h"
#include "loading/mesh_kind.h"
#include "loading/scene_kind.h"
#include "scene/camera_profile_kind.h"
#include "scene/sampler_kind.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/support/memory_cap.h"

namespace vorn {
namespace {

constexpr uint64_t kThreeGiB = uint64_t(3) << 30;

class FileCaps : public test::SceneLoadingTest {
protected:
    void register_kinds() override {
        register_sampler_kind();
        register_texture_kind();
        register_ibl_kind();
        register_lut_kind();
        register_material_kind();
        register_mesh_kind();
        register_camera_profile_kind();
        register_captured_dataset_kind();
        register_gaussian_field_kind();
    }

    // A file of that many bytes, none of them on disk.
    std::string sparse(const std::string& name, uint64_t bytes) {
        const std::string path = mDir.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, off_t(bytes)), 0);
        ::close(fd);
        return path;
    }
};

TEST_F(FileCaps, AFileLargerThanItsKindTakesIsRefusedBeforeItIsRead) {
    struct Case {
        const char* file;
        EAssetKind kind;
        FileCap cap;
        const char* asset;  // the name the asset is created by, when not the file
    };
    const Case cases[] = {
        {"mesh.obj", EAssetKind::Mesh, kMeshFileCap, nullptr},
        {"mesh.stl", EAssetKind::Mesh, kMeshFileCap, nullptr},
        {"mesh.gltf", EAssetKind::Mesh, kMeshFileCap, nullptr},
        {"mesh.glb", EAssetKind::Mesh, kMeshFileCap, nullptr},
        {"albedo.png", EAssetKind::Texture, kTextureFileCap, nullptr},
        {"sky.exr", EAssetKind::Ibl, kTextureFileCap, nullptr},
        {"film.cube", EAssetKind::Lut, kLutFileCap, nullptr},
        {"film.smcube", EAssetKind::Lut, kLutFileCap, nullptr},
        {"profile.json", EAssetKind::CameraProfile, kCameraProfileFileCap, nullptr},
        {"scene.json", EAssetKind::Scene, kSceneFileCap, nullptr},
        {"robot.urdf", EAssetKind::Scene, kUrdfFileCap, nullptr},
        {"capture/transforms.json", EAssetKind::CapturedDataset, kTransformsFileCap, "capture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = sparse(c.file, kThreeGiB);
        const std::string asset = c.asset != nullptr ? mDir.file(c.asset) : path;
        const std::string refusal = path + " is " + std::to_string(kThreeGiB) + " bytes, more than the " +
                                    std::to_string(c.cap.bytes) + " a " + c.cap.kind + " file may hold";
        // Read whole, the file would take three gigabytes: in a child capped
        // far below that, where a cap can be set.
        auto attempt = [&] {
            test::CaptureLogger log;
            const AssetRef ref = db().create(asset.c_str(), c.kind, kNoAssetVersion, AssetData{}, 0, true);
            const bool failed = db().get_asset(ref)->status == EAssetStatus::Failed;
            const bool said = log.count_containing(refusal) == 1;
            db().release(ref, true);
            return failed && said ? 0 : failed ? 2 : 1;
        };
        const int outcome = test::run_capped_where_possible(256u << 20, attempt);
        EXPECT_EQ(outcome, 0) << refusal << " (1: read, 2: refused otherwise, -1: the child died)";
        std::filesystem::remove(path);
    }
}

// A file within its kind's cap but larger than what the load's budget has
// left is refused before it is read too, by the budget's own refusal naming
// the file and the bound.
TEST_F(FileCaps, AFileLargerThanTheLoadsBudgetLeavesIsRefusedBeforeItIsRead) {
    constexpr uint64_t kMiB = 1 << 20, kCeiling = kMiB / 2;
    struct Case {
        const char* file;
        EAssetKind kind;
        uint64_t bytes;
        const char* asset;  // the name the asset is created by, when not the file
    };
    const Case cases[] = {
        {"mesh.obj", EAssetKind::Mesh, 512 * kMiB, nullptr},
        {"albedo.png", EAssetKind::Texture, 512 * kMiB, nullptr},
        {"sky.exr", EAssetKind::Ibl, 512 * kMiB, nullptr},
        {"film.cube", EAssetKind::Lut, 512 * kMiB, nullptr},
        {"film.smcube", EAssetKind::Lut, 512 * kMiB, nullptr},
        {"profile.json", EAssetKind::CameraProfile, kMiB - 1, nullptr},
        {"scene.json", EAssetKind::Scene, 900 * kMiB, nullptr},
        {"robot.urdf", EAssetKind::Scene, 48 * kMiB, nullptr},
        {"capture/transforms.json", EAssetKind::CapturedDataset, 48 * kMiB, "capture"},
        {"splats.ply", EAssetKind::GaussianField, 512 * kMiB, nullptr},
    };
    LoadCeilings ceilings = load_ceilings_for(DeviceLimits{});
    ceilings[ELoadCount::Bytes] = kCeiling;
    db().set_load_ceilings(ceilings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = sparse(c.file, c.bytes);
        const std::string asset = c.asset != nullptr ? mDir.file(c.asset) : path;
        const std::string refusal = "Load of " + path + " refused: it would make more than " + std::to_string(kCeiling) + " bytes";
        auto attempt = [&] {
            test::CaptureLogger log;
            const AssetRef ref = db().create(asset.c_str(), c.kind, kNoAssetVersion, AssetData{}, 0, true);
            const bool failed = db().get_asset(ref)->status == EAssetStatus::Failed;
            const bool said = log.count_containing(refusal) == 1;
            db().release(ref, true);
            return failed && said ? 0 : failed ? 2 : 1;
        };
        const int outcome = test::run_capped_where_possible(256u << 20, attempt);
        EXPECT_EQ(outcome, 0) << refusal << " (1: read, 2: refused otherwise, -1: the child died)";
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace vorn
