/*
 * Tests for choosing device extensions and features. offer() builds fake driver extension lists
 * from four named groups, vk_choose_device_extensions turns such a list into a
 * VkDeviceExtensionChoice, and that choice drives VkDeviceFeatureChain::link, whose pNext chain
 * chain_types() walks. The feature tests fill one chain as the device's report and link a second
 * as the request. They then check what vk_request_device_features copies over, and what
 * vk_has_required_features and vk_has_ray_tracing_features name as missing. A group counts only
 * when every name in it is offered, and the base group gates all the others.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/vulkan/vk_device_features.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// Base group: the choice reports baseSupported only when all four are offered, and without it no
// other group is enabled.
const std::vector<std::string> kBase = {"VK_KHR_swapchain", "VK_KHR_synchronization2", "VK_EXT_extended_dynamic_state",
                                        "VK_EXT_extended_dynamic_state3"};
// Ray-tracing group, which also carries the compute-shader-derivatives extension, so losing any
// one of its six names turns off both RayTracing and computeShaderDerivatives.
const std::vector<std::string> kRayTracing = {"VK_KHR_acceleration_structure", "VK_KHR_ray_query", "VK_KHR_ray_tracing_pipeline",
                                              "VK_EXT_descriptor_indexing", "VK_KHR_compute_shader_derivatives",
                                              "VK_KHR_deferred_host_operations"};
// External-memory group, enabled only when the third argument of vk_choose_device_extensions is
// false, as AFrameDebuggerKeepsExternalMemoryOff shows.
const std::vector<std::string> kExternal = {"VK_KHR_external_memory", "VK_KHR_external_memory_fd", "VK_KHR_external_semaphore_fd"};
// Video-encode group; when enabled, its names come last in the chosen list.
const std::vector<std::string> kVideo = {"VK_KHR_video_queue", "VK_KHR_video_encode_queue", "VK_KHR_video_encode_h264"};

// Builds a driver-style extension list from the groups in the order given, leaving out the one
// name equal to without, if any.
std::vector<VkExtensionProperties> offer(std::initializer_list<std::vector<std::string>> groups, const char* without = nullptr) {
    std::vector<VkExtensionProperties> extensions;
    for (const auto& group : groups)
        for (const std::string& name : group) {
            if (without != nullptr && name == without) continue;
            VkExtensionProperties properties = {};
            // The value-initialised struct and the size minus one keep the last byte zero, so
            // every name stays NUL-terminated even at the maximum length.
            std::strncpy(properties.extensionName, name.c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
            extensions.push_back(properties);
        }
    return extensions;
}

// Copies the count enabled names out of the choice so that whole lists compare with one EXPECT_EQ.
std::vector<std::string> names(const VkDeviceExtensionChoice& choice) {
    return std::vector<std::string>(choice.names, choice.names + choice.count);
}

TEST(DeviceExtensions, EveryGroupOfferedTurnsOnItsCapability) {
    // Groups are offered out of order and with an extra name, to show that the chosen order comes
    // from the groups and not from the list.
    auto available = offer({kVideo, kExternal, kRayTracing, kBase, {"VK_EXT_custom_border_color"}});
    // After the list: false for no frame debugger, and true, which in these tests adds
    // ValidationLayer to the capabilities.
    VkDeviceExtensionChoice choice = vk_choose_device_extensions(available.data(), uint32_t(available.size()), false, true);
    EXPECT_TRUE(choice.baseSupported);
    EXPECT_EQ(choice.capabilities, EDeviceCapability::RayTracing | EDeviceCapability::ExternalMemory |
                                       EDeviceCapability::ValidationLayer | EDeviceCapability::VideoEncode);
    EXPECT_TRUE(choice.computeShaderDerivatives);
    EXPECT_TRUE(choice.customBorderColor);
    EXPECT_FALSE(choice.addressBindingReport);
    // Enabled in group order, whatever order the driver lists them in.
    std::vector<std::string> expected;
    for (const auto* group : {&kBase, &kRayTracing, &kExternal}) expected.insert(expected.end(), group->begin(), group->end());
    expected.push_back("VK_EXT_custom_border_color");
    expected.insert(expected.end(), kVideo.begin(), kVideo.end());
    EXPECT_EQ(names(choice), expected);
}

TEST(DeviceExtensions, AGroupMissingOneNameIsLeftOutWhole) {
    auto available = offer({kBase, kRayTracing, kExternal}, "VK_KHR_compute_shader_derivatives");
    VkDeviceExtensionChoice choice = vk_choose_device_extensions(available.data(), uint32_t(available.size()), false, false);
    // A count of 7: the four base names plus the three external ones; nothing of the ray-tracing
    // group is enabled, although five of its six names are offered.
    EXPECT_EQ(choice.capabilities, EDeviceCapability::ExternalMemory);
    EXPECT_FALSE(choice.computeShaderDerivatives);
    EXPECT_EQ(choice.count, kBase.size() + kExternal.size());
}

TEST(DeviceExtensions, AFrameDebuggerKeepsExternalMemoryOff) {
    auto available = offer({kBase, kExternal});
    // With true for a frame debugger, ExternalMemory stays off even though every name of its group
    // is offered, which leaves only the base group.
    VkDeviceExtensionChoice choice = vk_choose_device_extensions(available.data(), uint32_t(available.size()), true, false);
    EXPECT_EQ(choice.capabilities, EDeviceCapability::None);
    EXPECT_EQ(names(choice), kBase);
}

TEST(DeviceExtensions, WithoutTheBaseGroupNothingElseIsConsidered) {
    test::CaptureLogger log;
    // Ray tracing and video are offered whole, yet with one base name gone the choice enables
    // nothing and logs once.
    auto available = offer({kBase, kRayTracing, kVideo}, "VK_EXT_extended_dynamic_state3");
    VkDeviceExtensionChoice choice = vk_choose_device_extensions(available.data(), uint32_t(available.size()), false, true);
    EXPECT_EQ(log.count("Vulkan API: The minimum extensions not supported."), 1u);
    EXPECT_FALSE(choice.baseSupported);
    EXPECT_EQ(choice.capabilities, EDeviceCapability::None);
    EXPECT_EQ(choice.count, 0u);
}

// What a group lacks is kept by name, for the messages that say why a
// capability is missing or why the device is refused.
TEST(DeviceExtensions, TheNamesAGroupLacksAreKept) {
    auto available = offer({kBase, kRayTracing, kExternal});
    // Removes two ray-tracing names and one external-memory name, so that each group's shortfall
    // can be seen.
    std::erase_if(available, [](const VkExtensionProperties& p) {
        const std::string name = p.extensionName;
        return name == "VK_KHR_ray_query" || name == "VK_KHR_deferred_host_operations" || name == "VK_KHR_external_semaphore_fd";
    });
    VkDeviceExtensionChoice choice = vk_choose_device_extensions(available.data(), uint32_t(available.size()), false, false);
    // Missing lists are joined with ", " in group order. A complete group gives an empty string,
    // and a group never offered lists all of its names.
    EXPECT_STREQ(choice.missingBase, "");
    EXPECT_STREQ(choice.missingRayTracing, "VK_KHR_ray_query, VK_KHR_deferred_host_operations");
    EXPECT_STREQ(choice.missingExternalMemory, "VK_KHR_external_semaphore_fd");
    EXPECT_STREQ(choice.missingVideoEncode, "VK_KHR_video_queue, VK_KHR_video_encode_queue, VK_KHR_video_encode_h264");

    // A base group with names missing logs its message, as
    // WithoutTheBaseGroupNothingElseIsConsidered shows, so the logger captures it here.
    test::CaptureLogger log;
    available = offer({kBase, kRayTracing}, "VK_EXT_extended_dynamic_state3");
    std::erase_if(available, [](const VkExtensionProperties& p) { return std::string(p.extensionName) == "VK_KHR_swapchain"; });
    choice = vk_choose_device_extensions(available.data(), uint32_t(available.size()), false, false);
    // Group order, not removal order: swapchain comes first because it comes first in kBase,
    // although it was removed second.
    EXPECT_STREQ(choice.missingBase, "VK_KHR_swapchain, VK_EXT_extended_dynamic_state3");
}

// Walks the pNext chain from its head and records each structure's sType in order, stopping at a
// null pNext.
std::vector<VkStructureType> chain_types(const void* head) {
    std::vector<VkStructureType> types;
    for (auto* s = static_cast<const VkBaseInStructure*>(head); s != nullptr; s = s->pNext) types.push_back(s->sType);
    return types;
}

TEST(DeviceFeatures, TheChainHoldsOnlyStructuresOfEnabledExtensions) {
    VkDeviceExtensionChoice full;
    full.baseSupported = true;
    full.capabilities = EDeviceCapability::RayTracing;
    full.computeShaderDerivatives = true;
    full.customBorderColor = true;
    VkDeviceFeatureChain chain;
    // link returns the chain head. With base, ray tracing, derivatives and border colour on, ten
    // structures are linked: the 1.2, 1.3 and 16-bit storage ones in every case, and the rest by
    // the choice's flags.
    EXPECT_EQ(chain_types(chain.link(full)),
              (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_KHR,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT}));

    // A device without the base group gets no dynamic-state structures, and
    // derivatives only come with their extension.
    VkDeviceExtensionChoice bare;
    // The same chain object, linked again for a default choice, holds only the three unconditional
    // structures, so link rebuilds the chain rather than adding to it.
    EXPECT_EQ(chain_types(chain.link(bare)),
              (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES}));
}

TEST(DeviceFeatures, OnlyFeaturesTheDeviceReportsAreRequested) {
    VkDeviceExtensionChoice full;
    full.baseSupported = true;
    full.capabilities = EDeviceCapability::RayTracing;
    full.computeShaderDerivatives = true;
    // This first chain plays the device's report: it is linked first, and then a few features are
    // marked as supported.
    VkDeviceFeatureChain supported;
    supported.link(full);
    supported.vulkan12.shaderFloat16 = VK_TRUE;
    supported.vulkan12.bufferDeviceAddress = VK_TRUE;
    supported.vulkan12.samplerMirrorClampToEdge = VK_TRUE;
    supported.vulkan12.drawIndirectCount = VK_TRUE;  // supported but not asked for
    supported.vulkan13.dynamicRendering = VK_TRUE;
    supported.rayQuery.rayQuery = VK_TRUE;
    supported.computeShaderDerivatives.computeDerivativeGroupLinear = VK_TRUE;

    VkDeviceFeatureChain enabled;
    enabled.link(full);
    // Only features that are both reported in supported and asked for end up in enabled.
    // drawIndirectCount is reported but stays off. synchronization2, which the next test treats as
    // required, stays off because it is not reported here.
    vk_request_device_features(supported, enabled);
    EXPECT_TRUE(enabled.vulkan12.shaderFloat16);
    EXPECT_TRUE(enabled.vulkan12.bufferDeviceAddress);
    EXPECT_TRUE(enabled.vulkan12.samplerMirrorClampToEdge);
    EXPECT_FALSE(enabled.vulkan12.drawIndirectCount);
    EXPECT_FALSE(enabled.vulkan12.shaderInt8);
    EXPECT_FALSE(enabled.vulkan12.descriptorIndexing);
    EXPECT_TRUE(enabled.vulkan13.dynamicRendering);
    EXPECT_FALSE(enabled.vulkan13.synchronization2);
    EXPECT_TRUE(enabled.rayQuery.rayQuery);
    EXPECT_FALSE(enabled.rayTracingPipeline.rayTracingPipeline);
    EXPECT_FALSE(enabled.computeShaderDerivatives.computeDerivativeGroupQuads);
    EXPECT_FALSE(enabled.computeShaderDerivatives.computeDerivativeGroupLinear);
    EXPECT_FALSE(enabled.extendedDynamicState.extendedDynamicState);
}

// Every feature the engine cannot start without, and every one ray tracing
// needs: each one the device lacks is named, alone or with the others.
TEST(DeviceFeatures, WhatTheEngineAndRayTracingNeedIsNamedWhereMissing) {
    VkDeviceExtensionChoice full;
    full.baseSupported = true;
    full.capabilities = EDeviceCapability::RayTracing;
    // Builds a chain that reports every required and every ray-tracing feature, so that each case
    // below starts complete and removes just one.
    auto complete = [&] {
        VkDeviceFeatureChain supported;
        supported.link(full);
        supported.vulkan12.bufferDeviceAddress = VK_TRUE;
        supported.vulkan13.synchronization2 = VK_TRUE;
        supported.vulkan13.dynamicRendering = VK_TRUE;
        supported.extendedDynamicState.extendedDynamicState = VK_TRUE;
        supported.accelerationStructure.accelerationStructure = VK_TRUE;
        supported.rayQuery.rayQuery = VK_TRUE;
        supported.rayTracingPipeline.rayTracingPipeline = VK_TRUE;
        return supported;
    };
    char names[kVkShortfallLength] = {};
    VkDeviceFeatureChain supported = complete();
    // Both checks write the names of missing features into the buffer; with nothing missing, it
    // stays empty.
    EXPECT_TRUE(vk_has_required_features(supported, names, sizeof names));
    EXPECT_TRUE(vk_has_ray_tracing_features(supported, names, sizeof names));
    EXPECT_STREQ(names, "");

    // Each case names one feature, clears it in a complete chain, and says which of the two checks
    // should fail.
    struct Case {
        const char* name;
        void (*take)(VkDeviceFeatureChain&);
        bool rayTracing;  // a ray-tracing feature rather than a required one
    };
    const Case cases[] = {
        {"synchronization2", [](VkDeviceFeatureChain& f) { f.vulkan13.synchronization2 = VK_FALSE; }, false},
        {"dynamicRendering", [](VkDeviceFeatureChain& f) { f.vulkan13.dynamicRendering = VK_FALSE; }, false},
        {"extendedDynamicState", [](VkDeviceFeatureChain& f) { f.extendedDynamicState.extendedDynamicState = VK_FALSE; }, false},
        {"bufferDeviceAddress", [](VkDeviceFeatureChain& f) { f.vulkan12.bufferDeviceAddress = VK_FALSE; }, true},
        {"accelerationStructure", [](VkDeviceFeatureChain& f) { f.accelerationStructure.accelerationStructure = VK_FALSE; }, true},
        {"rayQuery", [](VkDeviceFeatureChain& f) { f.rayQuery.rayQuery = VK_FALSE; }, true},
        {"rayTracingPipeline", [](VkDeviceFeatureChain& f) { f.rayTracingPipeline.rayTracingPipeline = VK_FALSE; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        supported = complete();
        c.take(supported);
        char required[kVkShortfallLength] = {};
        char rayTracing[kVkShortfallLength] = {};
        // A required feature makes only vk_has_required_features fail, and a ray-tracing one only
        // vk_has_ray_tracing_features; bufferDeviceAddress is counted with the ray-tracing
        // features here.
        EXPECT_EQ(vk_has_required_features(supported, required, sizeof required), c.rayTracing);
        EXPECT_EQ(vk_has_ray_tracing_features(supported, rayTracing, sizeof rayTracing), !c.rayTracing);
        // The failing check names exactly the one cleared feature, and the other check's buffer
        // stays empty.
        EXPECT_STREQ(c.rayTracing ? rayTracing : required, c.name);
        EXPECT_STREQ(c.rayTracing ? required : rayTracing, "");
    }

    // A chain that is linked but has no feature set, so every required feature is missing.
    VkDeviceFeatureChain none;
    none.link(full);
    EXPECT_FALSE(vk_has_required_features(none, names, sizeof names));
    // The names are joined with ", " in a fixed order; the ray-tracing check is not run on this
    // chain.
    EXPECT_STREQ(names, "synchronization2, dynamicRendering, extendedDynamicState");
}

}  // namespace
}  // namespace vorn
