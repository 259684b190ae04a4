// The OBJ load step: the parsed file's faces into one MeshAsset.

#include <algorithm>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/load_budget.h"
#include "assets/mesh_asset.h"
#include "core/axis_convention.h"
#include "core/colour.h"
#include "core/hash_map.h"
#include "importers/importer_materials.h"
#include "importers/obj_face_cut.h"
#include "importers/obj_file_data.h"
#include "importers/obj_importer.h"
#include "importers/obj_text_bounds.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
// Marks a position that has no vertex yet, and is what add_vertex and find_or_add_vertex return
// when the budget or memory refuses a vertex.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A face corner as the file names it; the same indices in another shape make
// another vertex. Absent normals and texture coordinates are -1.
struct CornerKey {
    int32_t shape;
    int32_t position;
    int32_t normal;
    int32_t texcoord;
    bool operator==(const CornerKey&) const = default;
};

struct CornerKeyTraits : HashMapPlainKey<CornerKey> {
    static uint64_t hash(const CornerKey& key) {
        // Hashes the key's four indices as raw bytes; operator== compares the same four fields.
        return murmur_hash64a(&key, sizeof(key));
    }
    static uint64_t hash_key(const CornerKey& key) { return hash(key); }
};

// Most positions of a file make one vertex: it is found through an array
// indexed by position, and only the other variants go through a hash map.
struct FirstCorner {
    // Stays kNone until a corner at this position has made a vertex.
    uint32_t vertex = kNone;
    // The shape, normal and texture coordinate that first vertex was made with; a later corner
    // with all three equal reuses it without a hash lookup.
    int32_t shape = 0;
    int32_t normal = 0;
    int32_t texcoord = 0;
};

// Turns every shape's faces into triangles of vertex indices, appending vertices to mMesh and, per
// triangle, three entries in mCorners and one submesh index in mTriangleSubmesh; convert_obj_mesh
// then counts the submeshes from these and sorts the triangles.
class ObjMeshBuilder {
public:
    // mMap is picked once here and applied to both positions and normals.
    ObjMeshBuilder(const ObjFileData& obj, bool zUpSource, MeshAsset& mesh, Allocator* scratch, LoadBudget& budget)
        : mObj(obj), mMesh(mesh), mMap(zUpSource ? float3_z_up_to_y_up_a : float3_y_up_to_y_up_a),
          mFirst(scratch), mOthers(scratch), mCorners(scratch), mTriangleSubmesh(scratch), mBudget(budget) {}

    // False when memory was refused, or the load's budget (which says so).
    bool build();

    bool lacksNormals() const { return mLacksNormals; }
    uint64_t skippedFaces() const { return mSkippedFaces; }
    // Face records of fewer than three corners, which build skips.
    uint64_t nonTriangles() const { return mNonTriangles; }
    const Vector<uint32_t>& corners() const { return mCorners; }
    const Vector<uint32_t>& triangleSubmesh() const { return mTriangleSubmesh; }

private:
    uint32_t find_or_add_vertex(int32_t shape, const tinyobj::index_t& corner);
    uint32_t add_vertex(int32_t position, int32_t normal, int32_t texcoord);

    const ObjFileData& mObj;
    MeshAsset& mMesh;
    // Applied to positions and normals alike, never to texture coordinates.
    float3 (*mMap)(float3);
    // Indexed by position index; build sizes it to mPositions and resets every entry.
    PodArray<FirstCorner> mFirst;
    // Each value is one above the vertex index, so a freshly inserted entry (0) reads as no vertex
    // yet.
    HashMap<CornerKey, uint32_t, CornerKeyTraits> mOthers;
    Vector<uint32_t> mCorners;  // three vertex indices per triangle, in file order
    // The submesh of each triangle, one entry per three in mCorners.
    Vector<uint32_t> mTriangleSubmesh;
    LoadBudget& mBudget;
    // Whole entries in each attribute array, capped at INT32_MAX by build.
    uint32_t mPositions = 0, mNormals = 0, mTexcoords = 0, mColors = 0;
    bool mLacksNormals = false;
    // Set on any budget or memory refusal; build's loops stop as soon as it is set.
    bool mRefused = false;
    uint64_t mSkippedFaces = 0;
    uint64_t mNonTriangles = 0;
};

