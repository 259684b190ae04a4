#pragma once
// The flat form of an STL file that its reader process hands back: a
// header, then the facets as the file stores them (50 bytes each, packed).
// The engine checks the count against the one its own header check read and
// the size against the count before it keeps a facet.

#include <cstdint>

#include "assets/file_readers.h"
#include "assets/stl_import.h"

namespace vorn {

struct StlFlatHeader {
    uint32_t facets = 0;
    uint32_t reserved = 0;
};

// The reader's side: checks the file as parse_stl_file does and writes the
// flat form.
bool write_stl_flat(const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

// The engine's side: the facets of a flat form of exactly facets facets
// into out (sized here); false when the bytes are not that.
bool read_stl_flat(const uint8_t* flat, uint64_t size, uint32_t facets, StlTriangles& out);

}  // namespace vorn
