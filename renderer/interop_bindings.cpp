#include "renderer/interop_bindings.h"

#include <cstring>

#include "assets/asset_db.h"
#include "core/hash_map.h"
#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "loading/scene_load_chain.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Transform Component";

// One description on the way down through sub-scenes, as the runtime scene
// flattens them: the root sits at depth 1.
struct Nesting {
    const SceneAsset* description;
    const Nesting* outer;
    uint32_t depth;
};

// The description of a loaded scene asset, or null (reported when asked).
const SceneAsset* loaded_description(AssetRef ref, bool report) {
    AssetDB* db = AssetDB::has_instance() ? AssetDB::get_instance() : nullptr;
    const SceneAsset* description = nullptr;
    if (db != nullptr && ref != 0) {
        const AssetRecord& record = *db->get_asset(ref);
        const bool loaded = record.status == EAssetStatus::Ready || record.status == EAssetStatus::Complete;
        if (loaded && record.data.mBuff.data != nullptr && record.data.mBuff.size == sizeof(SceneAsset))
            description = reinterpret_cast<const SceneAsset*>(record.data.mBuff.data);
    }
    if (description == nullptr && report) VORN_ASSERT_FAIL("Interop Transform: Sub-scene asset not ready.");
    return description;
}

// The sub-scene an instance inside `level` flattens into, or null where the
// runtime scene skips it (not loaded, or nested inside itself).
const SceneAsset* flattened_sub_scene(const InstanceAsset& instance, const Nesting& level, bool report) {
    const SceneAsset* description = loaded_description(instance.subScene().uri, report);
    if (description == nullptr || level.depth >= kMaxSceneNesting) return nullptr;
    for (const Nesting* outer = &level; outer != nullptr; outer = outer->outer)
        if (outer->description == description) return nullptr;
    return description;
}

// report: whether a sub-scene that is not loaded is reported (its own
// instances are counted quietly).
uint32_t entities_of(const InstanceAsset& instance, const Nesting& level, bool report = false) {
    switch (instance.type) {
        case EInstanceType::Primitive:
        case EInstanceType::Mesh: return 1;
        case EInstanceType::DynamicMesh: return instance.dynamicMesh().numVertices != 0 && instance.dynamicMesh().numTriangles != 0 ? 1 : 0;
        case EInstanceType::SubScene: {
            const SceneAsset* description = flattened_sub_scene(instance, level, report);
            if (description == nullptr) return 0;
            const Nesting inner = {description, &level, level.depth + 1};
            uint32_t count = 0;
            for (const InstanceAsset& child : description->instanceArray) count += entities_of(child, inner);
            return count;
        }
    }
    return 0;
}

bool has_dynamic_connectivity(const SceneAsset& description, const Nesting* outer, uint32_t depth) {
    const Nesting level = {&description, outer, depth};
    for (const InstanceAsset& instance : description.instanceArray) {
        if (instance.type == EInstanceType::DynamicMesh && instance.dynamicMesh().dynamicConnectivity) return true;
        if (instance.type != EInstanceType::SubScene) continue;
        if (const SceneAsset* sub = flattened_sub_scene(instance, level, false))
            if (has_dynamic_connectivity(*sub, &level, depth + 1)) return true;
    }
    return false;
}

const char* text_of(uint64_t id) {
    const char* text = id != 0 && StringCache::has_instance() ? StringCache::get_instance()->get(id) : nullptr;
    return text != nullptr ? text : "";
}

bool same_name(uint64_t instanceName, const char* name) { return std::strcmp(text_of(instanceName), name) == 0; }

class Binder {
public:
    Binder(Allocator* scratch, uint32_t referenceCount, uint32_t entityCount, Vector<uint32_t>& slotToEntity,
           Vector<uint32_t>& entityToSlot)
        : mBound(scratch), mEntityCount(entityCount), mSlotToEntity(slotToEntity), mEntityToSlot(entityToSlot) {
        const uint32_t wanted = uint32_t(1.37 * double(referenceCount));
        mBound.rehash(wanted > 26 ? wanted : 26);
    }

