#pragma once
// The vocabulary of the asset database: keys, kinds, states, results, the
// per-asset record and the callbacks through which kinds plug in.

#include <cstdint>

#include "core/asset_data.h"
#include "core/string_cache.h"

namespace vorn {

// The interned id of an asset key text ("albedo.png|ttexture"); 0 is no asset.
using AssetRef = uint64_t;

// Version that keeps the version field out of a key. Every caller passes it.
inline constexpr uint32_t kNoAssetVersion = 0xFFFFFFFFu;

enum class EAssetKind : uint32_t {
    Unknown = 0,
    Binary = 1,
    Texture = 2,
    Ibl = 3,
    Mesh = 4,
    Material = 5,
    Sampler = 6,
    Primitive = 7,
    CameraProfile = 8,
    Animation = 9,
    GaussianField = 10,
    VoxelLightField = 11,
    SparseGrid = 12,
    Lut = 13,
    Scene = 14,
    CapturedDataset = 15,
};

enum class EAssetStatus : int32_t {
    Failed = -1,
    Empty = 0,  // only ever seen in the copy that release returns after erasing
    Created = 1,
    Loading = 2,
    Ready = 3,
    Complete = 4,
};

enum class EAssetResult : int32_t {
    Success = 0,
    OutOfMemory = 1,
    UriNotFound = 2,
    InvalidData = 3,
    AssetNotFound = 4,
    AssetWrongState = 5,
};

// Chosen from the lower-cased extension of an asset's name. 12 and 22 are
// never produced.
enum class EFileFormat : uint32_t {
    Json = 0,
    Obj = 1,
    Stl = 2,
    Gltf = 3,
    Glb = 4,
    Png = 5,
    Jpg = 6,
    Bmp = 7,
    Tga = 8,
    Hdr = 9,
    Dds = 10,
    Exr = 11,
    Unused12 = 12,
    Urdf = 13,
    Ply = 14,
    Spz = 15,
    Cube = 16,
    SmCube = 17,
    Usd = 18,
    Usda = 19,
    Usdc = 20,
    Usdz = 21,
    Unused22 = 22,
    Unknown = 23,
};

// One asset as callbacks and steps see it. Passed by value: the database
// hands every callback a copy and writes the copy back afterwards.
struct AssetRecord {
    EAssetKind kind = EAssetKind::Unknown;
    EFileFormat format = EFileFormat::Unknown;
    uint32_t version = 0;
    // Creation flags ORed with the extra flags of each load that ran; their
    // meaning belongs to the kind.
    uint32_t flags = 0;
    EAssetStatus status = EAssetStatus::Empty;
    // Name id of the loader step being run; after a failed load the one that
    // failed.
    StringId step = 0;
    // The payload. Owned by the kind's callbacks, or by the creator when it
    // was handed in at creation and no step replaced it.
    AssetData data{};
    EAssetResult result = EAssetResult::Success;
};

// An asset key split back into its parts. The name is what every callback
// and step receives as its uri; it stays valid while the StringCache lives.
struct AssetKeyInfo {
    const char* name = "INVALID_REF";
    uint32_t version = kNoAssetVersion;
    EAssetKind kind = EAssetKind::Unknown;
    bool hasVersion = false;
    bool hasKind = false;
};

using AssetCallback = EAssetResult (*)(const char* uri, AssetRecord* record);
using AssetSourceStampCallback = uint64_t (*)(const char* uri, EAssetKind kind, uint32_t flags);
using AssetLoaderFunction = EAssetResult (*)(const char* uri, AssetRecord* record, uint32_t kindFlags,
                                             uint32_t globalFlags);

// The eight optional callbacks of a kind, in slot order. A kind that fails
// must leave nothing it allocated in the record: after a failure the data is
// empty or still the bytes the creator handed in.
struct AssetKindCallbacks {
    AssetCallback create = nullptr;       // new record; uri is the name as passed to create
    AssetCallback pre_load = nullptr;     // before the loader steps
    AssetCallback complete = nullptr;     // Ready -> Complete
    AssetCallback cache_read = nullptr;   // turns the cached blob in data into the payload
    AssetCallback cache_write = nullptr;  // puts a serialised blob into the copy it is given
    AssetCallback unload = nullptr;       // releases the payload
    AssetCallback destroy = nullptr;      // just before the record is erased
    AssetSourceStampCallback source_stamp = nullptr;
};

struct AssetLoaderStep {
    StringId name = 0;  // 0 for a null or empty step name
    AssetLoaderFunction function = nullptr;
};

}  // namespace vorn
