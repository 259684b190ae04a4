// Reading a USD stage: opening it, walking its render meshes with their world
// transforms, reading each mesh's arrays and material bindings, and handing
// them to the mesh builder.

#include <cmath>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/scratch_scope.h"
#include "core/log.h"
#include "importers/usd_api.h"
#include "importers/usd_counted_open.h"
#include "importers/usd_importer.h"
#include "importers/usd_layer_files.h"
#include "importers/usd_mesh_builder.h"

namespace vorn {

namespace {

using usd::PyRef;

constexpr const char* kTag = "USD Importer";

// What the walk shares across prims besides the builder: the stage and the
// transform cache. Material bindings are resolved per prim by OpenUSD.
struct StageWalk {
    const usd::UsdApi& api;
    UsdImportContext& context;
    PyRef xformCache;
};

// A prim's path, made into text the first time a message needs it.
class PrimName final : public UsdMeshName {
public:
    explicit PrimName(PyObject* prim) : mPrim(prim) {}
    const char* text() override {
        if (!mText) mText = usd::str_of(usd::call_method(mPrim, "GetPath").get());
        const char* value = usd::text_of(mText.get());
        return value != nullptr ? value : "?";
    }

private:
    PyObject* mPrim;
    PyRef mText;
};

// A prim's arrays as views, alive as long as this is.
struct MeshArrays {
    usd::ArrayView points, counts, indices, normals, uvs;
};

EUsdInterpolation interpolation_of(PyObject* token) {
    const char* text = usd::text_of(token);
    if (text == nullptr) return EUsdInterpolation::Vertex;
    if (std::strcmp(text, "faceVarying") == 0) return EUsdInterpolation::FaceVarying;
    if (std::strcmp(text, "uniform") == 0) return EUsdInterpolation::Uniform;
    if (std::strcmp(text, "constant") == 0) return EUsdInterpolation::Constant;
    if (std::strcmp(text, "varying") == 0) return EUsdInterpolation::Varying;
    return EUsdInterpolation::Vertex;
}

PyRef attribute_value(PyObject* schema, const char* getter) {
    PyRef attribute = usd::call_method(schema, getter);
    return usd::call_method(attribute.get(), "Get");
}

bool is_usd_prim_renderable(PyObject* imageable, const usd::UsdApi& api) {
    PyRef visibility = usd::call_method(imageable, "ComputeVisibility", api.defaultTime);
    if (!visibility || usd::text_equals(visibility.get(), "invisible")) return false;
    PyRef purpose = usd::call_method(imageable, "ComputePurpose");
    return purpose && !usd::text_equals(purpose.get(), "proxy") && !usd::text_equals(purpose.get(), "guide");
}

// "st" when it has a value, else the first primvar with a value whose type
// has the texture-coordinate role.
PyRef find_usd_texcoord_primvar(PyObject* primvars) {
    PyRef st = usd::call_method(primvars, "GetPrimvar", "st");
    if (st && usd::truth(usd::call_method(st.get(), "IsDefined").get()) &&
        usd::truth(usd::call_method(st.get(), "HasValue").get()))
        return st;
    PyRef all = usd::call_method(primvars, "GetPrimvarsWithValues");
    if (!all || !PySequence_Check(all.get())) return PyRef();
    const Py_ssize_t count = PySequence_Size(all.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef primvar(usd::checked(PySequence_GetItem(all.get(), i)));
        PyRef typeName = usd::call_method(primvar.get(), "GetTypeName");
        PyRef role = usd::attribute(typeName.get(), "role");
        if (usd::text_equals(role.get(), "TextureCoordinate")) return primvar;
    }
    return PyRef();
}

// A primvar's flattened value (indices applied) and interpolation.
bool read_primvar(PyObject* primvar, uint32_t width, Allocator* allocator, usd::ArrayView& view,
                  EUsdInterpolation& interpolation) {
    if (primvar == nullptr) return false;
    PyRef flattened = usd::call_method(primvar, "ComputeFlattened");
    if (!flattened || !view.open_floats(std::move(flattened), width, allocator)) return false;
    PyRef token = usd::call_method(primvar, "GetInterpolation");
    interpolation = interpolation_of(token.get());
    return true;
}

void normal_matrix(const double world[4][4], double out[3][3]) {
    const double (*r)[4] = world;
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    if (!(std::fabs(det) > 1e-12)) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
        return;
    }
    // The inverse's transpose: the cofactors over the determinant.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            out[i][j] = (r[i1][j1] * r[i2][j2] - r[i1][j2] * r[i2][j1]) / det;
        }
    }
}