    void bind(uint32_t slot, uint32_t entity) {
        if (mBound.contains(entity)) {
            VORN_LOG_WARNING(kTag, "Multiple references at pointing to the same instance.");
        } else if (uint32_t* first = mBound.find_or_insert(entity)) {
            *first = slot;
            mSlotToEntity[slot] = entity;
        }
        // An entity the runtime scene does not have has no entry to answer picks.
        if (!VORN_ASSERT_MSG(entity < mEntityCount, "Transform Component: Index past the number of existing instances.")) return;
        mEntityToSlot[entity] = slot;
    }

private:
    HashMap<uint32_t, uint32_t> mBound;  // entity -> the first slot bound to it
    uint32_t mEntityCount;
    Vector<uint32_t>& mSlotToEntity;
    Vector<uint32_t>& mEntityToSlot;
};

}  // namespace

bool scene_has_deformables(AssetRef scene) {
    const SceneAsset* description = loaded_description(scene, false);
    return description != nullptr && has_dynamic_connectivity(*description, nullptr, 1);
}

void bind_scene_references(const Vector<SceneReference>& references, AssetRef scene, uint32_t entityCount,
                           Vector<uint32_t>& slotToEntity, Vector<uint32_t>& entityToSlot) {
    slotToEntity.resize(references.size());
    entityToSlot.resize(entityCount);
    for (uint32_t& entity : slotToEntity) entity = kUnboundEntity;
    for (uint32_t& slot : entityToSlot) slot = kUnboundSlot;

    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear, LinearAllocatorScope::Plain);
    Allocator* scratch = linear != nullptr ? static_cast<Allocator*>(linear) : slotToEntity.allocator();
    const SceneAsset* description = loaded_description(scene, true);
    const uint32_t instanceCount = description != nullptr ? description->instanceArray.size() : 0;
    const Nesting root = {description, nullptr, 1};

    // The entities each top-level instance makes, counted once for every slot's walk.
    Vector<uint32_t> counts(scratch);
    counts.resize(instanceCount);
    for (uint32_t j = 0; j < instanceCount; ++j) counts[j] = entities_of(description->instanceArray[j], root, true);

    Binder binder(scratch, references.size(), entityCount, slotToEntity, entityToSlot);
    for (uint32_t slot = 0; slot < references.size(); ++slot) {
        const SceneReference& reference = references[slot];
        const char* name = text_of(reference.nodeName);
        bool resolved = false;
        uint32_t entity = 0;
        for (uint32_t j = 0; j < instanceCount && !resolved; ++j) {
            const InstanceAsset& instance = description->instanceArray[j];
            if (instance.uuid == reference.targetUUID) {
                if (instance.type != EInstanceType::SubScene) {
                    if (counts[j] > 0 && same_name(instance.name, name)) {
                        binder.bind(slot, entity);
                        resolved = true;
                    }
                } else {
                    // A sub-scene reference names one of the sub-scene's own
                    // instances; nothing else can match it, found or not.
                    resolved = true;
                    const SceneAsset* sub = flattened_sub_scene(instance, root, false);
                    if (sub == nullptr || counts[j] == 0) break;
                    const Nesting inner = {sub, &root, 2};
                    uint32_t offset = 0;
                    for (const InstanceAsset& child : sub->instanceArray) {
                        const uint32_t made = entities_of(child, inner);
                        if (same_name(child.name, name)) {
                            if (made > 0) binder.bind(slot, entity + offset);
                            break;
                        }
                        offset += made;
                    }
                }
            }
            entity += counts[j];
        }
        if (!resolved)
            VORN_LOG_WARNING(kTag, "Interop Transform: Could not find instance for scene ref '%s' (UUID: %llu).", name,
                             (unsigned long long)reference.targetUUID);
    }
}

}  // namespace vorn
