#pragma once
// Meshlet packing. The renderer takes a mesh's index array as blocks of 64
// triangle slots (192 indices) whose triangles name at most 256 distinct
// vertices; unused slots hold (0, 0, 0) and every submesh owns whole blocks.
//
// Each submesh is packed on its own by a breadth-first walk over shared
// vertices that grows the open meshlet from triangles touching the ones
// already in it, so the vertices of one meshlet stay close together.

#include <cstdint>

#include "assets/mesh_asset.h"
#include "core/hash_map.h"
#include "core/vector.h"

namespace vorn {

inline constexpr uint32_t kMeshletTriangles = 64;
inline constexpr uint32_t kMeshletVertices = 256;
inline constexpr uint32_t kMeshletIndices = 3 * kMeshletTriangles;

// The open meshlet.
struct MeshletBuilder {
    uint8_t localTriangles[kMeshletTriangles][3];  // corner positions in the vertex list
    uint32_t vertexList[kMeshletVertices];         // global vertex indices, in order of first use
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;

    // Both arrays to 0xFF bytes, both counts to 0.
    void reset();
    bool is_empty() const { return vertexCount == 0; }
    // False for a triangle with a repeated index, one whose new vertices would
    // pass 256, or a 65th triangle.
    bool can_add_triangle(uint32_t a, uint32_t b, uint32_t c) const;
    // Ignores a triangle with a repeated index.
    void add_triangle(uint32_t a, uint32_t b, uint32_t c);
    // Appends one block (the stored triangles, then zero slots) and returns
    // 64; 0 when out cannot grow. The builder keeps its contents.
    uint32_t flush(Vector<uint32_t>& out) const;
};

// The workspace of one submesh: its triangles over vertex records (one per
// distinct vertex index, in order of first use) and, per record, the
// triangles that use it in triangle order.
class TriangleAdjacency : public AllocatorAware {
public:
    struct Triangle {
        uint32_t corners[3];  // vertex records, in corner order
        int32_t placed;       // -1 until put into a meshlet, then 1
    };

    explicit TriangleAdjacency(Allocator* allocator)
        : AllocatorAware(allocator), triangles(allocator), vertexOf(allocator), firstUse(allocator),
          users(allocator), vertexMap(allocator), denseMap(allocator) {}

    // Fills the workspace from triangles [first, end) of the submesh. False
    // when memory is refused.
    bool build(const Vector<uint32_t>& indices, const Submesh& submesh);
    // The meshlet walk: appends the blocks to out and stores the slots
    // appended (64 per block). The walk's visited set and queue come from
    // scratch. False when memory is refused.
    bool build_meshlets(Vector<uint32_t>& out, Allocator* scratch, uint32_t* slots);

    PodArray<Triangle> triangles;
    PodArray<uint32_t> vertexOf;  // vertex index of each record
    // The triangles using record r are users[firstUse[r] .. firstUse[r + 1]).
    PodArray<uint32_t> firstUse;
    PodArray<uint32_t> users;
    // Vertex index -> record + 1. A plain table indexed by vertex when the
    // submesh's indices are no larger than a few times its corner count (the
    // usual case: far fewer cache misses), else a hash map.
    HashMap<uint32_t, uint32_t> vertexMap;
    PodArray<uint32_t> denseMap;
};

// Appends the blocks of one submesh to out and stores the slots appended in
// *slots. Triangles with a repeated index are dropped without a slot, so
// every block but a submesh's last is full. False when memory is refused.
bool build_submesh_meshlets(const Vector<uint32_t>& indices, const Submesh& submesh, Vector<uint32_t>& out,
                            uint32_t* slots);

}  // namespace vorn
