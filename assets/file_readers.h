#pragma once
// The file readers a reader process runs over a file's bytes, by name: each
// checks the bytes, parses them and writes a flat result of the engine's own
// layout (one header per family: stl_flat.h, splat_flat.h, lut_flat.h,
// light_field_flat.h), which the engine validates before it uses anything.

#include <cstdint>

#include "assets/flat_sink.h"

namespace vorn {

enum class EFileReader : uint32_t {
    Stl = 1,
    PlySplats = 2,
    SpzSplats = 3,
    CubeLut = 4,
    SmCubeLut = 5,
    LightField = 6,
};

// Why a reader refused the bytes, in its own words, for the engine's log.
struct FileReaderRefusal {
    char reason[160] = {};
};

// Runs the reader over the bytes into sink. False, with the reason, when the
// bytes break the format or the result passes the sink's room.
bool run_file_reader(EFileReader reader, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);
// The same by the reader's number, as a program's dispatch runs it
// (reader_dispatch.h).
bool run_asset_file_reader(uint32_t reader, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

}  // namespace vorn