uint32_t ObjMeshBuilder::add_vertex(int32_t position, int32_t normal, int32_t texcoord) {
    // The budget is charged before the vertex is made, so a refusal adds nothing to the mesh.
    if (!mBudget.take(ELoadCount::Vertices, 1, mObj.sourcePath.c_str())) {
        mRefused = true;
        return kNone;
    }
    const tinyobj::attrib_t& attrib = mObj.attrib;
    // build has checked that position is below mPositions, so all three floats lie inside the
    // array; position 2 reads vertices[6..8].
    const float* p = attrib.vertices.data() + 3 * size_t(position);
    Vertex vertex;
    vertex.position = mMap({p[0], p[1], p[2]});
    if (normal >= 0) {
        const float* n = attrib.normals.data() + 3 * size_t(normal);
        vertex.normal = mMap({n[0], n[1], n[2]});
    } else {
        mLacksNormals = true;
    }
    if (texcoord >= 0) {
        const float* t = attrib.texcoords.data() + 2 * size_t(texcoord);
        // V is flipped: a texture coordinate (0.25, 0.1) becomes uv (0.25, 0.9).
        vertex.uv = {t[0], 1.0f - t[1]};
    }
    // Colours are read per position, and only where the colour array reaches that position; a
    // negative index wraps to a large unsigned value and fails the test.
    if (uint32_t(position) < mColors) {
        const float* c = attrib.colors.data() + 3 * size_t(position);
        vertex.set_color(srgb_to_linear(float4{c[0], c[1], c[2], 1.0f}));
    } else {
        vertex.set_color({1.0f, 1.0f, 1.0f, 1.0f});
    }
    const uint32_t index = mMesh.vertices.size();
    mMesh.vertices.push_back(vertex);
    // A refused growth leaves the size unchanged, which is how the failure is seen.
    if (mMesh.vertices.size() != index + 1) {
        mRefused = true;
        return kNone;
    }
    return index;
}

uint32_t ObjMeshBuilder::find_or_add_vertex(int32_t shape, const tinyobj::index_t& corner) {
    const int32_t position = corner.vertex_index;
    // A normal or texture index outside the file counts as none.
    const int32_t normal = uint32_t(corner.normal_index) < mNormals ? corner.normal_index : -1;
    // The unsigned cast makes a negative index large, so -1 and any index past the array both
    // become -1.
    const int32_t texcoord = uint32_t(corner.texcoord_index) < mTexcoords ? corner.texcoord_index : -1;
    FirstCorner& first = mFirst.mData[position];
    if (first.vertex == kNone) {
        // If add_vertex refuses, first.vertex stays kNone, so mRefused is set and nothing is
        // reused later.
        first = {add_vertex(position, normal, texcoord), shape, normal, texcoord};
        return first.vertex;
    }
    // Example: position 5 first met in shape 0 with normal 2 and no texture makes vertex v; the
    // same triple again returns v, but normal 3 goes through the hash map under {0, 5, 3, -1} and
    // makes a new vertex.
    if (first.shape == shape && first.normal == normal && first.texcoord == texcoord) return first.vertex;
    uint32_t* other = mOthers.find_or_insert({shape, position, normal, texcoord});
    if (other == nullptr) {
        mRefused = true;
        return kNone;
    }
    // Stored one above the vertex index: a new entry holds 0.
    if (*other == 0) {
        const uint32_t vertex = add_vertex(position, normal, texcoord);
        // On refusal the entry stays 0, still reading as no vertex.
        if (vertex == kNone) return kNone;
        *other = vertex + 1;
    }
    return *other - 1;
}

