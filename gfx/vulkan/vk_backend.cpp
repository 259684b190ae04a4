/*
 * Populates the graphics entry table with the Vulkan backend's functions. The table is zeroed
 * first. Then each slot this backend implements is assigned the function of the same name with the
 * vk_ prefix added, grouped by subsystem. A token-pasting macro writes the eleven binding slots
 * for each of the three pipeline kinds. Nothing is called here: only pointers are stored, so the
 * order of the assignments after the reset does not matter.
 */
#include "gfx/vulkan/vk_backend.h"

#include "gfx/vulkan/vk_acceleration_structure.h"
#include "gfx/vulkan/vk_binding_commands.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_copy_commands.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_dispatch_commands.h"
#include "gfx/vulkan/vk_imgui.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_queue.h"
#include "gfx/vulkan/vk_render_commands.h"
#include "gfx/vulkan/vk_sampler.h"
#include "gfx/vulkan/vk_swap_chain.h"
#include "gfx/vulkan/vk_texture.h"
#include "gfx/vulkan/vk_timestamp_query.h"
#include "gfx/vulkan/vk_video_encode.h"
#include "gfx/vulkan/vk_video_session.h"
#include "gfx/vulkan/vk_window.h"

namespace vorn {

void vk_fill_entry_table(GraphicsEntryTable& t) {
    // Resetting first leaves every slot this backend does not assign null, even if the table held
    // pointers from an earlier fill.
    t = {};

    // Device.
    t.enable_debug_layer = vk_enable_debug_layer;
    // Each assignment compiles only when the function's type matches its slot, so a signature
    // change here or in the table shows up at build time.
    t.create_device = vk_create_device;
    t.destroy_device = vk_destroy_device;
    t.get_device_vendor = vk_get_device_vendor;
    t.get_device_name = vk_get_device_name;
    t.get_device_native_pointer = vk_get_device_native_pointer;
    t.get_queue_count = vk_get_queue_count;
    t.has_device_capabilities = vk_has_device_capabilities;
    t.get_device_memory_usage = vk_get_device_memory_usage;
    t.get_buffer_memory_usage = vk_get_buffer_memory_usage;
    t.get_texture_memory_usage = vk_get_texture_memory_usage;

    // Window.
    t.create_window = vk_create_window;
    // The window slots are filled the same way. A mismatch between a slot name and its function
    // name, minus the vk_ prefix, is the thing to check when adding one.
    t.destroy_window = vk_destroy_window;
    t.poll_window_events = vk_poll_window_events;
    t.set_window_cursor_visible = vk_set_window_cursor_visible;
    t.set_window_cursor_position = vk_set_window_cursor_position;
    t.get_window_cursor_position = vk_get_window_cursor_position;
    t.get_window_center = vk_get_window_center;
    t.get_window_size = vk_get_window_size;
    t.is_window_minimized = vk_is_window_minimized;

    // Queues.
    t.get_queue = vk_get_queue;
    // Queue slots: obtaining a queue, submitting a command buffer to it, and waiting on it.
    t.submit_command_buffer = vk_submit_command_buffer;
    t.wait_for_queue = vk_wait_for_queue;

    // Swap chain.
    t.create_swap_chain = vk_create_swap_chain;
    // cmdb_present is grouped with the swap chain slots, although it carries the cmdb_ prefix like
    // the recording slots below.
    t.destroy_swap_chain = vk_destroy_swap_chain;
    t.acquire_swap_chain_image = vk_acquire_swap_chain_image;
    t.cmdb_present = vk_cmdb_present;

    // Command buffers.
    t.create_command_buffer = vk_create_command_buffer;
    // Creation, destruction, reset and close of command buffers; the recording slots that follow
    // all take the cmdb_ prefix.
    t.destroy_command_buffer = vk_destroy_command_buffer;
    t.cmdb_reset = vk_cmdb_reset;
    t.cmdb_close = vk_cmdb_close;

    // Recording.
    t.cmdb_clear_render_texture = vk_cmdb_clear_render_texture;
    // The clear slots come in three forms: colour, depth only, and depth plus stencil. The four
    // render-target slots differ only in the number of targets.
    t.cmdb_clear_render_texture_depth = vk_cmdb_clear_render_texture_depth;
    t.cmdb_clear_render_texture_depth_stencil = vk_cmdb_clear_render_texture_depth_stencil;
    t.cmdb_set_render_targets_1 = vk_cmdb_set_render_targets_1;
    t.cmdb_set_render_targets_2 = vk_cmdb_set_render_targets_2;
    t.cmdb_set_render_targets_3 = vk_cmdb_set_render_targets_3;
    t.cmdb_set_render_targets_4 = vk_cmdb_set_render_targets_4;
    t.cmdb_set_viewport = vk_cmdb_set_viewport;
    t.cmdb_upload_constant_buffer = vk_cmdb_upload_constant_buffer;
    // The copy family has a separate slot per shape of copy (whole resource, one mip, all mips,
    // rows, slice, region), each mapped to its own function rather than one with options.
    t.cmdb_copy_buffer = vk_cmdb_copy_buffer;
    t.cmdb_copy_texture_to_buffer = vk_cmdb_copy_texture_to_buffer;
    t.cmdb_copy_buffer_to_texture = vk_cmdb_copy_buffer_to_texture;
    t.cmdb_copy_buffer_to_texture_mip = vk_cmdb_copy_buffer_to_texture_mip;
    t.cmdb_copy_buffer_to_texture_all_mips = vk_cmdb_copy_buffer_to_texture_all_mips;
    t.cmdb_copy_buffer_to_texture_rows = vk_cmdb_copy_buffer_to_texture_rows;
    t.cmdb_copy_texture = vk_cmdb_copy_texture;
    t.cmdb_copy_texture_mip = vk_cmdb_copy_texture_mip;
    t.cmdb_copy_texture_slice_to_buffer = vk_cmdb_copy_texture_slice_to_buffer;
    t.cmdb_copy_texture_region_to_buffer = vk_cmdb_copy_texture_region_to_buffer;
    t.cmdb_resolve_render_texture = vk_cmdb_resolve_render_texture;
    t.cmdb_dispatch = vk_cmdb_dispatch;
    t.cmdb_dispatch_indirect = vk_cmdb_dispatch_indirect;
    t.cmdb_draw = vk_cmdb_draw;
    t.cmdb_draw_indirect = vk_cmdb_draw_indirect;
    t.cmdb_trace_rays = vk_cmdb_trace_rays;
    t.cmdb_begin_marker = vk_cmdb_begin_marker;
    t.cmdb_end_marker = vk_cmdb_end_marker;

    // Resource binding, one family per pipeline kind.
#define VORN_VK_FILL_BINDINGS(kind)                                                \
    t.cmdb_set_##kind##_push_constants = vk_cmdb_set_##kind##_push_constants;       \
    t.cmdb_set_##kind##_cbuffer = vk_cmdb_set_##kind##_cbuffer;                     \
    t.cmdb_set_##kind##_buffer = vk_cmdb_set_##kind##_buffer;                       \
    t.cmdb_set_##kind##_texture = vk_cmdb_set_##kind##_texture;                     \
    t.cmdb_set_##kind##_texture_mip = vk_cmdb_set_##kind##_texture_mip;             \
    t.cmdb_set_##kind##_render_texture = vk_cmdb_set_##kind##_render_texture;       \
    t.cmdb_set_##kind##_sampler = vk_cmdb_set_##kind##_sampler;                     \
    t.cmdb_set_##kind##_bindless_buffers = vk_cmdb_set_##kind##_bindless_buffers;   \
    t.cmdb_set_##kind##_bindless_textures = vk_cmdb_set_##kind##_bindless_textures; \
    t.cmdb_set_##kind##_bindless_samplers = vk_cmdb_set_##kind##_bindless_samplers; \
    t.cmdb_set_##kind##_rtas = vk_cmdb_set_##kind##_rtas;
    // Each expansion writes eleven slots, so these three lines fill 33. Every kind needs all
    // eleven vk_cmdb_set_<kind>_<binding> functions declared, or the build fails.
    VORN_VK_FILL_BINDINGS(compute_shader)
    VORN_VK_FILL_BINDINGS(graphics_pipeline)
    VORN_VK_FILL_BINDINGS(rt_pipeline)
#undef VORN_VK_FILL_BINDINGS

    // Acceleration structures.
    t.cmdb_build_blas = vk_cmdb_build_blas;
    // Acceleration-structure slots cover build commands, single and batched, for both bottom and
    // top levels, plus creation, destruction and instance edits of top-level structures.
    t.cmdb_build_blas_batch = vk_cmdb_build_blas_batch;
    t.cmdb_build_tlas = vk_cmdb_build_tlas;
    t.cmdb_build_tlas_batch = vk_cmdb_build_tlas_batch;
    t.create_blas = vk_create_blas;
    t.destroy_blas = vk_destroy_blas;
    t.create_tlas = vk_create_tlas;
    t.destroy_tlas = vk_destroy_tlas;
    t.set_tlas_instance_blas = vk_set_tlas_instance_blas;
    t.set_tlas_instance_transform = vk_set_tlas_instance_transform;
    t.upload_tlas_instances = vk_upload_tlas_instances;
    t.get_tlas_instance_buffer = vk_get_tlas_instance_buffer;

    // Timestamp queries.
    t.cmdb_begin_timestamp_query = vk_cmdb_begin_timestamp_query;
    // Timestamp slots pair begin/end commands recorded in a command buffer with create, destroy
    // and result reads outside one.
    t.cmdb_end_timestamp_query = vk_cmdb_end_timestamp_query;
    t.create_timestamp_query = vk_create_timestamp_query;
    t.destroy_timestamp_query = vk_destroy_timestamp_query;
    t.get_timestamp_query_results = vk_get_timestamp_query_results;

    // Overlay.
    t.imgui_create = vk_imgui_create;
    // Overlay slots: lifetime, per-frame begin and end, the draw command, and attaching or
    // releasing a window.
    t.imgui_destroy = vk_imgui_destroy;
    t.imgui_new_frame = vk_imgui_new_frame;
    t.imgui_end_frame = vk_imgui_end_frame;
    t.cmdb_draw_imgui = vk_cmdb_draw_imgui;
    t.imgui_release_window = vk_imgui_release_window;
    t.imgui_set_window = vk_imgui_set_window;

    // Pipelines.
    t.create_compute_shader = vk_create_compute_shader;
    // Each of the three pipeline kinds has a create and destroy pair, matching the three binding
    // families filled by the macro.
    t.destroy_compute_shader = vk_destroy_compute_shader;
    t.create_graphics_pipeline = vk_create_graphics_pipeline;
    t.destroy_graphics_pipeline = vk_destroy_graphics_pipeline;
    t.create_rt_pipeline = vk_create_rt_pipeline;
    t.destroy_rt_pipeline = vk_destroy_rt_pipeline;

    // Barriers.
    t.cmdb_buffer_barrier = vk_cmdb_buffer_barrier;
    // vk_cmdb_texture_barrier queues a barrier that keeps the texture's layout and waits on shader
    // reads and writes.
    t.cmdb_texture_barrier = vk_cmdb_texture_barrier;
    // vk_cmdb_render_texture_barrier forwards the render texture to the texture barrier, so both
    // slots share one path.
    t.cmdb_render_texture_barrier = vk_cmdb_render_texture_barrier;

    // Buffers, constant buffers, samplers.
    t.create_buffer = vk_create_buffer;
    // Buffer slots include map and unmap, a native pointer and the allocation size, next to plain
    // create, destroy and data upload.
    t.destroy_buffer = vk_destroy_buffer;
    t.set_buffer_data = vk_set_buffer_data;
    t.map_buffer = vk_map_buffer;
    t.unmap_buffer = vk_unmap_buffer;
    t.get_buffer_native_pointer = vk_get_buffer_native_pointer;
    t.get_buffer_allocation_size = vk_get_buffer_allocation_size;
    t.create_constant_buffer = vk_create_constant_buffer;
    t.destroy_constant_buffer = vk_destroy_constant_buffer;
    t.set_constant_buffer_data = vk_set_constant_buffer_data;
    t.create_sampler = vk_create_sampler;
    t.destroy_sampler = vk_destroy_sampler;

    // Textures.
    t.create_texture = vk_create_texture;
    // Textures and render textures each get create, destroy and size slots.
    t.destroy_texture = vk_destroy_texture;
    t.get_texture_size = vk_get_texture_size;
    t.create_render_texture = vk_create_render_texture;
    t.destroy_render_texture = vk_destroy_render_texture;
    t.get_render_texture_size = vk_get_render_texture_size;

    // Video encode.
    t.cmdb_encode_video_frame = vk_cmdb_encode_video_frame;
    // Video-encode slots: the encode command, session lifetime, stats and parameters, and rate,
    // frame-rate and IDR controls.
    t.create_video_session = vk_create_video_session;
    t.destroy_video_session = vk_destroy_video_session;
    t.get_video_encode_stats = vk_get_video_encode_stats;
    t.get_video_session_parameters = vk_get_video_session_parameters;
    t.set_video_bitrate = vk_set_video_bitrate;
    t.set_video_frame_rate = vk_set_video_frame_rate;
    t.force_video_idr_frame = vk_force_video_idr_frame;
    t.is_next_video_frame_idr = vk_is_next_video_frame_idr;
    t.get_video_input_size = vk_get_video_input_size;

    // Memory shared with other APIs.
    t.cmdb_acquire_external_buffer = vk_cmdb_acquire_external_buffer;
    // An acquire and release pair of commands for buffers shared with other APIs.
    t.cmdb_release_external_buffer = vk_cmdb_release_external_buffer;
}

}  // namespace vorn
