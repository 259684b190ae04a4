#include "loading/scene_env_maps.h"

#include <algorithm>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/environment_share.h"
#include "assets/ibl_kind.h"
#include "assets/load_budget.h"
#include "loading/scene_load_chain.h"

namespace vorn {

namespace {

thread_local ScopedEnvironmentMaps* tOpen = nullptr;

}  // namespace

ScopedEnvironmentMaps::ScopedEnvironmentMaps(Allocator* allocator) : mDeferred(allocator), mOuter(tOpen) {
    if (mOuter == nullptr) tOpen = this;
}

ScopedEnvironmentMaps::~ScopedEnvironmentMaps() {
    if (mOuter == nullptr) tOpen = nullptr;
}

void defer_environment_map(AssetRef ibl, uint32_t layout) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr || ibl == 0 || db->get_asset(ibl)->status != EAssetStatus::Created) return;
    if (tOpen == nullptr) {
        db->load(ibl, ibl_flags(layout, 0));
        return;
    }
    // Named twice (by two scenes, or twice by one): shared out once, as the
    // shallower scene's.
    const uint32_t depth = scene_load_depth();
    for (ScopedEnvironmentMaps::Deferred& deferred : tOpen->mDeferred) {
        if (deferred.ibl != ibl) continue;
        deferred.depth = std::min(deferred.depth, depth);
        return;
    }
    const uint32_t before = tOpen->mDeferred.size();
    tOpen->mDeferred.push_back({ibl, layout, depth});
    if (tOpen->mDeferred.size() != before + 1) db->load(ibl, ibl_flags(layout, 0));
}

void ScopedEnvironmentMaps::build() {
    AssetDB* db = AssetDB::get_instance();
    const uint32_t count = mDeferred.size();
    if (db == nullptr || !outermost() || count == 0) return;
    Vector<uint32_t> wanted(mDeferred.allocator()), widths(mDeferred.allocator());
    wanted.resize(count);
    widths.resize(count);
    if (wanted.size() != count || widths.size() != count) {
        for (const Deferred& deferred : mDeferred) db->load(deferred.ibl, ibl_flags(deferred.layout, 0));
        return;
    }
    // Sub-scenes are resolved before their scene's own maps are named.
    std::stable_sort(mDeferred.begin(), mDeferred.end(), [](const Deferred& a, const Deferred& b) { return a.depth < b.depth; });
    for (uint32_t i = 0; i < count; ++i)
        wanted[i] = ibl_wanted_width(parse_asset_key(mDeferred[i].ibl).name, mDeferred[i].layout);
    ScopedLoadBudget budget;
    share_environment_texels(wanted.data(), count, budget->room(ELoadCount::EnvironmentTexels), widths.data());
    // The maps shared a width first, so none that got none takes theirs.
    for (const bool shared : {true, false})
        for (uint32_t i = 0; i < count; ++i)
            if ((widths[i] != 0) == shared) db->load(mDeferred[i].ibl, ibl_flags(mDeferred[i].layout, widths[i]));
    mDeferred.resize(0);
}

}  // namespace vorn
