/*
 * Builds one MeshAsset from USD mesh prims given as plain arrays. A context is begun first. Then
 * triangulate_usd_mesh cuts each prim's faces into corner triples, using the material slots that
 * usd_material_index hands out, and emit_usd_vertex makes each distinct vertex key only once.
 * build_usd_submeshes reads the per-slot triangle counts that triangulation leaves behind, so it
 * comes last. The context keeps corners, triangleSlots and trianglesPerSlot in step: three corners
 * and one slot per triangle, and each slot's counter equals its triangles. take_mesh hands the
 * mesh out; otherwise the destructor passes it to destroy_mesh_asset.
 */
#include "importers/usd_mesh_builder.h"

#include <cmath>

#include "assets/asset_db.h"
#include "assets/asset_requests.h"
#include "assets/scratch_scope.h"
#include "core/axis_convention.h"
#include "core/log.h"
#include "importers/usd_triangulation.h"

namespace vorn {

namespace {

constexpr const char* kTag = "USD Importer";

float3 to_engine_axes(const UsdImportContext& context, float3 v) {
    // Picks the axis conversion from the stage's up axis recorded in begin.
    return context.zUp ? float3_z_up_to_y_up_a(v) : float3_y_up_to_y_up_a(v);
}

// Room for count more elements, so a refused growth is seen before anything
// is half written.
template <class T>
bool make_room(Vector<T>& list, uint64_t count) {
    const uint64_t needed = uint64_t(list.size()) + count;
    // Sizes are held as uint32_t, so the sum is checked in 64 bits before the cast; for example,
    // size 0xFFFFFFFF plus 1 would wrap to 0.
    if (needed > 0xFFFFFFFFull) return false;
    list.reserve(uint32_t(needed));
    // A refused reserve is only visible as capacity still short of the need.
    return list.capacity() >= needed;
}

// A slot is a material and its triangle count at one index: both lists must
// be able to grow before the material is made, so neither a refused growth
// nor a material without a slot is ever seen.
bool room_for_slot(UsdImportContext& context) {
    return make_room(context.mesh->materials, 1) && make_room(context.trianglesPerSlot, 1);
}

uint32_t add_slot(UsdImportContext& context, AssetRef material) {
    context.mesh->materials.push_back(material);
    context.trianglesPerSlot.push_back(0);
    // Both lists grew by one, so the material and its counter share this index.
    return context.trianglesPerSlot.size() - 1;
}

}  // namespace

UsdImportContext::UsdImportContext(Allocator* allocator)
    : allocator(allocator),
      rootLayerName(allocator),
      materialSlots(allocator),
      trianglesPerSlot(allocator),
      vertexMap(allocator),
      corners(allocator),
      triangleSlots(allocator),
      faceTriangles(allocator) {}

UsdImportContext::~UsdImportContext() { destroy_mesh_asset(mesh); }

bool UsdImportContext::begin(const char* directoryText, const char* rootLayer, bool zUpStage, float meters) {
    // The settings are stored even when the mesh cannot be made; the false return is the only sign
    // of that.
    mesh = create_mesh_asset(allocator);
    directory = directoryText != nullptr ? directoryText : "";
    rootLayerName.assign(rootLayer);
    zUp = zUpStage;
    metersPerUnit = meters;
    return mesh != nullptr;
}

MeshAsset* UsdImportContext::take_mesh() {
    MeshAsset* taken = mesh;
    mesh = nullptr;
    return taken;
}

// A corner reads its own index for FaceVarying, its face's index for Uniform and 0 for Constant;
// Vertex, Varying and any other value read the point index.
uint64_t usd_primvar_index(EUsdInterpolation interpolation, uint64_t point, uint64_t faceVertex, uint64_t face) {
    switch (interpolation) {
        case EUsdInterpolation::FaceVarying: return faceVertex;
        case EUsdInterpolation::Uniform: return face;
        case EUsdInterpolation::Constant: return 0;
        default: return point;
    }
}

uint32_t usd_default_material_index(UsdImportContext& context) {
    // The default slot is made once per context; without room it stays kUsdNoIndex, and that is
    // what is returned.
    if (context.defaultSlot != kUsdNoIndex || !room_for_slot(context)) return context.defaultSlot;
    AssetDB* db = AssetDB::get_instance();
    // Without an asset database the slot still exists, holding the null reference 0.
    const AssetRef ref = db != nullptr ? db->create("default", EAssetKind::Material, kNoAssetVersion, AssetData{}, 0, true) : 0;
    context.defaultSlot = add_slot(context, ref);
    return context.defaultSlot;
}

uint32_t usd_material_index(UsdImportContext& context, uint64_t key, const char* path, const AssetData* source) {
    if (source == nullptr) return usd_default_material_index(context);
    // A cached key returns its slot, including a fallback to the default slot, so a failed
    // material is not retried.
    if (const uint32_t* cached = context.materialSlots.find_value(key)) return *cached;
    if (!room_for_slot(context)) return kUsdNoIndex;

    ScratchScope scratch(context.allocator);
    // The name is built from scratch memory, e.g. root "a.usda" and path "/Mat" give
    // "a.usda#/Mat".
    String name(scratch.allocator, context.rootLayerName.c_str());
    name.append("#");
    name.append(path);
    const AssetRef ref = create_importer_material("usd", name.c_str(), context.directory, source);
    // room_for_slot already succeeded, so add_slot's pushes cannot be refused here.
    const uint32_t slot = ref != 0 ? add_slot(context, ref) : usd_default_material_index(context);
    // If the map cannot grow, the slot is still returned, only not cached.
    if (uint32_t* stored = context.materialSlots.find_or_insert(key)) *stored = slot;
    return slot;
}

uint32_t emit_usd_vertex(UsdImportContext& context, const UsdMeshData& data, const UsdVertexKey& key) {
    if (const uint32_t* found = context.vertexMap.find_value(key)) return *found;
    // The budget is charged before any memory is touched, and only for keys not yet emitted.
    if (context.budget != nullptr && !context.budget->take(ELoadCount::Vertices, 1, context.file)) return kUsdNoIndex;
    MeshAsset& mesh = *context.mesh;
    const uint32_t index = mesh.vertices.size();

    // The point as a row vector through the world matrix, with the
    // projective divide, then into meters and engine axes.
    const float3 p = data.point(key.point);
    const double (*m)[4] = data.world;
    const double x = p.x, y = p.y, z = p.z;
    // Row vector times matrix: row 3 carries the translation, and column 3 gives w.
    double wx = m[0][0] * x + m[1][0] * y + m[2][0] * z + m[3][0];
    double wy = m[0][1] * x + m[1][1] * y + m[2][1] * z + m[3][1];
    double wz = m[0][2] * x + m[1][2] * y + m[2][2] * z + m[3][2];
    const double w = m[0][3] * x + m[1][3] * y + m[2][3] * z + m[3][3];
    // A w of exactly zero leaves the point undivided.
    if (w != 0.0) {  // NaN included: it poisons the position either way
        wx /= w;
        wy /= w;
        wz /= w;
    }
    const double meters = context.metersPerUnit;
    Vertex vertex;
    vertex.position = to_engine_axes(context, {float(wx * meters), float(wy * meters), float(wz * meters)});

    // A normal row outside the array leaves the vertex's normal at its default.
    if (key.normal < data.normalCount) {
        const float3 n = data.normal_at(key.normal);
        const double (*r)[3] = data.normalMatrix;
        const double nx = n.x * r[0][0] + n.y * r[1][0] + n.z * r[2][0];
        const double ny = n.x * r[0][1] + n.y * r[1][1] + n.z * r[2][1];
        const double nz = n.x * r[0][2] + n.y * r[1][2] + n.z * r[2][2];
        // A normal that the matrix collapses to zero length also keeps the default.
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (length > 0.0) vertex.normal = to_engine_axes(context, {float(nx / length), float(ny / length), float(nz / length)});
    }
    if (key.uv < data.uvCount) {
        const float2 uv = data.uv_at(key.uv);
        // V is flipped: (0.25, 0.75) becomes (0.25, 0.25).
        vertex.uv = {uv.x, 1.0f - uv.y};
    }

    mesh.vertices.push_back(vertex);
    // A refused push_back shows up only as an unchanged size.
    if (mesh.vertices.size() != index + 1) return kUsdNoIndex;
    uint32_t* stored = context.vertexMap.find_or_insert(key);
    if (stored == nullptr) {
        // The vertex is removed again so that the map and the vertex list never disagree.
        mesh.vertices.resize(index);
        return kUsdNoIndex;
    }
    *stored = index;
    return index;
}

void triangulate_usd_mesh(UsdImportContext& context, const UsdMeshData& data, uint32_t ordinal,
                          const uint32_t* faceSlots, UsdMeshName& meshName) {
    const bool hasNormals = data.normalCount > 0;
    const bool hasUvs = data.uvCount > 0;
    bool warnedLarge = false;
    uint64_t start = 0;  // 64-bit: counts from a file may add up past any 32-bit total
    for (uint64_t f = 0; f < data.faceCount; ++f) {
        const int32_t count = data.faceVertexCounts[f];
        // A negative count is taken as a face with no corners.
        const uint32_t n = count < 0 ? 0u : uint32_t(count);
        // For example, indexCount 10, start 8 and n 4 give 12, so the mesh stops here rather than
        // read past the index list.
        if (start + n > data.indexCount) {
            VORN_LOG_WARNING(kTag, "Mesh %u has inconsistent face topology, truncating it.", ordinal);
            return;
        }
        // The buffer is reused, so it must be emptied for each face.
        context.faceTriangles.clear();
        const uint32_t slot = faceSlots[f];
        const UsdPolygonResult polygon = triangulate_usd_polygon(data, start, n, context.faceTriangles);
        const uint32_t triangleCount = context.faceTriangles.size() / 3;
        // A budget refusal stops the mesh without a warning of its own.
        if (context.budget != nullptr && !context.budget->take(ELoadCount::Triangles, triangleCount, context.file)) return;
        // A face whose material got no slot (kUsdNoIndex) had its memory refused too.
        if (!polygon.ok || slot >= context.trianglesPerSlot.size() || !make_room(context.corners, 3ull * triangleCount) ||
            !make_room(context.triangleSlots, triangleCount)) {
            VORN_LOG_WARNING(kTag, "Mesh %s: no memory for the triangles of its face %llu, truncating it.", meshName.text(),
                             (unsigned long long)f);
            return;
        }
        if (polygon.largeVariant && !warnedLarge) {
            VORN_LOG_WARNING(kTag,
                             "Mesh %s has non-convex faces of more than %u corners; they are cut by the large-face "
                             "sweep.",
                             meshName.text(), kUsdLargePolygonCorners);
            warnedLarge = true;
        }

        const uint32_t* triangles = context.faceTriangles.data();
        for (uint32_t t = 0; t < triangleCount; ++t) {
            const uint32_t* triple = triangles + 3 * t;
            // Flipping swaps the second and third corners: (a, b, c) becomes (a, c, b).
            const uint32_t order[3] = {triple[0], data.flip ? triple[2] : triple[1], data.flip ? triple[1] : triple[2]};
            for (uint32_t corner : order) {
                // fv indexes faceVertexIndices, offset from the face's first corner.
                const uint64_t fv = start + corner;
                UsdVertexKey key;
                key.mesh = ordinal;
                key.point = data.point_index(fv);
                if (hasNormals) {
                    const uint64_t i = usd_primvar_index(data.normalInterpolation, key.point, fv, f);
                    // A primvar index past its array becomes kUsdNoIndex, which emit_usd_vertex
                    // treats as absent.
                    key.normal = i < data.normalCount ? uint32_t(i) : kUsdNoIndex;
                }
                if (hasUvs) {
                    const uint64_t i = usd_primvar_index(data.uvInterpolation, key.point, fv, f);
                    key.uv = i < data.uvCount ? uint32_t(i) : kUsdNoIndex;
                }
                const uint32_t vertex = emit_usd_vertex(context, data, key);
                if (vertex == kUsdNoIndex) {
                    // Drops the corners already pushed for this partly built triangle, restoring
                    // three corners per slotted triangle.
                    context.corners.resize(3 * context.triangleSlots.size());
                    // A refused budget has already reported itself, so the warning is only for
                    // memory.
                    if (context.budget == nullptr || !context.budget->refused())
                        VORN_LOG_WARNING(kTag, "Mesh %s: no memory for its vertices, truncating it.", meshName.text());
                    return;
                }
                context.corners.push_back(vertex);
            }
            context.triangleSlots.push_back(slot);
            // slot was checked against trianglesPerSlot's size before the face began.
            ++context.trianglesPerSlot[slot];
        }
        // The next face's corners start right after this face's n corners.
        start += n;
    }
}

void build_usd_submeshes(UsdImportContext& context) {
    MeshAsset& mesh = *context.mesh;
    const uint32_t slots = context.trianglesPerSlot.size();
    mesh.submeshes.resize(slots);
    if (mesh.submeshes.size() != slots) return;  // refused; already reported
    uint32_t first = 0;
    for (uint32_t j = 0; j < slots; ++j) {
        const uint32_t count = context.trianglesPerSlot[j];
        // Consecutive ranges in slot order; for example, counts 4 and 2 give {0, 4, 4} and {4, 6,
        // 2}.
        mesh.submeshes[j] = {first, first + count, count};
        first += count;
    }
    // Receives corners and triangleSlots still in step, one slot for every three corners.
    mesh.sort_triangles_by_submesh(context.corners, context.triangleSlots);
}

}  // namespace vorn
