#pragma once
// The scene description: one SceneAsset holding six arrays of plain records.
// The same records are read from and written to scene files, produced by the
// importers, authored from Python and turned into the runtime scene.
//
// Path and name fields are u64: the StringId of the text as read or authored
// (0 for none), and the AssetRef of the loaded asset once a renderer has
// resolved the scene. Every record has exactly one set of defaults: a record
// built by its constructor and one appended by growing a scene array agree in
// every byte of every field.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/allocator.h"
#include "core/math_types.h"
#include "core/vector.h"
#include "scene/material_asset.h"

namespace vorn {

// A uuid of all ones: no identifier has been assigned.
inline constexpr uint64_t kUnassignedUUID = 0xFFFFFFFFFFFFFFFFull;

enum class EInstanceType : uint32_t { Primitive = 0, DynamicMesh = 1, Mesh = 2, SubScene = 3 };
// Unit-size analytic primitives.
enum class EPrimitiveType : uint32_t { Plane = 0, Sphere = 1, Cylinder = 2, Capsule = 3, Box = 4 };
enum class EAntiAliasing : uint32_t { Off = 0, FXAA = 1, SMAA = 2, MSAA2x = 3, MSAA4x = 4, MSAA8x = 5 };
enum class ELightType : uint32_t { Directional = 0, Point = 1, Spot = 2, Area = 3 };
// A new light carries this type: one past Area, no type chosen yet.
inline constexpr ELightType kLightTypeNone = ELightType(4);
enum class ELightUnit : uint32_t { Lux = 0, Lumen = 1, Candela = 2, Nit = 3, EV100 = 4 };
enum class EAreaShape : uint32_t { Rectangle = 0, Sphere = 1, Tube = 2, Disc = 3 };
enum class EEnvMapLayout : uint32_t { LongLat = 0, Column = 1, Row = 2, HorizontalCross = 3, VerticalCross = 4 };
enum class EEnvMapParallax : uint32_t { Off = 0, Box = 1 };
enum class EAnimationType : uint32_t { Transform = 0 };
// A new track carries this type: one past Transform, no type chosen yet.
inline constexpr EAnimationType kAnimationTypeNone = EAnimationType(1);
enum class ELightFieldType : uint32_t { GaussianField = 0, SparseGrid = 1 };

struct PrimitiveData {
    EPrimitiveType type;
};

// A mesh whose vertex and index buffers are streamed in at run time.
struct DynamicMeshData {
    uint32_t numVertices;
    uint32_t numTriangles;
    // True when the triangle indices may change every frame (remeshed
    // surfaces); false when only vertex data changes.
    bool dynamicConnectivity;
};

struct MeshData {
    uint64_t uri;  // mesh file path
};

struct SubSceneData {
    uint64_t uri;  // path of another scene file
};

// One storage area for the type-specific data of an instance. The two uris are
// the same 64-bit field, and the primitive type and numVertices share its low
// 32 bits; changing the instance type leaves the bits as they were.
union InstanceTypeData {
    InstanceTypeData() : words{0, 0} {}

    uint64_t words[2];
    PrimitiveData primitive;
    DynamicMeshData dynamicMesh;
    MeshData mesh;
    SubSceneData subScene;
};
static_assert(sizeof(InstanceTypeData) == 16);

struct InstanceAsset {
    uint64_t uuid = kUnassignedUUID;  // animations target it
    uint64_t name = 0;                // StringId, never resolved
    float3 position = {0.0f, 0.0f, 0.0f};
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    float3 scale = {1.0f, 1.0f, 1.0f};
    EInstanceType type = EInstanceType::Mesh;
    InstanceTypeData data;
    MaterialAsset matOverride;  // only the fields whose bit is set apply
    bool enabled = true;        // authoring flag; neither the file nor the runtime uses it
    bool smooth = false;        // generate smooth normals on import
    bool convertAxis = false;   // convert Z-up source data to Y-up on import

    PrimitiveData& primitive() { return data.primitive; }
    const PrimitiveData& primitive() const { return data.primitive; }
    DynamicMeshData& dynamicMesh() { return data.dynamicMesh; }
    const DynamicMeshData& dynamicMesh() const { return data.dynamicMesh; }
    MeshData& mesh() { return data.mesh; }
    const MeshData& mesh() const { return data.mesh; }
    SubSceneData& subScene() { return data.subScene; }
    const SubSceneData& subScene() const { return data.subScene; }
};

struct CameraAsset {
    uint64_t uuid = kUnassignedUUID;
    float3 position = {0.0f, 0.0f, 0.0f};
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    uint2 resolution = {256, 256};  // output size in pixels (width, height)
    float nearPlane = 0.1f;
    float farPlane = 100.0f;
    uint32_t spp = 1;  // samples per pixel of the path tracers
    bool denoise = false;
    EAntiAliasing antiAliasing = EAntiAliasing::Off;
    uint64_t cameraProfileURI = 0;  // camera-profile file path
};

// Per-type views of a light's data. They overlay one another: the first float3
// is every type's position or direction, the float after it every range, then
// the spot direction and outer angle share sixteen bytes with the area
// rotation, and the inner angle shares its word with the area shape.
struct DirectionalLightData {
    float3 direction;  // world-space direction the light points along
};

struct PointLightData {
    float3 position;
    float range;  // maximum distance over which the light affects geometry
};

struct SpotLightData {
    float3 position;
    float range;
    float3 direction;
    float outerAngle;  // outer cone half-angle, degrees
    float innerAngle;  // inner cone half-angle, degrees: full intensity inside
};

struct AreaLightData {
    float3 position;
    float range;
    quaternion rotation;
    EAreaShape shape;
};

union LightTypeData {
    LightTypeData() : words{0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f} {}

