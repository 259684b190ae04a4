#pragma once
// Lowers the groups a dispatch may have along x on a device for a scope, so
// that a test shows a capped dispatch still covering every element without
// inputs of 65,535 groups. Every dispatch of the scope must fit the lowered
// count: per-pixel passes need an eighth of the viewport's width.

#include <cstdint>

#include "gfx/vulkan/vk_device.h"

namespace vorn::test {

class ScopedDispatchCap {
public:
    ScopedDispatchCap(GraphicsDevice* device, uint32_t groups)
        : mDevice(device), mSaved(device->mLimits.maxComputeWorkGroupCount[0]) {
        device->mLimits.maxComputeWorkGroupCount[0] = groups;
    }
    ~ScopedDispatchCap() { mDevice->mLimits.maxComputeWorkGroupCount[0] = mSaved; }
    ScopedDispatchCap(const ScopedDispatchCap&) = delete;
    ScopedDispatchCap& operator=(const ScopedDispatchCap&) = delete;

private:
    GraphicsDevice* mDevice;
    uint32_t mSaved;
};

}  // namespace vorn::test
