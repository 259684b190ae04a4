#pragma once
// The flat form of a lookup-table file (.cube or .smcube) that its reader
// process hands back: a header, one record a table, then each table's
// values where its record says. The engine checks every field, offset and
// size against the bytes before a table points into them.

#include <cstdint>

#include "assets/file_readers.h"
#include "assets/lut_file.h"

namespace vorn {

struct LutFlatHeader {
    uint32_t tables = 0;
    uint32_t reserved = 0;
};

struct LutFlatTable {
    uint32_t channels = 0;   // 3 or 4
    uint32_t dimension = 0;  // 1 to 3
    uint32_t dataType = 0;   // ELutDataType
    uint32_t size[3] = {};   // each at least 1
    uint64_t offset = 0;     // of the values, from the start of the flat form
    uint64_t bytes = 0;      // channels x entries x the type's size
};

// The reader's side: read_smcube_lut (smcube) or read_cube_lut over the
// bytes; the refusal holds the reader's reason.
bool write_lut_flat(bool smcube, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

// The engine's side: out takes the flat bytes as its storage and its tables
// point into them. False, with the reason, when a field breaks the layout.
bool read_lut_flat(Vector<uint8_t>& flat, LutFile& out, LutReadError& error);

}  // namespace vorn
