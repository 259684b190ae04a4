#pragma once
// One glTF primitive checked once, the same way wherever it is read: the
// load step reads its vertices through the view, and the node walk counts,
// before anything is made, the triangles and vertices every instance of it
// will make.

#include <cstdint>
#include <cstring>

#include <tiny_gltf.h>

#include "core/vector.h"
#include "importers/gltf_accessor.h"

namespace vorn {

// A triangle-list primitive whose positions and indices lie where they say.
struct GltfPrimitiveView {
    GltfAccessorRange positions;
    GltfAccessorRange indices;  // read packed; used when indexed
    bool indexed = false;
    uint64_t triangles = 0;     // whole triangles of its corners; at least one
};

enum class EGltfPrimitive {
    Usable,
    NotTriangles,      // value: the mode
    PositionType,      // value: the component type
    IndexType,         // value: the component type
    NoTriangles,       // fewer than three corners: nothing to say
    Unreadable,        // reason says why
};

struct GltfPrimitiveCheck {
    EGltfPrimitive result = EGltfPrimitive::Usable;
    const char* reason = nullptr;
    int value = 0;
};

// FLOAT or DOUBLE: the component types vertex attributes are read as.
inline bool gltf_is_float_component(int componentType) {
    return componentType == TINYGLTF_COMPONENT_TYPE_FLOAT || componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE;
}

// Checks the primitive's mode, its POSITION (FLOAT or DOUBLE VEC3) and its
// indices (unsigned SCALAR, each naming a position) and fills the view of a
// usable one.
GltfPrimitiveCheck read_gltf_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, GltfPrimitiveView& out);

// read_gltf_primitive without reading the index values: what is known from
// the accessors alone, in constant time. A primitive it passes may still
// name a vertex past its positions.
GltfPrimitiveCheck read_gltf_primitive_shape(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                                             GltfPrimitiveView& out);

// What one instance of each mesh of a model makes, worked out when first
// asked and kept: the triangles from the accessors alone, the vertices (the
// distinct positions the corners name) by reading the indices once. A walk
// asks for the triangles first, so that the indices of a mesh that would
// pass the budget, or that no node draws, are never read.
class GltfMeshCounter {
public:
    GltfMeshCounter(const tinygltf::Model& model, Allocator* allocator);

    uint64_t triangles(uint32_t mesh);
    uint64_t vertices(uint32_t mesh);

private:
    enum : uint8_t { kTriangles = 1, kVertices = 2 };
    bool remembers();
    uint64_t count_triangles(const tinygltf::Mesh& mesh) const;
    uint64_t count_vertices(const tinygltf::Mesh& mesh);

    const tinygltf::Model& mModel;
    PodArray<uint64_t> mTriangles;
    PodArray<uint64_t> mVertices;
    PodArray<uint8_t> mKnown;  // per mesh, which counts are worked out
    PodArray<uint8_t> mSeen;   // per position, clear between primitives
};

// Calls visit with a function that reads index i of the range, unsigned of
// its width, so the loop behind it is specialised per width.
template <class Visit>
void with_index_reader(const GltfAccessorRange& range, Visit visit) {
    if (range.componentBytes == 1) {
        visit([first = range.first](uint32_t i) -> uint32_t { return first[i]; });
    } else if (range.componentBytes == 2) {
        visit([first = range.first](uint32_t i) -> uint32_t {
            uint16_t value;
            std::memcpy(&value, first + 2 * uint64_t(i), 2);
            return value;
        });
    } else {
        visit([first = range.first](uint32_t i) -> uint32_t {
            uint32_t value;
            std::memcpy(&value, first + 4 * uint64_t(i), 4);
            return value;
        });
    }
}

}  // namespace vorn
