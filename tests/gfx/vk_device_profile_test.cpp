// Devices that lack what the engine asks of them, as the limits layer
// presents them below the validation layer (tests/gfx/device_profile.h): a
// device without what the engine cannot start without is refused by name,
// and one without an optional group has the capability off, says why, and
// is never asked for what the group would have enabled.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/memory_globals.h"
#include "core/startup_refusal.h"
#include "gfx/vulkan/vk_acceleration_structure.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "tests/gfx/device_profile.h"
#include "tests/gfx/pipeline_test.h"
#include "tests/gfx/recorded_commands.h"

namespace vorn::test {
namespace {

// Fixture for tests that create their own devices under a device profile instead of relying on a
// device made in advance.
class DeviceProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every profile here depends on the limits layer being stacked, so that is checked first.
        expect_limits_layer_stacked();
        mLog = std::make_unique<CaptureLogger>();
        // The startup refusal is global, so it is cleared before each test to keep an earlier
        // test's reason from satisfying this one.
        startup_refusal::clear();
    }
    void TearDown() override {
        // Any validation error logged during the test becomes a failure of its own.
        for (const std::string& error : validation_errors(*mLog)) ADD_FAILURE() << "validation error: " << error;
        EXPECT_EQ(mLog->count(kLeakReport), 0u) << mLog->dump();
        // Cleared again so this test's refusal does not carry over into the next test.
        startup_refusal::clear();
    }

    std::unique_ptr<CaptureLogger> mLog;
};

// A profile string paired with the extension names the refusal must list after " lacks ".
struct RefusedDevice {
    const char* profile;
    const char* missing;
};

// The device is not made, nothing of the attempt stays, and the refusal
// names every base extension the device lacks.
TEST_F(DeviceProfileTest, ADeviceWithoutABaseExtensionIsRefusedByName) {
    // The last case removes two extensions, and the refusal must name both, joined by ", " in this
    // order.
    const RefusedDevice cases[] = {
        {"no-extended-dynamic-state3", "VK_EXT_extended_dynamic_state3"},
        {"no-extension=VK_EXT_extended_dynamic_state", "VK_EXT_extended_dynamic_state"},
        {"no-extension=VK_KHR_synchronization2", "VK_KHR_synchronization2"},
        {"no-extension=VK_KHR_swapchain", "VK_KHR_swapchain"},
        {"no-extension=VK_KHR_swapchain,no-extended-dynamic-state3", "VK_KHR_swapchain, VK_EXT_extended_dynamic_state3"},
    };
    for (const RefusedDevice& c : cases) {
        SCOPED_TRACE(c.profile);
        // The profile applies only to this iteration and goes away with the scope.
        ScopedDeviceProfile profile(c.profile);
        // The refusal and the log are reset per case, so each check sees only this attempt.
        startup_refusal::clear();
        mLog->clear();
        // Comparing the allocated bytes before and after the attempt shows that nothing from it
        // stays allocated.
        const uint64_t bytes = memory_globals::get_allocated_bytes();
        GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
        EXPECT_EQ(device, nullptr);
        // The device is destroyed only if it was created against expectation, so it cannot leak
        // into the next case.
        if (device != nullptr) destroy_device(device);
        EXPECT_EQ(memory_globals::get_allocated_bytes(), bytes);
        const std::string lacks = std::string(" lacks ") + c.missing + ", which the engine cannot start without; it is not created.";
        const std::string reason = startup_refusal::reason();
        EXPECT_EQ(reason.rfind("The device ", 0), 0u) << reason;
        EXPECT_NE(reason.find(lacks), std::string::npos) << reason;
        // The full reason appears in the log exactly once.
        EXPECT_EQ(mLog->count(reason), 1u) << mLog->dump();
        EXPECT_EQ(mLog->count("Vulkan API: The minimum extensions not supported."), 1u);
    }
}

// A profile, the capability it should switch off, and a name that must appear in the shortfall.
struct MissingGroup {
    const char* profile;
    EDeviceCapability capability;
    const char* missing;
};

// An optional group the device lacks leaves its capability off with the
// names it lacks, and the device is made all the same.
TEST_F(DeviceProfileTest, AnOptionalGroupMissingLeavesItsCapabilityOffWithTheReason) {
    // Either of the first two missing extensions switches off ray tracing, and the third switches
    // off external memory.
    const MissingGroup cases[] = {
        {"no-extension=VK_KHR_ray_query", EDeviceCapability::RayTracing, "VK_KHR_ray_query"},
        {"no-extension=VK_KHR_deferred_host_operations", EDeviceCapability::RayTracing, "VK_KHR_deferred_host_operations"},
        {"no-extension=VK_KHR_external_memory_fd", EDeviceCapability::ExternalMemory, "VK_KHR_external_memory_fd"},
    };
    for (const MissingGroup& c : cases) {
        SCOPED_TRACE(c.profile);
        ScopedDeviceProfile profile(c.profile);
        GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
        ASSERT_NE(device, nullptr) << mLog->dump();
        EXPECT_FALSE(has_device_capabilities(device, c.capability));
        const std::string shortfall = get_device_capability_shortfall(device, c.capability);
        // The shortfall starts with "it lacks " and then names what is missing.
        EXPECT_EQ(shortfall.rfind("it lacks ", 0), 0u) << shortfall;
        EXPECT_NE(shortfall.find(c.missing), std::string::npos) << shortfall;
        // What the device has gives no reason.
        EXPECT_STREQ(get_device_capability_shortfall(device, EDeviceCapability::ValidationLayer), "");
        destroy_device(device);
    }
    // Every device here was made, so no startup refusal may be recorded.
    EXPECT_STREQ(startup_refusal::reason(), "");
}

