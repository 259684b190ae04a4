#pragma once
// Leaving one structure out of a pNext chain for the length of a call down:
// the structures of the emulated extensions must not reach a driver that
// does not know them.

#include <vulkan/vulkan.h>

namespace vorn::vulkan_layer {

class ChainOmission {
public:
    // head is the pNext of the layer's own copy of the top structure. When the
    // structure is deeper, its predecessor belongs to the application and is
    // relinked until this object goes away.
    ChainOmission(const void** head, VkStructureType type) {
        const VkBaseInStructure* previous = nullptr;
        for (auto* item = static_cast<const VkBaseInStructure*>(*head); item != nullptr; item = item->pNext) {
            if (item->sType == type) {
                if (previous == nullptr) {
                    *head = item->pNext;
                } else {
                    mRelinked = const_cast<VkBaseInStructure*>(previous);
                    mOriginal = item;
                    mRelinked->pNext = item->pNext;
                }
                return;
            }
            previous = item;
        }
    }
    ~ChainOmission() {
        if (mRelinked != nullptr) mRelinked->pNext = mOriginal;
    }
    ChainOmission(const ChainOmission&) = delete;
    ChainOmission& operator=(const ChainOmission&) = delete;

private:
    VkBaseInStructure* mRelinked = nullptr;
    const VkBaseInStructure* mOriginal = nullptr;
};

}  // namespace vorn::vulkan_layer
