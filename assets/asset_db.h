#pragma once
// The asset database: every resource the engine loads, keyed by AssetRef,
// with its state, payload and reference count. Kinds plug in through the
// callbacks and ordered loader steps they register; while an asset loads it is
// the current scope, and assets created meanwhile become its children, given
// back when it is released.
//
// Every callback and step gets a pointer to a copy of the record, never into
// the table: it may create or load other assets, which can move the table.
// The database looks the entry up again afterwards and writes the copy back.
// Pointers from get_asset and get_data stay valid only until the next
// operation that may insert into the table.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/load_budget.h"
#include "assets/texture_ceilings.h"
#include "core/hash_map.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"

namespace vorn {

// How load reaches the on-disk cache when caching is enabled. Start-up
// installs the asset cache's functions; without them the cache is skipped.
struct AssetCacheHooks {
    bool (*exists)(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags) = nullptr;
    // Reads the cached blob into out, from the database's allocator.
    EAssetResult (*read)(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags, AssetData* out) = nullptr;
    EAssetResult (*write)(const char* uri, AssetRef ref, EAssetKind kind, uint32_t flags,
                          const AssetData* blob) = nullptr;
};

// One child listed in one scope: the key of the set that answers "is it
// listed already" without scanning a scope that may hold many thousands.
struct AssetScopeChild {
    AssetRef scope;
    AssetRef child;
    bool operator==(const AssetScopeChild& other) const { return scope == other.scope && child == other.child; }
};

struct AssetScopeChildKey : HashMapPlainKey<AssetScopeChild> {
    static uint64_t hash(const AssetScopeChild& key) { return bucket_hash_u64(key.scope * 0x9E3779B97F4A7C15ull ^ key.child); }
    static uint64_t hash_key(const AssetScopeChild& key) { return hash(key); }
};

class AssetDB : public Singleton<AssetDB, true>, public AllocatorAware {
public:
    struct Entry {
        AssetRecord record;
        int32_t refCount = 0;
    };

    explicit AssetDB(Allocator* allocator);
    // Logs "Asset DB was not properly shutdown." when still initialised.
    ~AssetDB() override;
    AssetDB(const AssetDB&) = delete;
    AssetDB& operator=(const AssetDB&) = delete;

    // Singleton hooks: startup initialises, shutdown releases every asset.
    bool startup() { return initialize(); }

    // The whole asset pipeline (asset_db_startup.cpp, in the library that
    // holds every kind). startup creates the database on the allocator, roots
    // "internal:" names at root, registers every kind in its fixed order and
    // creates the TextureProcessor for the device and the AssetCache
    // (caching from cacheDirectory when it is not null). Call it once the
    // ShaderLibrary exists. shutdown_all takes down the TextureProcessor, the
    // AssetCache, then every asset left (a WARNING line for each) and the
    // database.
    static void startup(Allocator* allocator, const char* root, GraphicsDevice* device, const char* cacheDirectory);
    static void shutdown_all();

    // Empties the assets and scopes; kind registrations survive. Always true.
    bool initialize();
    // Releases every asset with a WARNING line for each root (children go
    // with their parents), then empties all tables. Only while initialised.
    void shutdown();
    bool is_initialized() const { return mInitialized; }

    // Lifecycle. Operations that take a ref return a copy of the record; a ref
    // without a record gives the not-found record (Failed, Asset Not Found).

    // Creates the record, or takes one more reference to an existing one. The
    // data is stored as passed (not copied). Inside a load the new reference
    // belongs to the loading asset, which holds at most one per child.
    // 0 when the key would be 0 (empty name, kind Unknown, no version).
    AssetRef create(const char* name, EAssetKind kind, uint32_t version, AssetData data, uint32_t flags,
                    bool loadNow);
    // Runs the kind's pre-load and loader steps on a Created asset; any other
    // state is returned unchanged.
    AssetRecord load(AssetRef ref, uint32_t extraFlags);
    // Ready -> Complete through the kind's complete callback.
    AssetRecord complete(AssetRef ref);
    // Ready or Complete -> Created through the unload callback, when no
    // reference is left or force is set.
    AssetRecord unload(AssetRef ref, bool force);
    // Drops one reference; at zero releases the asset's children and destroys
    // the record (unloading it first when unload is set).
    AssetRecord release(AssetRef ref, bool unload);

    // Accessors.
    // The stored record or the static not-found record; never null.
    const AssetRecord* get_asset(AssetRef ref) const;
    // The payload of a Ready or Complete asset, else a static empty AssetData.
    const AssetData* get_data(AssetRef ref) const;
    // The data pointer; logs "Failed to load asset: %s" unless exactly Ready.
    // Null for a ref without a record.
    uint8_t* get_loaded_data(AssetRef ref) const;
    // The reference count, -1 for a ref without a record.
    int32_t get_ref_count(AssetRef ref) const;
    uint32_t count_assets_of_kind(EAssetKind kind) const;
    uint32_t asset_count() const;