    float words[9];
    DirectionalLightData directional;
    PointLightData point;
    SpotLightData spot;
    AreaLightData area;
};
static_assert(sizeof(LightTypeData) == 36);

// Whether a directional or spot light's direction points somewhere: its
// length, in floats as the renderer normalises it, is above 0 and finite. A
// light without one lights nothing, so files neither read nor write it.
inline bool light_direction_usable(float3 d) {
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return length > 0.0f && std::isfinite(length);
}

struct LightAsset {
    uint64_t uuid = kUnassignedUUID;
    ELightType type = kLightTypeNone;
    float3 color = {1.0f, 1.0f, 1.0f};  // linear RGB
    float intensity = 1.0f;             // in `unit`
    ELightUnit unit = ELightUnit::Lux;
    bool shadow = true;
    // A new light of any type starts at (0, 1, 0) with every other per-type
    // field 0, which makes an area light a Rectangle with an all-zero rotation.
    LightTypeData data;

    DirectionalLightData& directional() { return data.directional; }
    const DirectionalLightData& directional() const { return data.directional; }
    PointLightData& point() { return data.point; }
    const PointLightData& point() const { return data.point; }
    SpotLightData& spot() { return data.spot; }
    const SpotLightData& spot() const { return data.spot; }
    AreaLightData& area() { return data.area; }
    const AreaLightData& area() const { return data.area; }
};

// The direction of a directional or spot light; null for the other types.
inline const float3* light_direction_of(const LightAsset& light) {
    if (light.type == ELightType::Directional) return &light.directional().direction;
    if (light.type == ELightType::Spot) return &light.spot().direction;
    return nullptr;
}

struct EnvironmentMapAsset {
    uint64_t uuid = kUnassignedUUID;
    float rotation = 0.0f;    // around the world up axis, degrees
    float multiplier = 1.0f;  // scales the radiance
    float3 tint = {1.0f, 1.0f, 1.0f};
    EEnvMapLayout layout = EEnvMapLayout::LongLat;
    uint64_t texture = 0;  // environment texture path
    EEnvMapParallax parallax = EEnvMapParallax::Off;
    // The box fields apply only with Box parallax.
    float3 parallax_box_extent = {0.0f, 0.0f, 0.0f};
    float3 parallax_box_capture_origin = {0.0f, 0.0f, 0.0f};  // local space
    float3 parallax_box_world_position = {0.0f, 0.0f, 0.0f};  // box centre
};

struct TransformFrameData {
    float3 position = {0.0f, 0.0f, 0.0f};
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
};

struct FrameAsset {
    float timeStamp = 0.0f;  // seconds
    TransformFrameData transform;  // valid for Transform tracks
};

// A keyframe track. It owns its frames, on the allocator of the scene array
// that holds it.
struct AnimationAsset : public AllocatorAware {
    explicit AnimationAsset(Allocator* allocator = nullptr) : AllocatorAware(allocator), frameArray(allocator) {}

    uint64_t uuid = kUnassignedUUID;
    uint64_t targetUUID = kUnassignedUUID;  // instance or camera driven by the track
    EAnimationType type = kAnimationTypeNone;
    Vector<FrameAsset> frameArray;  // in file order
};

struct LightFieldAsset {
    uint64_t uuid = kUnassignedUUID;
    uint64_t uri = 0;  // light-field data file path
    ELightFieldType type = ELightFieldType::GaussianField;
    float3 position = {0.0f, 0.0f, 0.0f};
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    float3 scale = {1.0f, 1.0f, 1.0f};
    float3 tint = {1.0f, 1.0f, 1.0f};
};

// A whole scene. Its arrays live on the scene's allocator and go with it.
class SceneAsset : public AllocatorAware {
public:
    explicit SceneAsset(Allocator* allocator)
        : AllocatorAware(allocator),
          instanceArray(allocator),
          lightArray(allocator),
          cameraArray(allocator),
          envMapArray(allocator),
          animationArray(allocator),
          lightFieldArray(allocator) {}

    uint32_t version = 0xFFFFFFFFu;  // 1 once a file carrying "version" 1 was read
    uint64_t rootFolder = 0;         // StringId: root of relative asset paths
    Vector<InstanceAsset> instanceArray;
    Vector<LightAsset> lightArray;
    Vector<CameraAsset> cameraArray;
    Vector<EnvironmentMapAsset> envMapArray;
    Vector<AnimationAsset> animationArray;
    Vector<LightFieldAsset> lightFieldArray;
};

// Everything but the two array owners copies as plain bytes.
static_assert(std::is_trivially_copyable_v<InstanceAsset> && std::is_trivially_copyable_v<CameraAsset> &&
              std::is_trivially_copyable_v<LightAsset> && std::is_trivially_copyable_v<EnvironmentMapAsset> &&
              std::is_trivially_copyable_v<FrameAsset> && std::is_trivially_copyable_v<LightFieldAsset> &&
              std::is_trivially_copyable_v<MaterialAsset>);

}  // namespace vorn
