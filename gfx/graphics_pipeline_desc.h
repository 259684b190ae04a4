#pragma once
// The fixed-function state of a graphics pipeline. Callers fill one and pass
// it to create_graphics_pipeline, which keeps a copy; a default-constructed
// record draws opaque triangles into one RGBA16_Float target with culling of
// back faces and no depth or stencil test.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

inline constexpr uint32_t kMaxColorTargets = 8;

// Culls back faces; every other value culls nothing.
inline constexpr uint32_t kCullBackFaces = 2;

struct GraphicsPipelineDesc {
    uint32_t colorTargetCount = 1;  // at most kMaxColorTargets
    EFormat colorFormats[kMaxColorTargets] = {EFormat::RGBA16_Float};
    // Used only when the depth or the stencil test is on.
    EFormat depthFormat = EFormat::D32_Float_S8_UINT;
    bool depthTest = false;
    EDepthTest depthCompare = EDepthTest::Always;
    bool depthWrite = true;
    bool stencilTest = false;
    EStencilTest stencilCompare = EStencilTest::Always;
    uint8_t stencilCompareMask = 255;
    EStencilOperation stencilPassOperation = EStencilOperation::Keep;
    uint8_t stencilWriteMask = 255;
    uint8_t stencilReference = 0;
    // Blending applies to every colour target alike.
    bool blendEnable = false;
    EBlendFactor colorSourceFactor = EBlendFactor::One;
    EBlendFactor colorDestinationFactor = EBlendFactor::Zero;
    EBlendOperation colorOperation = EBlendOperation::Add;
    EBlendFactor alphaSourceFactor = EBlendFactor::One;
    EBlendFactor alphaDestinationFactor = EBlendFactor::Zero;
    EBlendOperation alphaOperation = EBlendOperation::Add;
    uint32_t cullMode = kCullBackFaces;
    // The static topology: Triangles gives triangle lists, anything else line
    // lists. Draws set the topology they use dynamically.
    EPrimitiveTopology topology = EPrimitiveTopology::Triangles;
};

}  // namespace vorn
