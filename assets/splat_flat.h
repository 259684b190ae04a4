#pragma once
// The flat form of a splat file (PLY or SPZ) that its reader process hands
// back: a header, then the splats as the GPU record holds them
// (splat_records.h). The engine checks the count against the most a load
// holds and the size against the count before it keeps a splat.

#include <cstdint>

#include "assets/file_readers.h"
#include "assets/gaussian_splat.h"
#include "core/vector.h"

namespace vorn {

struct SplatFlatHeader {
    uint32_t splats = 0;
    uint32_t reserved = 0;
};

// The reader's side: parse_spz_splats (spz) or parse_ply_splats over the
// bytes, the splats written in file order.
bool write_splat_flat(bool spz, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

// The engine's side: the splats of a flat form of at most mostSplats into
// out; false when the bytes are not that.
bool read_splat_flat(const uint8_t* flat, uint64_t size, uint64_t mostSplats, GaussianFieldAsset& out);
// The same from the result's own storage, which out keeps where it can (the
// splats moved down over the header) rather than a copy beside it; flat is
// left empty then.
bool read_splat_flat(Vector<uint8_t>& flat, uint64_t mostSplats, GaussianFieldAsset& out);

}  // namespace vorn
