/*
 * Checks one glTF primitive and counts what each mesh makes. read_gltf_primitive_shape checks the
 * mode, the POSITION accessor and the index accessor in constant time and fills the view.
 * read_gltf_primitive then reads every index to make sure each names a position. GltfMeshCounter
 * works out triangles with the shape check alone and vertices with the full read. It keeps both in
 * per-mesh arrays sized to the model's mesh count on first use, with mKnown bits marking which
 * counts are stored. It shares mSeen, a per-position flag array, across all primitives and keeps
 * it cleared between them.
 */
#include "importers/gltf_primitive.h"

#include <algorithm>

namespace vorn {

namespace {

GltfPrimitiveCheck unreadable(const char* reason) { return {EGltfPrimitive::Unreadable, reason, 0}; }

}  // namespace

GltfPrimitiveCheck read_gltf_primitive_shape(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                                             GltfPrimitiveView& out) {
    // Checks run in this order, so a primitive reports the first problem found; value carries the
    // offending mode or component type.
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES) return {EGltfPrimitive::NotTriangles, nullptr, primitive.mode};
    const auto position = primitive.attributes.find("POSITION");
    const tinygltf::Accessor* positions = position != primitive.attributes.end() ? find_gltf_accessor(model, position->second) : nullptr;
    if (positions == nullptr) return unreadable("it has no POSITION accessor");
    if (!gltf_is_float_component(positions->componentType)) return {EGltfPrimitive::PositionType, nullptr, positions->componentType};
    if (const char* reason = gltf_accessor_range(model, *positions, false, out.positions)) return unreadable(reason);
    // Checked after the range is read, so a bad range is reported before a wrong type.
    if (positions->type != TINYGLTF_TYPE_VEC3) return unreadable("its POSITION is not VEC3");

    out.indexed = primitive.indices >= 0;
    // Without indices each position is one corner.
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
        corners = out.indices.count;
    }
    // Integer division drops a trailing partial triangle: 8 corners give 2 triangles, and 2
    // corners give 0, which is NoTriangles.
    out.triangles = corners / 3;
    if (out.triangles == 0) return {EGltfPrimitive::NoTriangles, nullptr, 0};
    return {};
}

GltfPrimitiveCheck read_gltf_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, GltfPrimitiveView& out) {
    const GltfPrimitiveCheck shape = read_gltf_primitive_shape(model, primitive, out);
    // A non-indexed primitive has no index values to check, so its shape result is final.
    if (shape.result != EGltfPrimitive::Usable || !out.indexed) return shape;
    uint32_t largest = 0;
    with_index_reader(out.indices, [&](auto index) {
        for (uint32_t i = 0; i < out.indices.count; ++i) largest = std::max(largest, index(i));
    });
    // With 4 positions, an index of 4 is refused, while 3 is the last one allowed.
    if (largest >= out.positions.count) return unreadable("an index names a vertex past its positions");
    return shape;
}

GltfMeshCounter::GltfMeshCounter(const tinygltf::Model& model, Allocator* allocator)
    : mModel(model), mTriangles(allocator), mVertices(allocator), mKnown(allocator), mSeen(allocator) {}

bool GltfMeshCounter::remembers() {
    const size_t meshes = mModel.meshes.size();
    if (mKnown.size() == meshes) return true;
    // Mesh counts past 32 bits are never remembered; each call then counts afresh.
    if (meshes > 0xFFFFFFFFu) return false;
    mKnown.resize(uint32_t(meshes));
    mTriangles.resize(uint32_t(meshes));
    mVertices.resize(uint32_t(meshes));
    // A resize that fell short means the allocation failed, so mKnown is emptied. This call counts
    // afresh, and the next call tries to grow the arrays again.
    if (mKnown.size() != meshes || mTriangles.size() != meshes || mVertices.size() != meshes) {
        mKnown.resize(0);
        return false;
    }
    // Only mKnown is cleared: the count arrays are read only after their bit is set.
    std::fill(mKnown.begin(), mKnown.end(), uint8_t(0));
    return true;
}

uint64_t GltfMeshCounter::count_triangles(const tinygltf::Mesh& mesh) const {
    uint64_t total = 0;
    GltfPrimitiveView view;
    for (const tinygltf::Primitive& primitive : mesh.primitives)
        if (read_gltf_primitive_shape(mModel, primitive, view).result == EGltfPrimitive::Usable) total += view.triangles;
    return total;
}

uint64_t GltfMeshCounter::triangles(uint32_t mesh) {
    if (mesh >= mModel.meshes.size()) return 0;
    // Without room to remember, each count is worked out afresh.
    if (!remembers()) return count_triangles(mModel.meshes[mesh]);
    if ((mKnown.mData[mesh] & kTriangles) == 0) {
        mTriangles.mData[mesh] = count_triangles(mModel.meshes[mesh]);
        mKnown.mData[mesh] |= kTriangles;
    }
    return mTriangles.mData[mesh];
}

uint64_t GltfMeshCounter::vertices(uint32_t mesh) {
    if (mesh >= mModel.meshes.size()) return 0;
    if (!remembers()) return count_vertices(mModel.meshes[mesh]);
    if ((mKnown.mData[mesh] & kVertices) == 0) {
        mVertices.mData[mesh] = count_vertices(mModel.meshes[mesh]);
        mKnown.mData[mesh] |= kVertices;
    }
    return mVertices.mData[mesh];
}

uint64_t GltfMeshCounter::count_vertices(const tinygltf::Mesh& mesh) {
    uint64_t total = 0;
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
        GltfPrimitiveView view;
        if (read_gltf_primitive(mModel, primitive, view).result != EGltfPrimitive::Usable) continue;
        // Only corners of whole triangles count; leftover indices past them are ignored.
        const uint64_t corners = 3 * view.triangles;
        if (!view.indexed) {
            total += corners;
            continue;
        }
        // The flags grow cleared; each primitive clears what it set, so the
        // work is its corners, not the positions it may name.
        const uint32_t had = mSeen.size();
        // mSeen only grows, to the largest position count seen so far. read_gltf_primitive has
        // already checked that every index is below this primitive's count, so each flag it
        // indexes lies within mSeen.
        if (had < view.positions.count) {
            mSeen.resize(view.positions.count);
            if (mSeen.size() != view.positions.count) {
                mSeen.resize(had);
                total += corners;  // without room to tell them apart, every corner counts
                continue;
            }
            std::fill(mSeen.begin() + had, mSeen.end(), uint8_t(0));
        }
        with_index_reader(view.indices, [&](auto index) {
            for (uint64_t k = 0; k < corners; ++k) {
                uint8_t& flag = mSeen.mData[index(uint32_t(k))];
                // For the indices 0,1,2,2,1,3 the flags are set by 0, 1, 2 and 3, adding 4
                // vertices.
                total += flag == 0 ? 1 : 0;
                flag = 1;
            }
            // Only the flags this primitive set are cleared, which keeps the next primitive's
            // flags starting at zero.
            for (uint64_t k = 0; k < corners; ++k) mSeen.mData[index(uint32_t(k))] = 0;
        });
    }
    return total;
}

}  // namespace vorn
