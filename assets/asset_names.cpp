/*
 * Translates asset kinds, statuses, results and file formats to and from text using fixed tables.
 * Kind, status and result names are indexed by enum value; statuses are shifted by one so that the
 * value below zero lands on the first slot. File formats come from a linear scan of one extension
 * table. That scan matches bytes exactly when given a bare extension, and ignores case when the
 * extension is taken from a path.
 */
#include "assets/asset_names.h"

#include <cctype>
#include <cstring>

#include "assets/asset_paths.h"

namespace vorn {
namespace {

// The position of each name is its EAssetKind value, so both lookups below depend on this order
// matching the enum.
constexpr const char* kKindNames[] = {
    "unknown", "binary",         "texture", "ibl",          "mesh",       "material",
    "sampler", "primitive",      "camera_profile", "animation", "gaussian_field",
    "voxel_light_field", "sparse_grid", "lut", "scene", "captured_dataset",
};
constexpr uint32_t kKindCount = sizeof(kKindNames) / sizeof(kKindNames[0]);

// asset_status_name adds 1 to the enum value, so a status of -1 reads "Failed" and 4 reads
// "Complete".
constexpr const char* kStatusNames[] = {"Failed", "Empty", "Created", "Loading", "Ready", "Complete"};
constexpr const char* kResultNames[] = {"Success",          "Out of Memory",   "URI Not Found",
                                        "Invalid Data",     "Asset Not Found", "Asset Wrong State"};

struct FormatExtension {
    const char* extension;
    EFileFormat format;
};

// Every extension that selects a format; ".jpg" comes first so that it is
// also the extension named for Jpg.
constexpr FormatExtension kFormatExtensions[] = {
    {".json", EFileFormat::Json},   {".obj", EFileFormat::Obj},       {".stl", EFileFormat::Stl},
    {".gltf", EFileFormat::Gltf},   {".glb", EFileFormat::Glb},       {".png", EFileFormat::Png},
    {".jpg", EFileFormat::Jpg},     {".jpeg", EFileFormat::Jpg},      {".bmp", EFileFormat::Bmp},
    {".tga", EFileFormat::Tga},     {".hdr", EFileFormat::Hdr},       {".dds", EFileFormat::Dds},
    {".exr", EFileFormat::Exr},     {".urdf", EFileFormat::Urdf},     {".ply", EFileFormat::Ply},
    {".spz", EFileFormat::Spz},     {".cube", EFileFormat::Cube},     {".smcube", EFileFormat::SmCube},
    {".usd", EFileFormat::Usd},     {".usda", EFileFormat::Usda},     {".usdc", EFileFormat::Usdc},
    {".usdz", EFileFormat::Usdz},
};

// Only a is case-folded, so lowerB must already be lowercase. Exactly length bytes are compared,
// so callers check that the lengths are equal first.
bool equals_ignoring_case(const char* a, const char* lowerB, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != lowerB[i]) return false;
    }
    return true;
}

}  // namespace

const char* asset_kind_name(EAssetKind kind) {
    uint32_t index = static_cast<uint32_t>(kind);
    return index < kKindCount ? kKindNames[index] : "invalid";
}

// The match is case-sensitive. A null or unmatched name gives Unknown, the same result as
// "unknown" itself.
EAssetKind asset_kind_from_name(const char* name) {
    if (name == nullptr) return EAssetKind::Unknown;
    for (uint32_t i = 0; i < kKindCount; ++i) {
        if (std::strcmp(name, kKindNames[i]) == 0) return static_cast<EAssetKind>(i);
    }
    return EAssetKind::Unknown;
}

const char* asset_status_name(EAssetStatus status) {
    int32_t index = static_cast<int32_t>(status) + 1;
    // The bound 6 is the length of kStatusNames; the two must change together.
    return index >= 0 && index < 6 ? kStatusNames[index] : "Invalid Status";
}

const char* asset_result_name(EAssetResult result) {
    int32_t index = static_cast<int32_t>(result);
    return index >= 0 && index < 6 ? kResultNames[index] : "Invalid Result";
}

EAssetResult asset_result_from_file_status(EFileStatus status) {
    switch (status) {
        case EFileStatus::Ok: return EAssetResult::Success;
        case EFileStatus::OpenFailed: return EAssetResult::UriNotFound;
        case EFileStatus::OutOfMemory: return EAssetResult::OutOfMemory;
        // Any other file status becomes InvalidData.
        default: return EAssetResult::InvalidData;
    }
}

// Case-sensitive and dot included: ".PNG" gives Unknown here, though file_format_from_path maps it
// to Png.
EFileFormat file_format_from_extension(const char* extension, uint32_t length) {
    if (extension == nullptr) return EFileFormat::Unknown;
    for (const FormatExtension& entry : kFormatExtensions) {
        if (std::strlen(entry.extension) == length && std::memcmp(entry.extension, extension, length) == 0) {
            return entry.format;
        }
    }
    return EFileFormat::Unknown;
}

// The first entry wins, so Jpg yields ".jpg" rather than ".jpeg". A format that has no entry
// yields ".unknown".
const char* file_format_extension(EFileFormat format) {
    for (const FormatExtension& entry : kFormatExtensions) {
        if (entry.format == format) return entry.extension;
    }
    return ".unknown";
}

// The table is all lowercase, which is what equals_ignoring_case needs.
EFileFormat file_format_from_path(const char* path) {
    uint32_t length = 0;
    const char* extension = find_file_extension(path, &length);
    if (extension == nullptr) return EFileFormat::Unknown;
    for (const FormatExtension& entry : kFormatExtensions) {
        if (std::strlen(entry.extension) == length && equals_ignoring_case(extension, entry.extension, length)) {
            return entry.format;
        }
    }
    return EFileFormat::Unknown;
}

}  // namespace vorn
