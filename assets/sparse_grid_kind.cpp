#include "assets/sparse_grid_kind.h"

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "assets/file_budget.h"
#include "assets/file_caps.h"
#include "assets/file_reader_request.h"
#include "assets/light_field.h"
#include "core/file_io.h"
#include "core/memory_globals.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Voxel Light Field";
// What the record's data size says while it points at a grid or an octree.
constexpr uint32_t kPayloadSize = 8;

template <class T>
T* payload_of(const AssetRecord* record) {
    return reinterpret_cast<T*>(record->data.mBuff.data);
}

template <class T>
void set_payload(AssetRecord* record, T* payload) {
    record->data = AssetData{{kPayloadSize, reinterpret_cast<uint8_t*>(payload)}};
}

void destroy_grid(SparseGrid* grid) {
    if (grid == nullptr) return;
    make_delete(grid->allocator(), grid);  // the lists give their storage back
}

void destroy_octree(LightFieldOctree* octree) {
    if (octree == nullptr) return;
    make_delete(octree->allocator(), octree);
}

// Whether the blob holds every list its counts promise. A read of such a
// blob that still stopped was refused memory; the file is sound.
bool blob_holds_its_lists(const AssetData& file) {
    constexpr uint32_t kScalarBytes = 24;  // degree, centre, auxiliary value, extent
    constexpr uint32_t kElementBytes[] = {8, 1, 4, 12};
    const uint8_t* end = file.mBuff.data + file.mBuff.size;
    const uint8_t* cursor = file.mBuff.data;
    if (file.mBuff.size < kScalarBytes) return false;
    cursor += kScalarBytes;
    for (uint32_t elementBytes : kElementBytes) {
        uint32_t count = 0;
        if (!read_bytes(cursor, end, sizeof(count), &count)) return false;
        const uint64_t bytes = uint64_t(count) * elementBytes;
        if (bytes > uint64_t(end - cursor)) return false;
        cursor += bytes;
    }
    return true;
}

EAssetResult refuse(const char* uri, const char* reason) {
    VORN_LOG_ERROR(kTag, "Invalid light field file %s: %s.", uri, reason);
    return EAssetResult::InvalidData;
}

}  // namespace

void register_sparse_grid_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::SparseGrid, "load_sparse_grid", load_sparse_grid);
    db->register_loader(EAssetKind::SparseGrid, "convert_sparse_grid_to_octree", convert_sparse_grid_to_octree);
    db->register_loader(EAssetKind::SparseGrid, "repack_octree", repack_octree);
    db->find_or_add_kind_callbacks(EAssetKind::SparseGrid).unload = unload_sparse_grid;
}

EAssetResult load_sparse_grid(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    SparseGrid* grid = make_new<SparseGrid>(db->allocator(), db->allocator());
    if (grid == nullptr) return EAssetResult::OutOfMemory;

    Allocator* system = memory_globals::get_system_allocator();
    AssetData file{};
    const EFileStatus status = read_whole_file(uri, file, system, file_read_bound(kLightFieldFileCap));
    if (status != EFileStatus::Ok) {
        if (status == EFileStatus::TooLarge) report_file_over_bound(kTag, uri, kLightFieldFileCap);
        destroy_grid(grid);
        return asset_result_from_file_status(status);
    }
    // Parsed in a reader process; what it hands back is read with the
    // checked blob access and checked again below.
    FileReaderJob job;
    job.reader = EFileReader::LightField;
    job.bytes = file.mBuff.data;
    job.size = file.mBuff.size;
    job.name = uri;
    job.resultRoom = file.mBuff.size;
    job.expectedResultBytes = file.mBuff.size;
    FileReaderResult flat(system);
    const EAssetResult read = read_in_file_reader(job, flat);
    system->deallocate(file.mBuff.data);
    if (read != EAssetResult::Success) {
        destroy_grid(grid);
        return read == EAssetResult::OutOfMemory ? read : refuse(uri, file_reader_failure());
    }
    const AssetData result{{uint32_t(flat.size()), flat.data()}};
    uint32_t offset = 0;
    const bool complete = deserialize_light_field(result, offset, *grid);
    const bool whole = complete || blob_holds_its_lists(result);
    flat.deallocate();
    if (!complete && whole) {
        VORN_LOG_ERROR(kTag, "Light field %s could not be read: no memory for its lists.", uri);
        destroy_grid(grid);
        return EAssetResult::OutOfMemory;
    }

    const char* inconsistency = complete ? light_field_inconsistency(*grid) : "it ends before its counts do";
    if (inconsistency != nullptr) {
        destroy_grid(grid);
        return refuse(uri, inconsistency);
    }
    set_payload(record, grid);
    return EAssetResult::Success;
}

