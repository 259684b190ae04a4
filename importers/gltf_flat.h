#pragma once
// A glTF or GLB file parsed in the model reader process (model_readers.h).
// The engine hands it a file bundle (file_bundle.h): the model's bytes first
// (named by the model's directory, its kind saying whether it is binary),
// then an answer for each file the model names (external buffers) that the
// reader has asked for. tinygltf parses the bytes there, with file callbacks
// that answer from the bundle and an image callback that checks each image
// the model holds and keeps its bytes; what comes back is flat: the paths it
// was asked for that the bundle does not answer (the engine reads those and
// runs it again), or tinygltf's verdict, warning and error text and the parts
// of the model the engine uses, a buffer read from a bundled file named by
// that file rather than copied back. The engine checks every count, length
// and file index against the bytes before it keeps anything; the importer
// checks every index into the model, as it always has.

#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "assets/file_readers.h"

namespace vorn {

// What a bundle entry after the first answers for its path.
enum class EGltfFileAnswer : uint32_t {
    Bytes = 1,     // the file's bytes, as the engine read them
    NotFound = 2,  // no file is there
    Refused = 3,   // not read: its bytes are the error the engine gives
    SameAs = 4,    // the file an earlier entry holds (its bytes: that entry's index, 32 bits)
};

// The reader's side, over a bundle.
bool write_gltf_flat(const uint8_t* bundle, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

// One image the model holds, as its callback left it.
struct GltfFlatImage {
    int32_t index = -1;
    bool inView = false;          // its bytes are its buffer view's
    std::vector<uint8_t> bytes;   // else those its data URI decoded to
};

// A buffer whose bytes are a bundled file's: the entry, not the bytes, comes back.
struct GltfFlatBufferFile {
    int32_t buffer = -1;
    uint32_t entry = 0;
    uint64_t bytes = 0;  // its size as the reader saw it
};

struct GltfFlatOutcome {
    std::vector<std::string> missing;  // paths to answer before it runs again; none once parsed
    bool loaded = false;               // tinygltf's verdict
    std::string warning;
    std::string error;
    std::vector<GltfFlatImage> images;
    std::vector<GltfFlatBufferFile> bufferFiles;
};

// The bytes of an image stored in a buffer view, null when the view does not
// lie inside its buffer (tinygltf hands them over without looking), or is
// not size bytes long. Both sides look them up.
const uint8_t* gltf_view_bytes(const tinygltf::Model& model, int viewIndex, int size);

// The engine's side: the outcome, and with it (once parsed) the model's
// parts in out, buffers read from files left empty (bufferFiles says
// which). entryCount is the bundle's: a file index past it is refused.
// False when the bytes break the layout.
bool read_gltf_flat(const uint8_t* flat, uint64_t size, uint32_t entryCount, GltfFlatOutcome& outcome,
                    tinygltf::Model& out);

}  // namespace vorn
