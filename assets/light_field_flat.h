#pragma once
// The flat form of a light-field file that its reader process hands back:
// the blob of light_field.h, written again from the grid the reader parsed
// and found consistent, so that nothing past its lists comes back. The
// engine reads it with the checked blob access and checks its consistency
// once more: what a reader hands back is not trusted either.

#include <cstdint>

#include "assets/file_readers.h"

namespace vorn {

// The reader's side: the grid parsed from the bytes, refused with its
// inconsistency, written as the blob.
bool write_light_field_flat(const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

}  // namespace vorn
