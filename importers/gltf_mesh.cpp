// The glTF load step: every mesh instance of the parsed model into one
// MeshAsset.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/load_budget.h"
#include "assets/mesh_asset.h"
#include "core/axis_convention.h"
#include "core/matrix.h"
#include "core/vector_math.h"
#include "importers/gltf_accessor.h"
#include "importers/gltf_file_data.h"
#include "importers/gltf_importer.h"
#include "importers/gltf_nodes.h"
#include "importers/gltf_primitive.h"
#include "importers/importer_materials.h"

namespace vorn {

namespace {

// Tag that every warning from this file is logged under.
constexpr const char* kTag = "ASSETDB";
// Marks a remap entry whose source vertex has no mesh vertex yet in the current primitive.
constexpr uint32_t kUnset = 0xFFFFFFFFu;
// Largest count a 32-bit size or index can hold. Totals are checked against it in 64 bits before
// the uint32 casts, so they cannot wrap.
constexpr uint64_t kArrayLimit = 0xFFFFFFFFull;

// Consecutive triangles of one submesh, in the order they were added.
struct TriangleRun {
    // Index into mesh.submeshes: the material the primitive named, or 0 when it named none or one
    // out of range.
    uint32_t submesh;
    // Triangles in the run. add_primitive merges consecutive primitives with the same submesh into
    // one run.
    uint32_t triangles;
};

// Builds all instances into one MeshAsset. Vertices go straight into mesh.vertices. Triangle
// corners and their submesh runs stay here until place_triangles moves them into mesh.indices in
// submesh order.
class GltfMeshBuilder {
public:
    GltfMeshBuilder(const tinygltf::Model& model, bool forcedZUp, MeshAsset& mesh, Allocator* allocator)
        : mModel(model), mMesh(mesh), mZUp(forcedZUp),
          mCorners(allocator), mRuns(allocator), mRemap(allocator) {}

    // Adds the instance's primitives; a primitive that cannot be read safely
    // is left out with a WARNING. False only when memory was refused.
    bool add_instance(const GltfMeshNode& node, uint32_t submeshCount);

    // Set once any vertex was made without a normal. convert_gltf_mesh then recomputes vertex
    // normals for the whole mesh.
    bool lacksNormals() const { return mLacksNormals; }
    // Three mesh vertices per triangle, in the order the triangles came.
    Vector<uint32_t>& corners() { return mCorners; }
    const Vector<TriangleRun>& runs() const { return mRuns; }

private:
    // Refused ends the whole conversion; Skipped drops only the one primitive.
    enum class Outcome { Added, Skipped, Refused };
    Outcome add_primitive(const GltfMeshNode& node, uint32_t primitiveIndex, uint32_t submeshCount);
    // The range of the named attribute when it is a FLOAT or DOUBLE accessor
    // of the type asked for and lies where it says; false otherwise.
    bool attribute_range(const tinygltf::Primitive& primitive, const char* name, int type, GltfAccessorRange& out) const;
    Outcome skip(const GltfMeshNode& node, uint32_t primitiveIndex, const char* reason);
    // The mesh vertex of source vertex s of the primitive, made on first use.
    uint32_t vertex_of(uint32_t s, const GltfMeshNode& node, const GltfAccessorRange& positions,
                       const GltfAccessorRange* normals, const GltfAccessorRange* texcoords) {
        // A source vertex shared by several corners of one primitive is made once and reused
        // through this entry.
        const uint32_t vertex = mRemap.mData[s];
        return vertex != kUnset ? vertex : add_vertex(s, node, positions, normals, texcoords);
    }
    uint32_t add_vertex(uint32_t s, const GltfMeshNode& node, const GltfAccessorRange& positions,
                        const GltfAccessorRange* normals, const GltfAccessorRange* texcoords);

    // forcedZUp chooses which of the two conversion functions positions and normals pass through.
    float3 map_axes(float3 v) const { return mZUp ? float3_z_up_to_y_up_a(v) : float3_y_up_to_y_up_a(v); }

