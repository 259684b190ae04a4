/*
 * Wraps a binary STL in a flat form for the engine and checks it on return. The writer copies the
 * facet bytes unchanged after an 8-byte header that carries their count. The reader accepts them
 * only when the count and the size both match what the caller expects.
 */
#include "assets/stl_flat.h"

#include <cstdio>
#include <cstring>

namespace vorn {

namespace {
constexpr uint64_t kStlHeaderBytes = 84;
}

bool write_stl_flat(const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    if (bytes == nullptr || size < kStlHeaderBytes) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "it is shorter than an STL header");
        return false;
    }
    StlFlatHeader header;
    std::memcpy(&header.facets, bytes + 80, sizeof(header.facets));
    // With 2 facets the file must be exactly 84 + 2 × 50 = 184 bytes; a count of zero is refused
    // too.
    if (header.facets == 0 || size != kStlHeaderBytes + uint64_t(sizeof(StlTriangle)) * header.facets) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "its size is not that of its %u facets", header.facets);
        return false;
    }
    if (!sink.write_record(header) || !sink.write(bytes + kStlHeaderBytes, size - kStlHeaderBytes)) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "its facets could not be handed back");
        return false;
    }
    return true;
}

bool read_stl_flat(const uint8_t* flat, uint64_t size, uint32_t facets, StlTriangles& out) {
    StlFlatHeader header;
    if (flat == nullptr || size < sizeof(header)) return false;
    std::memcpy(&header, flat, sizeof(header));
    // The form is refused for zero facets, for a count other than the caller's, or for any byte
    // left over.
    if (facets == 0 || header.facets != facets || size - sizeof(header) != uint64_t(sizeof(StlTriangle)) * facets) return false;
    out.resize(facets);
    // A resize the allocator refused leaves out short, which counts as failure.
    if (out.size() != facets) return false;
    std::memcpy(static_cast<void*>(out.data()), flat + sizeof(header), uint64_t(sizeof(StlTriangle)) * facets);
    return true;
}

}  // namespace vorn
