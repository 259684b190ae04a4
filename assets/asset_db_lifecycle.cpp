// Create, load, complete, unload and release: the state machine of a record.

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_names.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

bool is_loaded(EAssetStatus status) { return status == EAssetStatus::Ready || status == EAssetStatus::Complete; }

// What release returns once the record is gone.
AssetRecord erased_copy(const AssetRecord& record, EAssetResult result) {
    AssetRecord copy = record;
    copy.status = EAssetStatus::Empty;
    copy.data = AssetData{};
    copy.result = result;
    return copy;
}

}  // namespace

AssetRef AssetDB::create(const char* name, EAssetKind kind, uint32_t version, AssetData data, uint32_t flags,
                         bool loadNow) {
    AssetRef ref = make_asset_key(name, kind, version);
    if (ref == 0) {
        // Key 0 means "no asset"; a record stored under it could never be told apart.
        if ((name == nullptr || name[0] != '\0') || kind != EAssetKind::Unknown || version != kNoAssetVersion)
            VORN_LOG_ERROR(kTag, "Out of memory: the key of %s could not be stored; nothing was created.",
                           name != nullptr ? name : "NO_NAME");
        else
            VORN_LOG_ERROR(kTag, "An asset needs a name, a kind or a version; nothing was created.");
        return 0;
    }

    bool listedInScope = false;
    if (mCurrentScope != 0) {
        const ScopeListing listing = list_scope_child(mCurrentScope, ref);
        if (listing == ScopeListing::Refused) {
            // The reference would belong to a scope that cannot record it.
            VORN_LOG_ERROR(kTag, "Out of memory: %s could not be listed under its parent; nothing was created.",
                           parse_asset_key(ref).name);
            return 0;
        }
        listedInScope = listing == ScopeListing::AlreadyListed;
    }

    if (Entry* entry = find_entry(ref)) {
        // A loading asset holds at most one reference to each child.
        if (!listedInScope) ++entry->refCount;
        return ref;
    }
    // Either new, or a child this load listed and has released since: in both
    // cases the record is built afresh and its first reference is the scope's.

    AssetRecord record;
    record.kind = kind;
    record.format = name != nullptr ? file_format_from_path(name) : EFileFormat::Unknown;
    record.version = version;
    record.flags = flags;
    record.status = EAssetStatus::Created;
    record.step = 0;
    record.data = data;
    record.result = EAssetResult::Success;

    AssetKindCallbacks callbacks = kind_callbacks_of(kind);
    if (callbacks.create != nullptr) {
        EAssetResult result = callbacks.create(name, &record);
        if (result != EAssetResult::Success) {
            record.status = EAssetStatus::Failed;
            record.result = result;
        } else {
            record.status = EAssetStatus::Created;
        }
        if (Entry* entry = find_entry(ref)) {
            // The callback created this very key itself; keep the first record.
            ++entry->refCount;
            return ref;
        }
    }

    Entry* entry = mAssets.find_or_insert(ref);
    if (entry == nullptr) {
        // A scope that lists the key releases nothing for it: without a
        // record the release finds nothing to drop.
        VORN_LOG_ERROR(kTag, "Out of memory: no record for %s; nothing was created.", parse_asset_key(ref).name);
        return 0;
    }
    entry->record = record;
    entry->refCount = 1;

    if (loadNow && record.status == EAssetStatus::Created) load(ref, 0);
    return ref;
}

