/*
 * Compares a device's Vulkan limits and enabled shader features against what the engine's
 * pipelines ask for. vk_device_limits copies the physical-device limits into DeviceLimits and
 * derives the bindless array length, and vk_read_memory_limits adds the allocation and heap sizes.
 * The fits checks read those results back from the GraphicsDevice. Layout checks sum descriptor
 * counts over all sets; shader checks reflect the SPIR-V with SPIRV-Cross for declared
 * capabilities, compute workgroup size and shared memory. Each check reports the first failure
 * through vk_refuse with a reason and returns false.
 */
#include "gfx/vulkan/vk_device_limits.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <spirv_cross/spirv_cross.hpp>

#include "gfx/vulkan/vk_device.h"

namespace vorn {

namespace {

// Single descriptors of one type a pipeline binds beside its bindless arrays
// (the FGD texture, the linear samplers and the like).
constexpr uint64_t kSingleDescriptorsPerType = 8;
// Every descriptor of a stage that is not a bindless array.
constexpr uint64_t kSingleDescriptorsPerStage = 64;

// Divides what the limit leaves after the single descriptors among the arrays. For example, a
// limit of 1000 with 8 singles and 4 arrays gives (1000 - 8) / 4 = 248, and a limit at or below
// `singles` gives 0. `arrays` must be nonzero.
uint64_t bindless_share(uint64_t limit, uint64_t singles, uint64_t arrays) {
    return limit > singles ? (limit - singles) / arrays : 0;
}

// What one stage and one layout may hold of a binding type.
struct TypeLimits {
    uint32_t perStage;
    uint32_t perLayout;
};

// Maps a binding type to the per-stage and per-set limits of its Vulkan descriptor kind;
// ConstantBuffer is checked against the uniform-buffer limits.
TypeLimits type_limits(const VkPhysicalDeviceLimits& limits, EBindingType type) {
    switch (type) {
        case EBindingType::ConstantBuffer:
            return {limits.maxPerStageDescriptorUniformBuffers, limits.maxDescriptorSetUniformBuffers};
        case EBindingType::StorageImage: return {limits.maxPerStageDescriptorStorageImages, limits.maxDescriptorSetStorageImages};
        case EBindingType::SampledImage: return {limits.maxPerStageDescriptorSampledImages, limits.maxDescriptorSetSampledImages};
        case EBindingType::StorageBuffer:
            return {limits.maxPerStageDescriptorStorageBuffers, limits.maxDescriptorSetStorageBuffers};
        case EBindingType::Sampler: return {limits.maxPerStageDescriptorSamplers, limits.maxDescriptorSetSamplers};
        // Acceleration structures have limits of their own extension; a
        // pipeline binds one.
        default: return {~0u, ~0u};
    }
}

// Plural nouns used in the layout refusal message, following the cases of type_limits.
const char* type_noun(EBindingType type) {
    switch (type) {
        case EBindingType::ConstantBuffer: return "uniform buffers";
        case EBindingType::StorageImage: return "storage images";
        case EBindingType::SampledImage: return "sampled images";
        case EBindingType::StorageBuffer: return "storage buffers";
        case EBindingType::Sampler: return "samplers";
        default: return "acceleration structures";
    }
}

// Bytes a workgroup variable of this type takes: its scalars, vectors,
// matrices, arrays and structures laid end to end.
uint64_t workgroup_type_bytes(const spirv_cross::Compiler& compiler, const spirv_cross::SPIRType& type) {
    uint64_t elements = 1;
    for (size_t i = 0; i < type.array.size(); ++i) {
        // array_size_literal may be shorter than array; a dimension without a true flag is read as
        // the id of a constant whose scalar value is its length.
        const bool literal = i < type.array_size_literal.size() && type.array_size_literal[i];
        elements *= literal ? type.array[i] : compiler.get_constant(type.array[i]).scalar();
    }
    uint64_t bytes = 0;
    if (type.basetype == spirv_cross::SPIRType::Struct) {
        // Member sizes are summed with no padding between them, and a member that is itself a
        // structure or an array recurses.
        for (uint32_t member : type.member_types) bytes += workgroup_type_bytes(compiler, compiler.get_type(member));
    } else {
        // Widths below 8 bits count as one byte. For example, a vec4 of 32-bit floats gives 32 / 8
        // x 4 x 1 = 16 bytes, and an array of 16 of them gives 256.
        bytes = uint64_t(std::max(type.width, 8u) / 8) * type.vecsize * type.columns;
    }
    return bytes * elements;
}

// The feature a capability needs, where the device may lack it; null when
// the device has it (or the capability needs nothing optional).
const char* missing_feature(const VkShaderFeatures& features, spv::Capability capability) {
    // Only capabilities tied to an optional feature are listed; every other capability is taken as
    // available and yields null.
    switch (capability) {
        case spv::CapabilityFloat16: return features.float16 ? nullptr : "shaderFloat16";
        case spv::CapabilityInt8: return features.int8 ? nullptr : "shaderInt8";
        case spv::CapabilityInt16: return features.int16 ? nullptr : "shaderInt16";
        case spv::CapabilityInt64: return features.int64 ? nullptr : "shaderInt64";
        case spv::CapabilityFloat64: return features.float64 ? nullptr : "shaderFloat64";
        case spv::CapabilityStorageBuffer16BitAccess:
            return features.storageBuffer16BitAccess ? nullptr : "storageBuffer16BitAccess";
        case spv::CapabilityStorageImageExtendedFormats:
            return features.storageImageExtendedFormats ? nullptr : "shaderStorageImageExtendedFormats";
        case spv::CapabilityRuntimeDescriptorArray:
            return features.runtimeDescriptorArray ? nullptr : "runtimeDescriptorArray";
        case spv::CapabilitySampledImageArrayNonUniformIndexing:
            return features.sampledImageArrayNonUniformIndexing ? nullptr : "shaderSampledImageArrayNonUniformIndexing";
        case spv::CapabilityDemoteToHelperInvocation:
            return features.demoteToHelperInvocation ? nullptr : "shaderDemoteToHelperInvocation";
        case spv::CapabilityRayQueryKHR: return features.rayQuery ? nullptr : "rayQuery";
        case spv::CapabilityRayTracingKHR: return features.rayTracingPipeline ? nullptr : "rayTracingPipeline";
        default: return nullptr;
    }
}

// The reflection, with what it keeps to itself: every variable of the module.
class ShaderReflection : public spirv_cross::Compiler {
public:
    using spirv_cross::Compiler::Compiler;

