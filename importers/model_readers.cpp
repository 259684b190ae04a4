/*
 * Routes a reader number from a reader process to the OBJ, glTF or XML flattener, each given the
 * same bytes, sink and refusal.
 */
#include "importers/model_readers.h"

#include <cstdio>

#include "importers/gltf_flat.h"
#include "importers/obj_flat.h"
#include "importers/xml_flat.h"

namespace vorn {

bool run_model_reader(uint32_t reader, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    switch (EModelReader(reader)) {
        case EModelReader::Obj:
            return write_obj_flat(bytes, size, sink, refusal);
        case EModelReader::Gltf:
            return write_gltf_flat(bytes, size, sink, refusal);
        case EModelReader::Xml:
            return write_xml_flat(bytes, size, sink, refusal);
    }
    // Any number outside EModelReader, such as 0, falls past the switch and is refused by its
    // value.
    std::snprintf(refusal.reason, sizeof(refusal.reason), "there is no model reader %u", reader);
    return false;
}

}  // namespace vorn