AssetRecord AssetDB::load(AssetRef ref, uint32_t extraFlags) {
    Entry* entry = find_entry(ref);
    if (entry == nullptr) return kNotFoundRecord;
    // Failed stays Failed until released; Loading means a dependency cycle.
    if (entry->record.status != EAssetStatus::Created) return entry->record;

    const char* uri = parse_asset_key(ref).name;
    EAssetKind kind = entry->record.kind;
    if (!has_kind_callbacks(kind)) {
        entry->record.result = EAssetResult::Success;
        entry->record.status = EAssetStatus::Ready;
        return entry->record;
    }
    AssetKindCallbacks callbacks = kind_callbacks_of(kind);

    entry->record.flags |= extraFlags;
    entry->record.status = EAssetStatus::Loading;
    // The assets this one creates while it loads count against its budget.
    ScopedLoadBudget budget;
    AssetRecord copy = entry->record;
    AssetRef savedScope = mCurrentScope;
    mCurrentScope = ref;

    uint32_t globalFlags = get_kind_flags(EAssetKind::Unknown);
    uint32_t kindFlags = get_kind_flags(kind);
    uint32_t cacheFlags = globalFlags | copy.flags | kindFlags;

    // Writes the working copy back; false when a callback erased the record.
    auto write_back = [&]() {
        entry = find_entry(ref);
        if (entry == nullptr) return false;
        entry->record = copy;
        return true;
    };
    auto finish = [&](EAssetStatus status, EAssetResult result) {
        mCurrentScope = savedScope;
        entry->record.status = status;
        entry->record.result = result;
        return entry->record;
    };
    // A callback released the asset's last reference while it loaded, and the
    // Loading record went without an unload. A payload the callback produced
    // lives only in the working copy now, so it is unloaded from there; after
    // a failure the kind has freed its own allocations already.
    auto vanished = [&](bool holdsPayload) {
        mCurrentScope = savedScope;
        if (holdsPayload && callbacks.unload != nullptr) callbacks.unload(uri, &copy);
        return kNotFoundRecord;
    };

    if (mCacheEnabled && callbacks.cache_read != nullptr) {
        const bool hit = run_cache_read(uri, ref, callbacks, copy, cacheFlags);
        // Hit or not, the callback may have created assets and moved the table.
        if (!write_back()) return vanished(hit);
        if (hit) return finish(EAssetStatus::Ready, EAssetResult::Success);
    }

    if (callbacks.pre_load != nullptr) {
        EAssetResult result = callbacks.pre_load(uri, &copy);
        if (!write_back()) return vanished(false);
        if (result != EAssetResult::Success) return finish(EAssetStatus::Failed, result);
    }

    for (uint32_t i = 0;; ++i) {
        // Read again each time: a step may register further steps.
        const Vector<AssetLoaderStep>* steps = find_loaders(kind);
        if (steps == nullptr || i >= steps->mSize) break;
        AssetLoaderStep step = steps->mData[i];
        copy.step = step.name;
        EAssetResult result = step.function != nullptr ? step.function(uri, &copy, kindFlags, globalFlags)
                                                       : EAssetResult::Success;
        if (!write_back()) return vanished(result == EAssetResult::Success);
        if (result != EAssetResult::Success) return finish(EAssetStatus::Failed, result);
    }

    entry->record.status = EAssetStatus::Ready;
    entry->record.result = EAssetResult::Success;
    AssetRecord ready = entry->record;
    // Still inside the asset's scope: serialising may create assets too.
    if (mCacheEnabled && callbacks.cache_write != nullptr) run_cache_write(uri, ref, callbacks, ready, cacheFlags);
    mCurrentScope = savedScope;
    return ready;
}

bool AssetDB::run_cache_read(const char* uri, AssetRef ref, const AssetKindCallbacks& callbacks, AssetRecord& copy,
                             uint32_t cacheFlags) {
    if (mCacheHooks.exists == nullptr || mCacheHooks.read == nullptr) return false;
    if (!mCacheHooks.exists(uri, ref, copy.kind, cacheFlags)) return false;
    AssetData blob{};
    if (mCacheHooks.read(uri, ref, copy.kind, cacheFlags, &blob) != EAssetResult::Success) return false;
    if (blob.mBuff.size == 0 || blob.mBuff.data == nullptr) {
        allocator()->deallocate(blob.mBuff.data);
        return false;
    }
    // The callback turns the blob into the payload and frees the blob itself.
    AssetData original = copy.data;
    copy.data = blob;
    if (callbacks.cache_read(uri, &copy) == EAssetResult::Success) return true;
    // A rejected blob: drop it and load from the source, keeping whatever the
    // asset was created with (bytes handed in from memory).
    allocator()->deallocate(blob.mBuff.data);
    copy.data = original;
    return false;
}

void AssetDB::run_cache_write(const char* uri, AssetRef ref, const AssetKindCallbacks& callbacks,
                              const AssetRecord& record, uint32_t cacheFlags) {
    if (mCacheHooks.write == nullptr) return;
    // A fresh copy that is never written back: the record keeps its payload.
    AssetRecord copy = record;
    EAssetResult result = callbacks.cache_write(uri, &copy);
    if (result == EAssetResult::Success && copy.data.mBuff.size > 0 && copy.data.mBuff.data != nullptr &&
        copy.data.mBuff.data != record.data.mBuff.data) {
        mCacheHooks.write(uri, ref, copy.kind, cacheFlags, &copy.data);
        allocator()->deallocate(copy.data.mBuff.data);
    }
}