    // Bytes of all the module's workgroup variables.
    uint64_t workgroup_bytes() const {
        // Visits every SPIRVariable held in `ir`, adding the full type size of each one in
        // Workgroup storage.
        uint64_t bytes = 0;
        ir.for_each_typed_id<spirv_cross::SPIRVariable>([&](uint32_t, const spirv_cross::SPIRVariable& variable) {
            if (variable.storage == spv::StorageClassWorkgroup) bytes += workgroup_type_bytes(*this, get_type(variable.basetype));
        });
        return bytes;
    }
};

// Closing sentences passed to vk_refuse for shader and layout refusals.
constexpr const char* kShaderRefused = "its pipeline is not created.";
constexpr const char* kLayoutRefused = "it is not created.";

// Capabilities are checked first and apply to every stage; the size and shared-memory checks
// follow only for compute modules.
bool fits(const GraphicsDevice* device, const ShaderReflection& compiler, const char* name, PipelineRefusal* refusal) {
    for (spv::Capability capability : compiler.get_declared_capabilities()) {
        // The first missing feature ends the check, so a shader lacking several features reports
        // only one.
        if (const char* feature = missing_feature(device->mShaderFeatures, capability)) {
            vk_refuse(refusal, kShaderRefused, "The shader %s needs %s, which the device does not offer", name, feature);
            return false;
        }
    }
    // Every non-compute stage passes once its capabilities are met.
    if (compiler.get_execution_model() != spv::ExecutionModelGLCompute) return true;

    const DeviceLimits& limits = device->mLimits;
    uint64_t invocations = 1;
    bool withinSize = true;
    for (uint32_t axis = 0; axis < 3; ++axis) {
        // The literal size, also where the module gives it by id.
        const uint32_t size = std::max(compiler.get_execution_mode_argument(spv::ExecutionModeLocalSize, axis), 1u);
        invocations *= size;
        withinSize = withinSize && size <= limits.maxComputeWorkGroupSize[axis];
    }
    // Each axis and the product must both be within limits. For example, 32 x 32 x 1 = 1024 passes
    // a per-axis limit of 1024 but fails a total of 256.
    if (!withinSize || invocations > limits.maxComputeWorkGroupInvocations) {
        vk_refuse(refusal, kShaderRefused,
                  "The shader %s runs groups of %llu invocations, more than the device runs (%u, at most %u x %u x %u)", name,
                  (unsigned long long)invocations, limits.maxComputeWorkGroupInvocations, limits.maxComputeWorkGroupSize[0],
                  limits.maxComputeWorkGroupSize[1], limits.maxComputeWorkGroupSize[2]);
        return false;
    }

    // The sum over every workgroup variable in the module, computed by ShaderReflection.
    const uint64_t shared = compiler.workgroup_bytes();
    if (shared > limits.maxComputeSharedMemorySize) {
        vk_refuse(refusal, kShaderRefused, "The shader %s declares %llu bytes of shared memory, more than the device has (%u)", name,
                  (unsigned long long)shared, limits.maxComputeSharedMemorySize);
        return false;
    }
    return true;
}

}  // namespace

// Starts from kBindlessArraySize and only shrinks, taking the smallest share of the sampled-image
// and sampler limits, per stage and per layout.
uint32_t vk_bindless_array_size(const VkPhysicalDeviceLimits& limits) {
    uint64_t size = kBindlessArraySize;
    for (EBindingType type : {EBindingType::SampledImage, EBindingType::Sampler}) {
        const TypeLimits typeLimits = type_limits(limits, type);
        size = std::min(size, bindless_share(typeLimits.perStage, kSingleDescriptorsPerType, kVkBindlessArraysPerType));
        size = std::min(size, bindless_share(typeLimits.perLayout, kSingleDescriptorsPerType, kVkBindlessArraysPerType));
    }
    // The arrays of every type together within what one stage takes.
    size = std::min(size, bindless_share(limits.maxPerStageResources, kSingleDescriptorsPerStage, 2 * kVkBindlessArraysPerType));
    // Never below 1, even where a limit leaves no room at all.
    return uint32_t(std::max<uint64_t>(size, 1));
}

// Sizes are copied as the device reports them; only bindlessArraySize and msaaSampleCounts are
// derived.
DeviceLimits vk_device_limits(const VkPhysicalDeviceLimits& limits, bool shaderFloat16) {
    DeviceLimits result;
    for (uint32_t axis = 0; axis < 3; ++axis) {
        result.maxComputeWorkGroupCount[axis] = limits.maxComputeWorkGroupCount[axis];
        result.maxComputeWorkGroupSize[axis] = limits.maxComputeWorkGroupSize[axis];
    }
    result.maxComputeWorkGroupInvocations = limits.maxComputeWorkGroupInvocations;
    result.maxComputeSharedMemorySize = limits.maxComputeSharedMemorySize;
    result.maxStorageBufferRange = limits.maxStorageBufferRange;
    result.bindlessArraySize = vk_bindless_array_size(limits);
    result.shaderFloat16 = shaderFloat16;
    // VkSampleCountFlagBits already hold 2^n at bit n.
    result.msaaSampleCounts = limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts;
    result.maxImageDimension2D = limits.maxImageDimension2D;
    result.maxImageDimensionCube = limits.maxImageDimensionCube;
    result.maxImageDimension3D = limits.maxImageDimension3D;
    result.maxImageArrayLayers = limits.maxImageArrayLayers;
    result.maxFramebufferWidth = limits.maxFramebufferWidth;
    result.maxFramebufferHeight = limits.maxFramebufferHeight;
    result.maxViewportDimensions[0] = limits.maxViewportDimensions[0];
    result.maxViewportDimensions[1] = limits.maxViewportDimensions[1];
    return result;
}

// Records the largest single device-local heap, not the sum of all of them; with no device-local
// heap the value stays 0.
void vk_read_memory_limits(VkPhysicalDevice physicalDevice, VkDeviceSize maxMemoryAllocationSize, DeviceLimits& limits) {
    limits.maxMemoryAllocationSize = maxMemoryAllocationSize;
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    uint64_t largest = 0;
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) largest = std::max<uint64_t>(largest, memory.memoryHeaps[i].size);
    }
    limits.maxDeviceLocalHeapSize = largest;
}

