#pragma once
// The mesh record every source of triangles produces (mesh files, primitives,
// importers) and the rendering scene consumes: one vertex array, three indices
// per triangle, contiguous submeshes and one material per submesh.
//
// Geometry conventions: Y-up object space, counter-clockwise triangles seen
// from outside, texture v growing downwards, unit normals and tangents once the
// mesh is finished. A (0, 0, 0) normal marks a vertex whose normal
// compute_vertex_normals is still to fill in.

#include <cstddef>
#include <cstdint>

#include "assets/asset_types.h"
#include "core/math_types.h"
#include "core/vector.h"

namespace vorn {

// The element of the renderer's vertex buffer, copied byte for byte: 48
// bytes, no padding.
struct Vertex {
    float3 position;
    float3 normal;
    float2 uv;
    float3 tangent;  // unit; no handedness sign is kept
    uint32_t color = 0;  // RGBA8, R in the low byte

    float3 get_position() const { return position; }
    void set_position(float3 p) { position = p; }
    float3 get_normal() const { return normal; }
    void set_normal(float3 n) { normal = n; }
    float2 get_uv() const { return uv; }
    void set_uv(float2 t) { uv = t; }
    float3 get_tangent() const { return tangent; }
    void set_tangent(float3 t) { tangent = t; }
    // Each channel × 255, truncated towards zero, low 8 bits kept: 0.5 stores
    // 127. Unlike the rounding colour packers of core, on purpose: the bytes
    // of existing content depend on it.
    void set_color(float4 rgba);
    // byte / 255 per channel.
    float4 get_color() const;
};

static_assert(sizeof(Vertex) == 48);
static_assert(offsetof(Vertex, normal) == 12 && offsetof(Vertex, uv) == 24 && offsetof(Vertex, tangent) == 32 &&
              offsetof(Vertex, color) == 44);

// A run of triangles [first, end). After meshlet packing the fields count
// triangle slots of the padded layout and count is a multiple of 64.
struct Submesh {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t count = 0;
};

class MeshAsset : public AllocatorAware {
public:
    // The record and its vectors live on one allocator: the asset database's
    // for every producer.
    explicit MeshAsset(Allocator* allocator)
        : AllocatorAware(allocator), vertices(allocator), indices(allocator), submeshes(allocator), materials(allocator) {}

    // Normals and tangents (mesh_normals.cpp, mesh_smoothing.cpp).

    // Angle-weighted face normals for every used vertex whose normal is
    // exactly (0, 0, 0); every other normal stays as stored.
    void compute_vertex_normals();
    // Welds vertices at one quantised position whose normals lie within 0.9
    // of their cluster's first member, then recomputes every normal. Clears
    // colours and tangents and drops a trailing partial triangle. False, with
    // the mesh unchanged, when its temporaries cannot be had.
    bool smooth_normals();
    // One unit tangent per vertex from the texture coordinates, falling back
    // to a tangent of the normal's orthonormal basis.
    void evaluate_tangents();
    // Rewrites the index array so each submesh's triangles sit in its range,
    // in source order. The caller has sized the submesh list so its first
    // fields tile the triangles; triangleSubmesh holds one submesh index per
    // source triangle.
    void sort_triangles_by_submesh(const Vector<uint32_t>& sourceIndices, const Vector<uint32_t>& triangleSubmesh);

    // Meshlets (meshlets.cpp): blocks of 64 triangle slots with at most 256
    // distinct vertices, each submesh a whole number of blocks. False, with
    // the mesh unchanged, when the temporaries cannot be had.
    bool repack_as_meshlets();

    // Built-in shapes (mesh_primitives.cpp): fill the vertex and index arrays
    // of an empty mesh with white, counter-clockwise geometry in unit sizes.
    // False when the arrays cannot be sized.
    bool make_box(float s);
    bool make_plane(float w, float d);
    bool make_sphere(int32_t n, float r);
    bool make_cylinder(int32_t n, float r, float h);
    bool make_capsule(uint32_t n, float r, float length);

    Vector<Vertex> vertices;
    Vector<uint32_t> indices;
    Vector<Submesh> submeshes;
    Vector<AssetRef> materials;  // material asset of each submesh
};

// A MeshAsset and its record memory from allocator; null when refused.
MeshAsset* create_mesh_asset(Allocator* allocator);
// Gives the vectors back (materials, submeshes, indices, vertices) and then
// the record, to the allocator it came from. Null is fine.
void destroy_mesh_asset(MeshAsset* mesh);

// The mesh a mesh or primitive asset's payload holds, or null.
MeshAsset* mesh_from_data(const AssetData& data);
// {sizeof(MeshAsset), mesh}.
AssetData mesh_data(MeshAsset* mesh);

}  // namespace vorn
