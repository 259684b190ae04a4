#pragma once
// The environment maps of one scene load, built once the load knows them
// all. The device convolves only so many radiance-map texels a load: built
// as each scene names them, the first maps took them all and a later map,
// however small, was refused with the scene. Shared out instead, every map
// gets a width (share_environment_texels: the widest narrowed first), and
// only a map that cannot be built even at 64 x 64 is refused.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/vector.h"

namespace vorn {

// Opened by the scene load that starts a load (one that is not a sub-scene
// of another); scopes inside it join it. While one is open, environment
// maps are deferred to it.
class ScopedEnvironmentMaps {
public:
    explicit ScopedEnvironmentMaps(Allocator* allocator);
    ~ScopedEnvironmentMaps();
    ScopedEnvironmentMaps(const ScopedEnvironmentMaps&) = delete;
    ScopedEnvironmentMaps& operator=(const ScopedEnvironmentMaps&) = delete;

    bool outermost() const { return mOuter == nullptr; }
    // Shares the load's environment-map texels among the deferred maps, a
    // scene's own before its sub-scenes', each in the order named, and loads
    // them: those shared a width first, then any that got none (their
    // refusal says which bound the load passed). The outermost scope only.
    void build();

private:
    struct Deferred {
        AssetRef ibl;
        uint32_t layout;
        uint32_t depth;  // of the shallowest scene naming it: 1 for the load's own
    };
    friend void defer_environment_map(AssetRef ibl, uint32_t layout);

    Vector<Deferred> mDeferred;
    ScopedEnvironmentMaps* mOuter;
};

// An ibl asset created, not yet loaded, for an environment map in this
// layout: deferred to the open scope, or loaded at once where none is open.
void defer_environment_map(AssetRef ibl, uint32_t layout);

}  // namespace vorn
