#pragma once
// What a loaded scene description flattens to, counted before any of it is
// built. Sub-scenes are shared assets, so ten files of ten sub-scenes each
// load in a moment and flatten to ten billion objects; the count follows
// each description once, whatever names it how often, so it costs what the
// files hold, not what they multiply to.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/load_budget.h"
#include "scene/scene_asset.h"

namespace vorn {

// What the runtime scene makes of a description and its sub-scenes, every
// total saturating. Never less than the flattening makes: descriptions it
// would skip for nesting too deep are counted all the same.
struct SceneTotals {
    uint64_t instances = 0;  // drawn objects, light fields included
    uint64_t lights = 0;     // lights and environment maps
    uint64_t cameras = 0;
    uint64_t vertices = 0;   // of dynamic meshes
    uint64_t triangles = 0;  // of dynamic meshes
    uint64_t nodes = 0;      // sub-scenes flattened
    uint64_t splats = 0;     // of the loaded Gaussian fields, once per light field naming them
    // Frames of every animated description, once per time it is flattened:
    // each rebuilds the keyframe tables of every object made so far.
    uint64_t animatedFrames = 0;
};

// The description a loaded scene asset holds; null for anything else.
const SceneAsset* loaded_scene_description(AssetRef ref);

// Counts on the scratch allocator, which is given back before the return.
SceneTotals count_flattened_scene(const SceneAsset& description, Allocator* scratch);

// Takes the totals from the budget, the keyframe tables as animated frames
// times objects, and the splats past those the load's files took when they
// were read (a field named by several light fields is copied into the
// scene's splat buffer for each); false, with the budget's message naming
// the file, when one passes its ceiling.
bool take_scene_totals(const SceneTotals& totals, const char* file, LoadBudget& budget);

// The upload that follows the load holds, beside everything the load
// decoded, a staging buffer of its largest texture (at most
// kUploadPartBytes), and where the device's memory is the host's, that
// texture's device copy beside its own: taken as a peak, so that what the
// load holds at its most stays within the bytes' ceiling. False, with the
// budget's message naming the file, when it does not.
bool take_upload_peak(LoadBudget& budget, const char* file);

}  // namespace vorn
