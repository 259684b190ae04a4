#pragma once
// A model file and the files beside it that it names, as the engine hands
// them to a reader process in one in-memory file: the engine opens and reads
// every file (its bounded, inside-the-model-directory, one-read-per-file
// access); the reader opens nothing. Layout: a header (a mark and a count),
// one record a file (its kind, and its name's and bytes' ranges in the
// bundle), then the names and bytes. The reader checks every record against
// the bundle's size before it looks at a byte.

#include <cstdint>

#include "core/vector.h"

namespace vorn {

struct FileBundleEntry {
    uint32_t kind = 0;  // what the entry is to its reader (obj_flat.h: an answer's kind)
    const char* name = nullptr;
    uint32_t nameBytes = 0;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
};

// The most entries a bundle holds: the model and the files beside it.
inline constexpr uint32_t kMostFileBundleEntries = 4096;

// The engine's side: the entries into out (on its allocator). False when
// memory is refused or there are too many.
bool write_file_bundle(const FileBundleEntry* entries, uint32_t count, Vector<uint8_t>& out);

// The reader's side: the number of entries of a well-formed bundle, or
// false; then each entry by index, pointing into the bundle.
bool file_bundle_count(const uint8_t* bundle, uint64_t size, uint32_t& count);
bool file_bundle_entry(const uint8_t* bundle, uint64_t size, uint32_t index, FileBundleEntry& entry);

}  // namespace vorn
