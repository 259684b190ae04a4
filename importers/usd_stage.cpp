// Reading a USD stage: the read step runs the reader process on it, which
// composes the stage within the load's budget and hands over its render
// meshes; the load step turns those records into one MeshAsset through the
// mesh builder, materials included.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/scratch_scope.h"
#include "core/half.h"
#include "core/log.h"
#include "core/path.h"
#include "importers/usd_importer.h"
#include "importers/usd_load_files.h"
#include "importers/usd_mesh_builder.h"
#include "importers/usd_reader_process.h"
#include "importers/usd_reader_stream.h"

namespace vorn {

namespace {

using usd::EUsdArrayFormat;
using usd::UsdStream;
using usd::UsdStreamArray;
using usd::UsdStreamMesh;
using usd::UsdStreamPrimvar;

constexpr const char* kTag = "USD Importer";

// Gives the mesh builder the prim's path for its messages, with "?" standing in for an empty path.
class PrimName final : public UsdMeshName {
public:
    explicit PrimName(const char* path) : mPath(path) {}
    const char* text() override { return mPath[0] != '\0' ? mPath : "?"; }

private:
    const char* mPath;
};

// Any text not listed here, the empty text included, maps to Vertex.
EUsdInterpolation interpolation_of(const char* text) {
    if (std::strcmp(text, "faceVarying") == 0) return EUsdInterpolation::FaceVarying;
    if (std::strcmp(text, "uniform") == 0) return EUsdInterpolation::Uniform;
    if (std::strcmp(text, "constant") == 0) return EUsdInterpolation::Constant;
    if (std::strcmp(text, "varying") == 0) return EUsdInterpolation::Varying;
    return EUsdInterpolation::Vertex;
}

// int32 elements of a one-dimensional array.
bool ints_of(const UsdStreamArray& array, const int32_t*& data, uint64_t& count) {
    // Only a one-dimensional int32 array is taken. A width-3 int array, for example, returns false
    // and leaves data and count untouched.
    if (array.format != EUsdArrayFormat::I32 || array.width != 1) return false;
    data = reinterpret_cast<const int32_t*>(array.data);
    count = array.rows;
    return true;
}

// Rows of width floats: float rows in place, double and half rows
// converted into storage.
bool floats_of(const UsdStreamArray& array, uint32_t width, Vector<float>& storage, const float*& data, uint64_t& rows) {
    // The width must match exactly. For example, a width-3 array asked for as uvs (width 2) is
    // rejected in any format.
    if (array.width != width) return false;
    if (array.format == EUsdArrayFormat::F32) {
        data = reinterpret_cast<const float*>(array.data);
        rows = array.rows;
        return true;
    }
    if (array.format != EUsdArrayFormat::F64 && array.format != EUsdArrayFormat::F16) return false;
    // The value count must fit in 32 bits because the storage vector is sized with uint32_t. A
    // vector that did not reach the asked size ends the read with false.
    const uint64_t values = array.rows * width;
    if (values > 0xFFFFFFFFull) return false;
    storage.resize(uint32_t(values));
    if (storage.size() != values) return false;
    for (uint64_t i = 0; i < values; ++i) {
        if (array.format == EUsdArrayFormat::F64) {
            double d;
            // Elements are copied out of the byte array one by one, so the F64 and F16 data is
            // never read through a typed pointer.
            std::memcpy(&d, array.data + i * 8, 8);
            storage[uint32_t(i)] = float(d);
        } else {
            uint16_t h;
            std::memcpy(&h, array.data + i * 2, 2);
            storage[uint32_t(i)] = half_to_float(h);
        }
    }
    data = storage.data();
    rows = array.rows;
    return true;
}

// A primvar as its flattened value reads: its values and, when indexed,
// indices that each name a value, or nothing (as OpenUSD's flattening
// fails on an index that names none).
struct PrimvarView {
    // Points either into the stream's block (F32) or into the caller's storage vector (F64 or
    // F16), so it stays valid only while both of those are alive.
    const float* values = nullptr;
    uint64_t rows = 0;  // flattened
    const int32_t* indices = nullptr;
    uint32_t elementSize = 1;
};

// The values must convert at the given width. Unindexed, the flattened rows are the value rows.
// Indexed, each index must name a whole element, and the flattened rows are the index count times
// elementSize. For example, 6 value rows with elementSize 2 make 3 elements, so the indices must
// lie in 0..2, and 4 indices give 8 rows.
bool primvar_of(const UsdStreamPrimvar& primvar, uint32_t width, Vector<float>& storage, PrimvarView& out) {
    uint64_t valueRows = 0;
    if (primvar.values.format == EUsdArrayFormat::None || !floats_of(primvar.values, width, storage, out.values, valueRows))
        return false;
    if (primvar.indices.format == EUsdArrayFormat::None) {
        out.rows = valueRows;
        return true;
    }
    const int32_t* indices = nullptr;
    uint64_t count = 0;
    if (!ints_of(primvar.indices, indices, count) || primvar.elementSize < 1 || primvar.elementSize > 0xFFFFFFFFull)
        return false;
    // Integer division: trailing value rows that do not fill a whole element can never be named by
    // an index.
    const uint64_t values = valueRows / primvar.elementSize;
    for (uint64_t i = 0; i < count; ++i)
        if (indices[i] < 0 || uint64_t(indices[i]) >= values) return false;
    // Guards the multiplication below against wrapping around.
    if (count > UINT64_MAX / primvar.elementSize) return false;
    out.rows = count * primvar.elementSize;
    out.indices = indices;
    out.elementSize = uint32_t(primvar.elementSize);
    return true;
}

// Fills out with the inverse-transpose of the upper 3x3, used to carry normals. When |det| is not
// above 1e-12, or det is NaN (the negated comparison is then true), the upper 3x3 is copied
// unchanged.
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
            // Cyclic indices make each 2x2 minor carry its cofactor sign by themselves. For
            // example, i=0, j=0 uses rows and columns 1 and 2, giving r11*r22 - r12*r21.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            out[i][j] = (r[i1][j1] * r[i2][j2] - r[i1][j2] * r[i2][j1]) / det;
        }
    }
}

