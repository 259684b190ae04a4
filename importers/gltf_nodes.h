#pragma once
// The mesh instances of a glTF model: which mesh each node draws, with the
// node's world transform and the matrix its normals go through.

#include <cstdint>

#include <tiny_gltf.h>

#include "assets/load_budget.h"
#include "core/math_types.h"
#include "core/vector.h"
#include "importers/gltf_primitive.h"

namespace vorn {

struct GltfMeshNode {
    int32_t mesh;
    float4x4 world;        // node to world, for row vectors
    float3x3 normalMatrix;  // inverse transpose of world's upper 3 x 3
};

// The node's matrix (its 16 values in file order are the engine matrix's
// memory order), else translation, rotation and scale, each used only when it
// has exactly 3, 4 or 3 values.
float4x4 gltf_node_local_transform(const tinygltf::Node& node);

// The inverse transpose of world's upper 3 x 3, up to a positive factor: the
// block is scaled to a largest element of 1 first, so a node scaled by 0.001
// keeps its normals. Zero when the block is singular or not finite.
float3x3 gltf_normal_matrix(const float4x4& world);

// What a walk takes from the load's budget: every node it visits, and what
// every mesh node it appends will make, before anything of them is built.
struct GltfWalkBudget {
    LoadBudget& budget;
    GltfMeshCounter& meshes;
    const char* file;
};

// Takes what one instance of mesh makes from the walk's budget, its
// triangles before its indices are read for its vertices; false, with the
// budget's message, when it passes a ceiling.
bool take_mesh_counts(const GltfWalkBudget& walk, uint32_t mesh);

// Appends every node under root that has a mesh, in depth-first order with
// children in their listed order, each with its world transform under
// parent. A node whose entry in visited (one per node) holds stamp is not
// taken again, and each node taken gets the stamp: with one stamp per scene,
// cycles and nodes with several parents end there. The walk keeps its own
// stack, so deep chains cost no call stack. Node indices outside the model
// end their branch. False when memory was refused, or the budget (which then
// says why).
bool collect_gltf_mesh_nodes(const tinygltf::Model& model, int32_t root, const float4x4& parent,
                             PodArray<uint32_t>& visited, uint32_t stamp, Vector<GltfMeshNode>& out, const GltfWalkBudget& budget);

}  // namespace vorn
