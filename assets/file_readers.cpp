/*
 * Dispatches a reader's number to the family writer that checks the bytes and appends the flat
 * result to the sink; each splat pair and each LUT pair share one writer, told by a flag which of
 * the two formats it reads.
 */
#include "assets/file_readers.h"

#include <cstdio>

#include "assets/light_field_flat.h"
#include "assets/lut_flat.h"
#include "assets/splat_flat.h"
#include "assets/stl_flat.h"

namespace vorn {

bool run_file_reader(EFileReader reader, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    switch (reader) {
        case EFileReader::Stl:
            return write_stl_flat(bytes, size, sink, refusal);
        case EFileReader::PlySplats:
        case EFileReader::SpzSplats:
            return write_splat_flat(reader == EFileReader::SpzSplats, bytes, size, sink, refusal);
        case EFileReader::CubeLut:
        case EFileReader::SmCubeLut:
            return write_lut_flat(reader == EFileReader::SmCubeLut, bytes, size, sink, refusal);
        case EFileReader::LightField:
            return write_light_field_flat(bytes, size, sink, refusal);
    }
    // A number outside the enum, such as one cast from a program's reader number in
    // run_asset_file_reader, falls past the switch and is refused with that number as the reason.
    std::snprintf(refusal.reason, sizeof(refusal.reason), "there is no reader %u", uint32_t(reader));
    return false;
}

bool run_asset_file_reader(uint32_t reader, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    return run_file_reader(EFileReader(reader), bytes, size, sink, refusal);
}

}  // namespace vorn
