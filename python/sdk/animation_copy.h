#pragma once
// Tracks own their frames, so copying one into or out of a scene copies the
// frames too. A copy whose frames could not get their memory raises
// MemoryError rather than coming back short.

#include "python/sdk/binding_support.h"
#include "scene/scene_asset.h"

namespace vorn::sdk {

// A copy with its own frames on the source's allocator.
template <>
inline AnimationAsset copy_element(const AnimationAsset& element) {
    AnimationAsset copy(element);
    if (copy.frameArray.size() != element.frameArray.size())
        raise(PyExc_MemoryError, "no memory to copy an animation's %u frames.", element.frameArray.size());
    return copy;
}

// The slot keeps its allocator; its frames are replaced only once the copy of
// the new ones is complete.
template <>
inline void assign_element(AnimationAsset& slot, const AnimationAsset& value) {
    Vector<FrameAsset> frames(slot.frameArray.mAllocator);
    frames = value.frameArray;
    if (frames.size() != value.frameArray.size())
        raise(PyExc_MemoryError, "no memory to copy an animation's %u frames.", value.frameArray.size());
    slot.uuid = value.uuid;
    slot.targetUUID = value.targetUUID;
    slot.type = value.type;
    slot.frameArray = std::move(frames);
}

}  // namespace vorn::sdk
