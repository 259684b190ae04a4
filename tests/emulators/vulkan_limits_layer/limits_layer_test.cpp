/*
 * Tests the limits layer against the device the instance built with `false` reports, treated here
 * as the driver's own. A `Profile` sets `VORN_DEVICE_PROFILE` for its scope, so each test makes
 * its `Profile` before the `LayerInstance` that must see it and lets it unset the variable on
 * leaving. Two tables drive most checks: `kRequiredLimits` pairs each limit with a reader and its
 * least conformant value, and `kHiddenFeatures` locates a feature only by structure type, size and
 * byte offset. `query_feature` and `create_with_feature` build a feature structure from those
 * three values alone. Beyond lowered limits, the tests cover hidden features and extensions, image
 * format properties, combined profile names and an unknown profile name.
 */
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/emulators/vulkan_layer/layer_instance.h"
#include "tests/emulators/vulkan_limits_layer/limits_profile.h"

namespace vorn::test {
namespace {

// Reads the limits through the core query, which the first test compares against the
// `vkGetPhysicalDeviceProperties2` path.
VkPhysicalDeviceLimits limits_of(const LayerInstance& instance) {
    VkPhysicalDeviceProperties properties = {};
    vkGetPhysicalDeviceProperties(instance.physicalDevice, &properties);
    return properties.limits;
}

// One limit, where the least capable conformant device may put it: a maximum
// at most `required`, or an alignment asked of the application at least it.
struct RequiredLimit {
    // The member expression as written in the table. It labels failures, and the first test looks
    // in it for "SampleCounts" to spot bit masks.
    const char* name;
    // A captureless lambda stored as a plain function pointer, which widens every limit type to
    // `uint64_t` so one comparison fits them all.
    uint64_t (*read)(const VkPhysicalDeviceLimits&);
    uint64_t required;
    // True where a larger value is stricter for the application, so the profile raises the
    // driver's value rather than lowering it.
    bool alignment;
};

// `#member` stringizes an indexed member as written, e.g. "maxComputeWorkGroupSize[0]". The lambda
// has no captures, so it converts to the `read` pointer.
#define VORN_LIMIT(member, required, alignment) \
    {#member, [](const VkPhysicalDeviceLimits& l) { return uint64_t(l.member); }, required, alignment}
// Only `framebufferColorSampleCounts` is a bit mask, and its `required` value is the set of bits
// the profile may keep rather than a number.
const RequiredLimit kRequiredLimits[] = {
    VORN_LIMIT(maxImageDimension2D, 4096, false),
    VORN_LIMIT(maxImageDimension3D, 256, false),
    VORN_LIMIT(maxImageArrayLayers, 256, false),
    VORN_LIMIT(maxStorageBufferRange, uint64_t(1) << 27, false),
    VORN_LIMIT(maxUniformBufferRange, 16384, false),
    VORN_LIMIT(maxPushConstantsSize, 128, false),
    VORN_LIMIT(maxBoundDescriptorSets, 4, false),
    VORN_LIMIT(maxPerStageDescriptorSampledImages, 16, false),
    VORN_LIMIT(maxPerStageDescriptorSamplers, 16, false),
    VORN_LIMIT(maxPerStageDescriptorStorageBuffers, 4, false),
    VORN_LIMIT(maxPerStageDescriptorStorageImages, 4, false),
    VORN_LIMIT(maxPerStageResources, 128, false),
    VORN_LIMIT(maxDescriptorSetSampledImages, 96, false),
    VORN_LIMIT(maxComputeSharedMemorySize, 16384, false),
    VORN_LIMIT(maxComputeWorkGroupInvocations, 128, false),
    VORN_LIMIT(maxComputeWorkGroupSize[0], 128, false),
    VORN_LIMIT(maxComputeWorkGroupSize[2], 64, false),
    VORN_LIMIT(maxComputeWorkGroupCount[0], 65535, false),
    VORN_LIMIT(maxViewportDimensions[0], 4096, false),
    VORN_LIMIT(maxFramebufferWidth, 4096, false),
    VORN_LIMIT(maxColorAttachments, 4, false),
    VORN_LIMIT(framebufferColorSampleCounts, VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT, false),
    VORN_LIMIT(minStorageBufferOffsetAlignment, 256, true),
    VORN_LIMIT(minUniformBufferOffsetAlignment, 256, true),
    VORN_LIMIT(nonCoherentAtomSize, 256, true),
};
#undef VORN_LIMIT

// The profile must report, through both property queries, the stricter of the driver's value and
// the required one.
TEST(DeviceLimitsLayer, TheMinimumProfileReportsTheLeastOfEachLimitAndTheDriversValue) {
    LayerInstance plain(false);
    ASSERT_EQ(plain.createResult, VK_SUCCESS);
    const VkPhysicalDeviceLimits driver = limits_of(plain);
    // Made after `plain` so only the `lowered` instance sees the profile.
    Profile profile("minimum-limits");
    LayerInstance lowered(kLimitsAboveValidation);
    ASSERT_EQ(lowered.createResult, VK_SUCCESS);
    const VkPhysicalDeviceLimits reported = limits_of(lowered);
    VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    vkGetPhysicalDeviceProperties2(lowered.physicalDevice, &properties2);
    for (const RequiredLimit& limit : kRequiredLimits) {
        const uint64_t own = limit.read(driver);
        // Bit masks are found by name because the table has no flag for them.
        const bool bitMask = std::string(limit.name).find("SampleCounts") != std::string::npos;
        // For example, a driver `maxBoundDescriptorSets` of 32 against 4 gives min 4. A
        // `minUniformBufferOffsetAlignment` of 64 against 256 gives max 256. Sample counts of
        // 1|2|4|8 (0xF) against 1|4 (5) give 0xF & 5 = 5.
        const uint64_t expected = bitMask ? (own & limit.required)
                                  : limit.alignment ? std::max(own, limit.required)
                                                    : std::min(own, limit.required);
        EXPECT_EQ(limit.read(reported), expected) << limit.name;
        // The same limits, read from the embedded core structure, must match, so both query paths
        // are lowered alike.
        EXPECT_EQ(limit.read(properties2.properties.limits), expected) << limit.name << " through vkGetPhysicalDeviceProperties2";
    }
}

// Limits that live in extended property structures, reached only through the `pNext` chain.
TEST(DeviceLimitsLayer, TheMinimumProfileLowersTheLimitsOfThePropertyChain) {
    Profile profile("minimum-limits");
    LayerInstance lowered(kLimitsAboveValidation);
    ASSERT_EQ(lowered.createResult, VK_SUCCESS);
    // The chain runs vulkan11 → vulkan13 → resolve → maintenance4, so a layer that stops early
    // leaves the later structures at the driver's values.
    VkPhysicalDeviceMaintenance4Properties maintenance4 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
    VkPhysicalDeviceDepthStencilResolveProperties resolve = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES,
                                                             &maintenance4};
    VkPhysicalDeviceVulkan13Properties vulkan13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES, &resolve};
    VkPhysicalDeviceVulkan11Properties vulkan11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES, &vulkan13};
    VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &vulkan11};
    vkGetPhysicalDeviceProperties2(lowered.physicalDevice, &properties);
    // 1 << 30 = 1073741824 bytes.
    constexpr VkDeviceSize kGiB = VkDeviceSize(1) << 30;
    EXPECT_LE(vulkan11.maxMemoryAllocationSize, kGiB);
    EXPECT_LE(vulkan11.maxPerSetDescriptors, 1024u);
    EXPECT_LE(vulkan13.maxBufferSize, kGiB);
    // Both structures report the same buffer-size limit, so they must agree after lowering.
    EXPECT_EQ(maintenance4.maxBufferSize, vulkan13.maxBufferSize);
    EXPECT_EQ(resolve.supportedDepthResolveModes, VkResolveModeFlags(VK_RESOLVE_MODE_SAMPLE_ZERO_BIT));
    EXPECT_EQ(resolve.independentResolve, VK_FALSE);
}

