#include "renderer/scene_picking.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"

namespace vorn {

namespace {

constexpr uint32_t kResultBytes = sizeof(gpu::PickingResult);

gpu::PickingResult miss() {
    gpu::PickingResult result = {};
    result.entity = gpu::kPickingMiss;
    return result;
}

}  // namespace

void ScenePicking::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    mResult = create_buffer(device, kResultBytes, kResultBytes, EBufferUsage::DeviceLocal, EBufferFlags::None, "Scene Picking Result");
    mReadback = create_buffer(device, kResultBytes, kResultBytes, EBufferUsage::Readback, EBufferFlags::None, "Scene Picking Readback");
}

const char* ScenePicking::missing_object() const {
    if (mResult == nullptr || mReadback == nullptr) return "the picking buffers";
    for (const ComputeShader* shader : {mRayShader, mPixelShader})
        if (shader != nullptr && !is_compute_shader_usable(shader) && !is_refused_by_device(shader)) return "the picking pipelines";
    return nullptr;
}

void ScenePicking::release_shaders() {
    release_compute_shader(&mRayShader);
    release_compute_shader(&mPixelShader);
}

void ScenePicking::reload() {
    release_shaders();
    mRayShader = create_pass_compute_shader(mDevice, pass_shader_library(), kShaderPickRay);
    mPixelShader = create_pass_compute_shader(mDevice, pass_shader_library(), kShaderPickPixel);
}

void ScenePicking::shutdown() {
    if (mResult != nullptr) destroy_buffer(mResult);
    if (mReadback != nullptr) destroy_buffer(mReadback);
    mResult = mReadback = nullptr;
    release_shaders();
    mDevice = nullptr;
}

void ScenePicking::trace_ray(const PickingContext& context, float3 origin, float3 direction, float2 range, gpu::PickingResult& out) {
    gpu::RayQueryConstants constants = {};
    std::memcpy(constants.origin, &origin, sizeof(constants.origin));
    std::memcpy(constants.direction, &direction, sizeof(constants.direction));
    constants.range = range;
    run(context, mRayShader, push_block(constants), nullptr, false, out);
}

void ScenePicking::pick_pixel(const PickingContext& context, uint32_t cameraIndex, uint2 pixel, gpu::PickingResult& out) {
    GraphicsBuffer* cameras = context.scene != nullptr ? context.scene->cameras().camera_buffer() : nullptr;
    out = miss();
    if (cameras != nullptr)
        run(context, mPixelShader, push_block(gpu::PixelQueryConstants{cameraIndex, pixel.x, pixel.y, 0}), cameras,
            cameraIndex == 0xFFFFFFFFu, out);
}

void ScenePicking::run(const PickingContext& context, ComputeShader* shader, const PushBlock& push, GraphicsBuffer* cameras,
                       bool mainCamera, gpu::PickingResult& out) {
    out = miss();
    mFailure = nullptr;
    // A miss the device could not look for is no answer: said each time,
    // and the query reports it failed rather than answering a miss.
    if (!is_compute_shader_usable(shader)) {
        const char* refusal = get_pipeline_refusal(shader);
        VORN_LOG_ERROR("ScenePicking", "Picking cannot run on this device; nothing is hit. %s.", refusal);
        std::snprintf(mFailureText, sizeof mFailureText, "picking cannot run on this device (%s)", refusal);
        mFailure = mFailureText;
        return;
    }
    if (mResult == nullptr || mReadback == nullptr) {
        mFailure = "the picking buffers could not be made";
        return;
    }
    if (context.scene == nullptr) return;
    // A scene without instances has no top level: nothing to hit.
    TLAS* tlas = context.scene->tlas();
    if (!VORN_ASSERT_TEXT(tlas != nullptr, "i < mSize")) return;
    CommandBuffer* commandBuffer = context.commandBuffer;
    cmdb_reset(commandBuffer);
    // The main camera reaches the GPU with the frames that draw from it; a
    // pick looks from where it is now, drawn from or not.
    if (cameras != nullptr && mainCamera) {
        context.scene->cameras().upload_main_camera(commandBuffer);
        cmdb_buffer_barrier(commandBuffer, cameras);
    }
    cmdb_set_compute_shader_push_constants(commandBuffer, shader, push.words, sizeof push.words);
    if (cameras != nullptr) cmdb_set_compute_shader_buffer(commandBuffer, shader, "_CameraBuffer", cameras);
    cmdb_set_compute_shader_rtas(commandBuffer, shader, "_SceneRTAS", tlas);
    cmdb_set_compute_shader_buffer(commandBuffer, shader, "_RayCastResBufferRW", mResult);
    cmdb_dispatch(commandBuffer, shader, 1, 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, mResult);
    cmdb_copy_buffer(commandBuffer, mResult, 0, mReadback, 0, kResultBytes);
    // A query that did not run, or whose answer cannot be read, answers
    // nothing: never a miss.
    const bool recorded = !cmdb_skipped_commands(commandBuffer);
    cmdb_close(commandBuffer);
    const bool submitted = submit_and_wait(context.queue, commandBuffer);
    if (!recorded || !submitted) {
        mFailure = !recorded ? "the query's resources could not be made, so it was not traced"
                             : "the device did not run the query";
        return;
    }
    if (const void* mapped = map_buffer(mReadback)) {
        std::memcpy(&out, mapped, kResultBytes);
        unmap_buffer(mReadback);
    } else {
        mFailure = "the query's answer could not be read back";
    }
}

}  // namespace vorn
