#include "importers/gltf_primitive.h"

#include <algorithm>

namespace vorn {

namespace {

GltfPrimitiveCheck unreadable(const char* reason) { return {EGltfPrimitive::Unreadable, reason, 0}; }

}  // namespace

GltfPrimitiveCheck read_gltf_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, GltfPrimitiveView& out) {
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES) return {EGltfPrimitive::NotTriangles, nullptr, primitive.mode};
    const auto position = primitive.attributes.find("POSITION");
    const tinygltf::Accessor* positions = position != primitive.attributes.end() ? find_gltf_accessor(model, position->second) : nullptr;
    if (positions == nullptr) return unreadable("it has no POSITION accessor");
    if (!gltf_is_float_component(positions->componentType)) return {EGltfPrimitive::PositionType, nullptr, positions->componentType};
    if (const char* reason = gltf_accessor_range(model, *positions, false, out.positions)) return unreadable(reason);
    if (positions->type != TINYGLTF_TYPE_VEC3) return unreadable("its POSITION is not VEC3");

    out.indexed = primitive.indices >= 0;
    uint64_t corners = out.positions.count;
    if (out.indexed) {
        const tinygltf::Accessor* accessor = find_gltf_accessor(model, primitive.indices);
        if (accessor == nullptr) return unreadable("its index accessor does not exist");
        const int type = accessor->componentType;
        if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
            type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
            return {EGltfPrimitive::IndexType, nullptr, type};
        // Index data is read packed, whatever stride its view names.
        if (const char* reason = gltf_accessor_range(model, *accessor, true, out.indices)) return unreadable(reason);
        if (out.indices.components != 1) return unreadable("its indices are not SCALAR");
        uint32_t largest = 0;
        with_index_reader(out.indices, [&](auto index) {
            for (uint32_t i = 0; i < out.indices.count; ++i) largest = std::max(largest, index(i));
        });
        if (out.indices.count > 0 && largest >= out.positions.count) return unreadable("an index names a vertex past its positions");
        corners = out.indices.count;
    }
    out.triangles = corners / 3;
    if (out.triangles == 0) return {EGltfPrimitive::NoTriangles, nullptr, 0};
    return {};
}

uint64_t gltf_primitive_vertices(const GltfPrimitiveView& view, PodArray<uint8_t>& seen) {
    const uint64_t corners = 3 * view.triangles;
    if (!view.indexed) return corners;
    seen.resize(view.positions.count);
    // Without room to tell them apart, every corner counts as a vertex of its own.
    if (seen.size() != view.positions.count) return corners;
    std::fill(seen.begin(), seen.end(), uint8_t(0));
    uint64_t distinct = 0;
    with_index_reader(view.indices, [&](auto index) {
        for (uint64_t k = 0; k < corners; ++k) {
            uint8_t& flag = seen.mData[index(uint32_t(k))];
            distinct += flag == 0 ? 1 : 0;
            flag = 1;
        }
    });
    return distinct;
}

}  // namespace vorn