    const tinygltf::Model& mModel;
    MeshAsset& mMesh;
    bool mZUp;
    Vector<uint32_t> mCorners;
    Vector<TriangleRun> mRuns;
    PodArray<uint32_t> mRemap;  // source vertex -> mesh vertex, for one primitive
    bool mLacksNormals = false;
    // Set by add_vertex when the vertex array did not grow. add_primitive checks it once after the
    // corner loop instead of once per vertex.
    bool mRefused = false;
};

// Returns Skipped, so callers can log and leave in one statement.
GltfMeshBuilder::Outcome GltfMeshBuilder::skip(const GltfMeshNode& node, uint32_t primitiveIndex, const char* reason) {
    VORN_LOG_WARNING(kTag, "glTF mesh %d, primitive %u left out: %s.", node.mesh, primitiveIndex, reason);
    return Outcome::Skipped;
}

bool GltfMeshBuilder::attribute_range(const tinygltf::Primitive& primitive, const char* name, int type,
                                      GltfAccessorRange& out) const {
    const auto found = primitive.attributes.find(name);
    if (found == primitive.attributes.end()) return false;
    // gltf_accessor_range returns nullptr on success. A missing, mistyped or integer accessor
    // makes the attribute count as absent; for NORMAL that leads to generated normals.
    const tinygltf::Accessor* accessor = find_gltf_accessor(mModel, found->second);
    return accessor != nullptr && accessor->type == type && gltf_is_float_component(accessor->componentType) &&
           gltf_accessor_range(mModel, *accessor, false, out) == nullptr;
}

uint32_t GltfMeshBuilder::add_vertex(uint32_t s, const GltfMeshNode& node, const GltfAccessorRange& positions,
                                     const GltfAccessorRange* normals, const GltfAccessorRange* texcoords) {
    // The row vector (x, y, z, 1) times the world matrix, and the normal
    // times the normal matrix, written out: this runs once per vertex.
    const float4x4& w = node.world;
    const float x = gltf_float(positions, s, 0), y = gltf_float(positions, s, 1), z = gltf_float(positions, s, 2);
    Vertex v;
    // Row 3 holds the translation because row vectors multiply on the left. For example, (1, 0, 0)
    // under an identity block with row 3 = (5, 0, 0) becomes (6, 0, 0) before the axes are mapped.
    v.position = map_axes(float3{x * w[0].x + y * w[1].x + z * w[2].x + w[3].x, x * w[0].y + y * w[1].y + z * w[2].y + w[3].y,
                                 x * w[0].z + y * w[1].z + z * w[2].z + w[3].z});
    // The count check covers a NORMAL accessor shorter than the positions. Vertices past its end
    // get no normal and mark the mesh for normal generation.
    if (normals != nullptr && s < normals->count) {
        const float3x3& m = node.normalMatrix;
        const float nx = gltf_float(*normals, s, 0), ny = gltf_float(*normals, s, 1), nz = gltf_float(*normals, s, 2);
        const float3 normal = {nx * m[0].x + ny * m[1].x + nz * m[2].x, nx * m[0].y + ny * m[1].y + nz * m[2].y,
                               nx * m[0].z + ny * m[1].z + nz * m[2].z};
        // The normal matrix is right only up to a positive factor, so the result is renormalised.
        // A zero-length result, which is what a zero normal matrix gives, leaves a zero normal
        // instead of dividing by zero.
        const float len = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        v.normal = len > 0.0f ? map_axes(normal / len) : float3{};
    } else {
        mLacksNormals = true;
    }
    // A vertex past the end of a shorter TEXCOORD_0 keeps Vertex's default uv.
    if (texcoords != nullptr && s < texcoords->count) v.uv = {gltf_float(*texcoords, s, 0), gltf_float(*texcoords, s, 1)};
    // No colour attribute is read, so every channel is set to its maximum.
    v.color = 0xFFFFFFFFu;
    const uint32_t index = mMesh.vertices.size();
    mMesh.vertices.push_back(v);
    // push_back reports no failure, so growth is checked by size. The remap entry is still written
    // so that the loop can run to its end.
    if (mMesh.vertices.size() != index + 1) mRefused = true;
    mRemap.mData[s] = index;
    return index;
}

// Validates one primitive, sizes its corners, fills them through the remap, then records the
// triangles as a run of their submesh.
GltfMeshBuilder::Outcome GltfMeshBuilder::add_primitive(const GltfMeshNode& node, uint32_t primitiveIndex,
                                                        uint32_t submeshCount) {
    const tinygltf::Primitive& primitive = mModel.meshes[size_t(node.mesh)].primitives[primitiveIndex];
    GltfPrimitiveView view;
    const GltfPrimitiveCheck check = read_gltf_primitive(mModel, primitive, view);
    // Every case other than Usable drops only this primitive. NoTriangles is silent because there
    // is nothing to draw.
    switch (check.result) {
        case EGltfPrimitive::Usable: break;
        case EGltfPrimitive::NotTriangles:
            VORN_LOG_WARNING(kTag, "glTF mesh %d, primitive %u left out: mode %d is not TRIANGLES (4).", node.mesh,
                             primitiveIndex, check.value);
            return Outcome::Skipped;
        case EGltfPrimitive::PositionType:
            VORN_LOG_WARNING(kTag, "Unsupported position component type: %d", check.value);
            return Outcome::Skipped;
        case EGltfPrimitive::IndexType:
            VORN_LOG_WARNING(kTag, "Unsupported index component type: %d", check.value);
            return Outcome::Skipped;
        case EGltfPrimitive::NoTriangles: return Outcome::Skipped;
        case EGltfPrimitive::Unreadable: return skip(node, primitiveIndex, check.reason);
    }
    // Material -1 (none) or an index past the materials goes to submesh 0, as mark_used_materials
    // assumes.
    const uint32_t submesh =
        primitive.material >= 0 && uint32_t(primitive.material) < submeshCount ? uint32_t(primitive.material) : 0u;
    const GltfAccessorRange& positions = view.positions;
    const GltfAccessorRange& indices = view.indices;
    const bool indexed = view.indexed;
    const uint32_t vertexCount = positions.count;
    const uint64_t triangles = view.triangles;
    // For example, 4,000,000,000 corners already held plus 3 × 200,000,000 new ones pass 2^32 − 1,
    // so the primitive is skipped before any resize.
    if (mCorners.size() + 3 * triangles > kArrayLimit || mMesh.vertices.size() + uint64_t(vertexCount) > kArrayLimit)
        return skip(node, primitiveIndex, "the mesh would pass 2^32 vertices or indices");

    GltfAccessorRange normals, texcoords;
    const bool hasNormals = attribute_range(primitive, "NORMAL", TINYGLTF_TYPE_VEC3, normals);
    const bool hasTexcoords = attribute_range(primitive, "TEXCOORD_0", TINYGLTF_TYPE_VEC2, texcoords);
    // A single primitive without normals is enough for the whole mesh to get computed normals.
    if (!hasNormals) mLacksNormals = true;

    const uint32_t first = mCorners.size();
    mCorners.resize(uint32_t(first + 3 * triangles));
    // The map grows unset, and each primitive unsets what it set, so that a
    // primitive costs its corners, not the positions it may name.
    const uint32_t had = mRemap.size();
    // The map only grows. A later, smaller primitive reuses the prefix that earlier primitives
    // reset to kUnset.
    if (had < vertexCount) {
        mRemap.resize(vertexCount);
        if (mRemap.size() != vertexCount) return Outcome::Refused;
        std::fill(mRemap.begin() + had, mRemap.end(), kUnset);
    }
    // At most one new vertex per position and never more than one per corner. For example, 10,000
    // positions drawn by 2 triangles reserve room for 6 more vertices.
    mMesh.vertices.reserve(mMesh.vertices.size() + uint32_t(std::min<uint64_t>(vertexCount, 3 * triangles)));
    // The corner resize is checked only here. The reserve is not checked, because add_vertex
    // checks every push itself.
    if (mCorners.size() != first + 3 * triangles) return Outcome::Refused;

    uint32_t* out = mCorners.data() + first;
    const GltfAccessorRange* n = hasNormals ? &normals : nullptr;
    const GltfAccessorRange* t = hasTexcoords ? &texcoords : nullptr;
    const uint32_t corners = uint32_t(3 * triangles);
    // The second pass resets exactly the entries the first pass set, so a primitive's cost follows
    // its corners rather than vertexCount.
    if (indexed) {
        with_index_reader(indices, [&](auto index) {
            for (uint32_t k = 0; k < corners; ++k) out[k] = vertex_of(index(k), node, positions, n, t);
            for (uint32_t k = 0; k < corners; ++k) mRemap.mData[index(k)] = kUnset;
        });
    } else {
        // Corner k uses source vertex k, so each vertex is made once and only the first corners
        // entries need resetting.
        for (uint32_t k = 0; k < corners; ++k) out[k] = vertex_of(k, node, positions, n, t);
        std::fill_n(mRemap.begin(), corners, kUnset);
    }
    // The corners already written stay in mCorners, but a refusal ends the conversion, so they are
    // never placed.
    if (mRefused) return Outcome::Refused;
    // Merging keeps runs short and in submesh order when consecutive primitives share a material,
    // which lets place_triangles skip the sort.
    if (!mRuns.empty() && mRuns.back().submesh == submesh) {
        mRuns.back().triangles += uint32_t(triangles);
    } else {
        const uint32_t before = mRuns.size();
        mRuns.push_back({submesh, uint32_t(triangles)});
        if (mRuns.size() != before + 1) return Outcome::Refused;
    }
    return Outcome::Added;
}

// An instance naming a mesh the model lacks is dropped with a warning and still counts as success.
// Only a refusal from add_primitive returns false.
bool GltfMeshBuilder::add_instance(const GltfMeshNode& node, uint32_t submeshCount) {
    if (node.mesh < 0 || size_t(node.mesh) >= mModel.meshes.size()) {
        VORN_LOG_WARNING(kTag, "glTF node names mesh %d, which the file does not have; left out.", node.mesh);
        return true;
    }
    const size_t primitives = mModel.meshes[size_t(node.mesh)].primitives.size();
    for (uint32_t p = 0; p < primitives; ++p)
        if (add_primitive(node, p, submeshCount) == Outcome::Refused) return false;
    return true;
}

// The triangles into the mesh's index array, grouped by submesh in submesh
// order. Runs that already come in that order need no sorting.
bool place_triangles(GltfMeshBuilder& builder, MeshAsset& mesh) {
    // First the triangles per submesh are summed, then the submeshes are laid end to end in
    // triangles. For example, runs (1, 4), (0, 2), (1, 3) give submesh 0 the range [0, 2) and
    // submesh 1 the range [2, 9).
    const Vector<TriangleRun>& runs = builder.runs();
    for (const TriangleRun& run : runs) mesh.submeshes.mData[run.submesh].count += run.triangles;
    uint32_t first = 0;
    for (Submesh& submesh : mesh.submeshes) {
        submesh.first = first;
        submesh.end = first + submesh.count;
        first = submesh.end;
    }
    // Adjacent runs never share a submesh, so sorted runs mean each submesh's triangles are
    // already contiguous. The corners can then be moved in whole.
    const bool inOrder =
        std::is_sorted(runs.begin(), runs.end(), [](const TriangleRun& a, const TriangleRun& b) { return a.submesh < b.submesh; });
    if (inOrder) {
        mesh.indices = std::move(builder.corners());
        return true;
    }
    // Expands the runs into one submesh per triangle, which sort_triangles_by_submesh uses to
    // reorder the corners.
    Vector<uint32_t> triangleSubmesh(mesh.allocator());
    triangleSubmesh.resize(builder.corners().size() / 3);
    if (triangleSubmesh.size() != builder.corners().size() / 3) return false;
    uint32_t* to = triangleSubmesh.data();
    for (const TriangleRun& run : runs) to = std::fill_n(to, run.triangles, run.submesh);
    mesh.sort_triangles_by_submesh(builder.corners(), triangleSubmesh);
    // Success means the index array received every corner.
    return mesh.indices.size() == builder.corners().size();
}

// One material per glTF material, named after the file and the material;
// one that nothing draws with is converted without its textures, so that
// their images are never read.
bool add_materials(AssetDB& db, const GltfFileData& data, const char* directory, const PodArray<uint8_t>& used,
                   MeshAsset& mesh) {
    // One slot per glTF material keeps each material index equal to its submesh index.
    const std::vector<tinygltf::Material>& materials = data.model->materials;
    ImporterMaterialNames names(db.allocator(), data.sourcePath.c_str());
    // Scratch copy reused for each material no primitive draws with, so the model's own materials
    // are left as they are.
    tinygltf::Material bare;
    for (uint32_t i = 0; i < materials.size(); ++i) {
        GltfMaterialSource source{&materials[i], data.model, data.sourcePath.c_str(), int32_t(i)};
        // Clearing the texture indices of an unused material means none of its images are read.
        if (i >= used.size() || used[i] == 0) {
            bare = materials[i];
            for (tinygltf::TextureInfo* slot : {&bare.pbrMetallicRoughness.baseColorTexture,
                                                &bare.pbrMetallicRoughness.metallicRoughnessTexture, &bare.emissiveTexture})
                slot->index = -1;
            bare.normalTexture.index = -1;
            bare.occlusionTexture.index = -1;
            source.material = &bare;
        }
        // The material source is handed over as a blob made of its size and address.
        const AssetData blob{{uint32_t(sizeof(source)), reinterpret_cast<uint8_t*>(&source)}};
        mesh.materials.push_back(create_material_or_default("gltf", names.name(materials[i].name.c_str(), i), directory, blob));
    }
    // A file without materials still gets one default material, so submesh 0 always exists.
    if (materials.empty()) mesh.materials.push_back(create_default_material());
    return mesh.materials.size() == std::max<size_t>(materials.size(), 1);
}

// The mesh instances of every scene; without any, each mesh once,
// untransformed. The triangles and vertices of every instance, and every
// node visited, are taken from the budget before any vertex is made: a file
// may list its nodes under any number of scenes. Only the meshes the nodes
// draw are counted, each once.
bool collect_instances(const tinygltf::Model& model, Vector<GltfMeshNode>& out, LoadBudget& budget, const char* file) {
    // Counts are clamped to 32 bits so the casts below cannot wrap.
    const uint32_t meshCount = uint32_t(std::min<size_t>(model.meshes.size(), kArrayLimit));
    PodArray<uint32_t> visited(out.allocator());
    visited.resize(uint32_t(std::min<size_t>(model.nodes.size(), kArrayLimit)));
    if (visited.size() != std::min<size_t>(model.nodes.size(), kArrayLimit)) return false;
    std::fill(visited.begin(), visited.end(), 0u);
    GltfMeshCounter meshes(model, out.allocator());
    const GltfWalkBudget walk{budget, meshes, file};
    const float4x4 identity = float4x4_identity();
    // Stamp s + 1 per scene keeps 0 free for "not yet visited". A node under two scenes is
    // therefore taken once in each.
    for (size_t s = 0; s < model.scenes.size(); ++s) {
        for (int root : model.scenes[s].nodes)
            if (!collect_gltf_mesh_nodes(model, root, identity, visited, uint32_t(s + 1), out, walk)) return false;
    }
    // The fallback runs only when no scene produced an instance. Each mesh is charged to the
    // budget before it is appended.
    if (out.empty()) {
        for (uint32_t m = 0; m < meshCount; ++m) {
            if (!take_mesh_counts(walk, m)) return false;
            out.push_back({int32_t(m), identity, float3x3_identity()});
            if (out.size() != m + 1) return false;
        }
    }
    return true;
}

// Which materials the instances' primitives draw with: a primitive naming
// none, or one the file does not have, draws with the first.
bool mark_used_materials(const tinygltf::Model& model, const Vector<GltfMeshNode>& instances, PodArray<uint8_t>& used) {
    // Has at least one entry, so index 0 exists for primitives that name no material.
    const size_t materials = std::max<size_t>(model.materials.size(), 1);
    used.resize(uint32_t(std::min<size_t>(materials, kArrayLimit)));
    if (used.size() != materials) return false;
    std::fill(used.begin(), used.end(), uint8_t(0));
    PodArray<uint8_t> meshSeen(used.allocator());
    meshSeen.resize(uint32_t(std::min<size_t>(model.meshes.size(), kArrayLimit)));
    if (meshSeen.size() != model.meshes.size()) return false;
    std::fill(meshSeen.begin(), meshSeen.end(), uint8_t(0));
    for (const GltfMeshNode& node : instances) {
        // Each mesh is scanned once, however many instances draw it.
        if (node.mesh < 0 || size_t(node.mesh) >= model.meshes.size() || meshSeen.mData[node.mesh] != 0) continue;
        meshSeen.mData[node.mesh] = 1;
        for (const tinygltf::Primitive& primitive : model.meshes[size_t(node.mesh)].primitives) {
            const bool named = primitive.material >= 0 && size_t(primitive.material) < model.materials.size();
            used.mData[named ? primitive.material : 0] = 1;
        }
    }
    return true;
}

}  // namespace

// Once a mesh has been created, the file data is destroyed and the payload cleared on both success
// and failure. On success the payload then holds the mesh.
bool convert_gltf_mesh(const char* directory, bool forcedZUp, AssetData* payload) {
    AssetDB* db = AssetDB::get_instance();
    GltfFileData* data = gltf_data_from(*payload);
    if (db == nullptr || data == nullptr || data->model == nullptr) {
        VORN_LOG_WARNING(kTag, "glTF conversion without a loaded file.");
        return false;
    }
    Allocator* allocator = db->allocator();
    MeshAsset* mesh = create_mesh_asset(allocator);
    if (mesh == nullptr) {
        VORN_LOG_WARNING(kTag, "Out of memory converting the glTF file %s.", data->sourcePath.c_str());
        destroy_gltf_file_data(data);
        *payload = AssetData{};
        return false;
    }
    const tinygltf::Model& model = *data->model;
    ScopedLoadBudget budget;
    Vector<GltfMeshNode> instances(allocator);
    PodArray<uint8_t> used(allocator);
    // The chain stops at the first failure. Materials are made before any geometry, because their
    // count fixes the submesh count that primitives are mapped against.
    bool built = collect_instances(model, instances, *budget, data->sourcePath.c_str()) &&
                 mark_used_materials(model, instances, used) && add_materials(*db, *data, directory, used, *mesh);
    const uint32_t submeshCount = mesh->materials.size();
    GltfMeshBuilder builder(model, forcedZUp, *mesh, allocator);
    for (uint32_t i = 0; built && i < instances.size(); ++i) built = builder.add_instance(instances[i], submeshCount);
    // A refused budget has said why.
    if (!built && !budget->refused()) VORN_LOG_WARNING(kTag, "Out of memory converting the glTF file %s.", data->sourcePath.c_str());
    // The model is not needed once every instance has been read, so it is freed before the
    // triangles are placed.
    destroy_gltf_file_data(data);
    *payload = AssetData{};

    if (built) {
        // One submesh per material, matching the indices add_primitive mapped primitives to.
        mesh->submeshes.resize(submeshCount);
        built = mesh->submeshes.size() == submeshCount && place_triangles(builder, *mesh);
    }
    if (!built) {
        destroy_mesh_asset(mesh);
        return false;
    }
    if (builder.lacksNormals()) {
        VORN_LOG_WARNING("GTLF Importer", "Some meshes in the gltf file had missing normals, generating fallback normals.");
        mesh->compute_vertex_normals();
    }
    *payload = mesh_data(mesh);
    return true;
}

}  // namespace vorn