// No `Profile` is alive here, and each earlier one unset the variable on leaving, so the layer
// must pass the driver's device through untouched.
TEST(DeviceLimitsLayer, WithoutAProfileTheDeviceIsTheDrivers) {
    LayerInstance plain(false);
    ASSERT_EQ(plain.createResult, VK_SUCCESS);
    const VkPhysicalDeviceLimits driver = limits_of(plain);
    const std::vector<std::string> extensions = plain.device_extensions();
    LayerInstance layered(kLimitsAboveValidation);
    ASSERT_EQ(layered.createResult, VK_SUCCESS);
    const VkPhysicalDeviceLimits reported = limits_of(layered);
    for (const RequiredLimit& limit : kRequiredLimits) EXPECT_EQ(limit.read(reported), limit.read(driver)) << limit.name;
    // Vector equality compares the extension lists entry by entry, so nothing may be removed or
    // reordered.
    EXPECT_EQ(layered.device_extensions(), extensions);
}

// A feature a profile hides, in one of the structures that report it.
struct HiddenFeature {
    // The profile name that hides this feature.
    const char* profile;
    // The `sType` written into the first field of the buffer `query_feature` and
    // `create_with_feature` build.
    VkStructureType type;
    size_t size;
    // The byte offset of the feature's `VkBool32` within the structure, from `offsetof`.
    size_t offset;
    const char* name;
};