    // Kind registration.
    void register_loader(EAssetKind kind, const char* stepName, AssetLoaderFunction function);
    // Null when the kind has never set a callback.
    AssetKindCallbacks* find_kind_callbacks(EAssetKind kind);
    // The kind's block, inserted with every slot null the first time; kinds
    // set their slots in it directly.
    AssetKindCallbacks& find_or_add_kind_callbacks(EAssetKind kind);
    const Vector<AssetLoaderStep>* find_loaders(EAssetKind kind) const;
    // Note the argument order. Kind Unknown holds the global flags.
    void set_kind_flags(uint32_t flags, EAssetKind kind);
    uint32_t get_kind_flags(EAssetKind kind) const;

    // The kind's source_stamp callback, else get_file_timestamp of the uri.
    uint64_t get_source_stamp(const char* uri, EAssetKind kind, uint32_t flags);

    void set_cache_enabled(bool enabled) { mCacheEnabled = enabled; }
    bool is_cache_enabled() const { return mCacheEnabled; }
    void set_cache_hooks(const AssetCacheHooks& hooks) { mCacheHooks = hooks; }

    // The directory "internal:" URIs resolve against; null or empty empties it.
    void set_root_path(const char* path);
    const char* get_root_path() const { return mRootPath.c_str(); }

    // What one load may make in total (load_budget.h): the least device's
    // ceilings until start-up reads the device's.
    void set_load_ceilings(const LoadCeilings& ceilings) { mLoadCeilings = ceilings; }
    const LoadCeilings& load_ceilings() const { return mLoadCeilings; }
    // The largest texture the device makes (texture_ceilings.h): the least
    // device's until start-up reads the device's.
    void set_texture_ceilings(const TextureCeilings& ceilings) { mTextureCeilings = ceilings; }
    const TextureCeilings& texture_ceilings() const { return mTextureCeilings; }

    // Scopes.
    Vector<AssetRef>* find_scope_children(AssetRef scope);
    // Appends the child unless it is listed already.
    void add_scope_child(AssetRef scope, AssetRef child);
    AssetRef current_scope() const { return mCurrentScope; }

    // Diagnostics at INFO under "ASSETDB": every asset that is nobody's child,
    // each followed by its children indented by "---" per level.
    void report();
    void report_asset(AssetRef ref, int32_t depth);

    // The record returned for refs without one.
    static const AssetRecord kNotFoundRecord;

    bool mInitialized = false;
    HashMap<AssetRef, Entry> mAssets;
    HashMap<uint32_t, AssetKindCallbacks> mKindCallbacks;
    HashMap<uint32_t, Vector<AssetLoaderStep>> mLoaders;
    HashMap<uint32_t, uint32_t> mKindFlags;
    // Each scope's children in the order they were listed, and the same
    // pairs as a set.
    HashMap<AssetRef, Vector<AssetRef>> mScopes;
    HashMap<AssetScopeChild, bool, AssetScopeChildKey> mScopeMembers;
    AssetRef mCurrentScope = 0;
    bool mCacheEnabled = false;
    AssetCacheHooks mCacheHooks;
    String mRootPath;
    LoadCeilings mLoadCeilings = load_ceilings_for(DeviceLimits{});
    TextureCeilings mTextureCeilings = texture_ceilings_for(DeviceLimits{});
    // Where find_or_add_kind_callbacks lets a kind write when the table
    // refused it.
    AssetKindCallbacks mUnregisteredCallbacks;

private:
    Entry* find_entry(AssetRef ref);
    const Entry* find_entry(AssetRef ref) const;
    // Appends the child to the scope unless it is listed already; Refused
    // (logged by the tables) when memory for it was refused.
    enum class ScopeListing { Appended, AlreadyListed, Refused };
    ScopeListing list_scope_child(AssetRef scope, AssetRef child);
    // Takes the scope's children out of the tables, in their order.
    Vector<AssetRef> take_scope_children(AssetRef scope);
    // Copies of the callbacks, so a callback that registers kinds cannot pull
    // the block from under the caller.
    AssetKindCallbacks kind_callbacks_of(EAssetKind kind) const;
    bool has_kind_callbacks(EAssetKind kind) const;
    void run_cache_write(const char* uri, AssetRef ref, const AssetKindCallbacks& callbacks,
                         const AssetRecord& record, uint32_t cacheFlags);
    bool run_cache_read(const char* uri, AssetRef ref, const AssetKindCallbacks& callbacks, AssetRecord& copy,
                        uint32_t cacheFlags);
    // Every asset that is in no scope's child list, in table order; the list
    // and its temporaries on roots' allocator.
    void collect_roots(PodArray<AssetRef>& roots) const;
    AssetRecord destroy_record(AssetRef ref);
    AssetRecord erase_record(AssetRef ref, EAssetResult result);
    // One report line; false for a ref without a record.
    bool report_line(AssetRef ref, int32_t depth);
    void report_tree(AssetRef ref, int32_t depth, AssetRef* chain, uint32_t chainLength);
    void release_all_for_shutdown();
};

}  // namespace vorn