AssetRecord AssetDB::complete(AssetRef ref) {
    Entry* entry = find_entry(ref);
    if (entry == nullptr) return kNotFoundRecord;
    if (entry->record.status != EAssetStatus::Ready) return entry->record;
    AssetKindCallbacks callbacks = kind_callbacks_of(entry->record.kind);
    if (callbacks.complete == nullptr) {
        entry->record.status = EAssetStatus::Complete;
        entry->record.result = EAssetResult::Success;
        return entry->record;
    }
    // Like a load, completion owns what it creates.
    AssetRecord copy = entry->record;
    AssetRef savedScope = mCurrentScope;
    mCurrentScope = ref;
    EAssetResult result = callbacks.complete(parse_asset_key(ref).name, &copy);
    mCurrentScope = savedScope;
    entry = find_entry(ref);
    if (entry == nullptr) return kNotFoundRecord;
    entry->record = copy;
    entry->record.status = result == EAssetResult::Success ? EAssetStatus::Complete : EAssetStatus::Failed;
    entry->record.result = result;
    return entry->record;
}

AssetRecord AssetDB::unload(AssetRef ref, bool force) {
    Entry* entry = find_entry(ref);
    if (entry == nullptr) return kNotFoundRecord;
    if (!is_loaded(entry->record.status) || (entry->refCount != 0 && !force)) return entry->record;
    AssetKindCallbacks callbacks = kind_callbacks_of(entry->record.kind);
    if (callbacks.unload == nullptr) {
        entry->record.status = EAssetStatus::Created;
        entry->record.result = EAssetResult::Success;
        return entry->record;
    }
    AssetRecord copy = entry->record;
    EAssetResult result = callbacks.unload(parse_asset_key(ref).name, &copy);
    entry = find_entry(ref);
    if (entry == nullptr) return kNotFoundRecord;
    entry->record = copy;
    entry->record.status = result == EAssetResult::Success ? EAssetStatus::Created : EAssetStatus::Failed;
    entry->record.result = result;
    return entry->record;
}

AssetRecord AssetDB::release(AssetRef ref, bool unloadFirst) {
    Entry* entry = find_entry(ref);
    if (entry == nullptr) return kNotFoundRecord;
    // A count already at 0 (a failed destroy, a release without unload) is a
    // release to zero again.
    if (entry->refCount != 0) {
        --entry->refCount;
        if (entry->refCount != 0) return entry->record;
    }

    if (find_scope_children(ref) != nullptr) {
        AssetRecord before = entry->record;
        Vector<AssetRef> children = take_scope_children(ref);
        for (AssetRef child : children) release(child, unloadFirst);
        entry = find_entry(ref);
        // A child's callbacks released this asset on the way (a cycle).
        if (entry == nullptr) return erased_copy(before, EAssetResult::Success);
    }

    if (unloadFirst) {
        if (is_loaded(entry->record.status)) {
            unload(ref, false);
            entry = find_entry(ref);
            if (entry == nullptr) return kNotFoundRecord;
        }
        if (entry->record.status == EAssetStatus::Created) return destroy_record(ref);
        return erase_record(ref, entry->record.result);
    }
    if (entry->record.status == EAssetStatus::Created) return destroy_record(ref);
    return entry->record;
}

AssetRecord AssetDB::destroy_record(AssetRef ref) {
    Entry* entry = find_entry(ref);
    AssetKindCallbacks callbacks = kind_callbacks_of(entry->record.kind);
    if (callbacks.destroy != nullptr) {
        AssetRecord copy = entry->record;
        EAssetResult result = callbacks.destroy(parse_asset_key(ref).name, &copy);
        entry = find_entry(ref);
        if (entry == nullptr) return erased_copy(copy, EAssetResult::Success);
        entry->record = copy;
        if (result != EAssetResult::Success) {
            entry->record.status = EAssetStatus::Failed;
            entry->record.result = result;
            return entry->record;
        }
    }
    return erase_record(ref, EAssetResult::Success);
}

AssetRecord AssetDB::erase_record(AssetRef ref, EAssetResult result) {
    Entry* entry = find_entry(ref);
    AssetRecord copy = erased_copy(entry->record, result);
    mAssets.erase(ref);
    return copy;
}

}  // namespace vorn
