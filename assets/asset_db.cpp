// The database's tables: construction, kind registration, accessors, scopes
// and the shut-down that releases whatever is left.

#include "assets/asset_db.h"

#include "assets/asset_key.h"
#include "assets/asset_names.h"
#include "assets/asset_paths.h"
#include "assets/scratch_scope.h"

namespace vorn {

namespace {
constexpr const char* kTag = "ASSETDB";
// This is the shared empty payload get_data returns for absent or not-loaded assets, so its
// callers never receive null.
const AssetData kEmptyData{};
}  // namespace

const AssetRecord AssetDB::kNotFoundRecord = {
    EAssetKind::Unknown, EFileFormat::Unknown, 0, 0, EAssetStatus::Failed, 0, AssetData{},
    EAssetResult::AssetNotFound,
};

AssetDB::AssetDB(Allocator* allocator)
    : AllocatorAware(allocator),
      mAssets(allocator),
      mKindCallbacks(allocator),
      mLoaders(allocator),
      mKindFlags(allocator),
      mScopes(allocator),
      mScopeMembers(allocator),
      mRootPath(allocator) {}

AssetDB::~AssetDB() {
    // Fires only when shutdown was not called; the tables are freed either way.
    VORN_ASSERT_MSG(!mInitialized, "Asset DB was not properly shutdown.");
    mRootPath.destroy();
    mScopeMembers.deallocate();
    mScopes.deallocate();
    mKindFlags.deallocate();
    mLoaders.deallocate();
    mKindCallbacks.deallocate();
    mAssets.deallocate();
}

bool AssetDB::initialize() {
    // Clears the asset and scope tables on every call without running any callback; kind
    // callbacks, loaders and flags are left as they are.
    mAssets.clear();
    mScopes.clear();
    mScopeMembers.clear();
    // The current scope is reset only on the first initialisation.
    if (!mInitialized) {
        mCurrentScope = 0;
        mInitialized = true;
    }
    return true;
}

void AssetDB::shutdown() {
    if (!mInitialized) return;
    // Runs before the callback and loader tables are cleared, so every kind stays registered while
    // these releases happen.
    release_all_for_shutdown();
    mInitialized = false;
    mAssets.clear();
    mKindCallbacks.clear();
    mLoaders.clear();
    mKindFlags.clear();
    mScopes.clear();
    mScopeMembers.clear();
    mCurrentScope = 0;
}

void AssetDB::release_all_for_shutdown() {
    {
        // Roots first: releasing them gives their children back with them.
        ScratchScope scratch(allocator());
        // roots lives on scratch memory that is freed at the end of this block, before the second
        // pass starts.
        PodArray<AssetRef> roots(scratch.allocator);
        collect_roots(roots);
        for (AssetRef ref : roots) {
            // A destroy callback may have released another root already.
            if (find_entry(ref) == nullptr) continue;
            VORN_LOG_WARNING(kTag, "Auto-destroying asset [%llu] during shutdown: %s", (unsigned long long)ref,
                             parse_asset_key(ref).name);
            // Drops one reference with unload set, so an asset that reaches zero is unloaded
            // before its record is destroyed.
            release(ref, true);
        }
    }
    // Whatever is left is held from several places or sits in a cycle: one
    // release per pass until the table is empty. A record whose destroy fails
    // turns Failed and goes on the next pass.
    while (asset_count() > 0) {
        // Takes whichever entry the table yields first; each pass drops a single reference, so an
        // asset held three times takes three passes.
        AssetRef ref = mAssets.begin()->key;
        VORN_LOG_WARNING(kTag, "Auto-destroying asset [%llu] during shutdown: %s", (unsigned long long)ref,
                         parse_asset_key(ref).name);
        release(ref, true);
    }
}

void AssetDB::collect_roots(PodArray<AssetRef>& roots) const {
    // The child set uses the same allocator as the roots list.
    HashMap<AssetRef, bool> children(roots.mAllocator);
    // Any asset listed as a child in any scope is excluded from the roots.
    for (const auto& scopeEntry : mScopes) {
        // A child the set cannot take counts as a root; releasing it early
        // only drops the reference its parent would have dropped.
        for (AssetRef child : scopeEntry.value)
            if (bool* listed = children.find_or_insert(child)) *listed = true;
    }
    for (const auto& assetEntry : mAssets) {
        if (children.find_value(assetEntry.key) == nullptr) roots.push_back(assetEntry.key);
    }
}

AssetDB::Entry* AssetDB::find_entry(AssetRef ref) { return mAssets.find_value(ref); }

const AssetDB::Entry* AssetDB::find_entry(AssetRef ref) const { return mAssets.find_value(ref); }

const AssetRecord* AssetDB::get_asset(AssetRef ref) const {
    const Entry* entry = find_entry(ref);
    return entry != nullptr ? &entry->record : &kNotFoundRecord;
}

const AssetData* AssetDB::get_data(AssetRef ref) const {
    const Entry* entry = find_entry(ref);
    if (entry == nullptr) return &kEmptyData;
    EAssetStatus status = entry->record.status;
    // Only Ready and Complete expose their payload; every other state gets the shared empty data.
    return status == EAssetStatus::Ready || status == EAssetStatus::Complete ? &entry->record.data : &kEmptyData;
}

uint8_t* AssetDB::get_loaded_data(AssetRef ref) const {
    const Entry* entry = find_entry(ref);
    // Unlike get_data, this accepts only Ready, not Complete.
    if (entry == nullptr || entry->record.status != EAssetStatus::Ready) {
        VORN_ASSERT_FAIL("Failed to load asset: %s", parse_asset_key(ref).name);
    }
    return entry != nullptr ? entry->record.data.mBuff.data : nullptr;
}

int32_t AssetDB::get_ref_count(AssetRef ref) const {
    const Entry* entry = find_entry(ref);
    return entry != nullptr ? entry->refCount : -1;
}

uint32_t AssetDB::count_assets_of_kind(EAssetKind kind) const {
    uint32_t count = 0;
    for (const auto& assetEntry : mAssets) {
        if (assetEntry.value.record.kind == kind) ++count;
    }
    return count;
}

uint32_t AssetDB::asset_count() const { return mAssets.mUsed; }

void AssetDB::register_loader(EAssetKind kind, const char* stepName, AssetLoaderFunction function) {
    StringId name = 0;
    // A step with no name, or one registered before the string cache exists, keeps name 0.
    if (stepName != nullptr && stepName[0] != '\0' && StringCache::has_instance()) {
        name = StringCache::get_instance()->intern(stepName, 0, 0, false);
    }
    AssetLoaderStep step;
    step.name = name;
    step.function = function;
    Vector<AssetLoaderStep>* steps = mLoaders.find_or_insert(static_cast<uint32_t>(kind));
    if (steps == nullptr) {
        VORN_LOG_ERROR(kTag, "Out of memory: the loader step of kind %s was not registered.", asset_kind_name(kind));
        return;
    }
    // A kind's steps are kept in the order they are registered.
    steps->push_back(step);
}

AssetKindCallbacks* AssetDB::find_kind_callbacks(EAssetKind kind) {
    return mKindCallbacks.find_value(static_cast<uint32_t>(kind));
}

AssetKindCallbacks& AssetDB::find_or_add_kind_callbacks(EAssetKind kind) {
    if (AssetKindCallbacks* callbacks = mKindCallbacks.find_or_insert(static_cast<uint32_t>(kind))) return *callbacks;
    // Kinds set their slots through the reference; without room in the table
    // they land in a block no operation reads, and the kind stays unregistered.
    VORN_LOG_ERROR(kTag, "Out of memory: the callbacks of kind %s were not registered.", asset_kind_name(kind));
    // Reset on each refusal, so a kind writing into the block never sees slots another kind left
    // there.
    mUnregisteredCallbacks = AssetKindCallbacks{};
    return mUnregisteredCallbacks;
}

bool AssetDB::has_kind_callbacks(EAssetKind kind) const {
    return mKindCallbacks.find_value(static_cast<uint32_t>(kind)) != nullptr;
}

AssetKindCallbacks AssetDB::kind_callbacks_of(EAssetKind kind) const {
    const AssetKindCallbacks* callbacks = mKindCallbacks.find_value(static_cast<uint32_t>(kind));
    // Returns a copy, so an unregistered kind yields a block with every slot null.
    return callbacks != nullptr ? *callbacks : AssetKindCallbacks{};
}

const Vector<AssetLoaderStep>* AssetDB::find_loaders(EAssetKind kind) const {
    return mLoaders.find_value(static_cast<uint32_t>(kind));
}

void AssetDB::set_kind_flags(uint32_t flags, EAssetKind kind) {
    // A later call for the same kind overwrites its flags.
    uint32_t* slot = mKindFlags.find_or_insert(static_cast<uint32_t>(kind));
    if (slot == nullptr) {
        VORN_LOG_ERROR(kTag, "Out of memory: the flags of kind %s were not set.", asset_kind_name(kind));
        return;
    }
    *slot = flags;
}

uint32_t AssetDB::get_kind_flags(EAssetKind kind) const {
    const uint32_t* flags = mKindFlags.find_value(static_cast<uint32_t>(kind));
    // A kind with no flags set reads as 0.
    return flags != nullptr ? *flags : 0;
}

uint64_t AssetDB::get_source_stamp(const char* uri, EAssetKind kind, uint32_t flags) {
    AssetKindCallbacks callbacks = kind_callbacks_of(kind);
    if (callbacks.source_stamp != nullptr) return callbacks.source_stamp(uri, kind, flags);
    // Without a stamp callback the file's timestamp is the stamp, and the disk cache treats a
    // stamp of 0 as not cacheable.
    return get_file_timestamp(uri);
}

void AssetDB::set_root_path(const char* path) { mRootPath.assign(path); }

Vector<AssetRef>* AssetDB::find_scope_children(AssetRef scope) { return mScopes.find_value(scope); }

// The listing result is dropped, so a refused child is simply not listed.
void AssetDB::add_scope_child(AssetRef scope, AssetRef child) { list_scope_child(scope, child); }

AssetDB::ScopeListing AssetDB::list_scope_child(AssetRef scope, AssetRef child) {
    // A pair seen for the first time is inserted unmarked; a true value means it was listed
    // before.
    bool* listed = mScopeMembers.find_or_insert(AssetScopeChild{scope, child});
    if (listed == nullptr) return ScopeListing::Refused;
    if (*listed) return ScopeListing::AlreadyListed;
    // The set and the lists stay in step: a child the list cannot take is no member.
    Vector<AssetRef>* children = mScopes.find_or_insert(scope);
    const uint32_t before = children != nullptr ? children->size() : 0;
    if (children != nullptr) children->push_back(child);
    // A push_back that leaves the size unchanged is how a refused allocation shows here.
    if (children == nullptr || children->size() == before) {
        // The pair inserted above is removed again, so the set never holds a child its list lacks.
        mScopeMembers.erase(AssetScopeChild{scope, child});
        return ScopeListing::Refused;
    }
    *listed = true;
    return ScopeListing::Appended;
}

Vector<AssetRef> AssetDB::take_scope_children(AssetRef scope) {
    Vector<AssetRef>* listed = mScopes.find_value(scope);
    // An unknown scope gives an empty vector on the database's allocator.
    if (listed == nullptr) return Vector<AssetRef>(allocator());
    // The list is moved out before the erase, which would otherwise destroy it.
    Vector<AssetRef> children(std::move(*listed));
    mScopes.erase(scope);
    // Each pair leaves the set as well, keeping the set and the lists in step, so a later add of
    // the same child lists it afresh.
    for (AssetRef child : children) mScopeMembers.erase(AssetScopeChild{scope, child});
    return children;
}

}  // namespace vorn
