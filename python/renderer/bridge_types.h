#pragma once
// The records the Python caller drives the GPU bridge with: what to allocate
// (BridgeUpdateDesc), what to copy each frame (BridgeUpdateData) and how to
// start (BridgeStartupParams).
//
// The caller's device arrays are tightly packed, one element per item:
// positions float3 (12 bytes), rotations quaternion x, y, z, w (16), UVs
// float2 (8), triangles three u32 indices local to their object (12).

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "renderer/render_modes.h"
#include "renderer/scene_reference.h"

namespace vorn {

struct CudaDevice;

// Slots of the reference array are rigid first (slot i drives rigid
// transform i), then deformable (slot numRigidGeom + k drives deformable
// object k).
struct BridgeUpdateDesc : public AllocatorAware {
    // A null allocator (a descriptor made before start-up) holds no
    // references and cannot grow.
    explicit BridgeUpdateDesc(Allocator* allocator) : AllocatorAware(allocator), references(allocator) {}

    uint32_t numRigidGeom = 0;
    uint32_t numCameras = 0;
    uint32_t numDeformVertices = 0;
    uint32_t numDeformTriangles = 0;
    uint32_t numDeformObjects = 0;
    Vector<SceneReference> references;
};

// CUDA device addresses with the counts of what they hold.
struct BridgeUpdateData {
    uint32_t numCameras = 0;
    uint64_t camPosPtr = 0;
    uint64_t camRotPtr = 0;
    uint32_t numRigidGeom = 0;
    uint64_t rigidGeomPosPtr = 0;
    uint64_t rigidGeomRotPtr = 0;
    uint64_t deformVertexPosPtr = 0;
    uint64_t deformVertexUVsPtr = 0;
    uint64_t deformTriangleIndicesPtr = 0;
    uint32_t numDeformVertices = 0;
    uint32_t numDeformTriangles = 0;
    uint32_t numDeformObjects = 0;
};

struct BridgeStartupParams {
    uint64_t cudaDevice = 0;  // ordinal of the CUDA device
    EDeviceSelection deviceSelection = EDeviceSelection::BestDevice;
    uint32_t deviceSelectionValue = 0;  // vendor or adapter index for that selection
    uint32_t maxViewportWidth = 1024;
    uint32_t maxViewportHeight = 1024;
    uint32_t renderMode = uint32_t(ERenderMode::FastPathTracer);
    uint32_t debugView = uint32_t(EDebugView::Meshlet);
    bool openWindow = false;
    // The context the module retained for cudaDevice, handed on with the
    // parameters; never set from Python.
    CudaDevice* cudaContext = nullptr;
};

// Bytes per element of the caller's arrays.
inline constexpr uint32_t kPositionBytes = 12;
inline constexpr uint32_t kRotationBytes = 16;
inline constexpr uint32_t kUVBytes = 8;
inline constexpr uint32_t kTriangleBytes = 12;

}  // namespace vorn
