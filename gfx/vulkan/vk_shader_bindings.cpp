#include "gfx/vulkan/vk_shader_bindings.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <spirv_cross/spirv_cross.hpp>

namespace vorn {

namespace {

// Uniform blocks reach the reflection under their block type's name, which
// carries a five-character prefix ahead of the name callers bind by
// ("type__GlobalCB" is bound as "_GlobalCB").
constexpr size_t kUniformBlockPrefix = 5;

uint32_t declared_array_size(const spirv_cross::SPIRType& type) {
    if (type.array.empty()) return 1;
    uint64_t elements = 1;
    for (size_t i = 0; i < type.array.size(); ++i) {
        // A runtime array, or a length given by a specialisation constant,
        // takes what the set layout holds.
        bool literal = i < type.array_size_literal.size() && type.array_size_literal[i];
        if (type.array[i] == 0 || !literal) return kBindlessArraySize;
        elements *= type.array[i];
    }
    return uint32_t(std::min<uint64_t>(elements, kBindlessArraySize));
}

// One resource of a module, under the name callers bind it by.
struct ReflectedBinding {
    std::string key;
    ShaderBinding binding;
};

void collect_resources(const spirv_cross::Compiler& compiler,
                       const spirv_cross::SmallVector<spirv_cross::Resource>& resources, EBindingType type,
                       std::vector<ReflectedBinding>& out) {
    for (const spirv_cross::Resource& resource : resources) {
        const spirv_cross::SPIRType& resourceType = compiler.get_type(resource.type_id);
        ShaderBinding binding;
        binding.mType = type;
        binding.mSet = uint8_t(compiler.get_decoration(resource.id, spv::DecorationDescriptorSet));
        binding.mBinding = uint8_t(compiler.get_decoration(resource.id, spv::DecorationBinding));
        binding.mArray = resourceType.array.empty() ? 0 : 1;
        binding.mArraySize = declared_array_size(resourceType);

        std::string key = resource.name;
        if (type == EBindingType::ConstantBuffer) key = key.size() > kUniformBlockPrefix ? key.substr(kUniformBlockPrefix) : "";
        out.push_back({std::move(key), binding});
    }
}

// Two resources of one module under one name (a module whose names were
// stripped has nothing but such) would share a table entry: the layout would
// lack the other's binding, which the shader still uses, and a driver may
// fail on that in any way. Such a module is refused.
bool names_are_unique(const std::vector<ReflectedBinding>& bindings) {
    for (size_t i = 0; i < bindings.size(); ++i)
        for (size_t j = i + 1; j < bindings.size(); ++j) {
            if (bindings[i].key != bindings[j].key) continue;
            const ShaderBinding& a = bindings[i].binding;
            const ShaderBinding& b = bindings[j].binding;
            VORN_ASSERT_FAIL("Vulkan API: The shader declares two resources under the name \"%s\" (set %u binding %u, set %u "
                             "binding %u); resources are bound by name.",
                             bindings[i].key.c_str(), unsigned(a.mSet), unsigned(a.mBinding), unsigned(b.mSet),
                             unsigned(b.mBinding));
            return false;
        }
    return true;
}

}  // namespace

VkDescriptorType vk_descriptor_type_from_binding_type(EBindingType type) {
    switch (type) {
        case EBindingType::ConstantBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        case EBindingType::StorageImage: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        case EBindingType::SampledImage: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        case EBindingType::StorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        case EBindingType::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
        case EBindingType::AccelerationStructure: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
        default: VORN_ASSERT_FAIL("Vulkan API: Unknown binding type"); return VkDescriptorType(kVkUnknownEnum);
    }
}

bool vk_reflect_shader_bindings(const uint8_t* code, uint64_t byteCount, BindingTable& table) {
    if (code == nullptr || byteCount < 4 * 5 || byteCount % 4 != 0) {
        VORN_ASSERT_FAIL("Vulkan API: The shader code is not a SPIR-V module (%llu bytes).", (unsigned long long)byteCount);
        return false;
    }
    // The reflection library reports malformed modules by throwing; nothing of
    // that crosses into the engine. The words are copied because the byte
    // vector promises no 4-byte alignment.
    try {
        std::vector<uint32_t> words(byteCount / 4);
        std::memcpy(words.data(), code, byteCount);
        spirv_cross::Compiler compiler(std::move(words));
        spirv_cross::ShaderResources resources = compiler.get_shader_resources();
        std::vector<ReflectedBinding> bindings;
        collect_resources(compiler, resources.uniform_buffers, EBindingType::ConstantBuffer, bindings);
        collect_resources(compiler, resources.storage_images, EBindingType::StorageImage, bindings);
        collect_resources(compiler, resources.separate_images, EBindingType::SampledImage, bindings);
        collect_resources(compiler, resources.storage_buffers, EBindingType::StorageBuffer, bindings);
        collect_resources(compiler, resources.separate_samplers, EBindingType::Sampler, bindings);
        collect_resources(compiler, resources.acceleration_structures, EBindingType::AccelerationStructure, bindings);
        if (!names_are_unique(bindings)) return false;
        for (const ReflectedBinding& reflected : bindings) {
            // False when the table could not take a binding (refused memory, logged).
            ShaderBinding* slot = table.find_or_insert(reflected.key.c_str());
            if (slot == nullptr) return false;
            *slot = reflected.binding;
        }
        return true;
    } catch (const std::exception& error) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to reflect the shader bindings: %s", error.what());
        return false;
    }
}

bool vk_reflect_shader_bindings(const Vector<uint8_t>& code, BindingTable& table) {
    return vk_reflect_shader_bindings(code.data(), code.size(), table);
}

void vk_group_bindings_by_set(const BindingTable& table, Vector<DescriptorSetBindings>& sets, uint32_t arrayElements) {
    for (const auto& entry : table) {
        const ShaderBinding& binding = entry.value;
        if (sets.size() < uint32_t(binding.mSet) + 1) sets.resize(uint32_t(binding.mSet) + 1);
        Vector<ShaderBinding>& slots = sets[binding.mSet].mBindings;
        while (slots.size() < uint32_t(binding.mBinding) + 1) slots.push_back(kEmptyShaderBinding);
    }
    for (const auto& entry : table) {
        const ShaderBinding& binding = entry.value;
        DescriptorSetBindings& set = sets[binding.mSet];
        set.mBindings[binding.mBinding] = binding;
        if (uint32_t(binding.mType) < kBindingTypeCount)
            set.mDescriptorCounts[uint32_t(binding.mType)] += binding.mArray ? arrayElements : 1;
    }
}

}  // namespace vorn