// The determinant of the linear part; its sign tells whether the transform mirrors space.
double upper_determinant(const double m[4][4]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// A prim's arrays converted where they are not floats, alive as long as
// this is.
struct MeshStorage {
    explicit MeshStorage(Allocator* allocator) : points(allocator), normals(allocator), uvs(allocator) {}
    Vector<float> points, normals, uvs;
};

// Geometry must be present and non-empty, while normals and uvs are optional. The transform is
// checked last, so a mesh lacking both geometry and a transform warns only about its geometry. The
// pointers set in data point into the stream or into storage, so storage must outlive data.
bool read_usd_mesh(const UsdStreamMesh& prim, PrimName& name, UsdMeshData& data, MeshStorage& storage) {
    const float* points = nullptr;
    const bool geometry = floats_of(prim.points, 3, storage.points, points, data.pointCount) &&
                          ints_of(prim.counts, data.faceVertexCounts, data.faceCount) &&
                          ints_of(prim.indices, data.faceVertexIndices, data.indexCount);
    if (!geometry || data.pointCount == 0 || data.faceCount == 0 || data.indexCount == 0) {
        VORN_LOG_WARNING(kTag, "Mesh %s has no geometry, skipping it.", name.text());
        return false;
    }
    data.points = reinterpret_cast<const float3*>(points);

    PrimvarView normals;
    // Normals are used only when they have rows; uvs with zero rows are still passed on.
    if (primvar_of(prim.normals, 3, storage.normals, normals) && normals.rows > 0) {
        data.normals = reinterpret_cast<const float3*>(normals.values);
        data.normalCount = normals.rows;
        data.normalIndices = normals.indices;
        data.normalElementSize = normals.elementSize;
        data.normalInterpolation = interpolation_of(prim.normals.interpolation);
    }
    PrimvarView uvs;
    if (primvar_of(prim.uvs, 2, storage.uvs, uvs)) {
        data.uvs = reinterpret_cast<const float2*>(uvs.values);
        data.uvCount = uvs.rows;
        data.uvIndices = uvs.indices;
        data.uvElementSize = uvs.elementSize;
        data.uvInterpolation = interpolation_of(prim.uvs.interpolation);
    }

    if (!prim.worldValid) {
        VORN_LOG_WARNING(kTag, "Mesh %s has no usable transform, skipping it.", name.text());
        return false;
    }
    std::memcpy(data.world, prim.world, sizeof(data.world));
    // Winding flips when exactly one of the prim's handedness or the transform's mirroring holds.
    // For example, a left-handed prim under a mirroring transform (det -1) gives false, since the
    // two reversals cancel.
    data.flip = prim.leftHanded != (upper_determinant(data.world) < 0.0);
    normal_matrix(data.world, data.normalMatrix);
    return true;
}

// An id with no material falls to the default slot, and a known id comes from the cache. Otherwise
// the converter receives a buffer holding the material pointer itself: 8 bytes taken from the
// local handle, which only lives during this call.
uint32_t material_slot(UsdImportContext& context, const UsdStream& stream, uint64_t id) {
    const usd::UsdStreamMaterial* material = stream.material(id);
    if (material == nullptr) return usd_default_material_index(context);
    if (const uint32_t* cached = context.materialSlots.find_value(id)) return *cached;
    // The material kind's converter reads the handle during this call only.
    const void* handle = material;
    AssetData source;
    source.mBuff = {uint32_t(sizeof(handle)), reinterpret_cast<uint8_t*>(&handle)};
    return usd_material_index(context, id, material->path, &source);
}

void bind_usd_subset_materials(UsdImportContext& context, const UsdStream& stream, const UsdStreamMesh& prim,
                               const Vector<usd::UsdStreamSubset>& subsets, uint32_t* slots, uint64_t faceCount) {
    // Each face starts unbound. A later subset overrides an earlier one on a face they share, and
    // face indices outside 0..faceCount-1 are ignored. A subset whose material is missing is
    // skipped, so its faces keep the prim's own binding.
    std::fill(slots, slots + faceCount, kUsdNoIndex);
    for (const usd::UsdStreamSubset& subset : subsets) {
        const int32_t* faces = nullptr;
        uint64_t count = 0;
        if (!ints_of(subset.faces, faces, count) || count == 0 || stream.material(subset.material) == nullptr) continue;
        const uint32_t slot = material_slot(context, stream, subset.material);
        for (uint64_t i = 0; i < count; ++i)
            if (faces[i] >= 0 && uint64_t(faces[i]) < faceCount) slots[faces[i]] = slot;
    }
    // The prim's own material slot is looked up lazily, at most once, and only when some face is
    // still unbound. For example, with 4 faces and a subset holding {0,1}, faces 2 and 3 take the
    // prim's slot.
    uint32_t own = kUsdNoIndex;
    for (uint64_t f = 0; f < faceCount; ++f) {
        if (slots[f] != kUsdNoIndex) continue;
        if (own == kUsdNoIndex) own = material_slot(context, stream, prim.material);
        slots[f] = own;
    }
}

// The reader hands over render meshes only: a mesh's index in the stream is
// its ordinal among them.
void import_usd_mesh_prim(UsdImportContext& context, const UsdStream& stream, uint32_t ordinal) {
    UsdStreamMesh prim;
    Vector<usd::UsdStreamSubset> subsets(context.allocator);
    if (!stream.mesh(ordinal, prim, subsets)) {
        VORN_LOG_WARNING(kTag, "Mesh %u of %s could not be read from its reader's records, skipping it.", ordinal,
                         context.file);
        return;
    }
    PrimName name(prim.path);
    UsdMeshData data;
    MeshStorage storage(context.allocator);
    if (!read_usd_mesh(prim, name, data, storage)) return;
    // One mesh without normals makes the whole asset get vertex normals computed after the build.
    if (data.normalCount == 0) context.needsFallbackNormals = true;

    // One slot per face: taken from the heap when the thread's scratch memory
    // cannot hold it, so a mesh of millions of faces still loads.
    const uint64_t bytes = data.faceCount * sizeof(uint32_t);
    ScratchScope scratch(context.allocator, bytes);
    auto* slots = static_cast<uint32_t*>(scratch.allocator->allocate(bytes, 8));
    if (slots == nullptr) {
        VORN_LOG_WARNING(kTag, "Mesh %s: no memory for its %llu faces, skipping it.", name.text(),
                         (unsigned long long)data.faceCount);
        return;
    }
    bind_usd_subset_materials(context, stream, prim, subsets, slots, data.faceCount);
    triangulate_usd_mesh(context, data, ordinal, slots, name);
    // Freed before the scratch scope ends, whichever allocator it came from.
    scratch.allocator->deallocate(slots);
}

// Only a buffer of exactly sizeof(UsdFileData) bytes is taken as the record open_usd_stage made.
UsdFileData* file_data_of(const AssetData* payload) {
    if (payload == nullptr || payload->mBuff.data == nullptr || payload->mBuff.size != sizeof(UsdFileData)) return nullptr;
    return reinterpret_cast<UsdFileData*>(payload->mBuff.data);
}

// What the load gave a read: the prims it may compose, the bytes it may
// hold and hand over.
usd::UsdReadRoom room_of(const LoadBudget& budget) {
    // The room the reader gets is what the load has left of nodes and bytes at this moment.
    usd::UsdReadRoom room;
    room.prims = budget.room(ELoadCount::Nodes);
    room.bytes = budget.room(ELoadCount::Bytes);
    return room;
}

// Renderable prims the records say were left out, one warning per type.
void say_left_out(const char* path, const UsdStream& stream) {
    for (const usd::UsdStreamLeftOut& left : stream.left_out()) {
        // A lone prim is named along with its type; a larger group gives its count and its first
        // prim's path.
        if (left.count == 1) {
            VORN_LOG_WARNING(kTag, "USD file %s: %s %s is left out: only meshes are imported.", path, left.type, left.first);
        } else {
            VORN_LOG_WARNING(kTag, "USD file %s: %llu %s prims are left out, the first %s: only meshes are imported.", path,
                             (unsigned long long)left.count, left.type, left.first);
        }
    }
}

// Whether the records say the stage was read, its prims and the memory the
// read took (what it handed over, and at its peak the reader's own beside
// it) taken from the load's budget; false with the reason logged.
bool records_read_the_stage(const char* path, const usd::UsdReadRecords& records, uint64_t readerPeak,
                            const usd::UsdReadRoom& room, LoadBudget& budget) {
    // The stream is indexed only to judge the records and is dropped at the end of this scope.
    ScratchScope scratch(records.allocator);
    UsdStream stream(scratch.allocator);
    if (!stream.index(records.data, records.size)) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading process handed over records that cannot be read.",
                         path);
        return false;
    }
    usd::EUsdReadFailure reason;
    uint64_t number = 0;
    const char* detail = "";
    if (!stream.failure(reason, number, detail)) {
        if (!stream.has_stage()) {
            VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading process handed over no stage.", path);
            return false;
        }
        say_left_out(path, stream);
        // Nodes are taken first, and by short-circuit the bytes are not taken when the nodes were
        // refused. The bytes held are the records' size, while the peak adds the reader's own peak
        // beside them.
        return budget.take(ELoadCount::Nodes, stream.stage().prims, path) &&
               budget.take_with_peak(ELoadCount::Bytes, records.size, load_count_add(records.size, readerPeak), path);
    }
    // Only the Arrays message uses this: the lesser of the load's remaining bytes and the reader's
    // own limit for its result.
    const uint64_t mostRecords = std::min(room.bytes, usd::usd_reader_limits().resultBytes);
    switch (reason) {
        case usd::EUsdReadFailure::NotOpened:
            // OpenUSD's own words: a parse error names the file, the line and
            // what it expected.
            VORN_LOG_WARNING(kTag, "USD file %s could not be opened: %s", path,
                             detail[0] != '\0' ? detail
                             : path_exists(path) ? "OpenUSD found no layer there."
                                                 : "there is no such file.");
            break;
        case usd::EUsdReadFailure::Prims:
            // Past the room it was given: the budget says so, naming the bound.
            if (budget.take(ELoadCount::Nodes, number, path))
                VORN_LOG_WARNING(kTag, "USD file %s could not be read: it composed %llu prims.", path,
                                 (unsigned long long)number);
            break;
        case usd::EUsdReadFailure::Layers:
            VORN_LOG_WARNING(kTag, "USD file %s refused: it names more than %u layer files, a file named again counted again.",
                             path, usd::usd_reader_limits().mostLayers);
            break;
        case usd::EUsdReadFailure::Arrays:
            VORN_LOG_WARNING(kTag,
                             "USD file %s refused: its meshes hold more than %llu bytes, the most this read may hand over "
                             "of what its load has left.",
                             path, (unsigned long long)mostRecords);
            break;
        case usd::EUsdReadFailure::NoOpenUsd:
            VORN_LOG_WARNING(kTag, "USD file %s could not be read: OpenUSD could not be imported in its reading process (%s).",
                             path, detail);
            break;
        case usd::EUsdReadFailure::Unreadable:
            VORN_LOG_WARNING(kTag,
                             "USD file %s refused: OpenUSD could not read %s, an array its meshes are built from: the "
                             "file is damaged, or the array takes more than the %llu MiB its load has left.",
                             path, detail, (unsigned long long)(room.bytes >> 20));
            break;
        case usd::EUsdReadFailure::NoGuard:
            VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading process could not arm its open guard.", path);
            break;
        default:
            VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading process raised %s.", path, detail);
            break;
    }
    // Every failed read returns false, and its reason is logged above.
    return false;
}

