/*
 * Turns a glTF node hierarchy into mesh instances. A node's local transform comes from its matrix
 * or from its translation, rotation and scale, and is multiplied into its parent's world
 * transform. The world transform is paired with a normal matrix taken from its upper 3 x 3.
 * collect_gltf_mesh_nodes walks one root with its own stack and charges the budget for each node
 * it visits, and for each mesh instance before appending it.
 */
#include "importers/gltf_nodes.h"

#include <algorithm>
#include <cmath>

#include "core/matrix.h"
#include "core/transform.h"
#include "core/vector_math.h"

namespace vorn {

float4x4 gltf_node_local_transform(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        float4x4 m;
        // i / 4 gives the row and i % 4 the column. glTF's column-major element 12, the x
        // translation, therefore lands in row 3, as row vectors need.
        for (uint32_t i = 0; i < 16; ++i) m[i / 4][i % 4] = float(node.matrix[i]);
        return m;
    }
    float3 translation = {0.0f, 0.0f, 0.0f};
    // Identity rotation, with w stored last as glTF orders it.
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    float3 scale = {1.0f, 1.0f, 1.0f};
    if (node.translation.size() == 3)
        translation = {float(node.translation[0]), float(node.translation[1]), float(node.translation[2])};
    if (node.rotation.size() == 4)
        rotation = {float(node.rotation[0]), float(node.rotation[1]), float(node.rotation[2]), float(node.rotation[3])};
    if (node.scale.size() == 3) scale = {float(node.scale[0]), float(node.scale[1]), float(node.scale[2])};
    return float4x4_from_trs(translation, rotation, scale);
}

float3x3 gltf_normal_matrix(const float4x4& world) {
    float3x3 block;
    float largest = 0.0f;
    for (uint32_t r = 0; r < 3; ++r) {
        block[r] = {world[r].x, world[r].y, world[r].z};
        largest = std::max({largest, std::fabs(block[r].x), std::fabs(block[r].y), std::fabs(block[r].z)});
    }
    // The inverse's own threshold is absolute: without the scaling, a node
    // scaled by 0.001 (determinant 1e-9) would lose every normal.
    if (!(largest > 0.0f) || !std::isfinite(largest)) return float3x3{};
    // For example, a uniform scale of 0.001 becomes the identity block here, whose inverse
    // transpose is the identity.
    for (uint32_t r = 0; r < 3; ++r) block[r] = block[r] / largest;
    return float3x3_transpose(float3x3_inverse(block));
}

bool take_mesh_counts(const GltfWalkBudget& walk, uint32_t mesh) {
    return walk.budget.take(ELoadCount::Triangles, walk.meshes.triangles(mesh), walk.file) &&
           walk.budget.take(ELoadCount::Vertices, walk.meshes.vertices(mesh), walk.file);
}

bool collect_gltf_mesh_nodes(const tinygltf::Model& model, int32_t root, const float4x4& parent,
                             PodArray<uint32_t>& visited, uint32_t stamp, Vector<GltfMeshNode>& out, const GltfWalkBudget& budget) {
    struct Pending {
        int32_t node;
        float4x4 parent;
    };
    Vector<Pending> stack(out.allocator());
    stack.push_back({root, parent});
    while (!stack.empty()) {
        const Pending pending = stack.back();
        stack.resize(stack.size() - 1);
        if (pending.node < 0 || size_t(pending.node) >= model.nodes.size() || uint32_t(pending.node) >= visited.size())
            continue;
        if (visited.mData[pending.node] == stamp) continue;
        visited.mData[pending.node] = stamp;
        // Charged after the stamp check, so a node reached twice within one scene is charged once.
        if (!budget.budget.take(ELoadCount::Nodes, 1, budget.file)) return false;
        const tinygltf::Node& node = model.nodes[size_t(pending.node)];
        // Local before parent: with row vectors, the child's own transform applies first.
        const float4x4 world = float4x4_mul(gltf_node_local_transform(node), pending.parent);
        if (node.mesh >= 0) {
            if (size_t(node.mesh) < model.meshes.size() && !take_mesh_counts(budget, uint32_t(node.mesh))) return false;
            const uint32_t before = out.size();
            out.push_back({node.mesh, world, gltf_normal_matrix(world)});
            if (out.size() != before + 1) return false;
        }
        // Pushed last to first, so they come off in their listed order.
        const uint32_t depth = stack.size();
        for (size_t c = node.children.size(); c-- > 0;) stack.push_back({node.children[c], world});
        if (stack.size() != depth + node.children.size()) return false;
    }
    return true;
}

}  // namespace vorn