double upper_determinant(const double m[4][4]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool read_usd_mesh(StageWalk& walk, PyObject* prim, PyObject* mesh, PrimName& name, UsdMeshData& data,
                   MeshArrays& arrays) {
    Allocator* allocator = walk.context.allocator;
    const bool geometry = arrays.points.open_floats(attribute_value(mesh, "GetPointsAttr"), 3, allocator) &&
                          arrays.counts.open_ints(attribute_value(mesh, "GetFaceVertexCountsAttr")) &&
                          arrays.indices.open_ints(attribute_value(mesh, "GetFaceVertexIndicesAttr"));
    if (!geometry || arrays.points.count() == 0 || arrays.counts.count() == 0 || arrays.indices.count() == 0) {
        VORN_LOG_WARNING(kTag, "Mesh %s has no geometry, skipping it.", name.text());
        return false;
    }
    data.points = static_cast<const float3*>(arrays.points.data());
    data.pointCount = arrays.points.count();
    data.faceVertexCounts = static_cast<const int32_t*>(arrays.counts.data());
    data.faceCount = arrays.counts.count();
    data.faceVertexIndices = static_cast<const int32_t*>(arrays.indices.data());
    data.indexCount = arrays.indices.count();

    PyRef primvars = usd::call(walk.api.primvarsClass, prim);
    // Authored normals describe the control cage only when it is not
    // subdivided; the schema's default scheme is catmullClark.
    PyRef scheme = attribute_value(mesh, "GetSubdivisionSchemeAttr");
    if (usd::text_equals(scheme.get(), "none")) {
        if (arrays.normals.open_floats(attribute_value(mesh, "GetNormalsAttr"), 3, allocator) &&
            arrays.normals.count() > 0) {
            data.normalInterpolation = interpolation_of(usd::call_method(mesh, "GetNormalsInterpolation").get());
        } else {
            PyRef primvar = usd::call_method(primvars.get(), "GetPrimvar", "normals");
            if (!usd::truth(usd::call_method(primvar.get(), "IsDefined").get()) ||
                !read_primvar(primvar.get(), 3, allocator, arrays.normals, data.normalInterpolation))
                arrays.normals.open_ints(PyRef());  // nothing usable
        }
        data.normals = static_cast<const float3*>(arrays.normals.data());
        data.normalCount = arrays.normals.count();
    }

    PyRef texcoords = find_usd_texcoord_primvar(primvars.get());
    if (read_primvar(texcoords.get(), 2, allocator, arrays.uvs, data.uvInterpolation)) {
        data.uvs = static_cast<const float2*>(arrays.uvs.data());
        data.uvCount = arrays.uvs.count();
    }

    PyRef world = usd::call_method(walk.xformCache.get(), "GetLocalToWorldTransform", prim);
    if (!usd::read_matrix4(world.get(), data.world)) {
        VORN_LOG_WARNING(kTag, "Mesh %s has no usable transform, skipping it.", name.text());
        return false;
    }
    PyRef orientation = attribute_value(mesh, "GetOrientationAttr");
    data.flip = usd::text_equals(orientation.get(), "leftHanded") != (upper_determinant(data.world) < 0.0);
    normal_matrix(data.world, data.normalMatrix);
    return true;
}

// The material bound to prim for all purposes, or an empty reference.
PyRef bound_material(const usd::UsdApi& api, PyObject* prim) {
    PyRef binding = usd::call(api.bindingClass, prim);
    PyRef result = usd::call_method(binding.get(), "ComputeBoundMaterial");
    if (!result || !PyTuple_Check(result.get()) || PyTuple_Size(result.get()) < 1) return PyRef();
    PyRef material = PyRef::borrow(PyTuple_GetItem(result.get(), 0));
    return usd::truth(material.get()) ? std::move(material) : PyRef();
}

uint32_t material_slot(StageWalk& walk, PyObject* material) {
    if (material == nullptr) return usd_default_material_index(walk.context);
    PyRef path = usd::call_method(material, "GetPath");
    const Py_hash_t hash = path ? PyObject_Hash(path.get()) : -1;
    if (hash == -1) {
        usd::clear_error();
        return usd_default_material_index(walk.context);
    }
    if (const uint32_t* cached = walk.context.materialSlots.find_value(uint64_t(hash))) return *cached;
    PyRef text = usd::str_of(path.get());
    // The material kind's converter reads the handle during this call only.
    PyObject* handle = material;
    AssetData source;
    source.mBuff = {uint32_t(sizeof(handle)), reinterpret_cast<uint8_t*>(&handle)};
    return usd_material_index(walk.context, uint64_t(hash), usd::text_of(text.get()), &source);
}

void bind_usd_subset_materials(StageWalk& walk, PyObject* prim, PyObject* imageable, uint32_t* slots,
                               uint64_t faceCount) {
    std::fill(slots, slots + faceCount, kUsdNoIndex);
    PyRef subsets = usd::checked(PyObject_CallFunctionObjArgs(walk.api.getGeomSubsets, imageable, walk.api.faceToken,
                                                              walk.api.materialBindToken, nullptr));
    const Py_ssize_t subsetCount = subsets && PySequence_Check(subsets.get()) ? PySequence_Size(subsets.get()) : 0;
    for (Py_ssize_t s = 0; s < subsetCount; ++s) {
        PyRef subset(usd::checked(PySequence_GetItem(subsets.get(), s)));
        usd::ArrayView indices;
        if (!indices.open_ints(attribute_value(subset.get(), "GetIndicesAttr")) || indices.count() == 0) continue;
        PyRef subsetPrim = usd::call_method(subset.get(), "GetPrim");
        PyRef material = bound_material(walk.api, subsetPrim.get());
        if (!material) continue;
        const uint32_t slot = material_slot(walk, material.get());
        const int32_t* faces = static_cast<const int32_t*>(indices.data());
        for (uint64_t i = 0; i < indices.count(); ++i)
            if (faces[i] >= 0 && uint64_t(faces[i]) < faceCount) slots[faces[i]] = slot;
    }
    uint32_t own = kUsdNoIndex;
    for (uint64_t f = 0; f < faceCount; ++f) {
        if (slots[f] != kUsdNoIndex) continue;
        if (own == kUsdNoIndex) {
            PyRef material = bound_material(walk.api, prim);
            own = material_slot(walk, material.get());
        }
        slots[f] = own;
    }
}

void import_usd_mesh_prim(StageWalk& walk, PyObject* prim, PyObject* imageable, uint32_t ordinal) {
    PyRef mesh = usd::call(walk.api.meshClass, prim);
    PrimName name(prim);
    UsdMeshData data;
    MeshArrays arrays;
    if (!mesh || !read_usd_mesh(walk, prim, mesh.get(), name, data, arrays)) return;
    if (data.normalCount == 0) walk.context.needsFallbackNormals = true;

    // One slot per face: taken from the heap when the thread's scratch memory
    // cannot hold it, so a mesh of millions of faces still loads.
    const uint64_t bytes = data.faceCount * sizeof(uint32_t);
    ScratchScope scratch(walk.context.allocator, bytes);
    auto* slots = static_cast<uint32_t*>(scratch.allocator->allocate(bytes, 8));
    if (slots == nullptr) {
        VORN_LOG_WARNING(kTag, "Mesh %s: no memory for its %llu faces, skipping it.", name.text(),
                         (unsigned long long)data.faceCount);
        return;
    }
    bind_usd_subset_materials(walk, prim, imageable, slots, data.faceCount);
    triangulate_usd_mesh(walk.context, data, ordinal, slots, name);
    scratch.allocator->deallocate(slots);
}

void walk_stage(StageWalk& walk, PyObject* stage) {
    PyRef range = usd::call_method(stage, "Traverse", walk.api.traversal);
    PyRef iterator(range ? usd::checked(PyObject_GetIter(range.get())) : PyRef());
    if (!iterator) return;
    uint32_t ordinal = 0;
    while (PyObject* next = PyIter_Next(iterator.get())) {
        PyRef prim(next);
        if (walk.context.budget->refused()) break;
        PyRef isMesh = usd::call_method(prim.get(), "IsA", walk.api.meshClass);
        if (!usd::truth(isMesh.get())) continue;
        PyRef imageable = usd::call(walk.api.imageableClass, prim.get());
        if (!is_usd_prim_renderable(imageable.get(), walk.api)) continue;
        import_usd_mesh_prim(walk, prim.get(), imageable.get(), ordinal);
        ++ordinal;
    }
    usd::clear_error();
}

UsdFileData* file_data_of(const AssetData* payload) {
    if (payload == nullptr || payload->mBuff.data == nullptr || payload->mBuff.size != sizeof(UsdFileData)) return nullptr;
    return reinterpret_cast<UsdFileData*>(payload->mBuff.data);
}

}  // namespace

