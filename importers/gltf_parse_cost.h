#pragma once
// What tinygltf makes of a glTF file's JSON, counted from the text before it
// parses it: its document of the whole text, then a record of a kilobyte or
// two for every material, node, accessor and the like, and a tree of
// 150-byte values for everything under "extras" and "extensions". A few
// megabytes of text can ask for gigabytes that way (a million "{}"
// materials, an "extras" array of ten million zeros), so the load's budget
// takes the count first.

#include <cstdint>

namespace vorn {

struct GltfParseCost {
    uint64_t records = 0;   // the model's records and value trees, kept until the model is converted
    uint64_t document = 0;  // the parsed JSON, freed once the model is built
    // What the "uri" strings that hold their data ("data:...;base64,...")
    // decode to: tinygltf decodes each into a block of its own (a buffer's
    // data, an image's bytes) beside the text they sit in, which the counts
    // above charge only as text.
    uint64_t dataUris = 0;
    // The most the parse holds at once: the document, and the model's arrays
    // as they grow (a growing array holds its old and its new storage).
    uint64_t peak() const;
};

// Counts size bytes of JSON text in one pass, whatever they hold; nothing
// is allocated. Malformed text gives some count, and tinygltf refuses it.
GltfParseCost gltf_parse_cost(const char* json, uint64_t size);

}  // namespace vorn
