#pragma once
// What every layer of ours needs from the Vulkan loader's layer interface:
// the dispatch key that finds an object's records, and the loader's records
// in a create info's chain.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

namespace vorn::layer_links {

// The loader's dispatch-table pointer stored at the start of every
// dispatchable handle: a physical device shares its instance's, a queue or
// command buffer its device's.
inline void* dispatch_key(const void* handle) { return *static_cast<void* const*>(handle); }

// The loader's record of the given function in a create info's chain (type
// VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO or _DEVICE_CREATE_INFO), or
// null.
template <class CreateInfo>
CreateInfo* find_loader_info(const void* chain, VkStructureType type, VkLayerFunction function) {
    for (auto* item = static_cast<const VkBaseInStructure*>(chain); item != nullptr; item = item->pNext) {
        if (item->sType != type) continue;
        // The loader hands its link records through the const create info and
        // expects each layer to advance them.
        auto* info = reinterpret_cast<CreateInfo*>(const_cast<VkBaseInStructure*>(item));
        if (info->function == function) return info;
    }
    return nullptr;
}

// The record that links this layer to the next one.
template <class CreateInfo>
CreateInfo* find_link_info(const void* chain, VkStructureType type) {
    return find_loader_info<CreateInfo>(chain, type, VK_LAYER_LINK_INFO);
}

}  // namespace vorn::layer_links
