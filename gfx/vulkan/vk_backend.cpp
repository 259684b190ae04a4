#include "gfx/vulkan/vk_backend.h"

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_copy_commands.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_queue.h"
#include "gfx/vulkan/vk_sampler.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

void vk_fill_entry_table(GraphicsEntryTable& t) {
    t = {};

    // Device.
    t.enable_debug_layer = vk_enable_debug_layer;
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

    // Queues.
    t.get_queue = vk_get_queue;
    t.submit_command_buffer = vk_submit_command_buffer;
    t.wait_for_queue = vk_wait_for_queue;

    // Command buffers.
    t.create_command_buffer = vk_create_command_buffer;
    t.destroy_command_buffer = vk_destroy_command_buffer;
    t.cmdb_reset = vk_cmdb_reset;
    t.cmdb_close = vk_cmdb_close;

    // Recording.
    t.cmdb_upload_constant_buffer = vk_cmdb_upload_constant_buffer;
    t.cmdb_copy_buffer = vk_cmdb_copy_buffer;
    t.cmdb_copy_texture_to_buffer = vk_cmdb_copy_texture_to_buffer;
    t.cmdb_copy_buffer_to_texture = vk_cmdb_copy_buffer_to_texture;

    // Barriers.
    t.cmdb_buffer_barrier = vk_cmdb_buffer_barrier;
    t.cmdb_texture_barrier = vk_cmdb_texture_barrier;
    t.cmdb_render_texture_barrier = vk_cmdb_render_texture_barrier;

    // Buffers, constant buffers, samplers.
    t.create_buffer = vk_create_buffer;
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
    t.destroy_texture = vk_destroy_texture;
    t.get_texture_size = vk_get_texture_size;
    t.create_render_texture = vk_create_render_texture;
    t.destroy_render_texture = vk_destroy_render_texture;
    t.get_render_texture_size = vk_get_render_texture_size;
}

}  // namespace vorn
