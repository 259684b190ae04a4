#include "loading/scene_totals.h"

#include <algorithm>

#include "assets/asset_db.h"
#include "assets/gaussian_splat.h"
#include "assets/texture_processor.h"
#include "core/hash_map.h"

namespace vorn {

namespace {

void add(SceneTotals& to, const SceneTotals& from) {
    to.instances = load_count_add(to.instances, from.instances);
    to.lights = load_count_add(to.lights, from.lights);
    to.cameras = load_count_add(to.cameras, from.cameras);
    to.vertices = load_count_add(to.vertices, from.vertices);
    to.triangles = load_count_add(to.triangles, from.triangles);
    to.nodes = load_count_add(to.nodes, from.nodes);
    to.splats = load_count_add(to.splats, from.splats);
    to.animatedFrames = load_count_add(to.animatedFrames, from.animatedFrames);
}

// The splats of a loaded Gaussian field; 0 for anything else.
uint64_t loaded_splats(AssetRef ref) {
    AssetDB* db = AssetDB::has_instance() ? AssetDB::get_instance() : nullptr;
    if (db == nullptr || ref == 0) return 0;
    const AssetRecord& record = *db->get_asset(ref);
    if (record.kind != EAssetKind::GaussianField || (record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete))
        return 0;
    const AssetData* data = db->get_data(ref);
    if (data->mBuff.data == nullptr || data->mBuff.size != sizeof(GaussianFieldAsset)) return 0;
    return reinterpret_cast<const GaussianFieldAsset*>(data->mBuff.data)->splats.size();
}

// Frames of the keyframe tables the description's animations set up; 0 for
// none, and for tracks of different lengths, which are not played.
uint64_t animated_frames(const SceneAsset& description) {
    const Vector<AnimationAsset>& tracks = description.animationArray;
    if (tracks.size() == 0) return 0;
    for (const AnimationAsset& track : tracks)
        if (track.frameArray.size() != tracks[0].frameArray.size()) return 0;
    return tracks[0].frameArray.size();
}

class SceneCounter {
public:
    explicit SceneCounter(Allocator* scratch) : mKnown(scratch) {}

    SceneTotals count(const SceneAsset& description) {
        const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(&description));
        if (const Known* known = mKnown.find_value(key)) return known->totals;
        // Marked before the sub-scenes are followed: a description met again
        // on its own way down counts nothing, as the flattening skips it.
        // Without the mark every path would be counted again: refuse instead.
        Known* mark = mKnown.find_or_insert(key);
        if (mark == nullptr) return unbounded();
        *mark = Known{};
        const SceneTotals totals = count_own_and_below(description);
        if (Known* slot = mKnown.find_value(key)) slot->totals = totals;
        return totals;
    }

private:
    static SceneTotals unbounded() {
        SceneTotals totals;
        totals.nodes = UINT64_MAX;
        return totals;
    }

    struct Known {
        SceneTotals totals;  // zero while its sub-scenes are being counted
    };

    SceneTotals count_own_and_below(const SceneAsset& description) {
        SceneTotals totals;
        totals.lights = uint64_t(description.lightArray.size()) + description.envMapArray.size();
        totals.cameras = description.cameraArray.size();
        totals.animatedFrames = animated_frames(description);
        for (const LightFieldAsset& lightField : description.lightFieldArray) {
            totals.instances += lightField.uri != 0 ? 1 : 0;
            totals.splats = load_count_add(totals.splats, loaded_splats(lightField.uri));
        }
        for (const InstanceAsset& instance : description.instanceArray) {
            switch (instance.type) {
                case EInstanceType::Primitive:
                case EInstanceType::Mesh: totals.instances += 1; break;
                case EInstanceType::DynamicMesh:
                    if (instance.dynamicMesh().numVertices == 0 || instance.dynamicMesh().numTriangles == 0) break;
                    totals.instances += 1;
                    totals.vertices = load_count_add(totals.vertices, instance.dynamicMesh().numVertices);
                    totals.triangles = load_count_add(totals.triangles, instance.dynamicMesh().numTriangles);
                    break;
                case EInstanceType::SubScene:
                    if (const SceneAsset* sub = loaded_scene_description(instance.subScene().uri)) {
                        SceneTotals below = count(*sub);
                        below.nodes = load_count_add(below.nodes, 1);
                        add(totals, below);
                    }
                    break;
                default: break;
            }
        }
        return totals;
    }

    HashMap<uint64_t, Known> mKnown;
};

}  // namespace

const SceneAsset* loaded_scene_description(AssetRef ref) {
    AssetDB* db = AssetDB::has_instance() ? AssetDB::get_instance() : nullptr;
    if (db == nullptr || ref == 0) return nullptr;
    const AssetRecord& record = *db->get_asset(ref);
    if (record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete) return nullptr;
    const AssetData* data = db->get_data(ref);
    if (data->mBuff.data == nullptr || data->mBuff.size != sizeof(SceneAsset)) return nullptr;
    return reinterpret_cast<const SceneAsset*>(data->mBuff.data);
}

SceneTotals count_flattened_scene(const SceneAsset& description, Allocator* scratch) {
    SceneCounter counter(scratch);
    return counter.count(description);
}

static_assert(sizeof(TransformFrameData) == kKeyframeTransformBytes, "the keyframe ceiling counts a transform's bytes");

bool take_scene_totals(const SceneTotals& totals, const char* file, LoadBudget& budget) {
    const uint64_t animatedObjects = load_count_add(totals.instances, totals.cameras);
    const uint64_t splatsRead = budget.total(ELoadCount::Splats);
    return budget.take(ELoadCount::Instances, totals.instances, file) && budget.take(ELoadCount::Lights, totals.lights, file) &&
           budget.take(ELoadCount::Cameras, totals.cameras, file) && budget.take(ELoadCount::Vertices, totals.vertices, file) &&
           budget.take(ELoadCount::Triangles, totals.triangles, file) && budget.take(ELoadCount::Nodes, totals.nodes, file) &&
           budget.take(ELoadCount::Keyframes, load_count_mul(totals.animatedFrames, animatedObjects), file) &&
           budget.take(ELoadCount::Splats, totals.splats > splatsRead ? totals.splats - splatsRead : 0, file);
}

bool take_upload_peak(LoadBudget& budget, const char* file) {
    const uint64_t largest = budget.largest_kept();
    const uint64_t peak = std::min(largest, kUploadPartBytes) + (budget.ceilings().deviceMemoryOnHost ? largest : 0);
    return budget.take_with_peak(ELoadCount::Bytes, 0, peak, file);
}

}  // namespace vorn