// String-literal concatenation builds the trace label, e.g.
// "VkPhysicalDeviceVulkan12Features::shaderFloat16".
#define VORN_FEATURE(profile, structure, type, member) {profile, type, sizeof(structure), offsetof(structure, member), #structure "::" #member}
// A feature is listed once for each structure that reports it, so hiding it in the versioned
// structure alone would fail the case for the other one.
const HiddenFeature kHiddenFeatures[] = {
    VORN_FEATURE("no-16bit-storage", VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
                 storageBuffer16BitAccess),
    VORN_FEATURE("no-16bit-storage", VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
                 uniformAndStorageBuffer16BitAccess),
    VORN_FEATURE("no-16bit-storage", VkPhysicalDevice16BitStorageFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES,
                 storageBuffer16BitAccess),
    VORN_FEATURE("no-float16", VkPhysicalDeviceVulkan12Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, shaderFloat16),
    VORN_FEATURE("no-float16", VkPhysicalDeviceShaderFloat16Int8Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES,
                 shaderFloat16),
    VORN_FEATURE("no-extended-dynamic-state3", VkPhysicalDeviceExtendedDynamicState3FeaturesEXT,
                 VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT, extendedDynamicState3PolygonMode),
};
#undef VORN_FEATURE

// The feature as the instance's device reports it, in a structure of its own.
VkBool32 query_feature(const LayerInstance& instance, const HiddenFeature& feature) {
    // The zero fill leaves `pNext` null and every feature false. Only the structure's own `sType`
    // is set, through the common `VkBaseOutStructure` prefix.
    std::vector<unsigned char> structure(feature.size, 0);
    reinterpret_cast<VkBaseOutStructure*>(structure.data())->sType = feature.type;
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, structure.data()};
    vkGetPhysicalDeviceFeatures2(instance.physicalDevice, &features);
    // Reads back the single `VkBool32` at the recorded offset.
    return *reinterpret_cast<const VkBool32*>(structure.data() + feature.offset);
}

// A device asking for the feature alone, in its structure.
VkResult create_with_feature(const LayerInstance& instance, const HiddenFeature& feature, const std::vector<const char*>& extensions) {
    // The same zeroed buffer, but with the one feature set to `VK_TRUE` and every other feature
    // left off.
    std::vector<unsigned char> structure(feature.size, 0);
    reinterpret_cast<VkBaseOutStructure*>(structure.data())->sType = feature.type;
    *reinterpret_cast<VkBool32*>(structure.data() + feature.offset) = VK_TRUE;
    // One queue of family 0 at priority 1.0, the least a device creation needs.
    static const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, structure.data()};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkDevice device = VK_NULL_HANDLE;
    const VkResult result = vkCreateDevice(instance.physicalDevice, &info, nullptr, &device);
    // The device is destroyed at once, so the caller sees only the result code.
    if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
    return result;
}

// Only the extended-dynamic-state-3 structure needs its extension enabled. The others are chained
// with no extension.
std::vector<const char*> extensions_for(const HiddenFeature& feature) {
    if (feature.type == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT)
        return {VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME};
    return {};
}

