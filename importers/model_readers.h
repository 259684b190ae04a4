#pragma once
// The model reader program's file readers (model_reader_main.cpp): the
// parsers of model files that sit above the asset layer (tinyobjloader's,
// tinygltf's and rapidxml's), run in its reader processes over a file
// bundle (file_bundle.h) or a file's text and handing back a flat result
// the engine validates (obj_flat.h, gltf_flat.h, xml_flat.h).

#include <cstdint>

#include "assets/reader_dispatch.h"
#include "assets/reader_program.h"

namespace vorn {

enum class EModelReader : uint32_t {
    Obj = 1,
    Gltf = 2,  // glTF and GLB alike
    Xml = 3,   // a URDF robot's text, over no bundle
};

// The program's dispatch: runs reader number `reader` (EModelReader).
bool run_model_reader(uint32_t reader, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal);

// The program, as the engine starts it (model_reader_program.cpp).
const ReaderProgram& model_reader_program();

}  // namespace vorn
