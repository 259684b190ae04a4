#pragma once
// The part of a USD stage import that needs no USD runtime: it takes each
// mesh prim as plain arrays (UsdMeshData) and grows one MeshAsset from them,
// vertices shared within a prim, triangles grouped into one submesh per
// material slot. The stage reader (usd_stage.cpp) feeds it prim by prim.
//
// Everything here treats the arrays as untrusted: face counts that overrun
// the index list, negative or huge counts, indices outside the points and
// short normal or uv arrays all give a result and a warning, never a read
// outside an array.

#include <cstdint>

#include "assets/load_budget.h"
#include "assets/mesh_asset.h"
#include "core/hash.h"
#include "core/hash_map.h"
#include "core/string.h"
#include "core/vector.h"
#include "importers/usd_mesh_data.h"

namespace vorn {

inline constexpr uint32_t kUsdNoIndex = 0xFFFFFFFFu;

// One output vertex: which prim, which point, which normal and which uv
// (kUsdNoIndex without normals, respectively uvs). The prim ordinal keeps
// vertices from being shared across prims.
struct UsdVertexKey {
    uint32_t mesh = 0;
    uint32_t point = 0;
    uint32_t normal = kUsdNoIndex;
    uint32_t uv = kUsdNoIndex;

    bool operator==(const UsdVertexKey&) const = default;
};

struct UsdVertexKeyTraits : HashMapPlainKey<UsdVertexKey> {
    static uint64_t hash(const UsdVertexKey& k) {
        const uint64_t h = (((uint64_t(k.mesh) << 32) | k.point) ^ ((uint64_t(k.normal) << 32) | k.uv)) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    static uint64_t hash_key(const UsdVertexKey& k) { return hash(k); }
};

// The prim's name for messages, looked up only when a message needs it.
class UsdMeshName {
public:
    virtual const char* text() = 0;

protected:
    ~UsdMeshName() = default;
};

// What one convert_usd_mesh call accumulates. The containers and the mesh
// use the allocator given (the asset database's).
struct UsdImportContext {
    explicit UsdImportContext(Allocator* allocator);
    // Frees the mesh unless take_mesh handed it over.
    ~UsdImportContext();
    UsdImportContext(const UsdImportContext&) = delete;
    UsdImportContext& operator=(const UsdImportContext&) = delete;

    // An empty mesh and the stage's settings; false when memory was refused.
    bool begin(const char* directory, const char* rootLayerName, bool zUp, float metersPerUnit);
    MeshAsset* take_mesh();

    Allocator* allocator;
    // The load's budget, which every vertex and triangle is taken from
    // before it is made (none: not counted), and the file it names.
    LoadBudget* budget = nullptr;
    const char* file = "";
    MeshAsset* mesh = nullptr;
    const char* directory = "";
    String rootLayerName;
    bool zUp = false;
    float metersPerUnit = 1.0f;
    bool needsFallbackNormals = false;
    HashMap<uint64_t, uint32_t> materialSlots;  // material path hash -> slot
    uint32_t defaultSlot = kUsdNoIndex;
    Vector<uint32_t> trianglesPerSlot;
    HashMap<UsdVertexKey, uint32_t, UsdVertexKeyTraits> vertexMap;
    Vector<uint32_t> corners;        // three vertex indices per triangle, in emission order
    Vector<uint32_t> triangleSlots;  // the material slot of each triangle
    Vector<uint32_t> faceTriangles;  // one face's corner triples, reused face after face
};

// Which value of a primvar a face corner reads, by interpolation.
uint64_t usd_primvar_index(EUsdInterpolation interpolation, uint64_t point, uint64_t faceVertex, uint64_t face);

// The slot of the material whose path hashes to key: made on first use as
// the asset "usd:" + root layer + "#" + path + ":" + directory from source
// (the material handle). A material that cannot be made, or no material
// (null source), gets the "default" slot. kUsdNoIndex when memory for a new
// slot was refused; triangulate_usd_mesh stops a mesh at a face in no slot.
uint32_t usd_material_index(UsdImportContext& context, uint64_t key, const char* path, const AssetData* source);
uint32_t usd_default_material_index(UsdImportContext& context);

// The vertex of key, appended on first use; kUsdNoIndex when memory or the
// budget was refused.
uint32_t emit_usd_vertex(UsdImportContext& context, const UsdMeshData& data, const UsdVertexKey& key);

// Emits the triangles of every face, each with its face's slot (faceSlots has
// one entry per face). Stops the mesh with a warning at the first face that
// overruns the index list or cannot be had in memory, and at the first the
// budget refuses (which says why); what was emitted stays.
void triangulate_usd_mesh(UsdImportContext& context, const UsdMeshData& data, uint32_t ordinal,
                          const uint32_t* faceSlots, UsdMeshName& meshName);

// One submesh per slot and the index buffer grouped by slot.
void build_usd_submeshes(UsdImportContext& context);

}  // namespace vorn
