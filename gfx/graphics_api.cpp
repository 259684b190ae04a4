/*
 * Holds the one process-wide GraphicsAPI record and installs or removes a backend in it. Under a
 * mutex, set_backend points the record at the system allocator, makes the graphics arena, installs
 * the Vulkan allocation callbacks and has the backend fill the entry table; reset_backend frees
 * the arena and zeroes the record. Static asserts pin the first slot of each group to the number
 * that callers and backends use. Most of the other functions answer without calling through the
 * table and give a neutral value (null, 0, empty, false or the least limits) for a null object or
 * when no Vulkan backend is installed.
 */
#include "gfx/graphics_api.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "core/arena_allocator.h"
#include "core/memory_globals.h"
#include "gfx/vulkan/vk_acceleration_structure.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_backend.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_queue.h"

namespace vorn {

namespace detail {
// Starts with no backend, null allocators and every slot zeroed by the empty braces, until
// set_backend fills them.
GraphicsAPI gGraphicsAPI = {EGraphicsBackend::None, nullptr, nullptr, {}};
}

namespace {

// Taken only by set_backend and reset_backend; the getters and the forwarders read gGraphicsAPI
// without it.
std::mutex gBackendMutex;

// The first slot of every group, as callers and backends number them.
#define VORN_CHECK_SLOT(name, slot) \
    static_assert(offsetof(GraphicsEntryTable, name) == (slot) * sizeof(void*), #name " must sit in slot " #slot)
// Each check compares a member's byte offset with slot times pointer size. With 8-byte pointers,
// create_window at slot 11 must sit at byte 88. A line added to or removed from an earlier group
// moves every later offset and stops the build here.
VORN_CHECK_SLOT(enable_debug_layer, 0);
VORN_CHECK_SLOT(create_window, 11);
VORN_CHECK_SLOT(get_queue, 20);
VORN_CHECK_SLOT(create_swap_chain, 23);
VORN_CHECK_SLOT(create_command_buffer, 26);
VORN_CHECK_SLOT(cmdb_clear_render_texture, 30);
VORN_CHECK_SLOT(cmdb_set_compute_shader_push_constants, 49);
VORN_CHECK_SLOT(cmdb_dispatch, 60);
VORN_CHECK_SLOT(cmdb_set_graphics_pipeline_push_constants, 62);
VORN_CHECK_SLOT(cmdb_draw, 73);
VORN_CHECK_SLOT(cmdb_set_rt_pipeline_push_constants, 75);
VORN_CHECK_SLOT(cmdb_trace_rays, 86);
VORN_CHECK_SLOT(cmdb_build_blas, 87);
VORN_CHECK_SLOT(cmdb_buffer_barrier, 91);
VORN_CHECK_SLOT(cmdb_present, 93);
VORN_CHECK_SLOT(cmdb_render_texture_barrier, 94);
VORN_CHECK_SLOT(cmdb_begin_timestamp_query, 95);
VORN_CHECK_SLOT(cmdb_begin_marker, 97);
VORN_CHECK_SLOT(cmdb_encode_video_frame, 99);
VORN_CHECK_SLOT(create_compute_shader, 100);
VORN_CHECK_SLOT(create_buffer, 106);
VORN_CHECK_SLOT(create_texture, 118);
VORN_CHECK_SLOT(create_blas, 124);
VORN_CHECK_SLOT(create_timestamp_query, 132);
VORN_CHECK_SLOT(imgui_create, 135);
VORN_CHECK_SLOT(create_video_session, 142);
VORN_CHECK_SLOT(is_next_video_frame_idr, 149);
// The last slot, 153, is one below kGraphicsEntryPointCount (154), so this also checks that
// nothing is missing before the final line.
VORN_CHECK_SLOT(cmdb_copy_buffer_to_texture_rows, 153);
#undef VORN_CHECK_SLOT

// Zeroes the whole record, allocators and slots included, then sets the backend value explicitly
// instead of relying on None being zero.
void clear_state() {
    std::memset(static_cast<void*>(&detail::gGraphicsAPI), 0, sizeof(GraphicsAPI));
    detail::gGraphicsAPI.mBackend = EGraphicsBackend::None;
}

}  // namespace

bool GraphicsAPI::set_backend(uint32_t backendId) {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    GraphicsAPI& api = detail::gGraphicsAPI;
    VORN_ASSERT_MSG(api.mBackend == EGraphicsBackend::None, "GraphicsAPI: The backend has already been set.");

    // The allocator and arena are set before the id is checked, so an unknown id still leaves both
    // in place while mBackend stays None.
    api.mPersistentAllocator = memory_globals::get_system_allocator();
    // A second installation keeps the arena: the driver may still hold blocks in it.
    if (api.mArena == nullptr && api.mPersistentAllocator != nullptr)
        api.mArena = make_new<ArenaAllocator>(api.mPersistentAllocator, api.mPersistentAllocator, kGraphicsArenaSize);

    // Vulkan is the only id accepted; any other is logged and refused without touching the table.
    if (backendId != uint32_t(EGraphicsBackend::Vulkan)) {
        VORN_LOG_ERROR("Graphics API", "Unknown graphics API.");
        return false;
    }
    api.mBackend = EGraphicsBackend::Vulkan;
    vk_install_allocation_callbacks();
    vk_fill_entry_table(api.mSlots);
    return true;
}

void GraphicsAPI::reset_backend() {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    GraphicsAPI& api = detail::gGraphicsAPI;
    VORN_ASSERT_MSG(api.mBackend != EGraphicsBackend::None, "GraphicsAPI: The backend has not been set.");
    // Only Vulkan has callbacks to clear. Any other set value is logged, but the arena is still
    // freed and the record still cleared below.
    if (api.mBackend == EGraphicsBackend::Vulkan)
        vk_clear_allocation_callbacks();
    else
        VORN_LOG_ERROR("Graphics API", "Unknown graphics API.");
    // The arena goes back to the allocator it was made from before clear_state nulls both
    // pointers; after that, get_graphics_allocator and get_graphics_arena return null until the
    // next set_backend.
    if (api.mArena != nullptr) make_delete(api.mPersistentAllocator, api.mArena);
    clear_state();
}

EGraphicsBackend GraphicsAPI::get_backend() { return detail::gGraphicsAPI.mBackend; }

const GraphicsEntryTable& GraphicsAPI::get_entry_table() { return detail::gGraphicsAPI.mSlots; }

void* GraphicsAPI::get_entry_slot(uint32_t slot) {
    // An out-of-range slot gives null. The slot is read by byte offset: with 8-byte pointers, slot
    // 20 is bytes 160 to 167, the get_queue pointer. memcpy copies the pointer bits without naming
    // the member's function type.
    if (!VORN_ASSERT(slot < kGraphicsEntryPointCount)) return nullptr;
    void* pointer = nullptr;
    std::memcpy(&pointer, reinterpret_cast<const uint8_t*>(&detail::gGraphicsAPI.mSlots) + slot * sizeof(void*),
                sizeof(void*));
    return pointer;
}

Allocator* get_graphics_allocator() { return detail::gGraphicsAPI.mPersistentAllocator; }

ArenaAllocator* get_graphics_arena() { return detail::gGraphicsAPI.mArena; }

// Null and a missing backend both give false before the Vulkan query runs.
bool is_compute_shader_usable(const ComputeShader* shader) {
    if (shader == nullptr) return false;
    return detail::gGraphicsAPI.mBackend == EGraphicsBackend::Vulkan && vk_is_compute_shader_usable(shader);
}

namespace {

constexpr const char* kNeverMade = "The pipeline was never made (the shader library has no such shader)";

// Takes the first reason that applies. A null pointer means never made, then no backend. A live
// VkPipeline handle means the pipeline can run (null). Otherwise the stored refusal text is
// returned, or a generic sentence when that text is empty.
template <class Pipeline>
const char* refusal_of(const Pipeline* pipeline) {
    if (pipeline == nullptr) return kNeverMade;
    if (detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return "No graphics backend is installed";
    if (pipeline->mPipeline != VK_NULL_HANDLE) return nullptr;
    return pipeline->mRefusal.mText[0] != '\0' ? pipeline->mRefusal.mText : "The pipeline was not created (the log says why)";
}

}  // namespace

const char* get_pipeline_refusal(const ComputeShader* shader) { return refusal_of(shader); }
const char* get_pipeline_refusal(const GraphicsPipeline* pipeline) { return refusal_of(pipeline); }
const char* get_pipeline_refusal(const RtPipeline* pipeline) { return refusal_of(pipeline); }

bool is_refused_by_device(const ComputeShader* shader) {
    return shader != nullptr && detail::gGraphicsAPI.mBackend == EGraphicsBackend::Vulkan && shader->mRefusal.mByDevice;
}

// Gives an empty string rather than null for a null device or no backend, so callers can print the
// result directly.
const char* get_last_rt_pipeline_refusal(const GraphicsDevice* device) {
    if (device == nullptr || detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return "";
    return vk_last_rt_pipeline_refusal(device);
}

uint64_t get_buffer_size(const GraphicsBuffer* buffer) {
    if (buffer == nullptr || detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return 0;
    return vk_buffer_size(buffer);
}

const DeviceLimits& get_device_limits(const GraphicsDevice* device) {
    // A default-constructed DeviceLimits shared by every null-device or no-backend call; being a
    // function-local static, the returned reference stays valid after the call.
    static const DeviceLimits kLeast;
    if (device == nullptr || detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return kLeast;
    return device->mLimits;
}

DeviceMemoryRoom get_device_memory_room(GraphicsDevice* device, EBufferUsage usage) {
    if (device == nullptr || detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return {};
    // The usage is first turned into the Vulkan memory properties its buffers would be allocated
    // with, and the room of memory with those properties is reported.
    return vk_device_memory_room(device, vk_buffer_memory_properties(usage));
}

uint64_t get_blas_memory_bytes(GraphicsDevice* device, uint32_t maxVertex, uint32_t triangleCount, uint32_t vertexStride) {
    if (device == nullptr || detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return 0;
    return vk_blas_memory_bytes(device, maxVertex, triangleCount, vertexStride);
}

uint64_t get_tlas_memory_bytes(GraphicsDevice* device, uint32_t instanceCount) {
    if (device == nullptr || detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return 0;
    return vk_tlas_memory_bytes(device, instanceCount);
}

const char* get_device_capability_shortfall(const GraphicsDevice* device, EDeviceCapability capability) {
    if (device == nullptr || detail::gGraphicsAPI.mBackend != EGraphicsBackend::Vulkan) return "";
    return vk_capability_shortfall(device, capability);
}

// Names one bit only: a mask that combines several capabilities matches no case and falls to the
// default.
const char* device_capability_name(EDeviceCapability capability) {
    switch (capability) {
        case EDeviceCapability::RayTracing: return "ray tracing";
        case EDeviceCapability::ExternalMemory: return "external memory";
        case EDeviceCapability::ValidationLayer: return "the validation layer";
        case EDeviceCapability::VideoEncode: return "video encode";
        case EDeviceCapability::VideoEncodeTransfer: return "copies on the video encode queue";
        default: return "an unknown capability";
    }
}

// Rounds up: 1000 elements in groups of 64 give (1000 + 63) / 64 = 15 groups. The count is then
// clamped to the device's maxComputeWorkGroupCount[0], and a null shader clamps to the least
// limits. A group size of 0 returns 0 before the division, and the sum is taken in 64 bits.
uint32_t dispatch_groups(const ComputeShader* shader, uint64_t elements, uint32_t groupSize) {
    if (groupSize == 0) return 0;
    const uint64_t groups = (elements + groupSize - 1) / groupSize;
    const uint32_t cap = get_device_limits(shader != nullptr ? shader->mDevice : nullptr).maxComputeWorkGroupCount[0];
    return uint32_t(std::min<uint64_t>(groups, cap));
}

bool cmdb_skipped_commands(const CommandBuffer* commandBuffer) {
    return commandBuffer != nullptr && detail::gGraphicsAPI.mBackend == EGraphicsBackend::Vulkan && commandBuffer->mSkippedCommands;
}

void cmdb_report_missing(CommandBuffer* commandBuffer, const char* what) {
    if (commandBuffer != nullptr && detail::gGraphicsAPI.mBackend == EGraphicsBackend::Vulkan)
        vk_cmdb_resource_missing(commandBuffer, nullptr, what);
}

bool submit_and_wait(CommandQueue* queue, CommandBuffer* commandBuffer) {
    // The submission always goes through the table first. Success is then judged from the state
    // the backend leaves: a pending submission on the queue and a recording not marked failed.
    submit_command_buffer(queue, commandBuffer);
    // A recording that failed, or whose submission was refused, did not run,
    // whatever else the queue was given before it.
    const bool submitted = detail::gGraphicsAPI.mBackend == EGraphicsBackend::Vulkan && vk_has_pending_submission(queue) &&
                           commandBuffer != nullptr && !commandBuffer->mFailed;
    // The wait runs even when nothing was submitted, so the queue is idle on return either way.
    // Device loss is read after the wait, so a loss while the work ran also gives false.
    wait_for_queue(queue);
    return submitted && !vk_is_device_lost(queue->mDevice);
}

bool is_device_lost(const GraphicsDevice* device) {
    return device != nullptr && detail::gGraphicsAPI.mBackend == EGraphicsBackend::Vulkan && vk_is_device_lost(device);
}

// The pointer to the handle must be valid; the handle itself may be null. It is null after the
// call in every case, so a second release does nothing.
void release_compute_shader(ComputeShader** shader) {
    if (*shader != nullptr) destroy_compute_shader(*shader);
    *shader = nullptr;
}

void release_graphics_pipeline(GraphicsPipeline** pipeline) {
    if (*pipeline != nullptr) destroy_graphics_pipeline(*pipeline);
    *pipeline = nullptr;
}

void release_rt_pipeline(RtPipeline** pipeline) {
    if (*pipeline != nullptr) destroy_rt_pipeline(*pipeline);
    *pipeline = nullptr;
}

}  // namespace vorn
