#pragma once
// Processed assets on disk, so a later run can skip their loader steps: a
// texture is stored with its mips already built. Files live at
//
//   <root>/textures/<ref>_<stamp>_<flags>.texbin   (kind 2)
//   <root>/other/<ref>_<stamp>_<flags>.bin         (any other kind)
//
// named with "%016llX_%llX_%08X" from the AssetRef, the source stamp and the
// combined load flags, and hold exactly the blob the kind's cache-write
// callback made. A changed source (stamp) or flag set (sRGB included) picks a
// new name; old files stay until cleared. A stamp of 0 marks an asset that
// cannot be cached, and an empty root caches nothing: both are misses.
//
// Used from the thread that loads assets; no lock.

#include <cstdint>

#include "assets/asset_db.h"
#include "core/singleton.h"
#include "core/string.h"

namespace vorn {

class AssetCache : public Singleton<AssetCache, true>, public AllocatorAware {
public:
    explicit AssetCache(Allocator* allocator) : AllocatorAware(allocator), mRoot(allocator) {}
    ~AssetCache() override { mRoot.destroy(); }
    AssetCache(const AssetCache&) = delete;
    AssetCache& operator=(const AssetCache&) = delete;

    bool startup() { return true; }
    void shutdown() {}

    // Relative roots resolve against the working directory.
    String mRoot;
};

// Copies the text into the root; null or empty empties it. Always true.
bool asset_cache_set_root(const char* root);

// "textures" or "other", ".texbin" or ".bin".
const char* asset_cache_subdirectory(EAssetKind kind);
const char* asset_cache_extension(EAssetKind kind);
void asset_cache_path(String& out, AssetRef ref, EAssetKind kind, uint64_t stamp, uint32_t flags);

// The operations the database calls, each keyed by (uri, ref, kind, combined
// flags); the uri feeds the source stamp.
bool asset_cache_exists(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags);
// Reads the whole file into out from the database's allocator. A miss gives
// URI Not Found; a failed read logs a WARNING under "AssetCache".
EAssetResult asset_cache_read(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags, AssetData* out);
// Writes the blob, creating the directories; failures log an ERROR. Invalid
// Data, writing nothing, for an asset that cannot be cached.
EAssetResult asset_cache_write(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags, const AssetData* blob);
bool asset_cache_delete(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags);
// Removes one kind's subdirectory, or for kind Unknown (0) the whole root.
void asset_cache_clear(EAssetKind kind);
void asset_cache_shutdown();

// exists, read and write as the database's cache hooks.
AssetCacheHooks asset_cache_hooks();

}  // namespace vorn