TEST(DeviceLimitsLayer, AHiddenFeatureIsReportedAbsentAndADeviceAskingForItIsRefused) {
    for (const HiddenFeature& feature : kHiddenFeatures) {
        SCOPED_TRACE(std::string(feature.profile) + ": " + feature.name);
        LayerInstance plain(false);
        ASSERT_EQ(plain.createResult, VK_SUCCESS);
        // If the driver never offered the feature, hiding it proves nothing, so the case is marked
        // failed and skipped.
        if (query_feature(plain, feature) != VK_TRUE) {
            ADD_FAILURE() << "the driver lacks the feature; the case shows nothing";
            continue;
        }
        {
            // The layer without the profile leaves the feature, and the device, alone.
            LayerInstance unchanged(kLimitsAboveValidation);
            EXPECT_EQ(query_feature(unchanged, feature), VK_TRUE);
            // Without the profile, the extension the structure needs is enabled and the device
            // must be made.
            EXPECT_EQ(create_with_feature(unchanged, feature, extensions_for(feature)), VK_SUCCESS);
        }
        // Made inside the loop, so it is unset before the next case's instances.
        Profile profile(feature.profile);
        LayerInstance hidden(kLimitsAboveValidation);
        ASSERT_EQ(hidden.createResult, VK_SUCCESS);
        // The hidden instance must report the feature as false.
        EXPECT_EQ(query_feature(hidden, feature), VK_FALSE);
        // A hidden extension is refused first, as a driver without it would.
        const VkResult expected = extensions_for(feature).empty() ? VK_ERROR_FEATURE_NOT_PRESENT : VK_ERROR_EXTENSION_NOT_PRESENT;
        // The loader reports the failed creation as an error of its own.
        hidden.validation.expected = true;
        EXPECT_EQ(create_with_feature(hidden, feature, extensions_for(feature)), expected);
        if (!extensions_for(feature).empty()) {
            // With the extension left out, the feature structure alone must still be refused for
            // the feature.
            EXPECT_EQ(create_with_feature(hidden, feature, {}), VK_ERROR_FEATURE_NOT_PRESENT);
        }
        hidden.validation.expected = false;
    }
}

// Only members are features: the padding that rounds a structure up to its
// alignment holds whatever the caller's memory held, and no device is
// refused for it.
TEST(DeviceLimitsLayer, ThePaddingAfterAStructuresLastFeatureIsNoFeature) {
    // For example, with 8-byte pointers the header takes 16 bytes and the 15 `VkBool32` members
    // take 60, so `kEnd` is 76 and the size rounds up to 80. That leaves 4 bytes of padding.
    constexpr size_t kEnd = offsetof(VkPhysicalDeviceVulkan13Features, maintenance4) + sizeof(VkBool32);
    static_assert(sizeof(VkPhysicalDeviceVulkan13Features) >= kEnd + sizeof(VkBool32), "the structure ends in padding");
    // Any hiding profile makes the layer inspect the requested features. This structure holds none
    // of the hidden ones.
    Profile profile("no-float16");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    VkPhysicalDeviceVulkan13Features features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    const VkBool32 stray = VK_TRUE;
    // Puts a true `VkBool32` pattern in the padding, where a layer reading past the last member
    // would take it for a requested feature.
    std::memcpy(reinterpret_cast<unsigned char*>(&features) + kEnd, &stray, sizeof stray);
    static const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &features};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    VkDevice device = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateDevice(instance.physicalDevice, &info, nullptr, &device), VK_SUCCESS);
    if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
}

// A hidden extension must vanish from the listing, and naming it must refuse device creation while
// a device without it is still made.
TEST(DeviceLimitsLayer, AHiddenExtensionIsNotListedAndADeviceAskingForItIsRefused) {
    struct Case {
        const char* profile;
        const char* extension;
    };
    // The second case names the extension directly. Literal concatenation appends the extension's
    // name to "no-extension=".
    for (const Case& c : {Case{"no-extended-dynamic-state3", VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME},
                          Case{"no-extension=" VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME}}) {
        SCOPED_TRACE(c.profile);
        LayerInstance plain(false);
        ASSERT_EQ(plain.createResult, VK_SUCCESS);
        const std::vector<std::string> driver = plain.device_extensions();
        // The driver must list the extension exactly once for its removal to be measurable.
        ASSERT_EQ(count_of(driver, c.extension), 1u) << "the driver lacks the extension; the case shows nothing";
        Profile profile(c.profile);
        LayerInstance hidden(kLimitsAboveValidation);
        ASSERT_EQ(hidden.createResult, VK_SUCCESS);
        const std::vector<std::string> listed = hidden.device_extensions();
        EXPECT_EQ(count_of(listed, c.extension), 0u);
        // Exactly one fewer entry, so the profile removed nothing else.
        EXPECT_EQ(listed.size(), driver.size() - 1);
        VkDevice device = VK_NULL_HANDLE;
        hidden.validation.expected = true;  // the loader reports the refusal
        EXPECT_EQ(hidden.create_device({c.extension}, &device), VK_ERROR_EXTENSION_NOT_PRESENT);
        hidden.validation.expected = false;
        // A refused creation must leave the handle null.
        EXPECT_EQ(device, VK_NULL_HANDLE);
        // The same hidden instance still makes a device that does not ask for the extension.
        ASSERT_EQ(hidden.create_device({}, &device), VK_SUCCESS);
        vkDestroyDevice(device, nullptr);
    }
}

