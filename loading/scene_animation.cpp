#include "loading/scene_animation.h"

#include <cmath>

#include "core/log.h"
#include "core/quaternion.h"
#include "core/transform.h"
#include "core/vector_math.h"
#include "loading/scene_instance.h"

namespace vorn {

namespace {

FrameTransforms* keyframe(Vector<FrameTransforms>& table, int32_t frameCount, int32_t k) {
    if (!VORN_ASSERT_MSG(k >= 0 && k < frameCount && uint32_t(k) < table.size(), "Keyframe index out of bounds"))
        return nullptr;
    return &table[uint32_t(k)];
}

void set_track(Vector<FrameTransforms>& table, uint32_t column, const AnimationAsset& track) {
    const uint32_t frames = std::min(table.size(), track.frameArray.size());
    for (uint32_t k = 0; k < frames; ++k) {
        Vector<TransformFrameData>& transforms = table[k].transforms;
        if (column < transforms.size()) transforms[column] = track.frameArray[k].transform;
    }
}

}  // namespace

void FrameTransforms::interpolate(const FrameTransforms& a, const FrameTransforms& b, FrameTransforms& out, float f) {
    const uint32_t count = a.transforms.size();
    if (count != b.transforms.size()) {
        VORN_LOG_WARNING("FrameTransforms", "interpolate: Number of transforms does not match");
        return;
    }
    out.transforms.resize(count);
    if (out.transforms.size() != count) return;
    for (uint32_t m = 0; m < count; ++m) {
        const TransformFrameData& from = a.transforms[m];
        const TransformFrameData& to = b.transforms[m];
        out.transforms[m].position = from.position * (1.0f - f) + to.position * f;
        out.transforms[m].rotation = quaternion_slerp(from.rotation, to.rotation, f);
    }
}

void SceneAnimation::setup(int32_t frames, uint32_t instances, uint32_t cameras, float time) {
    frameCount = frames;
    instanceCount = instances;
    cameraCount = cameras;
    frameTime = time;
    const uint32_t count = frames > 0 ? uint32_t(frames) : 0;
    instanceKeyframes.resize(count);
    cameraKeyframes.resize(count);
    // A refused allocation leaves fewer keyframes than asked: play only those.
    const uint32_t held = std::min(instanceKeyframes.size(), cameraKeyframes.size());
    if (held < count) frameCount = int32_t(held);
}

void SceneAnimation::sample_instances(float t, FrameTransforms& out) const {
    const int32_t n = frameCount;
    if (n < 1 || instanceKeyframes.size() < uint32_t(n)) return;
    const float dt = frameTime;
    const float period = float(n - 1) * dt;
    int32_t i = 0;
    float f = 0.0f;
    if (n > 1 && period > 0.0f && std::isfinite(period) && std::isfinite(t)) {
        double wrapped = std::fmod(double(t), double(period));
        // The remainder keeps the sign of t; a clock running backwards still
        // plays inside the loop.
        if (wrapped < 0.0) wrapped += double(period);
        const float u = float(wrapped) / dt;
        i = std::min(int32_t(u), n - 1);
        if (i < 0) i = 0;
        f = u - float(i);
    }
    const int32_t j = std::min(i + 1, n - 1);
    FrameTransforms::interpolate(instanceKeyframes[uint32_t(i)], instanceKeyframes[uint32_t(j)], out, f);
}

FrameTransforms* SceneAnimation::instance_keyframe(int32_t k) { return keyframe(instanceKeyframes, frameCount, k); }

FrameTransforms* SceneAnimation::camera_keyframe(int32_t k) { return keyframe(cameraKeyframes, frameCount, k); }

void SceneAnimation::set_instance_track(uint32_t i, const AnimationAsset& track) { set_track(instanceKeyframes, i, track); }

void SceneAnimation::set_camera_track(uint32_t j, const AnimationAsset& track) { set_track(cameraKeyframes, j, track); }

void SceneAnimation::free() {
    instanceKeyframes.deallocate();
    cameraKeyframes.deallocate();
    frameCount = 0;
}

// The tables hold a column per object of the scene so far, each starting
// from the object's built pose. A track aimed at an instance of the
// description fills the column of the object that instance became, wherever
// sub-scenes or skipped instances put it; in a sub-scene the keyframes stand
// under the sub-scene's transform, as its instances do. Tracks only match
// the description's own records.
void SceneInstance::add_animations(const SceneAsset& description) {
    const Vector<AnimationAsset>& tracks = description.animationArray;
    if (tracks.size() == 0) return;
    const uint32_t frames = tracks[0].frameArray.size();
    for (const AnimationAsset& track : tracks) {
        if (track.frameArray.size() != frames) {
            VORN_LOG_WARNING("Scene Instance", "The file contains animations of varying lengths, unsupported.");
            return;
        }
    }
    const uint32_t objectCount = instances.size();
    const uint32_t cameraCount = cameras.size();
    animation.setup(int32_t(std::min<uint32_t>(frames, 0x7FFFFFFFu)), objectCount, cameraCount, 0.01f);
    for (int32_t k = 0; k < animation.frameCount; ++k) {
        Vector<TransformFrameData>& pose = animation.instanceKeyframes[uint32_t(k)].transforms;
        pose.resize(objectCount);
        for (uint32_t i = 0; i < pose.size(); ++i) {
            pose[i].position = instances[i]->position;
            pose[i].rotation = instances[i]->rotation;
        }
        Vector<TransformFrameData>& view = animation.cameraKeyframes[uint32_t(k)].transforms;
        view.resize(cameraCount);
        for (uint32_t j = 0; j < view.size(); ++j) {
            view[j].position = cameras[j]->camera.position;
            view[j].rotation = cameras[j]->camera.rotation;
        }
    }
    SceneTransform placement;
    const bool placed = placement_of(description, placement);
    for (const AnimationAsset& track : tracks) {
        bool matched = false;
        for (uint32_t i = 0; i < description.instanceArray.size() && !matched; ++i) {
            const uint32_t object = instance_object_of(description, i);
            if (description.instanceArray[i].uuid != track.targetUUID || object >= objectCount) continue;
            animation.set_instance_track(object, track);
            if (placed) place_track(object, placement);
            matched = true;
        }
        for (uint32_t j = 0; j < description.cameraArray.size() && !matched; ++j) {
            const uint32_t camera = camera_object_of(description, j);
            if (description.cameraArray[j].uuid != track.targetUUID || camera >= cameraCount) continue;
            animation.set_camera_track(camera, track);
            matched = true;
        }
    }
}

void SceneInstance::place_track(uint32_t object, const SceneTransform& placement) {
    for (FrameTransforms& keyframe : animation.instanceKeyframes) {
        if (object >= keyframe.transforms.size()) continue;
        TransformFrameData& frame = keyframe.transforms[object];
        float3 scale;
        compose_transforms(frame.position, frame.rotation, float3{1.0f, 1.0f, 1.0f}, placement.position, placement.rotation,
                           placement.scale, frame.position, frame.rotation, scale);
    }
}

void SceneInstance::apply_animation(float time) {
    if (animation.frameCount < 1) return;
    FrameTransforms pose(allocator());
    animation.sample_instances(time, pose);
    const uint32_t count = std::min(pose.transforms.size(), instances.size());
    for (uint32_t m = 0; m < count; ++m) {
        instances[m]->position = pose.transforms[m].position;
        instances[m]->rotation = pose.transforms[m].rotation;
    }
}

}  // namespace vorn
