#pragma once
// What the caller drives the scene through: references naming scene nodes,
// one per driven slot, and the buffers it shares with the renderer.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

// A node of a loaded scene: the instance whose uuid is targetUUID, and for
// a sub-scene instance the node of that name inside it.
struct SceneReference {
    uint64_t targetUUID = ~0ull;
    uint64_t nodeName = 0;  // StringId; 0 is no name

    bool operator==(const SceneReference&) const = default;
};

// The caller's shared buffers. Slots 0 .. rigidSlotCount - 1 of the
// reference list are rigid bodies, the next deformableObjectCount ones
// deformable objects whose vertices and triangles lie back to back in the
// deformable buffers.
struct SceneBufferSet {
    GraphicsBuffer* rigidPositionBuffer = nullptr;  // float3 per rigid slot
    GraphicsBuffer* rigidRotationBuffer = nullptr;  // quaternion (x, y, z, w) per rigid slot
    uint32_t rigidCount = 0;
    GraphicsBuffer* deformablePositionBuffer = nullptr;  // float3 per vertex
    GraphicsBuffer* deformableUVBuffer = nullptr;        // float2 per vertex
    GraphicsBuffer* deformableIndexBuffer = nullptr;     // three u32 per triangle, relative to the object
    uint32_t deformableObjectCount = 0;
    uint32_t rigidSlotCount = 0;
    uint32_t deformableVertexCount = 0;
    uint32_t deformableTriangleCount = 0;
    GraphicsBuffer* cameraPositionBuffer = nullptr;  // float3 per scene camera
    GraphicsBuffer* cameraRotationBuffer = nullptr;  // the camera's world orientation
    GraphicsBuffer* colorBuffer = nullptr;           // RGB8 rows of the rendered camera
    uint32_t colorBufferSize = 0;
};

}  // namespace vorn