// Sizes the attribute counts, charges every triangle to the budget, reserves the arrays, then
// walks each shape's faces, cutting those of four or more corners and making a vertex for each
// distinct corner.
bool ObjMeshBuilder::build() {
    const tinyobj::attrib_t& attrib = mObj.attrib;
    // The reader's index fields are ints: counts past that cannot be named.
    constexpr size_t kIndexable = size_t(INT32_MAX);
    // Trailing floats that do not fill an entry are ignored: 10 floats give 3 positions.
    mPositions = uint32_t(std::min(attrib.vertices.size() / 3, kIndexable));
    mNormals = uint32_t(std::min(attrib.normals.size() / 3, kIndexable));
    mTexcoords = uint32_t(std::min(attrib.texcoords.size() / 2, kIndexable));
    mColors = uint32_t(std::min(attrib.colors.size() / 3, kIndexable));

    // A face of n corners becomes n - 2 triangles.
    uint64_t triangles = 0;
    // A quad adds 2 triangles and a pentagon 3; records of fewer than three corners add none.
    for (const tinyobj::shape_t& shape : mObj.shapes)
        for (const unsigned char corners : shape.mesh.num_face_vertices) triangles += corners > 2 ? corners - 2u : 0u;
    // Every corner becomes an index of a 32-bit array.
    if (triangles > 0xFFFFFFFFull / 3) {
        // 3 * triangles must fit a 32-bit index count, or mCorners could not hold every corner.
        VORN_LOG_WARNING(kTag, "OBJ file %s has %llu triangles, more than a mesh can index.", mObj.sourcePath.c_str(),
                         (unsigned long long)triangles);
        return false;
    }
    // Every triangle the faces make, taken before any is made.
    if (!mBudget.take(ELoadCount::Triangles, triangles, mObj.sourcePath.c_str())) return false;
    mFirst.resize(mPositions);
    mCorners.reserve(uint32_t(3 * triangles));
    mTriangleSubmesh.reserve(uint32_t(triangles));
    // Only a first guess: the vertex count can exceed the position count, and push_back grows the
    // array past it.
    mMesh.vertices.reserve(uint32_t(std::min<uint64_t>({mPositions, 3 * triangles, mBudget.room(ELoadCount::Vertices)})));
    // A refused reservation shows as a short size or capacity; the vertex reservation is not
    // checked because add_vertex checks every push_back.
    if (mFirst.size() != mPositions || mCorners.capacity() < 3 * triangles || mTriangleSubmesh.capacity() < triangles)
        return false;
    for (FirstCorner& first : mFirst) first = FirstCorner{};

    const size_t materialCount = mObj.materials.size();
    PolygonPoint3d points[kObjLibraryFaceCorners];
    Vector<uint32_t> cut(mCorners.allocator());
    // Reserved once for the largest face's n - 2 triangles, so later cuts need not grow it.
    cut.reserve(3 * (kObjLibraryFaceCorners - 2));
    // s also goes into every corner key, so the same indices in two shapes make two vertices.
    for (size_t s = 0; s < mObj.shapes.size() && !mRefused; ++s) {
        const tinyobj::mesh_t& shapeMesh = mObj.shapes[s].mesh;
        const std::vector<tinyobj::index_t>& indices = shapeMesh.indices;
        size_t offset = 0;
        for (size_t f = 0; f < shapeMesh.num_face_vertices.size() && !mRefused; ++f) {
            const uint32_t cornerCount = shapeMesh.num_face_vertices[f];
            const size_t first = offset;
            offset += cornerCount;
            // Stops the rest of this shape only; later shapes are still read.
            if (offset > indices.size()) break;  // the face list claims more corners than there are
            if (cornerCount < 3) {
                ++mNonTriangles;
                continue;
            }
            const tinyobj::index_t* corner = indices.data() + first;
            bool named = true;
            // Every corner is checked before any vertex is made, so a skipped face adds nothing; a
            // negative index wraps large and fails the test.
            for (uint32_t k = 0; k < cornerCount && named; ++k) named = uint32_t(corner[k].vertex_index) < mPositions;
            if (!named) {
                ++mSkippedFaces;
                continue;
            }
            // Face-local corner triples: the triangle itself, or the cut of a
            // larger face in its winding.
            static constexpr uint32_t kTriangle[3] = {0, 1, 2};
            uint32_t quad[6];
            const uint32_t* triples = kTriangle;
            uint32_t tripleCount = 1;
            if (cornerCount > 3) {
                for (uint32_t k = 0; k < cornerCount; ++k) {
                    const float* p = attrib.vertices.data() + 3 * size_t(corner[k].vertex_index);
                    // The cutter works on the file's own axes, in double, before mMap is applied.
                    points[k] = {double(p[0]), double(p[1]), double(p[2])};
                }
                // A quad gets the fixed two-triangle cut, which writes six indices into quad,
                // without the general cutter.
                if (cornerCount == 4) {
                    cut_obj_quad(points, quad);
                    triples = quad;
                } else {
                    cut.resize(0);
                    if (!cut_obj_face(points, cornerCount, cut)) {
                        mRefused = true;
                        break;
                    }
                    triples = cut.data();
                }
                // A pentagon gives 3 triples, 9 face-local indices.
                tripleCount = cornerCount - 2;
            }
            const int32_t material = f < shapeMesh.material_ids.size() ? shapeMesh.material_ids[f] : -1;
            // A missing or out-of-range material id falls into submesh 0, which is also the
            // default material when the file has none.
            const uint32_t submesh = material >= 0 && size_t(material) < materialCount ? uint32_t(material) : 0u;
            for (uint32_t t = 0; t < tripleCount && !mRefused; ++t) {
                uint32_t triangle[3];
                for (uint32_t k = 0; k < 3; ++k) triangle[k] = find_or_add_vertex(int32_t(s), corner[triples[3 * t + k]]);
                // Stops before a triangle with a kNone corner is written.
                if (mRefused) break;
                for (uint32_t k = 0; k < 3; ++k) mCorners.push_back(triangle[k]);
                mTriangleSubmesh.push_back(submesh);
            }
        }
    }
    return !mRefused;
}

