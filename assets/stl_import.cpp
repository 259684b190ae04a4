#include "assets/stl_import.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "assets/asset_db.h"
#include "assets/file_caps.h"
#include "assets/file_read_ahead.h"
#include "assets/file_reader_request.h"
#include "assets/load_budget.h"
#include "assets/mesh_asset.h"
#include "assets/stl_flat.h"
#include "core/axis_convention.h"
#include "core/file_io.h"
#include "core/vector_math.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr uint64_t kHeaderBytes = 84;
// Three 48-byte vertices and 4-byte indices, smoothing's group number,
// record and remap entry for each corner, its hash entry, and a welded vertex
// for each corner at worst.
constexpr uint64_t kStlPeakBytesPerFacet = 3 * (48 + 4 + 4 + 24 + 4 + 20 + 48);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The facet's own floats, aligned.
struct Facet {
    float3 normal;
    float3 corners[3];
};

StlTriangles* triangles_from(const AssetData& payload) {
    if (payload.mBuff.data == nullptr || payload.mBuff.size != sizeof(StlTriangles)) return nullptr;
    return reinterpret_cast<StlTriangles*>(payload.mBuff.data);
}

// The counter-clockwise normal of a facet whose file leaves it (0, 0, 0), so
// that smoothing can weld it with its neighbours; zero for a degenerate one.
float3 corner_normal(float3 p0, float3 p1, float3 p2) {
    const float3 n = cross(p1 - p0, p2 - p0);
    const float len = length(n);
    return len > 0.0f && std::isfinite(len) ? n / len : float3{};
}

// The facet count the header names, where the size holds exactly that many
// facets; 0 otherwise.
uint32_t facet_count(const uint8_t* header, uint64_t size) {
    uint32_t count = 0;
    if (size < kHeaderBytes) return 0;
    std::memcpy(&count, header + 80, sizeof(count));
    return size == kHeaderBytes + uint64_t(sizeof(StlTriangle)) * count ? count : 0;
}

// The reader job for a file of size bytes, read ahead or in order alike.
void describe_job(uint64_t size, FileReaderJob& job) {
    job.reader = EFileReader::Stl;
    job.resultRoom = sizeof(StlFlatHeader) + (size - kHeaderBytes);
    job.expectedResultBytes = job.resultRoom;
}

}  // namespace

bool stl_read_ahead_job(const uint8_t* bytes, uint64_t size, FileReaderJob& job) {
    if (size > kMeshFileCap.bytes || facet_count(bytes, size) == 0) return false;
    describe_job(size, job);
    return true;
}

