// Shader library files ("vorn_sl.slbin"), read as the rendering server reads
// the one in its resources directory at start-up, into a library of their own.

#include "assets/shader_library.h"
#include "core/memory_globals.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::start_engine();
    vorn::fuzz::write_temp_file(vorn::kShaderLibraryFileName, data, size);
    vorn::ShaderLibrary library(vorn::memory_globals::get_system_allocator());
    library.set_directory(vorn::fuzz::temp_path("").c_str());
    library.load();
    return 0;
}