// Reads the file at path, or takes what the load read of it before under
// another name: the block of records (a new reference), or null when it
// cannot be read.
UsdReadBlock* read_usd_file(const char* path, Allocator* allocator, LoadBudget& budget) {
    // A path that does not exist still goes to the reader, whose NotOpened record then explains
    // the failure.
    if (path_exists(path) && !is_regular_file(path)) {
        VORN_LOG_WARNING(kTag, "USD file %s is not a regular file.", path);
        return nullptr;
    }
    const UsdLoadFile known = find_usd_load_file(budget, path);
    // A file this load already read under another name gives back the same block, and warns when
    // that earlier read produced none.
    if (known.read) {
        if (known.block == nullptr)
            VORN_LOG_WARNING(kTag, "USD file %s could not be read: it is %s, which this load could not read.", path,
                             known.firstName);
        return retain_usd_read_block(known.block);
    }
    usd::UsdReadRecords records;
    records.allocator = allocator;
    const usd::UsdReadRoom room = room_of(budget);
    uint64_t peak = 0;
    UsdReadBlock* block = nullptr;
    // The records are released on every failure, including when the reader ran but its records
    // were rejected or the budget refused them.
    if (usd::run_usd_reader(path, room, records, peak) && records_read_the_stage(path, records, peak, room, budget)) {
        block = make_usd_read_block(allocator, records.data, records.size);
    } else {
        records.release();
    }
    // Only an identified file is noted, with the block or null, so a later name for it reuses the
    // outcome.
    if (known.identified) note_usd_load_file(budget, path, block);
    return block;
}

}  // namespace