bool open_usd_stage(const char* path, const char* directory, AssetData* out) {
    if (!check_usd_plugins()) return false;
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr || out == nullptr) return false;
    usd::PythonLock lock;
    const usd::UsdApi& api = *usd::usd_api();
    PyRef pathText = usd::text_object(path);
    ScopedLoadBudget budget;
    // Every layer is checked before OpenUSD composes any of them.
    PyRef stage;
    PyRef layers;
    if (usd::usd_layers_are_regular_files(api, path, &layers)) stage = usd::open_counted_stage(api, pathText.get(), path, *budget);
    if (!stage) {
        VORN_LOG_WARNING("ASSETDB", "Failed to open USD stage: %s", path);
        return false;
    }
    auto* record = static_cast<UsdFileData*>(db->allocator()->allocate(sizeof(UsdFileData), 8));
    if (record == nullptr) return false;
    record->allocator = db->allocator();
    record->stage = stage.release();
    out->mBuff = {uint32_t(sizeof(UsdFileData)), reinterpret_cast<uint8_t*>(record)};
    return true;
}

bool convert_usd_mesh(const char* directory, bool forcedZUp, AssetData* payload) {
    UsdFileData* file = file_data_of(payload);
    if (file == nullptr) return false;
    // The payload never points at the freed record, whatever happens next.
    *payload = AssetData{};
    Allocator* allocator = file->allocator;
    PyObject* stageObject = static_cast<PyObject*>(file->stage);
    allocator->deallocate(file);
    if (!Py_IsInitialized()) return false;

    usd::PythonLock lock;
    PyRef stage(stageObject);  // dropped under the lock, whatever the result
    const usd::UsdApi* api = usd::usd_api();
    if (api == nullptr) return false;

    PyRef rootLayer = usd::call_method(stage.get(), "GetRootLayer");
    PyRef displayName = usd::call_method(rootLayer.get(), "GetDisplayName");
    PyRef upAxis = usd::call(api->getUpAxis, stage.get());
    PyRef meters = usd::call(api->getMetersPerUnit, stage.get());
    double metersPerUnit = 0.01;
    usd::as_double(meters.get(), metersPerUnit);
    const bool zUp = forcedZUp || usd::text_equals(upAxis.get(), "Z");
    const char* rootName = usd::text_of(displayName.get());

    PyRef identifier = usd::attribute(rootLayer.get(), "identifier");
    const char* layerFile = usd::text_of(identifier.get());

    ScopedLoadBudget budget;
    UsdImportContext context(allocator);
    context.budget = &*budget;
    context.file = layerFile != nullptr ? layerFile : directory;
    if (!context.begin(directory, rootName != nullptr ? rootName : "", zUp, float(metersPerUnit))) return false;
    StageWalk walk{*api, context, usd::call(api->xformCacheClass, api->defaultTime)};
    if (walk.xformCache) walk_stage(walk, stage.get());
    if (budget->refused()) return false;

    if (context.mesh->vertices.empty()) {
        VORN_LOG_INFO(kTag, "Stage in %s contains no renderable mesh.", directory);
        return false;
    }
    build_usd_submeshes(context);
    MeshAsset* mesh = context.take_mesh();
    if (context.needsFallbackNormals) {
        VORN_LOG_INFO(kTag, "Some meshes had no usable normals, generating fallback normals.");
        mesh->compute_vertex_normals();
    }
    *payload = mesh_data(mesh);
    return true;
}

}  // namespace vorn
