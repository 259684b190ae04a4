/*
 * Converts a PLY or SPZ splat file into its flat form and reads that form back. The writer parses
 * into a GaussianFieldAsset and writes a count header followed by the raw splat records. Both
 * readers check the header against a caller's limit and the exact byte size before any splat is
 * used. The Vector overload hands the buffer itself to the asset where it can, and otherwise falls
 * back to the copying overload.
 */
#include "assets/splat_flat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/memory_globals.h"

namespace vorn {

bool write_splat_flat(bool spz, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    // The parsers take a 32-bit size, so a file past UINT32_MAX is refused rather than truncated.
    if (bytes == nullptr || size == 0 || size > UINT32_MAX) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "it is empty or larger than a splat file may be");
        return false;
    }
    Allocator* allocator = memory_globals::get_system_allocator();
    GaussianFieldAsset field(allocator);
    const bool parsed = spz ? parse_spz_splats(bytes, uint32_t(size), field) : parse_ply_splats(bytes, uint32_t(size), field);
    if (!parsed) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "it is not a splat file the %s reader takes", spz ? "SPZ" : "PLY");
        return false;
    }
    SplatFlatHeader header;
    header.splats = field.splats.size();
    if (!sink.write_record(header) ||
        !sink.write(field.splats.data(), uint64_t(field.splats.size()) * sizeof(GaussianSplat))) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "its splats could not be handed back");
        return false;
    }
    return true;
}

namespace {

// The header of a flat form whose count is at most mostSplats and whose
// size is its splats'; false when it is not that.
bool checked_header(const uint8_t* flat, uint64_t size, uint64_t mostSplats, SplatFlatHeader& header) {
    if (flat == nullptr || size < sizeof(header)) return false;
    std::memcpy(&header, flat, sizeof(header));
    // The smaller of the two limits applies. The size test is exact: three splats need the header
    // plus exactly three records, and one byte more or less refuses. The subtraction cannot wrap
    // because of the check above.
    return header.splats <= std::min<uint64_t>(mostSplats, kMaxBufferSplats) &&
           size - sizeof(header) == uint64_t(sizeof(GaussianSplat)) * header.splats;
}

}  // namespace

bool read_splat_flat(Vector<uint8_t>& flat, uint64_t mostSplats, GaussianFieldAsset& out) {
    SplatFlatHeader header;
    if (!checked_header(flat.data(), flat.size(), mostSplats, header)) return false;
    // Adoption needs a nonzero count, the same allocator that out frees with, and a start aligned
    // for GaussianSplat; otherwise the bytes are copied and flat stays as it was.
    const bool keepable = header.splats > 0 && flat.allocator() == out.splats.allocator() &&
                          reinterpret_cast<uintptr_t>(flat.data()) % alignof(GaussianSplat) == 0;
    if (!keepable) return read_splat_flat(flat.data(), flat.size(), mostSplats, out);
    // memmove, because the records and their new place overlap: the source starts one header
    // further in.
    std::memmove(flat.data(), flat.data() + sizeof(header), uint64_t(sizeof(GaussianSplat)) * header.splats);
    out.splats.adopt(reinterpret_cast<GaussianSplat*>(flat.release()), header.splats);
    return true;
}

bool read_splat_flat(const uint8_t* flat, uint64_t size, uint64_t mostSplats, GaussianFieldAsset& out) {
    SplatFlatHeader header;
    if (!checked_header(flat, size, mostSplats, header)) return false;
    out.splats.resize(header.splats);
    if (out.splats.size() != header.splats) return false;
    if (header.splats == 0) return true;  // a file of no splats loads empty, as it always did
    std::memcpy(static_cast<void*>(out.splats.data()), flat + sizeof(header), uint64_t(sizeof(GaussianSplat)) * header.splats);
    return true;
}

}  // namespace vorn
