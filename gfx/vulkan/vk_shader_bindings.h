#pragma once
// The binding model shared by every pipeline kind: each resource a shader
// declares is reflected from its SPIR-V into a table keyed by the resource's
// name, so callers bind by name and never see sets or binding numbers.

#include "core/hash_map.h"
#include "core/string.h"
#include "core/vector.h"
#include "gfx/vulkan/vk_common.h"

namespace vorn {

// What a binding holds. The values are stored in ShaderBinding and index the
// per-kind descriptor counts.
enum class EBindingType : uint8_t {
    ConstantBuffer = 0,
    StorageImage = 1,
    SampledImage = 2,
    StorageBuffer = 3,
    Sampler = 4,
    AccelerationStructure = 5,
    // A binding number no resource uses (only inside DescriptorSetBindings).
    Empty = 6,
};
inline constexpr uint32_t kBindingTypeCount = 6;

// The most descriptors an array binding gets in its set layout, sized or
// unsized; a device whose descriptor limits allow fewer gets fewer
// (DeviceLimits::bindlessArraySize).
inline constexpr uint32_t kBindlessArraySize = 512;

struct ShaderBinding {
    EBindingType mType;
    uint8_t mBinding;
    uint8_t mSet;
    uint8_t mArray;  // 1 for an array resource, runtime arrays included
    // Elements the shader declares: the array length, kBindlessArraySize for a
    // runtime array, 1 for a single resource. Writes never go past it.
    uint32_t mArraySize;

    bool operator==(const ShaderBinding&) const = default;
};
inline constexpr ShaderBinding kEmptyShaderBinding = {EBindingType::Empty, 0xFF, 0xFF, 0xFF, 0};

// Every resource of a pipeline's stages, by name.
using BindingTable = HashMap<String, ShaderBinding>;

// The bindings of one descriptor set, indexed by binding number.
struct DescriptorSetBindings {
    using AllocatorAwareTag = void;
    explicit DescriptorSetBindings(Allocator* allocator) : mOwner(allocator), mBindings(allocator) {}

    Allocator* mOwner;
    Vector<ShaderBinding> mBindings;
    // Descriptors per EBindingType 0-5: an array counts the layout's array
    // size, anything else 1.
    uint32_t mDescriptorCounts[kBindingTypeCount] = {};
};

// The Vulkan descriptor type of a binding kind; kinds above 5 log
// "Vulkan API: Unknown binding type" and give 0x7FFFFFFF.
VkDescriptorType vk_descriptor_type_from_binding_type(EBindingType type);

// Adds the resources of one SPIR-V module to the table; a name already there
// is overwritten, so later stages win. False, with a log line, when the code
// is not a SPIR-V module the reflection can read or two of its resources share
// a name (the table keeps what it had). A pipeline is not created from a
// module that fails here: its layout would not be the one the module uses.
bool vk_reflect_shader_bindings(const uint8_t* code, uint64_t byteCount, BindingTable& table);
bool vk_reflect_shader_bindings(const Vector<uint8_t>& code, BindingTable& table);

// One entry per set from 0 to the highest set used, each with its bindings
// at their numbers and its descriptor counts, an array counting arrayElements.
void vk_group_bindings_by_set(const BindingTable& table, Vector<DescriptorSetBindings>& sets,
                              uint32_t arrayElements = kBindlessArraySize);

}  // namespace vorn
