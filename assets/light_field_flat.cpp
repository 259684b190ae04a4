/*
 * Parses a light-field file's bytes into a grid and refuses it, with a reason, when it ends early
 * or is inconsistent. Otherwise it writes the grid afresh as a blob into the sink, so only fields
 * the parser accepted are written out.
 */
#include "assets/light_field_flat.h"

#include <cstdio>

#include "assets/light_field.h"
#include "core/memory_globals.h"

namespace vorn {

bool write_light_field_flat(const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    Allocator* allocator = memory_globals::get_system_allocator();
    SparseGrid grid(allocator);
    const uint8_t* cursor = bytes;
    // A null byte pointer is refused like a file that ends too early.
    const char* inconsistency = bytes != nullptr && deserialize_light_field_raw(cursor, bytes + size, grid)
                                    ? light_field_inconsistency(grid)
                                    : "it ends before its counts do";
    if (inconsistency != nullptr) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "%s", inconsistency);
        return false;
    }
    Vector<uint8_t> blob(allocator);
    if (!append_light_field(blob, grid) || !sink.write(blob.data(), blob.size())) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "its lists could not be handed back");
        return false;
    }
    return true;
}

}  // namespace vorn
