#pragma once
// An OBJ file parsed in the model reader process (model_readers.h). The
// engine hands it a file bundle (file_bundle.h): the OBJ text first, then an
// answer for each MTL library name it has been asked for. The reader cuts
// the text's large faces, runs tinyobjloader with a library reader that
// answers from the bundle, and hands back a flat result: the names it was
// asked for that the bundle does not answer (the engine reads those and
// runs it again), or what tinyobjloader made (its verdict, warning and error
// text, the attributes, the shapes' faces and the materials). The engine
// checks every count and length against the bytes, and the faces against
// their corners, before it keeps anything.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/file_readers.h"

namespace vorn {

struct ObjFileData;

// What a bundle entry after the first (the OBJ text) answers for its name.
enum class EObjLibraryAnswer : uint32_t {
    Text = 1,         // the library's text, as the engine read it
    Refused = 2,      // not read: its bytes are the warning the engine gives
    ReadAlready = 3,  // the library another name reaches, read under that name
};

// The reader's side, over a bundle.
bool write_obj_flat(const uint8_t* bundle, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

// What a flat result holds besides the parsed file.
struct ObjFlatOutcome {
    std::vector<std::string> missing;  // names to answer before it runs again; none once parsed
    bool read = false;                 // tinyobjloader's verdict
    std::string warning;
    std::string error;
};

// The engine's side: the outcome, and with it (once parsed) the file's
// attributes, shapes and materials in out. False when the bytes break the
// layout or the faces name more corners than there are.
bool read_obj_flat(const uint8_t* flat, uint64_t size, ObjFlatOutcome& outcome, ObjFileData& out);

}  // namespace vorn