// A device without ray tracing: nothing asks it for a descriptor type, a
// buffer usage, a pipeline or a barrier stage of the extensions it was not
// created with (the validation layer above the limits layer would say so).
class NoRayTracingProfileTest : public PipelineTest {
protected:
    void SetUp() override {
        expect_limits_layer_stacked();
        // expect_limits_layer_stacked may fail fatally; in that case the device is never set up.
        if (HasFatalFailure()) return;
        // The profile must be in place before PipelineTest::SetUp creates the device, or the
        // device would be made without it.
        mProfile = std::make_unique<ScopedDeviceProfile>("no-extension=VK_KHR_ray_query");
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(has_device_capabilities(mDevice, EDeviceCapability::RayTracing));
    }
    void TearDown() override {
        PipelineTest::TearDown();
        // The profile is released only after the base fixture has torn down the device created
        // under it.
        mProfile.reset();
    }

    std::unique_ptr<ScopedDeviceProfile> mProfile;
};

TEST_F(NoRayTracingProfileTest, PipelinesThatWouldBindAccelerationStructuresAreRefusedByName) {
    // The shader binds an acceleration structure, which the device cannot provide here.
    ComputeShader* query = create_compute_shader(mDevice, shader(kTestShaderRayQuery));
    ASSERT_NE(query, nullptr);
    EXPECT_FALSE(is_compute_shader_usable(query));
    EXPECT_EQ(mLog->count_containing("binds an acceleration structure, and the device has no ray tracing (it lacks VK_KHR_ray_query); "
                                     "it is not created."),
              1u)
        << mLog->dump();
    destroy_compute_shader(query);

    // A snapshot of the live buffer count; it is unchanged after the refused creation, so no
    // buffer was made for the refused pipeline.
    const uint32_t buffers = mDevice->mLiveBuffers.load();
    EXPECT_EQ(create_rt_pipeline(mDevice, shader(kTestShaderRayGeneration), shader(kTestShaderMiss), shader(kTestShaderClosestHit)),
              nullptr);
    EXPECT_EQ(mLog->count_containing("is not created: the device has no ray tracing (it lacks VK_KHR_ray_query)."), 1u) << mLog->dump();
    EXPECT_EQ(mDevice->mLiveRtPipelines.load(), 0u);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers);
}

TEST_F(NoRayTracingProfileTest, StructuresGoThroughTheFallbacksWithoutUsagesOrBuildsOfTheExtension) {
    // The buffer usages that exist only with the ray-tracing extensions.
    constexpr VkBufferUsageFlags kRayTracingUsages = VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
                                                     VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                                                     VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    for (EBufferFlags flags : {EBufferFlags::AccelerationStructureInput, EBufferFlags::ShaderBindingTable}) {
        // The generic mapping still asks for those usages, while the device-aware mapping removes
        // all of them on this device.
        EXPECT_NE(vk_buffer_usage_flags(EBufferUsage::AccelerationStructure, flags) & kRayTracingUsages, 0u);
        EXPECT_EQ(vk_device_buffer_usage_flags(mDevice, EBufferUsage::AccelerationStructure, flags) & kRayTracingUsages, 0u);
    }

    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t indices[] = {0, 1, 2};
    GraphicsBuffer* vertexBuffer = make_storage_buffer(sizeof vertices, EBufferFlags::AccelerationStructureInput);
    GraphicsBuffer* indexBuffer = make_storage_buffer(sizeof indices, EBufferFlags::AccelerationStructureInput);
    BLAS* blas = create_blas(mDevice, vertexBuffer, 2, 0, indexBuffer, 1, 0, 12);
    TLAS* tlas = create_tlas(mDevice, 1);
    ASSERT_NE(blas, nullptr);
    ASSERT_NE(tlas, nullptr);
    // A null handle shows the BLAS was made through the fallback, without the extension's object.
    EXPECT_EQ(blas->mHandle, VkAccelerationStructureKHR(VK_NULL_HANDLE));
    const float4x4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    set_tlas_instance_blas(tlas, 0, blas);
    set_tlas_instance_transform(tlas, 0, &identity);
    upload_tlas_instances(tlas);

    // The recorder captures the commands recorded from here on, so builds and barriers can be
    // inspected after finish.
    CommandRecorder recorder(mDevice);
    begin();
    cmdb_build_blas(mCommands, blas);
    cmdb_build_tlas_batch(mCommands, &tlas, 1);
    finish();
    // No acceleration-structure build reached the command buffer.
    EXPECT_TRUE(recorder.builds().empty());
    for (const RecordedCommand& command : recorder.commands())
        for (const BarrierScope& scope : command.scopes()) {
            // No barrier names the acceleration-structure build stage, on either side of any
            // scope.
            EXPECT_EQ(scope.srcStages & VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0u);
            EXPECT_EQ(scope.dstStages & VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0u);
        }
    destroy_tlas(tlas);
    destroy_blas(blas);
}

}  // namespace
}  // namespace vorn::test
