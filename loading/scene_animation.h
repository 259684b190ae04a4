#pragma once
// Keyframe tables of the runtime scene: for every keyframe one full set of
// transforms, one per instance object (and one table for cameras), built from
// the description's transform tracks. Keyframe k stands at k × frameTime
// whatever the tracks' time stamps say; playing loops over the table. Scale is
// never animated.

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"
#include "scene/scene_asset.h"

namespace vorn {

// The transforms of one keyframe, in the order of the scene's instance (or
// camera) list. New entries are at the origin with no rotation.
struct FrameTransforms : public AllocatorAware {
    explicit FrameTransforms(Allocator* allocator = nullptr) : AllocatorAware(allocator), transforms(allocator) {}

    // out := a blended towards b by f: positions linearly, rotations by slerp
    // (no sign flip, no renormalisation). Keyframes of different sizes leave
    // out unchanged, with a warning.
    static void interpolate(const FrameTransforms& a, const FrameTransforms& b, FrameTransforms& out, float f);

    Vector<TransformFrameData> transforms;
};

struct SceneAnimation : public AllocatorAware {
    explicit SceneAnimation(Allocator* allocator = nullptr)
        : AllocatorAware(allocator), instanceKeyframes(allocator), cameraKeyframes(allocator) {}

    // Stores the counts and frame time and resizes both tables to frameCount
    // keyframes; shrinking frees the dropped keyframes.
    void setup(int32_t frameCount, uint32_t instanceCount, uint32_t cameraCount, float frameTime);

    // The pose at time t in seconds: the period is (frameCount − 1) × frameTime
    // and t wraps into [0, period), negative times included. A single
    // keyframe, a zero period or a time that is not finite holds keyframe 0.
    // Leaves out unchanged when the table is empty.
    void sample_instances(float t, FrameTransforms& out) const;

    // Keyframe k, or null with "Keyframe index out of bounds" outside
    // 0..frameCount − 1.
    FrameTransforms* instance_keyframe(int32_t k);
    FrameTransforms* camera_keyframe(int32_t k);

    // Column i of every keyframe := the track's frame k, for the keyframes and
    // frames both have.
    void set_instance_track(uint32_t i, const AnimationAsset& track);
    void set_camera_track(uint32_t j, const AnimationAsset& track);

    // Frees both tables.
    void free();

    int32_t frameCount = 0;  // 0: no animation
    uint32_t instanceCount = 0;
    uint32_t cameraCount = 0;
    float frameTime = 0.01f;
    Vector<FrameTransforms> instanceKeyframes;
    Vector<FrameTransforms> cameraKeyframes;
};

}  // namespace vorn