bool vk_layout_fits_device(const GraphicsDevice* device, const Vector<DescriptorSetBindings>& sets, const char* name,
                           PipelineRefusal* refusal) {
    const VkPhysicalDeviceLimits& limits = device->mVkLimits;
    // Checked before any counting, against the number of sets the device can bind at once.
    if (sets.size() > limits.maxBoundDescriptorSets) {
        vk_refuse(refusal, kLayoutRefused, "The pipeline %s uses %u descriptor sets, more than the device binds (%u)", name, sets.size(),
                  limits.maxBoundDescriptorSets);
        return false;
    }
    uint64_t total = 0;
    for (uint32_t type = 0; type < kBindingTypeCount; ++type) {
        uint64_t count = 0;
        // Counts of one type are summed over all sets, because the sum is compared with both the
        // per-stage and the per-layout limit.
        for (const DescriptorSetBindings& set : sets) count += set.mDescriptorCounts[type];
        total += count;
        // The descriptor type exists only on a device with ray tracing enabled.
        if (count != 0 && EBindingType(type) == EBindingType::AccelerationStructure &&
            !has_any_flag(device->mCapabilities, EDeviceCapability::RayTracing)) {
            vk_refuse(refusal, kLayoutRefused, "The pipeline %s binds an acceleration structure, and the device has no ray tracing (%s)",
                      name, vk_capability_shortfall(device, EDeviceCapability::RayTracing));
            return false;
        }
        const TypeLimits typeLimits = type_limits(limits, EBindingType(type));
        // The smaller of the two limits applies; for acceleration structures type_limits gives
        // ~0u, so only the ray-tracing check above can refuse them.
        if (count > std::min(typeLimits.perStage, typeLimits.perLayout)) {
            vk_refuse(refusal, kLayoutRefused, "The pipeline %s binds %llu %s, more than the device allows a stage (%u) or a layout (%u)",
                      name, (unsigned long long)count, type_noun(EBindingType(type)), typeLimits.perStage, typeLimits.perLayout);
            return false;
        }
    }
    // The total over every type is checked against maxPerStageResources after each type has passed
    // its own limit.
    if (total > limits.maxPerStageResources) {
        vk_refuse(refusal, kLayoutRefused, "The pipeline %s binds %llu resources, more than the device allows a stage (%u)", name,
                  (unsigned long long)total, limits.maxPerStageResources);
        return false;
    }
    for (const DescriptorSetBindings& set : sets) {
        // An array whose mArraySize is at or above kBindlessArraySize counts as bindless and is
        // skipped; only shorter fixed-length arrays are compared with the device's
        // bindlessArraySize.
        for (const ShaderBinding& binding : set.mBindings) {
            // A fixed-length array longer than the bindless arrays would be
            // indexed past its descriptors.
            if (binding.mType != EBindingType::Empty && binding.mArray && binding.mArraySize < kBindlessArraySize &&
                binding.mArraySize > device->mLimits.bindlessArraySize) {
                vk_refuse(refusal, kLayoutRefused, "The pipeline %s declares an array of %u descriptors, more than the device's %u", name,
                          binding.mArraySize, device->mLimits.bindlessArraySize);
                return false;
            }
        }
    }
    return true;
}

