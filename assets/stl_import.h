#pragma once
// Binary STL: an 80-byte header, a little-endian u32 triangle count n, then n
// 50-byte facets. ASCII STL is not read; its size gives it away.
//
// Two calls, as for every mesh format: the mesh kind's read step loads the
// facets into the payload, its load step turns them into a MeshAsset.

#include <cstdint>

#include "assets/file_reader_request.h"
#include "core/asset_data.h"
#include "core/math_types.h"
#include "core/vector.h"

namespace vorn {

#pragma pack(push, 1)
// One facet as stored. Packed, so its floats may sit unaligned: copy them out
// with memcpy, never through a reference.
struct StlTriangle {
    float3 normal;
    float3 corners[3];
    uint16_t attributeBytes;  // ignored
};
#pragma pack(pop)
static_assert(sizeof(StlTriangle) == 50);

// The payload between the two steps: a PodArray<StlTriangle> and its facets
// on the asset database's allocator.
using StlTriangles = PodArray<StlTriangle>;

// Checks the file (at least 84 bytes, a count above 0, a size of exactly
// 84 + 50 n) and reads its facets in one read into out. Each failure logs a
// WARNING under "ASSETDB" and leaves out untouched. The directory is not used.
// The facets are taken from the load's triangle budget; the mesh kind takes
// the vertices once they are welded.
bool parse_stl_file(const char* path, const char* directory, AssetData* out);

// The reader job parse_stl_file runs for a file of these bytes, for a load
// that reads its files ahead (file_read_ahead.h); false where it refuses the
// bytes before running one.
bool stl_read_ahead_job(const uint8_t* bytes, uint64_t size, FileReaderJob& job);

// Replaces the facets in the payload by a MeshAsset: three vertices per facet
// with the facet normal (or, for a (0, 0, 0) facet normal, the corners'
// counter-clockwise normal), uvs (0, 0), (1, 0), (0, 1), one submesh and the
// "default" material. Positions and normals are mapped from Z-up
// ((x, y, z) -> (y, z, x)) with zUpSource, else (x, y, z) -> (-z, y, x). Only
// refused memory fails it; the facets are freed and the payload emptied
// either way.
bool convert_stl_mesh(const char* directory, bool zUpSource, AssetData* payload);

}  // namespace vorn