// On success, out holds a freshly allocated UsdFileData that owns one reference to the block;
// convert_usd_mesh frees the record and releases that reference.
bool open_usd_stage(const char* path, const char* directory, AssetData* out) {
    if (!check_usd_plugins_for(path)) return false;
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr || out == nullptr) return false;
    ScopedLoadBudget budget;
    UsdReadBlock* block = read_usd_file(path, db->allocator(), *budget);
    auto* record = block != nullptr ? static_cast<UsdFileData*>(db->allocator()->allocate(sizeof(UsdFileData), 8)) : nullptr;
    if (record == nullptr) {
        release_usd_read_block(block);
        VORN_LOG_WARNING("ASSETDB", "Failed to open USD stage: %s", path);
        return false;
    }
    record->allocator = db->allocator();
    record->block = block;
    out->mBuff = {uint32_t(sizeof(UsdFileData)), reinterpret_cast<uint8_t*>(record)};
    return true;
}

bool convert_usd_mesh(const char* directory, bool forcedZUp, AssetData* payload) {
    UsdFileData* file = file_data_of(payload);
    if (file == nullptr) return false;
    // The payload never points at the freed record, whatever happens next.
    *payload = AssetData{};
    UsdReadBlock* block = file->block;
    Allocator* allocator = file->allocator;
    // The block and allocator are copied out first, because the record is freed right here.
    allocator->deallocate(file);

    UsdStream stream(allocator);
    if (!stream.index(block->records, block->size) || !stream.has_stage()) {
        release_usd_read_block(block);
        return false;
    }
    const usd::UsdStreamStage& stage = stream.stage();
    // A forced Z-up wins over the stage's own axis; any axis text other than "Z" counts as not
    // Z-up.
    const bool zUp = forcedZUp || std::strcmp(stage.upAxis, "Z") == 0;

    ScopedLoadBudget budget;
    UsdImportContext context(allocator);
    context.budget = &*budget;
    context.file = stage.identifier[0] != '\0' ? stage.identifier : directory;
    // If begin fails, the loop imports nothing, but the block is still released before returning
    // false.
    bool begun = context.begin(directory, stage.displayName, zUp, float(stage.metersPerUnit));
    {
        // The material converter reads its handles from this stream.
        usd::ActiveUsdStream active(&stream);
        // A budget refusal stops the import between meshes, and the whole conversion then returns
        // false.
        for (uint32_t i = 0; begun && i < stream.mesh_count() && !budget->refused(); ++i)
            import_usd_mesh_prim(context, stream, i);
    }
    release_usd_read_block(block);
    if (!begun || budget->refused()) return false;

    // Meshes that were all skipped, or a stage without any, leave no vertices and give no asset.
    if (context.mesh->vertices.empty()) {
        VORN_LOG_INFO(kTag, "Stage in %s contains no renderable mesh.", directory);
        return false;
    }
    build_usd_submeshes(context);
    MeshAsset* mesh = context.take_mesh();
    if (context.needsFallbackNormals) {
        VORN_LOG_INFO(kTag, "Some meshes had no usable normals, generating fallback normals.");
        // Normals are computed over the whole built mesh, not only over the meshes that lacked
        // them.
        mesh->compute_vertex_normals();
    }
    *payload = mesh_data(mesh);
    return true;
}

}  // namespace vorn
