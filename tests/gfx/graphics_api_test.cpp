#include <gtest/gtest.h>

#include "core/arena_allocator.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_acceleration_structure.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_binding_commands.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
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
#include "gfx/vulkan/vk_window.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// Each test starts with no backend installed and leaves the Vulkan backend
// installed again, as the rest of the suite expects.
class GraphicsApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphicsAPI::reset_backend();
        mLog.clear();
    }
    void TearDown() override {
        if (GraphicsAPI::get_backend() != EGraphicsBackend::Vulkan) {
            GraphicsAPI::reset_backend();
            ASSERT_TRUE(GraphicsAPI::set_backend(1));
        }
    }

    static uint32_t filled_slots() {
        uint32_t filled = 0;
        for (uint32_t slot = 0; slot < kGraphicsEntryPointCount; ++slot) filled += GraphicsAPI::get_entry_slot(slot) != nullptr;
        return filled;
    }

    test::CaptureLogger mLog;
};

template <class Fn>
void* address_of(Fn* function) {
    return reinterpret_cast<void*>(function);
}

TEST_F(GraphicsApiTest, ResetLeavesAnEmptyTable) {
    EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::None);
    EXPECT_EQ(get_graphics_allocator(), nullptr);
    EXPECT_EQ(get_graphics_arena(), nullptr);
    EXPECT_EQ(filled_slots(), 0u);
    const VkAllocationCallbacks* callbacks = vk_allocation_callbacks();
    EXPECT_EQ(callbacks->pfnAllocation, nullptr);
    EXPECT_EQ(callbacks->pfnFree, nullptr);
}

TEST_F(GraphicsApiTest, UnknownBackendIsRefusedAndResetReportsIt) {
    EXPECT_FALSE(GraphicsAPI::set_backend(7));
    EXPECT_EQ(mLog.count("Unknown graphics API."), 1u);
    EXPECT_EQ(mLog.lines.back().tag, "Graphics API");
    EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::None);
    EXPECT_EQ(filled_slots(), 0u);

    mLog.clear();
    GraphicsAPI::reset_backend();
    EXPECT_EQ(mLog.count("GraphicsAPI: The backend has not been set."), 1u);
    EXPECT_EQ(mLog.count("Unknown graphics API."), 1u);
    EXPECT_EQ(get_graphics_allocator(), nullptr);
    EXPECT_EQ(get_graphics_arena(), nullptr);
}

TEST_F(GraphicsApiTest, VulkanFillsTheSlotsInOrderWithItsAllocators) {
    ASSERT_TRUE(GraphicsAPI::set_backend(1));
    EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::Vulkan);
    EXPECT_EQ(get_graphics_allocator(), memory_globals::get_system_allocator());
    ASSERT_NE(get_graphics_arena(), nullptr);
    EXPECT_EQ(get_graphics_arena()->mMemory.mSize, 0x100000u);
    EXPECT_EQ(get_graphics_arena()->mParent, get_graphics_allocator());
    EXPECT_EQ(vk_allocation_callbacks()->pfnAllocation, &vk_host_allocate);
    EXPECT_EQ(vk_allocation_callbacks()->pfnReallocation, &vk_host_reallocate);
    EXPECT_EQ(vk_allocation_callbacks()->pfnFree, &vk_host_free);
    EXPECT_EQ(vk_allocation_callbacks()->pfnInternalAllocation, nullptr);

    struct Slot {
        uint32_t index;
        void* implementation;
    };
    const Slot slots[] = {
        {0, address_of(&vk_enable_debug_layer)},      {1, address_of(&vk_create_device)},
        {10, address_of(&vk_get_texture_memory_usage)}, {26, address_of(&vk_create_command_buffer)},
        {29, address_of(&vk_cmdb_close)},             {91, address_of(&vk_cmdb_buffer_barrier)},
        {92, address_of(&vk_cmdb_texture_barrier)},   {94, address_of(&vk_cmdb_render_texture_barrier)},
        {106, address_of(&vk_create_buffer)},         {117, address_of(&vk_destroy_sampler)},
        {118, address_of(&vk_create_texture)},        {123, address_of(&vk_get_render_texture_size)},
        {20, address_of(&vk_get_queue)},              {30, address_of(&vk_cmdb_clear_render_texture)},
        {48, address_of(&vk_cmdb_resolve_render_texture)},
        {49, address_of(&vk_cmdb_set_compute_shader_push_constants)},
        {59, address_of(&vk_cmdb_set_compute_shader_rtas)}, {60, address_of(&vk_cmdb_dispatch)},
        {62, address_of(&vk_cmdb_set_graphics_pipeline_push_constants)},
        {73, address_of(&vk_cmdb_draw)},              {75, address_of(&vk_cmdb_set_rt_pipeline_push_constants)},
        {86, address_of(&vk_cmdb_trace_rays)},        {87, address_of(&vk_cmdb_build_blas)},
        {90, address_of(&vk_cmdb_build_tlas_batch)},  {95, address_of(&vk_cmdb_begin_timestamp_query)},
        {98, address_of(&vk_cmdb_end_marker)},        {100, address_of(&vk_create_compute_shader)},
        {105, address_of(&vk_destroy_rt_pipeline)},   {124, address_of(&vk_create_blas)},
        {131, address_of(&vk_get_tlas_instance_buffer)}, {132, address_of(&vk_create_timestamp_query)},
        {134, address_of(&vk_get_timestamp_query_results)},
        {11, address_of(&vk_create_window)},          {19, address_of(&vk_is_window_minimized)},
        {23, address_of(&vk_create_swap_chain)},      {25, address_of(&vk_acquire_swap_chain_image)},
        {93, address_of(&vk_cmdb_present)},           {135, address_of(&vk_imgui_create)},
        {141, address_of(&vk_imgui_set_window)},     {99, address_of(&vk_cmdb_encode_video_frame)},
        {142, address_of(&vk_create_video_session)}, {149, address_of(&vk_is_next_video_frame_idr)},
    };
    for (const Slot& slot : slots) EXPECT_EQ(GraphicsAPI::get_entry_slot(slot.index), slot.implementation) << slot.index;
    // The backend provides every entry point.
    for (uint32_t i = 0; i < kGraphicsEntryPointCount; ++i) EXPECT_NE(GraphicsAPI::get_entry_slot(i), nullptr) << i;
    EXPECT_EQ(GraphicsAPI::get_entry_table().create_buffer, &vk_create_buffer);
}

TEST_F(GraphicsApiTest, SecondInstallationAssertsAndKeepsTheArena) {
    ASSERT_TRUE(GraphicsAPI::set_backend(1));
    ArenaAllocator* arena = get_graphics_arena();
    EXPECT_TRUE(GraphicsAPI::set_backend(1));
    EXPECT_EQ(mLog.count("GraphicsAPI: The backend has already been set."), 1u);
    EXPECT_EQ(get_graphics_arena(), arena);
}

TEST_F(GraphicsApiTest, ReleaseOfANullHandleOnlyClearsIt) {
    ComputeShader* shader = nullptr;
    GraphicsPipeline* pipeline = nullptr;
    RtPipeline* rtPipeline = nullptr;
    release_compute_shader(&shader);
    release_graphics_pipeline(&pipeline);
    release_rt_pipeline(&rtPipeline);
    EXPECT_EQ(shader, nullptr);
    EXPECT_EQ(pipeline, nullptr);
    EXPECT_EQ(rtPipeline, nullptr);
    EXPECT_TRUE(mLog.lines.empty());
}

}  // namespace
}  // namespace vorn
