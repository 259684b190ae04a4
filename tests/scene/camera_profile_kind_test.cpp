// Camera-profile files through the asset database: their names, the lut they
// name, the undistortion table, refusals and damaged files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/asset_key.h"
#include "assets/lens_distortion.h"
#include "assets/lut_kind.h"
#include "assets/texture_asset.h"
#include "assets/texture_kind.h"
#include "scene/camera_profile.h"
#include "scene/camera_profile_kind.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

uint32_t flags_of(float aspect) {
    uint32_t bits;
    std::memcpy(&bits, &aspect, 4);
    return bits;
}

std::string small_cube() {
    std::string text = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) text += std::to_string(i / 8.0) + " 0 1\n";
    return text;
}

class CameraProfileKindTest : public test::AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_texture_kind();
        register_lut_kind();
        register_camera_profile_kind();
    }

    AssetRef load(const std::string& name, float aspect) {
        return db().create(name.c_str(), EAssetKind::CameraProfile, kNoAssetVersion, AssetData{}, flags_of(aspect), true);
    }
    const CameraProfileAsset* profile(AssetRef ref) {
        const AssetRecord* record = db().get_asset(ref);
        return record->status == EAssetStatus::Ready ? reinterpret_cast<const CameraProfileAsset*>(record->data.mBuff.data) : nullptr;
    }
    AssetRef table_ref(const std::string& name) {
        char text[64];
        std::snprintf(text, sizeof(text), "camera_disto_lut:%016llX",
                      (unsigned long long)make_asset_key(name.c_str(), EAssetKind::CameraProfile, kNoAssetVersion));
        return make_asset_key(text, EAssetKind::Texture, kNoAssetVersion);
    }

    test::TempDir mDir;
};

TEST_F(CameraProfileKindTest, NameWithAnAspectReadsTheProfileAndBuildsItsTable) {
    const std::string path = mDir.write("body.json", R"({"lens": {"focal_length": 30, "distortion": {"k1": -0.1}},
        "sensor": {"height": 20}})");
    const std::string name = path + ":1.7778";
    const AssetRef ref = load(name, 1.7778f);
    const CameraProfileAsset* body = profile(ref);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(db().get_asset(ref)->data.mBuff.size, sizeof(CameraProfileAsset));
    EXPECT_EQ(body->lens.optical.focalLength, 30.0f);
    EXPECT_EQ(body->lens.distortion.k1, -0.1f);
    EXPECT_EQ(body->sensor.sensorResolutionY, 1440u);  // a default the file leaves alone

    // The table belongs to this profile at this aspect ratio.
    ASSERT_EQ(body->lens.distortion.distortionLUT, table_ref(name));
    const auto* table = reinterpret_cast<const TextureAsset*>(db().get_data(table_ref(name))->mBuff.data);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->mFormat, EFormat::R32_Float);
    EXPECT_EQ(table->mWidth, 256u);
    ASSERT_EQ(table->mBytes.size(), 1024u);
    const float fov = 2.0f * std::atan(20.0f / 60.0f);
    TextureAsset expected(db().allocator());
    LensDistortion{-0.1f, 0.0f, 0.0f}.build_undistortion_lut(&expected, 1.7778f, fov);
    EXPECT_EQ(std::memcmp(table->mBytes.data(), expected.mBytes.data(), 1024), 0);

    // Another shape of the same camera is another asset with its own table.
    const AssetRef square = load(path + ":1.0000", 1.0f);
    ASSERT_NE(profile(square), nullptr);
    EXPECT_NE(profile(square)->lens.distortion.distortionLUT, body->lens.distortion.distortionLUT);
    db().release(square, true);
    db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(CameraProfileKindTest, NamesReadWholeUnlessDigitsAndDotsFollowTheLastColon) {
    const std::string path = mDir.write("cam.json", "{}");
    struct Case {
        std::string name;
        EAssetStatus status;
    };
    const Case cases[] = {
        {path + ":1.5", EAssetStatus::Ready},
        {path, EAssetStatus::Ready},
        {path + ":", EAssetStatus::Failed},
        {path + ":1.5x", EAssetStatus::Failed},
        {path + ":16:9", EAssetStatus::Failed},
    };
    for (const Case& c : cases) {
        const AssetRef ref = load(c.name, 1.5f);
        EXPECT_EQ(db().get_asset(ref)->status, c.status) << c.name;
        if (c.status == EAssetStatus::Failed) {
            EXPECT_EQ(db().get_asset(ref)->result, EAssetResult::UriNotFound) << c.name;
        }
        db().release(ref, true);
    }
}

TEST_F(CameraProfileKindTest, NoTableWithoutDistortionOrWithoutAnAspect) {
    const std::string plain = mDir.write("plain.json", R"({"lens": {"focal_length": 25}})");
    const std::string bent = mDir.write("bent.json", R"({"lens": {"distortion": {"k1": 0.2}}})");
    for (const auto& [path, aspect] : {std::pair{plain, 1.5f}, std::pair{bent, 0.0f}, std::pair{bent, -1.0f},
                                       std::pair{bent, INFINITY}, std::pair{bent, NAN}}) {
        const AssetRef ref = load(path, aspect);
        ASSERT_NE(profile(ref), nullptr) << path;
        EXPECT_EQ(profile(ref)->lens.distortion.distortionLUT, 0u) << path << " " << aspect;
        EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Texture), 0u) << path << " " << aspect;
        db().release(ref, true);
    }
}

