#pragma once
// PyTorch as render_frame imports it. The first import runs a great deal of
// Python, and an exception raised inside it by a signal handler (Ctrl-C's
// KeyboardInterrupt) would leave PyTorch half imported, its native library
// loaded and registered, so that every later import of it fails and the
// process may crash. So that first import runs with the signals Python
// handles held back; they are handled as soon as it has finished, and an
// exception their handlers raise comes out of render_frame as usual.

#include <nanobind/nanobind.h>

namespace vorn::renderer_module {

nanobind::module_ import_torch();

}  // namespace vorn::renderer_module
