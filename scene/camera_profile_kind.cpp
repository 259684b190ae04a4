// The camera-profile kind's registration, loader steps and unload.

#include "scene/camera_profile_kind.h"

#include <cmath>
#include <cstring>
#include <new>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_names.h"
#include "assets/asset_paths.h"
#include "assets/asset_payload.h"
#include "assets/file_budget.h"
#include "assets/file_caps.h"
#include "assets/lens_distortion.h"
#include "assets/scratch_scope.h"
#include "assets/texture_kind.h"
#include "core/file_io.h"
#include "core/path.h"
#include "scene/camera_profile.h"

namespace vorn {

namespace {

// The same text is passed as a literal to report_file_over_bound in read_camera_profile.
constexpr const char* kTag = "ASSETDB";

// Where the profile's path ends in its asset name: before a last ':' that
// only digits and dots follow, else at the name's end.
uint32_t profile_path_length(const char* uri) {
    // "cams/a.json:1.7778" ends in digits and dots, so 11 is returned. For "C:/a.json" the part
    // after the last colon holds letters, so the whole length is kept. A trailing ':' also keeps
    // the whole length.
    const uint32_t length = uint32_t(std::strlen(uri));
    const char* colon = std::strrchr(uri, ':');
    if (colon == nullptr || colon[1] == '\0') return length;
    for (const char* c = colon + 1; *c != '\0'; ++c)
        if (!((*c >= '0' && *c <= '9') || *c == '.')) return length;
    return uint32_t(colon - uri);
}

// The lut asset the profile names, its path taken beside the profile.
AssetRef create_lut(AssetDB* db, const char* uri, uint64_t lutName) {
    ScratchScope scratch(db->allocator());
    const char* text = StringCache::get_instance()->get(lutName);
    // No text or an empty name means no lut. Returning 0 tells the caller to leave lutURI as
    // parsed.
    if (text == nullptr || text[0] == '\0') return 0;
    String path(scratch.allocator);
    if (!is_relative_path(text)) {
        path.assign(text);
    } else {
        get_parent_directory(uri, path);
        // Adds a single '/' between directory and name. An empty parent adds none, so the relative
        // text is used as it stands.
        if (!path.empty() && path.c_str()[path.length() - 1] != '/') path.append("/");
        path.append(text);
    }
    // path lives in scratch memory, so it is handed to create while the ScratchScope is still
    // open.
    return db->create(path.c_str(), EAssetKind::Lut, kNoAssetVersion, AssetData{}, 0, true);
}

// The undistortion table of the profile for the camera's aspect ratio.
void create_undistortion_table(const char* uri, CameraProfileAsset& profile, float aspect) {
    TextureAsset* table = nullptr;
    // The texture name is tied to the profile's own asset key, so each profile asset gets its own
    // table.
    profile.lens.distortion.distortionLUT =
        create_generated_texture("camera_disto_lut", make_asset_key(uri, EAssetKind::CameraProfile, kNoAssetVersion), &table);
    // When no texture object came back there is nothing to fill.
    if (table == nullptr) return;
    const LensDistortion lens = {profile.lens.distortion.k1, profile.lens.distortion.k2, profile.lens.distortion.k3};
    // Vertical field of view in radians, 2·atan(h / 2f). A 24 mm sensor with a 50 mm lens gives
    // 2·atan(0.24) ≈ 0.471.
    const float fov = 2.0f * std::atan(profile.sensor.sensorHeight / (2.0f * profile.lens.optical.focalLength));
    lens.build_undistortion_lut(table, aspect, fov);
}

}  // namespace

void register_camera_profile_kind() {
    AssetDB* db = AssetDB::get_instance();
    // Without an AssetDB nothing is registered.
    if (db == nullptr) return;
    db->register_loader(EAssetKind::CameraProfile, "read_camera_profile", read_camera_profile);
    db->register_loader(EAssetKind::CameraProfile, "load_camera_profile", load_camera_profile);
    db->find_or_add_kind_callbacks(EAssetKind::CameraProfile).unload = camera_profile_unload;
}

EAssetResult read_camera_profile(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    ScratchScope scratch(db->allocator());
    String path(scratch.allocator);
    // Only the file part of the name is kept, so the ":<aspect>" suffix never reaches the
    // filesystem.
    path.assign(uri, profile_path_length(uri));
    const EFileStatus status =
        read_whole_file(path.c_str(), record->data, db->allocator(), file_read_bound(kCameraProfileFileCap));
    // An oversize file is logged here; its status still becomes the returned result.
    if (status == EFileStatus::TooLarge) report_file_over_bound("ASSETDB", path.c_str(), kCameraProfileFileCap);
    return asset_result_from_file_status(status);
}

EAssetResult load_camera_profile(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    Allocator* allocator = db->allocator();
    // The read step must have filled record->data first; an empty buffer means it did not.
    if (record->data.mBuff.data == nullptr || record->data.mBuff.size == 0) {
        VORN_LOG_ERROR(kTag, "No file content buffer for camera profile: %s", uri);
        return EAssetResult::InvalidData;
    }
    void* memory = allocator->allocate(sizeof(CameraProfileAsset), 8);
    if (memory == nullptr) {
        // The file bytes are released even on this failure, so nothing stays attached to the
        // record.
        free_record_data(record, allocator);
        return EAssetResult::OutOfMemory;
    }
    // Zeroed, then the defaults: padding included, the record is all known bytes.
    std::memset(memory, 0, sizeof(CameraProfileAsset));
    auto* profile = new (memory) CameraProfileAsset();
    // Fields the file does not name keep the defaults set by the constructor.
    const bool parsed = camera_profile_from_json(record->data, *profile);
    // The file was read for this load alone.
    free_record_data(record, allocator);
    if (!parsed) {
        allocator->deallocate(profile);
        VORN_LOG_ERROR(kTag, "Camera file was not valid: %s", uri);
        return EAssetResult::InvalidData;
    }

    // After parsing, lutURI holds a string-cache name id. It is replaced by the lut's AssetRef
    // only when the asset is created.
    if (profile->colorManagement.lutURI != 0) {
        const AssetRef lut = create_lut(db, uri, profile->colorManagement.lutURI);
        if (lut != 0) profile->colorManagement.lutURI = lut;
    }
    float aspect;
    // The load flags carry the aspect ratio as float bits and are reinterpreted here, not
    // converted.
    std::memcpy(&aspect, &record->flags, 4);
    const LensDistortion lens = {profile->lens.distortion.k1, profile->lens.distortion.k2, profile->lens.distortion.k3};
    // An infinite ratio (a camera zero pixels high) has no frame to build for.
    if (!lens.is_identity() && aspect > 0.0f && std::isfinite(aspect)) create_undistortion_table(uri, *profile, aspect);

    // The record's buffer now holds the profile itself, with a size that camera_profile_unload
    // checks exactly.
    record->data.mBuff.data = reinterpret_cast<uint8_t*>(profile);
    record->data.mBuff.size = sizeof(CameraProfileAsset);
    return EAssetResult::Success;
}

EAssetResult camera_profile_unload(const char* uri, AssetRecord* record) {
    // Only records that reached Ready or later are checked. Earlier ones may still hold file bytes
    // or nothing.
    if (int32_t(record->status) >= int32_t(EAssetStatus::Ready) &&
        (record->data.mBuff.data == nullptr || record->data.mBuff.size != sizeof(CameraProfileAsset)))
        VORN_ASSERT_FAIL("Incorrect buffer for camera profile file");
    return unload_record_block(uri, record);
}

}  // namespace vorn
