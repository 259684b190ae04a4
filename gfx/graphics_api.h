#pragma once
// The backend-neutral face of the graphics layer: one process-wide table of
// function pointers, filled when a backend is installed, and a named entry
// point per slot that forwards its arguments unchanged. Entry points check
// nothing; calling one with no backend installed is a caller error.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_entry_points.h"
#include "gfx/graphics_types.h"

namespace vorn {

class ArenaAllocator;

inline constexpr uint32_t kGraphicsEntryPointCount = 154;

// Slot i of the table is the i-th entry point of VORN_GRAPHICS_ENTRY_POINTS.
struct GraphicsEntryTable {
#define VORN_GRAPHICS_SLOT(result, name, params, args) result(*name) params;
    VORN_GRAPHICS_ENTRY_POINTS(VORN_GRAPHICS_SLOT)
#undef VORN_GRAPHICS_SLOT
};
static_assert(sizeof(GraphicsEntryTable) == kGraphicsEntryPointCount * sizeof(void*));

// The installed backend, the two allocators of the graphics layer and the slots.
struct GraphicsAPI {
    EGraphicsBackend mBackend;
    // Every graphics record is taken from here (the memory-globals system allocator).
    Allocator* mPersistentAllocator;
    // Serves the driver's command-scope host allocations.
    ArenaAllocator* mArena;
    GraphicsEntryTable mSlots;

    // Installs a backend (1 = Vulkan); false for an unknown id.
    static bool set_backend(uint32_t backendId);
    // Removes the backend, releases the arena and clears the table.
    static void reset_backend();

    static EGraphicsBackend get_backend();
    static const GraphicsEntryTable& get_entry_table();
    // Slot by number, for code that reasons about the table's layout.
    static void* get_entry_slot(uint32_t slot);
};

inline constexpr uint32_t kGraphicsArenaSize = 0x100000;

// The persistent allocator of the graphics layer; null before the first
// installation and after a reset.
Allocator* get_graphics_allocator();
ArenaAllocator* get_graphics_arena();

namespace detail {
extern GraphicsAPI gGraphicsAPI;
}

#define VORN_GRAPHICS_FORWARDER(result, name, params, args) \
    inline result name params { return detail::gGraphicsAPI.mSlots.name args; }
VORN_GRAPHICS_ENTRY_POINTS(VORN_GRAPHICS_FORWARDER)
#undef VORN_GRAPHICS_FORWARDER

// What the entry points leave unsaid, for callers that must not report
// success after a failed step: creation hands back a pipeline as far as it
// was built, and submission returns nothing.
// A compute shader whose pipeline exists, so that its dispatches run.
bool is_compute_shader_usable(const ComputeShader* shader);
// Why a pipeline cannot run, as a sentence without its full stop ("The
// shader x needs y, which the device does not offer"); null for one that
// can. A null pipeline was never made (no shader library, no such shader).
const char* get_pipeline_refusal(const ComputeShader* shader);
const char* get_pipeline_refusal(const GraphicsPipeline* pipeline);
const char* get_pipeline_refusal(const RtPipeline* pipeline);
// Whether the device refused the shader for a feature or limit it lacks (as
// opposed to code it cannot use or a failing driver).
bool is_refused_by_device(const ComputeShader* shader);
// Ray-tracing creation gives nothing when it fails: why the device refused
// the last ray-tracing pipeline it could not create; empty before any.
const char* get_last_rt_pipeline_refusal(const GraphicsDevice* device);
// The size a buffer was created with (what set_buffer_data and the copies
// may reach), as opposed to its allocation.
uint64_t get_buffer_size(const GraphicsBuffer* buffer);
// What the device takes, read when it was created; the least every device
// offers for a null device or without a backend.
const DeviceLimits& get_device_limits(const GraphicsDevice* device);
// What the heap buffers of the usage kind come from can still take, and the
// memory allocations the device has left; all zero for a null device and
// without a backend.
DeviceMemoryRoom get_device_memory_room(GraphicsDevice* device, EBufferUsage usage);
// The device memory a bottom-level structure over that many vertices and
// triangles takes (its storage and build scratch), before it is made; 0 for
// a null device and without a backend.
uint64_t get_blas_memory_bytes(GraphicsDevice* device, uint32_t maxVertex, uint32_t triangleCount, uint32_t vertexStride);
// The same for a top-level structure over that many instances (its instance
// buffer included, its upload buffer apart).
uint64_t get_tlas_memory_bytes(GraphicsDevice* device, uint32_t instanceCount);
// Why the device lacks a capability, as a clause ("it lacks
// VK_KHR_ray_query"); empty when it has it, for a null device and without a
// backend.
const char* get_device_capability_shortfall(const GraphicsDevice* device, EDeviceCapability capability);
// A capability as messages name it ("ray tracing"); one bit at a time.
const char* device_capability_name(EDeviceCapability capability);
// Groups along x for `elements` in groups of `groupSize`, no more than the
// shader's device dispatches (maxComputeWorkGroupCount[0]); 0 for nothing to
// do. A shader given fewer groups than its elements need strides over the
// rest, gl_NumWorkGroups.x groups at a time.
uint32_t dispatch_groups(const ComputeShader* shader, uint64_t elements, uint32_t groupSize);
// Whether a command recorded since the last cmdb_reset named a resource
// that does not exist (it could not be made): it was skipped, with a line
// naming it, and so was every dispatch, draw and trace after it, so the
// recording does not do what was asked.
bool cmdb_skipped_commands(const CommandBuffer* commandBuffer);
// Says that work the caller was to record needs `what`, which could not be
// made: a line names it, and the recording goes on as after a skipped
// command (cmdb_skipped_commands then answers true).
void cmdb_report_missing(CommandBuffer* commandBuffer, const char* what);
// submit_command_buffer then wait_for_queue; false when the driver refused
// the submission, whose work therefore never ran, and when the device was
// lost before or while it ran.
bool submit_and_wait(CommandQueue* queue, CommandBuffer* commandBuffer);
// Whether the driver reported the device lost (a reset, a fault of this or
// another process): it runs nothing more, and every later submission and
// wait on it is skipped. False for a null device and without a backend.
bool is_device_lost(const GraphicsDevice* device);

// Destroy when set and clear the handle in every case.
void release_compute_shader(ComputeShader** shader);
void release_graphics_pipeline(GraphicsPipeline** pipeline);
void release_rt_pipeline(RtPipeline** pipeline);

}  // namespace vorn
