#pragma once
// Gaussian-splat fields: the splat record both splat readers produce (the
// GPU layout the splat shaders read), the loaded payload of a
// "gaussian_field" asset, and the readers for ".ply" and ".spz" files.

#include <cstdint>

#include "core/vector.h"
#include "shaders/shared/splat_records.h"

namespace vorn {

using gpu::GaussianSplat;

// The payload of a loaded gaussian_field asset: the record and its splat
// storage on one allocator, the asset database's.
class GaussianFieldAsset : public AllocatorAware {
public:
    explicit GaussianFieldAsset(Allocator* allocator) : AllocatorAware(allocator), splats(allocator) {}

    Vector<GaussianSplat> splats;  // in file order
};

// The PLY reader: the "vertex" element's position, rot_0-3 (real part
// first), scale_0-2 (logarithmic), f_dc_0-2, f_rest_* (grouped by channel)
// and opacity (before the sigmoid), converted from the file's Z-up frame to
// the engine's. False, with the list emptied and a WARNING under
// "PLY Importer", when the file is not such a PLY file.
bool parse_ply_splats(const uint8_t* bytes, uint32_t size, GaussianFieldAsset& out);

// The SPZ reader: a gzip stream of a fixed-point splat file, versions 2 and
// 3, taken in its own frame. False with a WARNING under "SPZ Importer" when
// the file cannot be read; the list is then left as it was.
bool parse_spz_splats(const uint8_t* bytes, uint32_t size, GaussianFieldAsset& out);

// The most splats the engine holds: the renderer puts the splats of a scene
// in one storage buffer, and a storage binding covers fewer than 2^32 bytes
// on every device. The readers refuse a file of more from its header, before
// they inflate or read anything of that size.
inline constexpr uint32_t kMaxBufferSplats = uint32_t(0xFFFFFFFFull / sizeof(GaussianSplat)) - 1;

// The largest point count an SPZ file may declare.
inline constexpr uint32_t kSpzMaxPoints = kMaxBufferSplats;

// What reading a splat file makes, from its header alone: the splats it
// declares, and the bytes its reader holds beside them while it reads (an
// SPZ file's inflated blocks, a PLY file's values as floats). False,
// quietly, for a header the reader refuses; reading it then says why.
struct SplatFileCost {
    uint64_t splats = 0;
    uint64_t reading = 0;
};
bool read_spz_cost(const uint8_t* bytes, uint32_t size, SplatFileCost* cost);
bool read_ply_cost(const uint8_t* bytes, uint32_t size, SplatFileCost* cost);

}  // namespace vorn
