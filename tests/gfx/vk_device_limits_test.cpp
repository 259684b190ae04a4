/*
 * Tests how the engine reads the device's limits and how it refuses work that goes past them. The
 * DeviceLimits returned by get_device_limits are compared field by field with what the driver
 * reports through the Vulkan queries, and a null device must give fixed minimums. The two derived
 * helpers, vk_bindless_array_size and dispatch_groups, are checked against tables of worked cases.
 * Pipelines, layouts, dispatches and bindless writes that exceed a limit must be refused with a
 * logged reason and no assertion. Several tests shrink fields of mDevice->mLimits, mVkLimits or
 * mShaderFeatures to act as a smaller device, so they save the originals and restore them after
 * each case; otherwise later cases would see the shrunken device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device_limits.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_texture.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

using test::PipelineTest;

TEST_F(PipelineTest, TheEngineReadsTheLimitsTheDeviceReports) {
    // The expected values are queried straight from the driver and not through the engine, so each
    // comparison checks the engine's copy against the source.
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(mDevice->mPhysicalDevice, &properties);
    const DeviceLimits& limits = get_device_limits(mDevice);
    // Work-group count and size are per axis, x, y and z, and each axis is compared separately.
    for (uint32_t axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(limits.maxComputeWorkGroupCount[axis], properties.limits.maxComputeWorkGroupCount[axis]);
        EXPECT_EQ(limits.maxComputeWorkGroupSize[axis], properties.limits.maxComputeWorkGroupSize[axis]);
    }
    EXPECT_EQ(limits.maxComputeWorkGroupInvocations, properties.limits.maxComputeWorkGroupInvocations);
    EXPECT_EQ(limits.maxComputeSharedMemorySize, properties.limits.maxComputeSharedMemorySize);
    EXPECT_EQ(limits.maxStorageBufferRange, properties.limits.maxStorageBufferRange);
    // The bindless size is derived rather than copied: it must equal the helper's result on the
    // same limits and may not exceed the engine's ceiling.
    EXPECT_EQ(limits.bindlessArraySize, vk_bindless_array_size(properties.limits));
    EXPECT_LE(limits.bindlessArraySize, kBindlessArraySize);
    // The float16 feature lives in the Vulkan 1.2 feature struct, so that struct is chained
    // through pNext of VkPhysicalDeviceFeatures2 before the query fills both.
    VkPhysicalDeviceVulkan12Features vulkan12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &vulkan12};
    vkGetPhysicalDeviceFeatures2(mDevice->mPhysicalDevice, &features);
    EXPECT_EQ(limits.shaderFloat16, vulkan12.shaderFloat16 == VK_TRUE);
    EXPECT_EQ(limits.maxImageDimension2D, properties.limits.maxImageDimension2D);
    EXPECT_EQ(limits.maxFramebufferWidth, properties.limits.maxFramebufferWidth);
    EXPECT_EQ(limits.maxFramebufferHeight, properties.limits.maxFramebufferHeight);
    EXPECT_EQ(limits.maxViewportDimensions[0], properties.limits.maxViewportDimensions[0]);
    EXPECT_EQ(limits.maxViewportDimensions[1], properties.limits.maxViewportDimensions[1]);
    EXPECT_EQ(limits.maxImageDimensionCube, properties.limits.maxImageDimensionCube);
    EXPECT_EQ(limits.maxImageDimension3D, properties.limits.maxImageDimension3D);
    EXPECT_EQ(limits.maxImageArrayLayers, properties.limits.maxImageArrayLayers);
    // maxMemoryAllocationSize comes only from the maintenance3 properties, which are chained into
    // VkPhysicalDeviceProperties2 in the same way.
    VkPhysicalDeviceMaintenance3Properties maintenance3 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
    VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &maintenance3};
    vkGetPhysicalDeviceProperties2(mDevice->mPhysicalDevice, &properties2);
    EXPECT_EQ(limits.maxMemoryAllocationSize, maintenance3.maxMemoryAllocationSize);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(mDevice->mPhysicalDevice, &memory);
    // Recomputes the expected value as the largest single heap flagged device-local, not the sum
    // of such heaps; host-only heaps never count.
    uint64_t largestLocalHeap = 0;
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0)
            largestLocalHeap = std::max<uint64_t>(largestLocalHeap, memory.memoryHeaps[i].size);
    }
    EXPECT_EQ(limits.maxDeviceLocalHeapSize, largestLocalHeap);
    // Without this, a device with no device-local heap would pass the equality above trivially,
    // with both sides 0.
    EXPECT_GT(largestLocalHeap, 0u);
    // Without a device, what every device offers.
    EXPECT_EQ(get_device_limits(nullptr).maxComputeWorkGroupCount[0], 65535u);
    EXPECT_EQ(get_device_limits(nullptr).maxComputeSharedMemorySize, 16384u);
    EXPECT_EQ(get_device_limits(nullptr).maxImageDimension2D, 4096u);
    EXPECT_EQ(get_device_limits(nullptr).maxMemoryAllocationSize, uint64_t(1) << 30);
}

// The table encodes the rule in the comment below. With sampled images 1544, (1544 - 8) / 3 = 512;
// with 1543 the quotient 511.67 rounds down to 511. With resources 664, six arrays share (664 -
// 64) / 6 = 100. The result is the smallest of these, capped at 512, and never below 1, as in the
// case 4, 4, 4.
TEST(DeviceLimits, BindlessArraysFitTheDescriptorLimitsUnderTheCeiling) {
    struct Case {
        uint32_t sampledImages, samplers, resources, expected;
    };
    // Three arrays of a type share a stage beside eight single descriptors;
    // all arrays share the stage's resources beside 64 others.
    for (const Case c : {Case{1000000, 1000000, 1000000, 512}, Case{1048576, 1048576, 4294967295u, 512},
                         Case{1544, 1000000, 1000000, 512}, Case{1543, 1000000, 1000000, 511}, Case{200, 1000000, 1000000, 64},
                         Case{1000000, 20, 1000000, 4}, Case{1000000, 1000000, 3136, 512}, Case{1000000, 1000000, 664, 100},
                         Case{16, 16, 128, 2}, Case{4, 4, 4, 1}}) {
        // The struct is zero-initialised, so only the fields set below take part. The stage and
        // set limits get the same value, so either one can be the binding limit.
        VkPhysicalDeviceLimits limits = {};
        limits.maxPerStageDescriptorSampledImages = limits.maxDescriptorSetSampledImages = c.sampledImages;
        limits.maxPerStageDescriptorSamplers = limits.maxDescriptorSetSamplers = c.samplers;
        limits.maxPerStageResources = c.resources;
        // The three inputs are streamed on failure, so a mismatch names its case.
        EXPECT_EQ(vk_bindless_array_size(limits), c.expected) << c.sampledImages << " " << c.samplers << " " << c.resources;
    }
}

// dispatch_groups divides elements by the group size rounding up, then caps the result at the x
// group count. For example, 65 elements in groups of 64 give 2, and 1000 elements under a cap of 3
// give 3. A group size of 0 and zero elements both give 0 groups.
TEST_F(PipelineTest, DispatchGroupsStopAtTheDevicesGroupCount) {
    ComputeShader* fill = create_compute_shader(mDevice, shader(test::kTestShaderFillBuffer));
    ASSERT_NE(fill, nullptr);
    struct Case {
        uint64_t elements;
        uint32_t groupSize, cap, groups;
    };
    for (const Case c : {Case{0, 64, 65535, 0}, Case{1, 64, 65535, 1}, Case{64, 64, 65535, 1}, Case{65, 64, 65535, 2},
                         Case{64ull * 65535, 64, 65535, 65535}, Case{64ull * 65535 + 1, 64, 65535, 65535},
                         Case{8388480ull * 64, 1, 65535, 65535}, Case{1ull << 40, 32, 0x7FFFFFFF, 0x7FFFFFFF},
                         Case{1000, 64, 3, 3}, Case{1000, 0, 65535, 0}}) {
        // The cap is written into the device the shader was created on before each call, because
        // that device's limits are the only thing that changes from case to case.
        mDevice->mLimits.maxComputeWorkGroupCount[0] = c.cap;
        EXPECT_EQ(dispatch_groups(fill, c.elements, c.groupSize), c.groups) << c.elements << " in " << c.groupSize << " under " << c.cap;
    }
    destroy_compute_shader(fill);
}

// The driver is never handed more groups than the device takes along any
// axis: such a dispatch is reported and skipped.
TEST_F(PipelineTest, ADispatchPastTheDevicesGroupCountsIsRefused) {
    ComputeShader* fill = create_compute_shader(mDevice, shader(test::kTestShaderFillBuffer));
    ASSERT_NE(fill, nullptr);
    ConstantBuffer* params = create_constant_buffer(mDevice, sizeof(gpu::FillParams), EConstantBufferType::HostVisible);
    const gpu::FillParams values = {0, 0, 0, 0};
    set_constant_buffer_data(params, &values, sizeof(values));
    GraphicsBuffer* output = make_storage_buffer(64);
    // Points into the live limits, so count[axis] + 1 is exactly one past that axis's limit.
    const uint32_t* count = mDevice->mLimits.maxComputeWorkGroupCount;
    begin();
    cmdb_set_compute_shader_cbuffer(mCommands, fill, "_FillCB", params);
    cmdb_set_compute_shader_buffer(mCommands, fill, "_OutputBuffer", output);
    // Each of the three dispatches exceeds only one axis, with the other axes at 1, so each must
    // produce its own refusal message: three in all.
    cmdb_dispatch(mCommands, fill, count[0] + 1, 1, 1, false);
    cmdb_dispatch(mCommands, fill, 1, count[1] + 1, 1, false);
    cmdb_dispatch(mCommands, fill, 1, 1, count[2] + 1, false);
    EXPECT_EQ(mLog->count_containing("is more than the device takes"), 3u) << mLog->dump();
    // At the limit it is recorded.
    cmdb_dispatch(mCommands, fill, count[0], 1, 1, true);
    finish();
    EXPECT_EQ(mLog->count_containing("is more than the device takes"), 3u) << mLog->dump();
    destroy_constant_buffer(params);
    destroy_compute_shader(fill);
}

// A shader asking for more than the device runs never reaches the driver:
// its pipeline is refused with a message that says what it lacks.
TEST_F(PipelineTest, AShaderTheDeviceCannotRunIsRefusedWithTheReason) {
    const ShaderSource* source = shader_file("device_needs.comp");
    struct Case {
        const char* what;
        std::function<void(GraphicsDevice*)> limit;
        const char* message;  // null: created
    };
    // The cases bracket each limit: 4272 bytes of shared memory pass and 4271 fail; 128
    // invocations pass and 127 fail. A y size of 1 fails with the invocation message, so the
    // shader's group is more than 1 deep in y.
    const std::vector<Case> cases = {
        {"as the device is", [](GraphicsDevice*) {}, nullptr},
        {"shared memory it declares", [](GraphicsDevice* d) { d->mLimits.maxComputeSharedMemorySize = 4272; }, nullptr},
        {"less shared memory", [](GraphicsDevice* d) { d->mLimits.maxComputeSharedMemorySize = 4271; },
         "The shader device_needs.comp declares 4272 bytes of shared memory, more than the device has (4271)"},
        {"its invocations", [](GraphicsDevice* d) { d->mLimits.maxComputeWorkGroupInvocations = 128; }, nullptr},
        {"fewer invocations", [](GraphicsDevice* d) { d->mLimits.maxComputeWorkGroupInvocations = 127; },
         "The shader device_needs.comp runs groups of 128 invocations"},
        {"a narrower y", [](GraphicsDevice* d) { d->mLimits.maxComputeWorkGroupSize[1] = 1; },
         "The shader device_needs.comp runs groups of 128 invocations"},
        {"no 16-bit floats", [](GraphicsDevice* d) { d->mShaderFeatures.float16 = false; },
         "The shader device_needs.comp needs shaderFloat16, which the device does not offer"},
    };
    // Snapshots of the real device are taken before any case shrinks it, and are restored at the
    // end of every iteration so that each case starts from the real device.
    const DeviceLimits limits = mDevice->mLimits;
    const VkShaderFeatures features = mDevice->mShaderFeatures;
    // The shader uses 16-bit floats: a device without them (a smaller one,
    // tools/run-device-profile) refuses it in every case, for that.
    const char* withoutFloat16 = "The shader device_needs.comp needs shaderFloat16, which the device does not offer";
    // Each case is copied, so the float16 override below changes only this iteration's message and
    // never the table.
    for (Case c : cases) {
        if (!features.float16) c.message = withoutFloat16;
        c.limit(mDevice);
        // Clearing the log first means count_containing sees only this creation's messages.
        mLog->clear();
        ComputeShader* created = create_compute_shader(mDevice, source);
        // Creation returns an object even when the device refuses it, so usability, not null,
        // tells a refusal apart.
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(is_compute_shader_usable(created), c.message == nullptr) << c.what;
        if (c.message != nullptr) {
            EXPECT_EQ(mLog->count_containing(c.message), 1u) << c.what << "\n" << mLog->dump();
            // The reason stays with the pipeline, and the refusal is no assertion.
            ASSERT_NE(get_pipeline_refusal(created), nullptr) << c.what;
            // rfind(message, 0) == 0 tests for a prefix: the stored refusal begins with the
            // expected text and may carry more after it.
            EXPECT_EQ(std::string(get_pipeline_refusal(created)).rfind(c.message, 0), 0u) << c.what;
            EXPECT_TRUE(is_refused_by_device(created)) << c.what;
            EXPECT_EQ(mLog->assertion_count(), 0u) << c.what << "\n" << mLog->dump();
        } else {
            EXPECT_EQ(get_pipeline_refusal(created), nullptr) << c.what;
        }
        destroy_compute_shader(created);
        mDevice->mLimits = limits;
        mDevice->mShaderFeatures = features;
    }
    mLog->clear();
}

// The descriptors a layout holds are counted against what one stage and one
// layout may hold; arrays hold the device's bindless size. The cases start
// from the device's own limits, with arrays of at least the four elements the
// shader's sized array declares.
TEST_F(PipelineTest, ALayoutPastTheDescriptorLimitsIsRefused) {
    // Two sampled-image arrays (one unsized, one of four) of the bindless size
    // each, beside five other resources.
    const ShaderSource* source = shader(test::kTestShaderReflectionCases);
    // The arrays hold at least 4 elements because the shader declares a sized array of 4. With a
    // bindless size of 512, arraySize is 512 and sampled is 1024.
    const uint32_t arraySize = std::max(mDevice->mLimits.bindlessArraySize, 4u);
    const uint32_t sampled = 2 * arraySize;
    // Read before any case changes it, so the layout-limit message expects the device's real stage
    // limit next to the lowered layout one.
    const uint32_t stageSampled = mDevice->mVkLimits.maxPerStageDescriptorSampledImages;
    // Formats an expected message into a 256-byte buffer with printf rules.
    const auto text = [](const char* format, auto... values) {
        char line[256];
        std::snprintf(line, sizeof line, format, values...);
        return std::string(line);
    };
    struct Case {
        const char* what;
        std::function<void(GraphicsDevice*)> limit;
        std::string message;  // empty: created
    };
    // Worked with arraySize 512: a stage limit of 1024 passes and 1023 fails. The resource limit
    // of 1028 fails against the 1024 + 5 = 1029 the shader binds. Lowering the set limit to 2
    // fails against the 3 sets the shader uses.
    const std::vector<Case> cases = {
        {"at the stage limit", [=](GraphicsDevice* d) { d->mVkLimits.maxPerStageDescriptorSampledImages = sampled; }, ""},
        {"past the stage limit", [=](GraphicsDevice* d) { d->mVkLimits.maxPerStageDescriptorSampledImages = sampled - 1; },
         text("binds %u sampled images, more than the device allows a stage (%u)", sampled, sampled - 1)},
        {"past the layout limit", [=](GraphicsDevice* d) { d->mVkLimits.maxDescriptorSetSampledImages = sampled - 1; },
         text("binds %u sampled images, more than the device allows a stage (%u) or a layout (%u)", sampled, stageSampled, sampled - 1)},
        {"past the resources", [=](GraphicsDevice* d) { d->mVkLimits.maxPerStageResources = sampled + 4; },
         text("binds %u resources", sampled + 5)},
        {"past the sets", [](GraphicsDevice* d) { d->mVkLimits.maxBoundDescriptorSets = 2; }, "uses 3 descriptor sets"},
        {"smaller bindless arrays", [](GraphicsDevice* d) { d->mLimits.bindlessArraySize = 4; }, ""},
        {"arrays shorter than a sized one", [](GraphicsDevice* d) { d->mLimits.bindlessArraySize = 3; },
         "declares an array of 4 descriptors, more than the device's 3"},
    };
    const DeviceLimits limits = mDevice->mLimits;
    const VkPhysicalDeviceLimits vkLimits = mDevice->mVkLimits;
    for (const Case& c : cases) {
        // Reset before every case, because the device's own bindless size may be below 4 while
        // sampled was computed from arraySize.
        mDevice->mLimits.bindlessArraySize = arraySize;
        c.limit(mDevice);
        mLog->clear();
        ComputeShader* created = create_compute_shader(mDevice, source);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(is_compute_shader_usable(created), c.message.empty()) << c.what << "\n" << mLog->dump();
        if (!c.message.empty()) {
            EXPECT_EQ(mLog->count_containing(c.message), 1u) << c.what << "\n" << mLog->dump();
            ASSERT_NE(get_pipeline_refusal(created), nullptr) << c.what;
            // The expected text sits in the middle of the refusal, so it is searched for rather
            // than matched as a prefix.
            EXPECT_NE(std::string(get_pipeline_refusal(created)).find(c.message), std::string::npos) << c.what;
            EXPECT_EQ(mLog->assertion_count(), 0u) << c.what << "\n" << mLog->dump();
        }
        destroy_compute_shader(created);
        mDevice->mLimits = limits;
        mDevice->mVkLimits = vkLimits;
    }
    mLog->clear();
}

// Ray-tracing creation gives nothing to keep a refusal in: the device keeps
// the reason of the last one it refused.
TEST_F(PipelineTest, ARayTracingPipelineTheDeviceRefusedLeavesItsReasonWithTheDevice) {
    // The test needs a device that can create ray-tracing pipelines.
    if (!has_device_capabilities(mDevice, EDeviceCapability::RayTracing)) GTEST_SKIP() << "the device has no ray tracing";
    const VkPhysicalDeviceLimits limits = mDevice->mVkLimits;
    // With no storage buffers allowed per stage, the ray generation shader's one storage buffer
    // goes past the limit.
    mDevice->mVkLimits.maxPerStageDescriptorStorageBuffers = 0;
    RtPipeline* refused = create_rt_pipeline(mDevice, shader(test::kTestShaderRayGeneration), shader(test::kTestShaderMiss),
                                             shader(test::kTestShaderClosestHit));
    // The limits are restored right after creation, before any expectation runs.
    mDevice->mVkLimits = limits;
    EXPECT_EQ(refused, nullptr);
    // Creation returned null, so the refusal can only be read from the device.
    EXPECT_EQ(std::string(get_last_rt_pipeline_refusal(mDevice)).rfind("The pipeline trace.rgen binds 1 storage buffers", 0), 0u)
        << get_last_rt_pipeline_refusal(mDevice);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    // A null pipeline still gives a fixed explanation rather than a null string.
    EXPECT_STREQ(get_pipeline_refusal(static_cast<RtPipeline*>(nullptr)),
                 "The pipeline was never made (the shader library has no such shader)");
    mLog->clear();
}

// On a device with smaller bindless arrays the layout holds that many and
// the bindless commands write no more.
TEST_F(PipelineTest, BindlessArraysHoldTheDevicesCount) {
    // Two arrays of 16 in set 2 make the 32 sampled-image descriptors checked below.
    mDevice->mLimits.bindlessArraySize = 16;
    ComputeShader* reflection = create_compute_shader(mDevice, shader(test::kTestShaderReflectionCases));
    ASSERT_TRUE(is_compute_shader_usable(reflection)) << mLog->dump();
    EXPECT_EQ(reflection->mLayout->mSets[2].mDescriptorCounts[uint32_t(EBindingType::SampledImage)], 32u);
    Texture* texture = create_texture(mDevice, ETextureType::Texture2D, 4, 4, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "bound");
    // The same texture is given 40 times, more than the 16 elements the array holds.
    std::vector<Texture*> textures(40, texture);
    begin();
    cmdb_set_compute_shader_bindless_textures(mCommands, reflection, "_BindlessTextures", textures.data(), 40);
    // Writing 40 elements into an array of 16 is reported once, with both counts.
    EXPECT_EQ(mLog->count_containing("_BindlessTextures holds 16 elements; 40 were given"), 1u) << mLog->dump();
    cmdb_set_compute_shader_bindless_textures(mCommands, reflection, "_BindlessTextures", textures.data(), 16);
    // Writing exactly 16 elements adds no message, so the count of "holds" stays at 1.
    EXPECT_EQ(mLog->count_containing("holds"), 1u);
    finish();
    destroy_texture(texture);
    destroy_compute_shader(reflection);
}

}  // namespace
}  // namespace vorn