// The per-format maxima must not exceed the lowered image dimension limits, through either query.
TEST(DeviceLimitsLayer, ImageFormatsStayWithinTheLoweredLimits) {
    Profile profile("minimum-limits");
    LayerInstance lowered(kLimitsAboveValidation);
    ASSERT_EQ(lowered.createResult, VK_SUCCESS);
    struct Case {
        VkImageType type;
        VkImageCreateFlags flags;
        uint32_t largest;
    };
    // A cube-compatible 2D image follows the 2D dimension, and a 3D image follows the lowered 3D
    // dimension of 256.
    for (const Case& c : {Case{VK_IMAGE_TYPE_2D, 0, 4096}, Case{VK_IMAGE_TYPE_2D, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, 4096},
                          Case{VK_IMAGE_TYPE_3D, 0, 256}}) {
        VkImageFormatProperties properties = {};
        ASSERT_EQ(vkGetPhysicalDeviceImageFormatProperties(lowered.physicalDevice, VK_FORMAT_R8G8B8A8_UNORM, c.type,
                                                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT, c.flags, &properties),
                  VK_SUCCESS);
        EXPECT_EQ(properties.maxExtent.width, c.largest);
        EXPECT_EQ(properties.maxExtent.height, c.largest);
        // A full mip chain has log2(largest) + 1 levels: 4096 gives 13 and 256 gives 9.
        EXPECT_LE(properties.maxMipLevels, c.largest == 4096 ? 13u : 9u);
        EXPECT_LE(properties.maxArrayLayers, 256u);

        VkPhysicalDeviceImageFormatInfo2 info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2};
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.type = c.type;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
        info.flags = c.flags;
        VkImageFormatProperties2 properties2 = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
        ASSERT_EQ(vkGetPhysicalDeviceImageFormatProperties2(lowered.physicalDevice, &info, &properties2), VK_SUCCESS);
        // A byte comparison requires the second query's embedded result to match the first query's
        // exactly, not merely stay within bounds.
        EXPECT_EQ(std::memcmp(&properties2.imageFormatProperties, &properties, sizeof properties), 0);
    }
}

TEST(DeviceLimitsLayer, ProfilesCompose) {
    // The spaces around the names and after one comma must not prevent instance creation, and all
    // three profiles must take effect together.
    Profile profile(" minimum-limits , no-float16,no-16bit-storage");
    LayerInstance lowered(kLimitsAboveValidation);
    ASSERT_EQ(lowered.createResult, VK_SUCCESS);
    EXPECT_LE(limits_of(lowered).maxComputeSharedMemorySize, 16384u);
    VkPhysicalDeviceVulkan12Features vulkan12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan11Features vulkan11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &vulkan12};
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &vulkan11};
    vkGetPhysicalDeviceFeatures2(lowered.physicalDevice, &features);
    EXPECT_EQ(vulkan12.shaderFloat16, VK_FALSE);
    EXPECT_EQ(vulkan11.storageBuffer16BitAccess, VK_FALSE);
}

TEST(DeviceLimitsLayer, AnUnknownProfileRefusesTheInstance) {
    // A single unknown name refuses the whole instance, even beside a known one.
    Profile profile("minimum-limits,no-raytracing");
    LayerInstance refused(kLimitsAboveValidation);
    EXPECT_EQ(refused.createResult, VK_ERROR_INITIALIZATION_FAILED);
}

}  // namespace
}  // namespace vorn::test