TEST_F(CameraProfileKindTest, TheLutIsFoundBesideTheProfileOrWhereItsAbsolutePathSays) {
    mDir.write("grades/look.cube", small_cube());
    const std::string absolute = mDir.write("elsewhere/abs.cube", small_cube());
    const std::string beside = mDir.write("grades/beside.json", R"({"color_management": {"tone_mapper": "lut", "lut_uri": "look.cube"}})");
    const std::string far = mDir.write("far.json", R"({"color_management": {"tone_mapper": "lut", "lut_uri": ")" + absolute + R"("}})");
    for (const auto& [path, lutPath] : {std::pair{beside, mDir.file("grades/look.cube")}, std::pair{far, absolute}}) {
        const AssetRef ref = load(path, 1.0f);
        ASSERT_NE(profile(ref), nullptr) << path;
        const AssetRef lut = make_asset_key(lutPath.c_str(), EAssetKind::Lut, kNoAssetVersion);
        EXPECT_EQ(profile(ref)->colorManagement.lutURI, lut) << path;
        EXPECT_EQ(db().get_asset(lut)->status, EAssetStatus::Ready) << path;
        db().release(ref, true);
        EXPECT_EQ(db().asset_count(), 0u) << "the lut goes with the profile";
    }

    // A profile named without a directory takes the lut's name as it is; a
    // lut that does not load leaves the profile loaded, holding its reference.
    const std::string bare = "bare_profile_for_lut_test.json";
    std::FILE* file = std::fopen(bare.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(R"({"color_management": {"tone_mapper": "lut", "lut_uri": "no_such_table.cube"}})", file);
    std::fclose(file);
    test::CaptureLogger log;
    const AssetRef ref = load(bare, 1.0f);
    std::remove(bare.c_str());
    ASSERT_NE(profile(ref), nullptr);
    const AssetRef lut = make_asset_key("no_such_table.cube", EAssetKind::Lut, kNoAssetVersion);
    EXPECT_EQ(profile(ref)->colorManagement.lutURI, lut);
    EXPECT_EQ(db().get_asset(lut)->status, EAssetStatus::Failed);
    EXPECT_EQ(log.count("Failed to load LUT from file: no_such_table.cube"), 1u) << log.dump();
    db().release(ref, true);
}

TEST_F(CameraProfileKindTest, InvalidFilesFailAndLeaveNothing) {
    test::CaptureLogger log;
    const std::string broken = mDir.write("broken.json", R"({"lens": {"focal_length": )");
    const AssetRef ref = load(broken, 1.0f);
    const AssetRecord* record = db().get_asset(ref);
    EXPECT_EQ(record->status, EAssetStatus::Failed);
    EXPECT_EQ(record->result, EAssetResult::InvalidData);
    EXPECT_EQ(record->data.mBuff.data, nullptr);
    EXPECT_EQ(record->data.mBuff.size, 0u);
    EXPECT_EQ(log.count("Camera file was not valid: " + broken), 1u) << log.dump();
    db().release(ref, true);

    // The load step given no bytes says so.
    AssetRecord empty;
    EXPECT_EQ(load_camera_profile("empty.json", &empty, 0, 0), EAssetResult::InvalidData);
    EXPECT_EQ(log.count("No file content buffer for camera profile: empty.json"), 1u);
    // Unload of a loaded record without a profile says so and empties it.
    empty.status = EAssetStatus::Ready;
    EXPECT_EQ(camera_profile_unload("empty.json", &empty), EAssetResult::Success);
    EXPECT_EQ(log.count("Incorrect buffer for camera profile file"), 1u);
}

// Every truncation of a valid profile and every byte of it flipped: the load
// ends Ready or Failed, never reads past, and leaves nothing behind (the
// fixture checks for leaks; the sanitizer build for the rest).
TEST_F(CameraProfileKindTest, TruncatedAndMutatedProfilesNeverCrashOrLeak) {
    const std::string good = R"({"lens": {"focal_length": 35, "distortion": {"k1": -0.05, "k2": 0.01}},
        "sensor": {"height": 24, "resolution_y": 1080}, "color_management": {"tone_mapper": "lut", "lut_uri": "x.cube"}})";
    test::CaptureLogger log;
    for (size_t length = 0; length <= good.size(); ++length) {
        const AssetRef ref = load(mDir.write("cut.json", good.substr(0, length)), 1.5f);
        const EAssetStatus status = db().get_asset(ref)->status;
        ASSERT_TRUE(status == EAssetStatus::Ready || status == EAssetStatus::Failed) << length;
        ASSERT_EQ(status == EAssetStatus::Ready, length == good.size()) << length;
        db().release(ref, true);
    }
    for (size_t at = 0; at < good.size(); ++at) {
        std::string mutated = good;
        mutated[at] = char(mutated[at] ^ 0x5A);
        const AssetRef ref = load(mDir.write("mutated.json", mutated), 1.5f);
        const EAssetStatus status = db().get_asset(ref)->status;
        ASSERT_TRUE(status == EAssetStatus::Ready || status == EAssetStatus::Failed) << at;
        db().release(ref, true);
    }
    EXPECT_EQ(db().asset_count(), 0u);
}

}  // namespace
}  // namespace vorn
