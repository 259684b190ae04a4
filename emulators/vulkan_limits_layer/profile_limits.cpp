/*
 * Clamps the limits and properties a device reports down to the fixed values of a minimum-limits
 * profile. Two small templates do the clamping: at_most caps a maximum and at_least raises a
 * minimum or an alignment, each converting the bound to the field's own type. lower_limits runs
 * four grouped passes over VkPhysicalDeviceLimits, and lower_property_chain applies per-structure
 * bounds to the known property structures in a pNext chain; both do nothing unless the profile
 * sets minimumLimits. lower_image_format_properties then fits an image format answer inside
 * whatever limits it is given, deriving the mip count from the clamped extent.
 */
#include "emulators/vulkan_limits_layer/profile_limits.h"

#include <algorithm>
#include <cstdint>

namespace vorn::limits_layer {

namespace {

// Keeps the smaller of value and bound, so a driver already below the bound is left as reported:
// maxBoundDescriptorSets 32 becomes 4, while 2 stays 2.
template <class T, class U>
void at_most(T& value, U bound) {
    value = std::min(value, T(bound));
}

// Used for minima and alignments, where the larger number is the stricter one: a
// minUniformBufferOffsetAlignment of 64 becomes 256, and a minTexelOffset of -16 becomes -8.
template <class T, class U>
void at_least(T& value, U bound) {
    value = std::max(value, T(bound));
}

// Keeps only the 1- and 4-sample bits; a driver mask of 1|2|4|8 becomes 1|4, and a mask without
// the 4 bit keeps just 1.
constexpr VkSampleCountFlags kOneAndFour = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;

// Per-stage and per-set descriptor counts, all of them caps.
void lower_descriptor_limits(VkPhysicalDeviceLimits& l) {
    at_most(l.maxBoundDescriptorSets, 4);
    at_most(l.maxPerStageDescriptorSamplers, 16);
    at_most(l.maxPerStageDescriptorUniformBuffers, 12);
    at_most(l.maxPerStageDescriptorStorageBuffers, 4);
    at_most(l.maxPerStageDescriptorSampledImages, 16);
    at_most(l.maxPerStageDescriptorStorageImages, 4);
    at_most(l.maxPerStageDescriptorInputAttachments, 4);
    at_most(l.maxPerStageResources, 128);
    at_most(l.maxDescriptorSetSamplers, 96);
    at_most(l.maxDescriptorSetUniformBuffers, 72);
    at_most(l.maxDescriptorSetUniformBuffersDynamic, 8);
    at_most(l.maxDescriptorSetStorageBuffers, 24);
    at_most(l.maxDescriptorSetStorageBuffersDynamic, 4);
    at_most(l.maxDescriptorSetSampledImages, 96);
    at_most(l.maxDescriptorSetStorageImages, 24);
    at_most(l.maxDescriptorSetInputAttachments, 4);
}

// Vertex, tessellation, geometry, fragment and compute stage limits.
void lower_shader_stage_limits(VkPhysicalDeviceLimits& l) {
    at_most(l.maxVertexInputAttributes, 16);
    at_most(l.maxVertexInputBindings, 16);
    at_most(l.maxVertexInputAttributeOffset, 2047);
    at_most(l.maxVertexInputBindingStride, 2048);
    at_most(l.maxVertexOutputComponents, 64);
    at_most(l.maxTessellationGenerationLevel, 64);
    at_most(l.maxTessellationPatchSize, 32);
    at_most(l.maxTessellationControlPerVertexInputComponents, 64);
    at_most(l.maxTessellationControlPerVertexOutputComponents, 64);
    at_most(l.maxTessellationControlPerPatchOutputComponents, 120);
    at_most(l.maxTessellationControlTotalOutputComponents, 2048);
    at_most(l.maxTessellationEvaluationInputComponents, 64);
    at_most(l.maxTessellationEvaluationOutputComponents, 64);
    at_most(l.maxGeometryShaderInvocations, 32);
    at_most(l.maxGeometryInputComponents, 64);
    at_most(l.maxGeometryOutputComponents, 64);
    at_most(l.maxGeometryOutputVertices, 256);
    at_most(l.maxGeometryTotalOutputComponents, 1024);
    at_most(l.maxFragmentInputComponents, 64);
    at_most(l.maxFragmentOutputAttachments, 4);
    at_most(l.maxFragmentDualSrcAttachments, 1);
    at_most(l.maxFragmentCombinedOutputResources, 4);
    at_most(l.maxComputeSharedMemorySize, 16384);
    // Each of the three dispatch axes gets the same cap, while the work-group size below caps z
    // lower than x and y.
    for (uint32_t axis = 0; axis < 3; ++axis) at_most(l.maxComputeWorkGroupCount[axis], 65535);
    at_most(l.maxComputeWorkGroupInvocations, 128);
    at_most(l.maxComputeWorkGroupSize[0], 128);
    at_most(l.maxComputeWorkGroupSize[1], 128);
    at_most(l.maxComputeWorkGroupSize[2], 64);
    at_most(l.maxClipDistances, 8);
    at_most(l.maxCullDistances, 8);
    at_most(l.maxCombinedClipAndCullDistances, 8);
    at_most(l.maxSampleMaskWords, 1);
    // Signed offsets are clamped from both ends: the minimum rises to -8 and the maximum falls to
    // 7.
    at_least(l.minTexelOffset, -8);
    at_most(l.maxTexelOffset, 7);
    at_least(l.minTexelGatherOffset, -8);
    at_most(l.maxTexelGatherOffset, 7);
    // With 4 fractional bits the interpolation offset moves in steps of 1/16, so the upper end
    // becomes 0.5 - 1/16 = 0.4375 and the lower end -0.5.
    at_most(l.subPixelInterpolationOffsetBits, 4);
    at_least(l.minInterpolationOffset, -0.5f);
    at_most(l.maxInterpolationOffset, 0.5f - 1.0f / 16.0f);
}

// Image sizes, buffer ranges, allocation counts, alignments and precision bits; the alignments and
// the granularity use at_least.
void lower_resource_limits(VkPhysicalDeviceLimits& l) {
    at_most(l.maxImageDimension1D, 4096);
    at_most(l.maxImageDimension2D, 4096);
    at_most(l.maxImageDimension3D, 256);
    at_most(l.maxImageDimensionCube, 4096);
    at_most(l.maxImageArrayLayers, 256);
    at_most(l.maxTexelBufferElements, 65536);
    at_most(l.maxUniformBufferRange, 16384);
    // 1 << 27 bytes, which is 134217728.
    at_most(l.maxStorageBufferRange, uint32_t(1) << 27);
    at_most(l.maxPushConstantsSize, 128);
    at_most(l.maxMemoryAllocationCount, 4096);
    at_most(l.maxSamplerAllocationCount, 4000);
    // Granularity is a minimum the application must honour, so it is raised: a driver value of
    // 1024 becomes 131072.
    at_least(l.bufferImageGranularity, 131072);
    // 2 GiB, computed in 64 bits to match the VkDeviceSize field.
    at_most(l.sparseAddressSpaceSize, uint64_t(1) << 31);
    at_most(l.maxSamplerLodBias, 2.0f);
    at_most(l.maxSamplerAnisotropy, 16.0f);
    at_most(l.minMemoryMapAlignment, 64);
    at_least(l.minTexelBufferOffsetAlignment, 256);
    at_least(l.minUniformBufferOffsetAlignment, 256);
    at_least(l.minStorageBufferOffsetAlignment, 256);
    at_least(l.nonCoherentAtomSize, 256);
    at_most(l.maxDrawIndirectCount, 65535);
    at_most(l.subPixelPrecisionBits, 4);
    at_most(l.subTexelPrecisionBits, 4);
    at_most(l.mipmapPrecisionBits, 4);
    at_most(l.discreteQueuePriorities, 2);
}

// Viewports, framebuffer sizes and the sample-count masks; the masks are narrowed with &, so a bit
// the driver lacks is never added.
void lower_framebuffer_limits(VkPhysicalDeviceLimits& l) {
    at_most(l.maxViewports, 16);
    at_most(l.maxViewportDimensions[0], 4096);
    at_most(l.maxViewportDimensions[1], 4096);
    at_least(l.viewportBoundsRange[0], -8192.0f);
    at_most(l.viewportBoundsRange[1], 8191.0f);
    // A cap of 0 turns any driver value into 0 sub-pixel bits.
    at_most(l.viewportSubPixelBits, 0);
    at_most(l.maxFramebufferWidth, 4096);
    at_most(l.maxFramebufferHeight, 4096);
    at_most(l.maxFramebufferLayers, 256);
    l.framebufferColorSampleCounts &= kOneAndFour;
    l.framebufferDepthSampleCounts &= kOneAndFour;
    l.framebufferStencilSampleCounts &= kOneAndFour;
    l.framebufferNoAttachmentsSampleCounts &= kOneAndFour;
    at_most(l.maxColorAttachments, 4);
    l.sampledImageColorSampleCounts &= kOneAndFour;
    // Integer sampled images and storage images keep only single sampling.
    l.sampledImageIntegerSampleCounts &= VK_SAMPLE_COUNT_1_BIT;
    l.sampledImageDepthSampleCounts &= kOneAndFour;
    l.sampledImageStencilSampleCounts &= kOneAndFour;
    l.storageImageSampleCounts &= VK_SAMPLE_COUNT_1_BIT;
}

// Leaves at most the sample-zero resolve mode in each mask and turns both independent-resolve
// flags off. It is shared by the Vulkan 1.2 structure and the depth-stencil-resolve structure, so
// the two report the same.
void lower_depth_stencil_resolve(VkResolveModeFlags& depth, VkResolveModeFlags& stencil, VkBool32& independentNone,
                                 VkBool32& independent) {
    depth &= VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    stencil &= VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    independentNone = VK_FALSE;
    independent = VK_FALSE;
}

// A known property structure gets the same bounds in its core-version form and its extension form;
// any other sType is left untouched.
void lower_in_structure(VkBaseOutStructure* structure) {
    // 1 << 30 bytes, the cap used below for allocation and buffer sizes.
    constexpr VkDeviceSize kGiB = VkDeviceSize(1) << 30;
    switch (structure->sType) {
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES: {
            auto* p = reinterpret_cast<VkPhysicalDeviceVulkan11Properties*>(structure);
            at_most(p->maxMultiviewViewCount, 6);
            // (1 << 27) - 1 = 134217727 instances.
            at_most(p->maxMultiviewInstanceIndex, (1u << 27) - 1);
            at_most(p->maxPerSetDescriptors, 1024);
            at_most(p->maxMemoryAllocationSize, kGiB);
            break;
        }
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES: {
            auto* p = reinterpret_cast<VkPhysicalDeviceMaintenance3Properties*>(structure);
            at_most(p->maxPerSetDescriptors, 1024);
            at_most(p->maxMemoryAllocationSize, kGiB);
            break;
        }
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES: {
            auto* p = reinterpret_cast<VkPhysicalDeviceVulkan12Properties*>(structure);
            lower_depth_stencil_resolve(p->supportedDepthResolveModes, p->supportedStencilResolveModes, p->independentResolveNone,
                                        p->independentResolve);
            p->framebufferIntegerColorSampleCounts &= VK_SAMPLE_COUNT_1_BIT;
            break;
        }
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES: {
            auto* p = reinterpret_cast<VkPhysicalDeviceDepthStencilResolveProperties*>(structure);
            lower_depth_stencil_resolve(p->supportedDepthResolveModes, p->supportedStencilResolveModes, p->independentResolveNone,
                                        p->independentResolve);
            break;
        }
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES: {
            auto* p = reinterpret_cast<VkPhysicalDeviceVulkan13Properties*>(structure);
            at_most(p->maxInlineUniformBlockSize, 256);
            at_most(p->maxPerStageDescriptorInlineUniformBlocks, 4);
            at_most(p->maxPerStageDescriptorUpdateAfterBindInlineUniformBlocks, 4);
            at_most(p->maxDescriptorSetInlineUniformBlocks, 4);
            at_most(p->maxDescriptorSetUpdateAfterBindInlineUniformBlocks, 4);
            at_most(p->maxInlineUniformTotalSize, 256);
            at_most(p->maxBufferSize, kGiB);
            break;
        }
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES:
            at_most(reinterpret_cast<VkPhysicalDeviceMaintenance4Properties*>(structure)->maxBufferSize, kGiB);
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR: {
            auto* p = reinterpret_cast<VkPhysicalDeviceAccelerationStructurePropertiesKHR*>(structure);
            at_most(p->maxGeometryCount, uint64_t(1) << 24);
            at_most(p->maxInstanceCount, uint64_t(1) << 24);
            at_most(p->maxPrimitiveCount, uint64_t(1) << 29);
            at_most(p->maxPerStageDescriptorAccelerationStructures, 16);
            at_most(p->maxPerStageDescriptorUpdateAfterBindAccelerationStructures, 500000);
            at_most(p->maxDescriptorSetAccelerationStructures, 16);
            at_most(p->maxDescriptorSetUpdateAfterBindAccelerationStructures, 500000);
            at_least(p->minAccelerationStructureScratchOffsetAlignment, 256);
            break;
        }
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR: {
            auto* p = reinterpret_cast<VkPhysicalDeviceRayTracingPipelinePropertiesKHR*>(structure);
            at_most(p->maxRayRecursionDepth, 1);
            at_most(p->maxShaderGroupStride, 4096);
            at_least(p->shaderGroupBaseAlignment, 64);
            // 1u << 30 = 1073741824 invocations per dispatch.
            at_most(p->maxRayDispatchInvocationCount, 1u << 30);
            at_most(p->maxRayHitAttributeSize, 32);
            break;
        }
        default: break;
    }
}

// Counts halvings down to 1, plus one for the base level: 4096 gives 13, 256 gives 9, and both 1
// and 0 give 1.
uint32_t mip_levels_of(uint32_t largest) {
    uint32_t levels = 1;
    while (largest > 1) {
        largest /= 2;
        ++levels;
    }
    return levels;
}

}  // namespace

// Does nothing unless the profile sets minimumLimits; the order of the four passes does not
// matter, because each step only lowers a maximum, raises a minimum or masks bits.
void lower_limits(const DeviceProfile& profile, VkPhysicalDeviceLimits* limits) {
    if (!profile.minimumLimits) return;
    lower_descriptor_limits(*limits);
    lower_shader_stage_limits(*limits);
    lower_resource_limits(*limits);
    lower_framebuffer_limits(*limits);
}

// Walks every item of the chain, known or not; unknown items pass through lower_in_structure
// unchanged.
void lower_property_chain(const DeviceProfile& profile, void* chain) {
    if (!profile.minimumLimits) return;
    for (auto* item = static_cast<VkBaseOutStructure*>(chain); item != nullptr; item = item->pNext) lower_in_structure(item);
}

// Uses the limits it is given and does not read the profile, so the caller decides whether it
// applies.
void lower_image_format_properties(const VkPhysicalDeviceLimits& limits, VkImageType type, VkImageCreateFlags flags,
                                   VkImageFormatProperties* properties) {
    VkExtent3D& extent = properties->maxExtent;
    switch (type) {
        // 1D images cap only the width; height and depth stay as reported.
        case VK_IMAGE_TYPE_1D: at_most(extent.width, limits.maxImageDimension1D); break;
        case VK_IMAGE_TYPE_3D:
            at_most(extent.width, limits.maxImageDimension3D);
            at_most(extent.height, limits.maxImageDimension3D);
            at_most(extent.depth, limits.maxImageDimension3D);
            break;
        // 2D images, and any other type, cap width and height by the cube limit when the
        // cube-compatible flag is set, and by the 2D limit otherwise.
        default: {
            const uint32_t largest =
                (flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) != 0 ? limits.maxImageDimensionCube : limits.maxImageDimension2D;
            at_most(extent.width, largest);
            at_most(extent.height, largest);
            break;
        }
    }
    // Runs after the extent clamp so the mip count fits the clamped size: a 16384 x 16384 x 1
    // extent cut to 4096 allows at most 13 levels.
    at_most(properties->maxMipLevels, mip_levels_of(std::max({extent.width, extent.height, extent.depth})));
    at_most(properties->maxArrayLayers, limits.maxImageArrayLayers);
    // Keeps the sample bits that any of the framebuffer or sampled-image masks allow, plus single
    // sampling; with the profile's 1|4 masks, a driver value of 1|2|4|8 ends as 1|4.
    properties->sampleCounts &= limits.framebufferColorSampleCounts | limits.framebufferDepthSampleCounts |
                                limits.sampledImageColorSampleCounts | limits.sampledImageDepthSampleCounts |
                                VK_SAMPLE_COUNT_1_BIT;
}

}  // namespace vorn::limits_layer