// A SPIR-V header is five 32-bit words, so a null buffer, a buffer under 20 bytes or one whose
// length is not a multiple of 4 passes here without reflection.
bool vk_shader_fits_device(const GraphicsDevice* device, const uint8_t* code, uint64_t byteCount, const char* name,
                           PipelineRefusal* refusal) {
    // A module the reflection cannot read is reported where its bindings are.
    if (code == nullptr || byteCount < 4 * 5 || byteCount % 4 != 0) return true;
    try {
        // Copying the bytes into a word vector also covers a `code` pointer that is not 4-byte
        // aligned.
        std::vector<uint32_t> words(byteCount / 4);
        std::memcpy(words.data(), code, byteCount);
        ShaderReflection compiler(std::move(words));
        return fits(device, compiler, name, refusal);
    } catch (const std::exception&) {
        // The same rule applies to a module that passes the length test but fails to parse in
        // SPIRV-Cross.
        return true;
    }
}

// Compares each axis of a dispatch's group counts separately with maxComputeWorkGroupCount; a zero
// count passes.
bool vk_dispatch_fits_device(const GraphicsDevice* device, uint32_t x, uint32_t y, uint32_t z) {
    const uint32_t* count = device->mLimits.maxComputeWorkGroupCount;
    return x <= count[0] && y <= count[1] && z <= count[2];
}

}  // namespace vorn
