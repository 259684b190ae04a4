// InstanceAsset with EInstanceType and EPrimitiveType. The type-specific data
// is one overlaid slot: the bindings read and write its fields as they are and
// never clear or convert it when the type changes.

#include <sstream>

#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "scene/scene_asset.h"
#include "scene/scene_enum_strings.h"

namespace vorn::sdk {

namespace {

// Only Primitive and DynamicMesh have error texts. The mesh and sub-scene URI accessors below are
// bound through def_text with no type predicate.
constexpr const char* kNotPrimitive = "InstanceAsset is not of type EInstanceType::Primitive";
constexpr const char* kNotDynamicMesh = "InstanceAsset is not of type EInstanceType::DynamicMesh";

// The gate for primitive_type; it compares the stored type and nothing else.
bool is_primitive(const InstanceAsset& i) { return i.type == EInstanceType::Primitive; }
// Shared gate for all three dynamicMesh_* accessors.
bool is_dynamic_mesh(const InstanceAsset& i) { return i.type == EInstanceType::DynamicMesh; }

// A zero URI prints as "Invalid". Any other value is resolved with text_of and wrapped in
// StringCache(...), so a zero mesh URI gives ", data=MeshData(uri=Invalid)".
void put_uri(std::ostream& out, const char* record, uint64_t uri) {
    out << ", data=" << record << "(uri=";
    if (uri == 0)
        out << "Invalid)";
    else
        out << "StringCache(" << text_of(uri) << "))";
}

// Uses braces and "=" rather than the constructor style of the other reprs. Only the view matching
// the stored type is printed.
std::string instance_repr(const InstanceAsset& i) {
    std::ostringstream out;
    out << "InstanceAsset = {uuid=" << i.uuid;
    put_components(out << ", position=float3(", i.position) << ")";
    put_components(out << ", rotation=quaternion(", i.rotation) << ")";
    put_components(out << ", scale=float3(", i.scale) << ")";
    out << ", type=" << instance_type_to_string(uint32_t(i.type));
    // Reads the overlaid slot through the accessor matching the stored type. A type value outside
    // the four cases falls to default and prints no data.
    switch (i.type) {
        case EInstanceType::Mesh: put_uri(out, "MeshData", i.mesh().uri); break;
        case EInstanceType::SubScene: put_uri(out, "SubSceneData", i.subScene().uri); break;
        // Prints the two counts only; dynamicConnectivity is left out of the repr.
        case EInstanceType::DynamicMesh:
            out << ", data=DynamicMeshData(numVertices=" << i.dynamicMesh().numVertices
                << ", numTriangles=" << i.dynamicMesh().numTriangles << ")";
            break;
        case EInstanceType::Primitive:
            out << ", data=PrimitiveData(type=" << primitive_type_to_string(uint32_t(i.primitive().type)) << ")";
            break;
        default: break;
    }
    // matOverride is always shown as this fixed placeholder and never expanded.
    out << ", matOverride=MaterialAsset(...)";
    out << ", enabled=" << bool_text(i.enabled) << ", smooth=" << bool_text(i.smooth)
        << ", convertAxis=" << bool_text(i.convertAxis) << "}";
    return out.str();
}

}  // namespace

void bind_instance(nb::module_& m) {
    // Registered before InstanceAsset, as are EPrimitiveType and, through an earlier step,
    // MaterialAsset, because the class's fields name all of them.
    nb::enum_<EInstanceType>(m, "EInstanceType",
                             "Kind of instance, which selects the active type-specific fields on InstanceAsset.")
        .value("Primitive", EInstanceType::Primitive, "Built-in analytic primitive (sphere, box, ...).")
        .value("DynamicMesh", EInstanceType::DynamicMesh, "Mesh whose vertex/index buffers are streamed in at runtime.")
        .value("Mesh", EInstanceType::Mesh, "Mesh loaded from a file referenced by 'mesh_uri'.")
        .value("SubScene", EInstanceType::SubScene, "Reference to another scene file via 'subscene_uri'.");

    nb::enum_<EPrimitiveType>(m, "EPrimitiveType", "Built-in analytic primitive type.")
        .value("Plane", EPrimitiveType::Plane, "Unit plane primitive.")
        .value("Sphere", EPrimitiveType::Sphere, "Unit sphere primitive.")
        .value("Cylinder", EPrimitiveType::Cylinder, "Unit cylinder primitive.")
        .value("Capsule", EPrimitiveType::Capsule, "Unit capsule primitive.")
        .value("Box", EPrimitiveType::Box, "Unit box primitive.");

    // The class object is named because def_text and def_checked take it as an argument.
    nb::class_<InstanceAsset> cls(m, "InstanceAsset",
                                  "An instance placed in the scene. The active fields depend on 'type'; type-specific "
                                  "accessors raise RuntimeError when used on the wrong type.");
    cls.def(nb::init<>(), "Construct a default-initialized instance asset.");
    cls.def_rw("uuid", &InstanceAsset::uuid, "Unique identifier of the instance.");
    def_text(cls, "name", &InstanceAsset::name, "Human-readable name of the instance.");
    cls.def_rw("position", &InstanceAsset::position, "World-space position of the instance.");
    cls.def_rw("rotation", &InstanceAsset::rotation, "World-space rotation of the instance.");
    cls.def_rw("scale", &InstanceAsset::scale, "World-space scale of the instance.");
    // type is plain def_rw and accepts any member at any time. It is the value every gated
    // accessor below compares against.
    cls.def_rw("type", &InstanceAsset::type, "Kind of instance; selects which type-specific fields are valid.");
    // The lambda returns the primitive view's type field by reference, so assignment goes straight
    // into the slot.
    def_checked<EPrimitiveType>(
        cls, "primitive_type", [](InstanceAsset& i) -> EPrimitiveType& { return i.primitive().type; }, is_primitive,
        kNotPrimitive,
        "Shape of the 3D primitive. Raises RuntimeError if the object's 'type' does not match this property.");
    // No type check is passed here. The lambda reads the mesh view of the slot whatever type is
    // stored.
    def_text(cls, "mesh_uri", [](InstanceAsset& i) -> uint64_t& { return i.mesh().uri; },
             "Path to the mesh file. Valid only when type == EInstanceType.Mesh.");
    // As with mesh_uri, no type check is passed; the slot is read through the sub-scene view.
    def_text(cls, "subscene_uri", [](InstanceAsset& i) -> uint64_t& { return i.subScene().uri; },
             "Path to the referenced scene file. Valid only when type == EInstanceType.SubScene.");
    // Both counts are stored as uint32_t. Nothing here relates them to each other or to any
    // buffer.
    def_checked<uint32_t>(
        cls, "dynamicMesh_numVertices", [](InstanceAsset& i) -> uint32_t& { return i.dynamicMesh().numVertices; },
        is_dynamic_mesh, kNotDynamicMesh,
        "Number of vertices in the dynamic mesh buffer. Raises RuntimeError if the object's 'type' does not match this "
        "property.");
    def_checked<uint32_t>(
        cls, "dynamicMesh_numTriangles", [](InstanceAsset& i) -> uint32_t& { return i.dynamicMesh().numTriangles; },
        is_dynamic_mesh, kNotDynamicMesh,
        "Number of triangles in the dynamic mesh buffer. Raises RuntimeError if the object's 'type' does not match this "
        "property.");
    // Gated like the counts; the flag lives in the same dynamic-mesh view of the slot.
    def_checked<bool>(
        cls, "dynamicMesh_dynamicConnectivity",
        [](InstanceAsset& i) -> bool& { return i.dynamicMesh().dynamicConnectivity; }, is_dynamic_mesh, kNotDynamicMesh,
        "If True, the dynamic mesh connectivity (triangle indices) can change at runtime, it's used for surfaces that are "
        "remeshed every frame. if False, it is fixed and only vertex data can change. Raises RuntimeError if the "
        "object's 'type' does not match this property.");
    // Bound with def_rw like the other records, so a whole MaterialAsset can be assigned from
    // Python.
    cls.def_rw("matOverride", &InstanceAsset::matOverride,
               "Per-instance material override. Only fields whose 'properties' bit is set replace the asset's defaults.");
    // Each of the three flags is independent of type and always accessible.
    cls.def_rw("enabled", &InstanceAsset::enabled, "If False, the instance is excluded from rendering.");
    cls.def_rw("smooth", &InstanceAsset::smooth, "If True, generate smooth shading normals on import.");
    cls.def_rw("convertAxis", &InstanceAsset::convertAxis,
               "If True, convert from Z-up source data to the engine's Y-up convention on import.");
    // The repr comes from instance_repr, which prints only the active type's data.
    cls.def("__repr__", &instance_repr);
}

}  // namespace vorn::sdk