bool parse_stl_file(const char* path, const char* directory, AssetData* out) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return false;
    // Only a regular file: a FIFO would wait for a writer, a device never end.
    int descriptor = -1;
    uint64_t size = 0;
    std::FILE* opened = open_regular_file(path, &descriptor, &size) == EFileStatus::Ok ? fdopen(descriptor, "rb") : nullptr;
    if (opened == nullptr && descriptor >= 0) close(descriptor);
    std::unique_ptr<std::FILE, FileCloser> file(opened);
    if (file == nullptr) {
        VORN_LOG_WARNING(kTag, "Failed to open STL file: %s", path);
        return false;
    }
    if (size > kMeshFileCap.bytes) {
        log_file_over_cap(kTag, path, kMeshFileCap);
        return false;
    }
    // Read ahead of the load, while it was this file: its bytes, and maybe
    // its reader's result, are taken instead of reading it again.
    ReadAheadHeld ahead(take_read_ahead_file(path, fileno(file.get())));
    uint8_t header[kHeaderBytes];
    bool headerRead = size >= kHeaderBytes;
    if (headerRead && ahead)
        std::memcpy(header, ahead->bytes.data(), kHeaderBytes);
    else if (headerRead)
        headerRead = std::fread(header, 1, kHeaderBytes, file.get()) == kHeaderBytes;
    if (!headerRead) {
        VORN_LOG_WARNING(kTag, "Invalid STL data in file: %s", path);
        return false;
    }
    uint32_t count = 0;
    std::memcpy(&count, header + 80, sizeof(count));
    if (count == 0) {
        VORN_LOG_WARNING(kTag, "STL file contains no triangles: %s", path);
        return false;
    }
    // In 64 bits: a 32-bit product wraps for counts above 85,899,345 and lets
    // a tiny file claim gigabytes of facets.
    const uint64_t expected = kHeaderBytes + uint64_t(sizeof(StlTriangle)) * count;
    if (size != expected) {
        VORN_LOG_WARNING(kTag,
                         "STL file size unexpected (%llu instead of %llu): either it's an ASCII STL (unsupported) or "
                         "corrupted binary: %s",
                         (unsigned long long)size, (unsigned long long)expected, path);
        return false;
    }
    // Every facet a triangle, counted before any is read. Its vertices are
    // counted by the mesh kind once smoothing has welded the corners the
    // facets share: three a facet would refuse meshes the engine holds.
    ScopedLoadBudget budget;
    if (!budget->take(ELoadCount::Triangles, count, path)) return false;
    // Meanwhile the facets become three vertices and indices each, which
    // smoothing sorts into position groups beside a welded copy: its peak,
    // every corner distinct, is taken from the load's bytes before a facet
    // is read (the welded mesh is counted by its vertices and triangles).
    if (!budget->take_with_peak(ELoadCount::Bytes, 0, load_count_mul(count, kStlPeakBytesPerFacet), path)) return false;

    // The facets are read here, once, and parsed in a reader process: what
    // comes back is checked against the count read above.
    Allocator* allocator = db->allocator();
    Vector<uint8_t> bytes(allocator);
    if (!ahead) {
        bytes.set_capacity(uint32_t(size));
        if (bytes.capacity() < size) {
            VORN_LOG_WARNING(kTag, "Failed to read STL triangles: %s", path);
            return false;
        }
        std::memcpy(bytes.data(), header, kHeaderBytes);
        if (std::fread(bytes.data() + kHeaderBytes, 1, size - kHeaderBytes, file.get()) != size - kHeaderBytes) {
            VORN_LOG_WARNING(kTag, "Failed to read STL triangles: %s", path);
            return false;
        }
        bytes.mSize = uint32_t(size);
    }
    file.reset();
    FileReaderJob job;
    job.bytes = ahead ? ahead->bytes.data() : bytes.data();
    job.size = size;
    job.name = path;
    job.ahead = ahead ? &ahead->run : nullptr;
    describe_job(size, job);
    FileReaderResult flat(allocator);
    if (read_in_file_reader(job, flat) != EAssetResult::Success) {
        VORN_LOG_WARNING(kTag, "Failed to read STL triangles: %s (%s)", path, file_reader_failure());
        return false;
    }
    bytes.deallocate();
    ahead.reset();
    StlTriangles* triangles = make_new<StlTriangles>(allocator, allocator);
    if (triangles == nullptr || !read_stl_flat(flat.data(), flat.size(), count, *triangles)) {
        VORN_LOG_WARNING(kTag, "Failed to read STL triangles: %s (its reader handed back other facets)", path);
        make_delete(allocator, triangles);
        return false;
    }
    out->mBuff.size = uint32_t(sizeof(StlTriangles));
    out->mBuff.data = reinterpret_cast<uint8_t*>(triangles);
    return true;
}

bool convert_stl_mesh(const char* directory, bool zUpSource, AssetData* payload) {
    AssetDB* db = AssetDB::get_instance();
    StlTriangles* triangles = triangles_from(*payload);
    if (db == nullptr || triangles == nullptr) {
        VORN_LOG_WARNING(kTag, "STL conversion without parsed facets.");
        return false;
    }
    Allocator* allocator = db->allocator();
    const uint32_t count = triangles->size();
    auto release_facets = [&]() {
        make_delete(allocator, triangles);
        *payload = AssetData{};
    };

    // Three vertices per facet must fit the 32-bit arrays.
    MeshAsset* mesh = count <= 0xFFFFFFFFu / 3 ? create_mesh_asset(allocator) : nullptr;
    if (mesh != nullptr) {
        mesh->vertices.resize(3 * count);
        mesh->indices.resize(3 * count);
        mesh->submeshes.push_back({0, count, count});
    }
    if (mesh == nullptr || mesh->vertices.size() != 3 * count || mesh->indices.size() != 3 * count ||
        mesh->submeshes.size() != 1) {
        VORN_LOG_WARNING(kTag, "Out of memory converting %u STL triangles.", count);
        destroy_mesh_asset(mesh);
        release_facets();
        return false;
    }
    // Whether the material became Ready is not this mesh's concern.
    mesh->materials.push_back(db->create("default", EAssetKind::Material, kNoAssetVersion, AssetData{}, 0, true));

    float3 (*const map)(float3) = zUpSource ? float3_z_up_to_y_up_a : float3_y_up_to_y_up_a;
    const float2 uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
    for (uint32_t i = 0; i < count; ++i) {
        Facet facet;
        std::memcpy(static_cast<void*>(&facet), &triangles->mData[i], sizeof(Facet));
        const float3 p[3] = {map(facet.corners[0]), map(facet.corners[1]), map(facet.corners[2])};
        float3 normal = map(facet.normal);  // as stored, not renormalised
        if (normal == float3{}) normal = corner_normal(p[0], p[1], p[2]);
        for (uint32_t k = 0; k < 3; ++k) {
            Vertex& vertex = mesh->vertices.mData[3 * i + k];
            vertex.position = p[k];
            vertex.normal = normal;
            vertex.uv = uvs[k];
            mesh->indices.mData[3 * i + k] = 3 * i + k;
        }
    }
    release_facets();
    *payload = mesh_data(mesh);
    return true;
}

}  // namespace vorn