EAssetResult convert_sparse_grid_to_octree(const char* uri, AssetRecord* record, uint32_t kindFlags,
                                           uint32_t globalFlags) {
    SparseGrid* grid = payload_of<SparseGrid>(record);
    if (grid == nullptr) return refuse(uri, "there is no grid to convert");
    Allocator* allocator = grid->allocator();
    const uint32_t n = grid->mortonCodes.size();

    LightFieldOctree* octree = make_new<LightFieldOctree>(allocator, allocator);
    Vector<uint32_t> corners(allocator);
    auto fail = [&](EAssetResult result, const char* reason) {
        corners.deallocate();
        destroy_octree(octree);
        destroy_grid(grid);
        record->data = AssetData{};
        return reason != nullptr ? refuse(uri, reason) : result;
    };
    if (octree == nullptr) return fail(EAssetResult::OutOfMemory, nullptr);
    octree->extent = grid->extent;
    octree->auxValue = grid->auxValue;
    octree->center = grid->center;
    octree->voxels.set_capacity(n);

    if (!build_corner_indices(*grid, corners)) {
        VORN_LOG_ERROR(kTag, "Light field %s is too large: its corner lattice cannot be built.", uri);
        return fail(EAssetResult::OutOfMemory, nullptr);
    }
    // Every corner needs its value; the file's count of them is not trusted.
    const uint32_t values = grid->cornerValues.size();
    for (uint32_t index : corners)
        if (index >= values) return fail(EAssetResult::InvalidData, "a voxel corner has no value");
    const LightFieldValueRange range = value_range(*grid);
    octree->valueMin = range.min;
    octree->valueMax = range.max;

    Vector<OctreeNode>& nodes = octree->nodes;
    nodes.set_capacity(estimate_node_count(n));
    nodes.resize(9);  // the root and its eight children
    if (nodes.size() != 9) return fail(EAssetResult::OutOfMemory, nullptr);
    nodes[0].link = 1u << 1;
    for (uint32_t i = 0; i < n; ++i) {
        // Room for every node the walk can add, taken first: a walk refused
        // memory halfway would look like a skipped voxel and load short.
        const uint32_t room = nodes.size() + 8 * uint32_t(grid->levels[i]);
        nodes.reserve(room);
        if (nodes.capacity() < room) return fail(EAssetResult::OutOfMemory, nullptr);
        OctreeNode* node = octree_insert(nodes, decode_voxel_morton(*grid, i), grid->levels[i]);
        if (node == nullptr) continue;
        if ((node->link & kOctreeLeaf) != 0 || node->payload != 0) {
            VORN_LOG_ERROR(kTag, "Trying to overwrite an existing octree node.");
            continue;
        }
        const uint32_t voxel = octree->voxels.size();
        octree->voxels.push_back(quantize_voxel(*grid, i, corners, range));
        if (octree->voxels.size() != voxel + 1) return fail(EAssetResult::OutOfMemory, nullptr);
        node->link |= kOctreeLeaf;
        node->payload = voxel;
    }

    corners.deallocate();
    destroy_grid(grid);
    set_payload(record, octree);
    return EAssetResult::Success;
}

EAssetResult repack_octree(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    LightFieldOctree* octree = payload_of<LightFieldOctree>(record);
    if (octree == nullptr || octree->nodes.empty()) return refuse(uri, "there is no octree to compact");
    Vector<OctreeNode> fresh(octree->allocator());
    fresh.set_capacity(10);
    fresh.push_back(octree->nodes[0]);
    if (fresh.size() != 1 || !repack_node(fresh, octree->nodes, 0, 0)) {
        fresh.deallocate();
        destroy_octree(octree);
        record->data = AssetData{};
        return EAssetResult::OutOfMemory;
    }
    octree->nodes = std::move(fresh);
    set_payload(record, octree);
    return EAssetResult::Success;
}

EAssetResult unload_sparse_grid(const char* uri, AssetRecord* record) {
    if (record->status == EAssetStatus::Ready || record->status == EAssetStatus::Complete) {
        destroy_octree(payload_of<LightFieldOctree>(record));
        record->data = AssetData{};
    }
    return EAssetResult::Success;
}

}  // namespace vorn
