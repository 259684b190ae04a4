/*
 * Describes the embedded model reader program once, in a function-local static, pairing its
 * embedded bytes with run_model_reader.
 */
#include "importers/model_reader_program.h"

#include "importers/model_readers.h"

namespace vorn {

const ReaderProgram& model_reader_program() {
    static const ReaderProgram program{1, "vorn-model-reader", vorn_model_reader_program_begin,
                                       vorn_model_reader_program_end, run_model_reader};
    return program;
}

}  // namespace vorn
