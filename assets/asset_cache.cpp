/*
 * Maps a key of uri, ref, kind and flags to one file under the cache root, then tests, reads,
 * writes or deletes that file. asset_cache_clear removes one kind's subdirectory or the whole
 * root. Every keyed operation builds its path through CachePath. CachePath asks the database for
 * the source stamp and gives up when there is no database, no cache instance, an empty root or a
 * stamp of 0. The only state is the AssetCache root string, read afresh on each call; paths live
 * in scratch memory for the length of the call.
 */
#include "assets/asset_cache.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>

#include "assets/asset_names.h"
#include "assets/file_caps.h"
#include "assets/scratch_scope.h"
#include "core/file_io.h"
#include "core/path.h"

namespace vorn {

namespace {

constexpr const char* kTag = "AssetCache";

AssetCache* cache() { return AssetCache::get_instance(); }

// A missing cache instance counts as an unset root.
bool root_is_set(const AssetCache* instance) { return instance != nullptr && !instance->mRoot.empty(); }

// remove() deletes both files and empty directories. FTW_DEPTH visits a directory's contents
// before the directory itself, so each directory is already empty when its turn comes.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Removes the directory with everything in it, links not followed.
bool remove_tree(const char* directory) {
    // At most 16 directory handles stay open at once. A nonzero callback result stops the walk and
    // is returned, so one failed removal gives false and leaves the remaining entries in place.
    return ::nftw(directory, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// What every keyed operation starts with: the stamp, then the path on scratch
// memory. False for an asset that cannot be cached (stamp 0) and for an unset
// root, which would otherwise put the files at the file-system root.
struct CachePath {
    // scratch is declared before path, so it is built first and path can take its allocator;
    // members are destroyed in reverse order, path before the memory it sits in.
    explicit CachePath(Allocator* fallback) : scratch(fallback), path(scratch.allocator) {}

    bool build(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags) {
        AssetDB* db = AssetDB::get_instance();
        if (db == nullptr || !AssetCache::has_instance() || !root_is_set(cache())) return false;
        const uint64_t stamp = db->get_source_stamp(uri, kind, flags);
        if (stamp == 0) return false;
        asset_cache_path(path, ref, kind, stamp, flags);
        return true;
    }

    ScratchScope scratch;
    String path;
};

// Falls back to the cache's allocator, and to null when there is no cache instance.
Allocator* fallback_allocator() { return AssetCache::has_instance() ? cache()->allocator() : nullptr; }

}  // namespace

bool asset_cache_set_root(const char* root) {
    if (AssetCache* instance = cache()) instance->mRoot.assign(root);
    return true;
}

// Every kind other than Texture shares "other" and ".bin".
const char* asset_cache_subdirectory(EAssetKind kind) { return kind == EAssetKind::Texture ? "textures" : "other"; }

const char* asset_cache_extension(EAssetKind kind) { return kind == EAssetKind::Texture ? ".texbin" : ".bin"; }

void asset_cache_path(String& out, AssetRef ref, EAssetKind kind, uint64_t stamp, uint32_t flags) {
    // A 64-byte buffer holds the longest name: 16 hex digits, '_', up to 16, '_', 8 and the
    // terminator make 43.
    char name[64];
    std::snprintf(name, sizeof(name), "%016llX_%llX_%08X", (unsigned long long)ref, (unsigned long long)stamp,
                  flags);
    // Without a cache the root is empty and the path starts at "/"; the keyed operations reach
    // this only through CachePath, which refuses that case first.
    out.assign(AssetCache::has_instance() ? cache()->mRoot.c_str() : "");
    out.append("/");
    out.append(asset_cache_subdirectory(kind));
    out.append("/");
    out.append(name);
    out.append(asset_cache_extension(kind));
}

bool asset_cache_exists(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags) {
    CachePath cachePath(fallback_allocator());
    // Any miss is false, whether from a missing root, a stamp of 0 or a missing file.
    return cachePath.build(uri, ref, kind, flags) && path_exists(cachePath.path.c_str());
}

EAssetResult asset_cache_read(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags, AssetData* out) {
    CachePath cachePath(fallback_allocator());
    // Every reason build can fail reads as URI Not Found, the same as a plain miss.
    if (!cachePath.build(uri, ref, kind, flags)) return EAssetResult::UriNotFound;
    EFileStatus status =
        read_whole_file(cachePath.path.c_str(), *out, AssetDB::get_instance()->allocator(), kCacheFileCap.bytes);
    if (status == EFileStatus::Ok) return EAssetResult::Success;
    VORN_LOG_WARNING(kTag, "Failed to read cache file: %s", cachePath.path.c_str());
    return asset_result_from_file_status(status);
}

EAssetResult asset_cache_write(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags,
                               const AssetData* blob) {
    CachePath cachePath(fallback_allocator());
    if (!cachePath.build(uri, ref, kind, flags)) return EAssetResult::InvalidData;
    // Creates the root and the kind's subdirectory as needed before the first write lands.
    if (!create_parent_directories(cachePath.path)) {
        VORN_LOG_ERROR(kTag, "Failed to create cache directory for: %s", cachePath.path.c_str());
        return EAssetResult::UriNotFound;
    }
    EFileStatus status = write_whole_file(cachePath.path.c_str(), *blob);
    if (status == EFileStatus::Ok) return EAssetResult::Success;
    VORN_LOG_ERROR(kTag, "Failed to write cache file: %s", cachePath.path.c_str());
    return asset_result_from_file_status(status);
}

bool asset_cache_delete(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags) {
    // The root is checked here, before CachePath, so an unset root gets its own warning; build
    // alone would refuse silently.
    if (!root_is_set(cache())) {
        VORN_LOG_WARNING(kTag, "Cache root not set, cannot delete from cache");
        return false;
    }
    CachePath cachePath(fallback_allocator());
    // A file that is not there is false without a log line.
    if (!cachePath.build(uri, ref, kind, flags) || !path_exists(cachePath.path.c_str())) return false;
    if (::remove(cachePath.path.c_str()) == 0) return true;
    VORN_LOG_ERROR(kTag, "Failed to delete cache file: %s", cachePath.path.c_str());
    return false;
}

void asset_cache_clear(EAssetKind kind) {
    AssetCache* instance = cache();
    if (!root_is_set(instance)) {
        VORN_LOG_WARNING(kTag, "Cache root not set, cannot clear cache");
        return;
    }
    const char* root = instance->mRoot.c_str();
    // A root that does not exist yet, or is not a directory, leaves nothing to clear.
    if (!is_directory(root)) return;
    // Unknown removes the root directory itself along with every subdirectory.
    if (kind == EAssetKind::Unknown) {
        if (!remove_tree(root)) VORN_LOG_ERROR(kTag, "Failed to remove cache directory: %s", root);
        return;
    }
    ScratchScope scratch(instance->allocator());
    String directory(scratch.allocator);
    directory.assign(root);
    directory.append("/");
    directory.append(asset_cache_subdirectory(kind));
    if (is_directory(directory.c_str()) && !remove_tree(directory.c_str())) {
        VORN_LOG_ERROR(kTag, "Failed to remove directory: %s", directory.c_str());
    }
}

void asset_cache_shutdown() {}

AssetCacheHooks asset_cache_hooks() {
    AssetCacheHooks hooks;
    hooks.exists = asset_cache_exists;
    hooks.read = asset_cache_read;
    hooks.write = asset_cache_write;
    return hooks;
}

}  // namespace vorn