// One material per MTL material, named after the file and the material.
bool add_materials(AssetDB& db, const ObjFileData& obj, const char* directory, MeshAsset& mesh) {
    // Gives each material a name built from the file and the material's name.
    ImporterMaterialNames names(db.allocator(), obj.sourcePath.c_str());
    for (uint32_t i = 0; i < obj.materials.size(); ++i) {
        const tinyobj::material_t& material = obj.materials[i];
        // Wraps the material's own bytes and size as the source for the "mtl" converter, which
        // reads it only.
        const AssetData source{{uint32_t(sizeof(tinyobj::material_t)),
                                reinterpret_cast<uint8_t*>(const_cast<tinyobj::material_t*>(&material))}};
        const AssetRef ref = create_material_or_default("mtl", names.name(material.name.c_str(), i), directory, source);
        // Not even the default material could be made: memory ran out.
        if (ref == 0) return false;
        mesh.materials.push_back(ref);
    }
    if (obj.materials.empty()) {
        const AssetRef ref = create_default_material();
        if (ref == 0) return false;
        mesh.materials.push_back(ref);
    }
    // A refused push_back leaves the list short; the count must be one per material, or one
    // default.
    return mesh.materials.size() == std::max<size_t>(obj.materials.size(), 1);
}

}  // namespace

// Materials come first so the submesh count is known, then the builder makes the triangles, the
// submeshes get ranges from their counts, and the triangles are sorted into those ranges.
bool convert_obj_mesh(const char* directory, bool zUpSource, AssetData* payload) {
    AssetDB* db = AssetDB::get_instance();
    ObjFileData* obj = obj_data_from(*payload);
    if (db == nullptr || obj == nullptr) {
        VORN_LOG_WARNING(kTag, "OBJ conversion without a parsed file.");
        return false;
    }
    Allocator* allocator = db->allocator();
    // One budget covers both the triangle and the vertex takes of this load.
    ScopedLoadBudget budget;
    MeshAsset* mesh = create_mesh_asset(allocator);
    bool built = mesh != nullptr && add_materials(*db, *obj, directory, *mesh);
    if (built) {
        const uint32_t submeshCount = mesh->materials.size();
        ObjMeshBuilder builder(*obj, zUpSource, *mesh, allocator, *budget);
        built = builder.build();
        if (builder.skippedFaces() > 0)
            VORN_LOG_WARNING(kTag, "OBJ file %s: %llu faces name a position the file does not have; they are left out.",
                             obj->sourcePath.c_str(), (unsigned long long)builder.skippedFaces());
        // The reader drops faces of fewer than three corners; any such
        // record is left out rather than read as part of a triangle.
        if (builder.nonTriangles() > 0) VORN_LOG_ERROR(kAssertTag, "We only support triangles.");
        // A refused growth leaves the submeshes short: nothing to count into.
        if (built) {
            mesh->submeshes.resize(submeshCount);
            built = mesh->submeshes.size() == submeshCount;
        }
        if (built) {
            // Counts triangles per submesh: submeshes {1, 0, 1} give counts 1 and 2.
            for (uint32_t s : builder.triangleSubmesh()) ++mesh->submeshes.mData[s].count;
            // Prefix sums of the counts: counts 1 and 2 give ranges [0, 1) and [1, 3).
            uint32_t first = 0;
            for (Submesh& submesh : mesh->submeshes) {
                submesh.first = first;
                submesh.end = first + submesh.count;
                first = submesh.end;
            }
            // Groups the triangles by submesh so each submesh's triangles fill its range.
            mesh->sort_triangles_by_submesh(builder.corners(), builder.triangleSubmesh());
            built = mesh->submeshes.size() == submeshCount && mesh->indices.size() == builder.corners().size();
            // Normals are computed for the whole mesh once any corner lacked one.
            if (built && builder.lacksNormals()) mesh->compute_vertex_normals();
        }
    }
    // A refused budget has said why.
    if (!built && !budget->refused()) VORN_LOG_WARNING(kTag, "Out of memory converting the OBJ file %s.", obj->sourcePath.c_str());
    // The parsed file is freed and the payload emptied on both paths, before the mesh is handed
    // over or destroyed.
    make_delete(obj->allocator, obj);
    *payload = AssetData{};
    if (!built) {
        destroy_mesh_asset(mesh);
        return false;
    }
    *payload = mesh_data(mesh);
    return true;
}

}  // namespace vorn
