// vorn_py_renderer: loads scenes and renders them with Vulkan, driven from
// CUDA buffers, with every frame handed back as a tensor. The module keeps
// engine state of its own (memory globals, string cache, CUDA context),
// brought up by VornRenderer.startup and taken down by shutdown. The vector
// types trace_ray and pick_pixel take are the SDK module's, found through
// nanobind's shared type registry.

#include <nanobind/nanobind.h>

#include "python/renderer/bindings.h"
#include "python/renderer/renderer_runtime.h"
#include "python/single_import.h"

namespace nb = nanobind;

NB_MODULE(vorn_py_renderer, m) {
    vorn::initialize_once("vorn_py_renderer");
    using namespace vorn::renderer_module;
    m.doc() =
        "Vorn GPU renderer bindings: bridges a Vulkan scene to CUDA tensors for use from Python. Every call must come "
        "from the main thread: GLFW restricts window creation and event processing to it, Python runs signal handlers "
        "only there, and it is the thread 'startup' registers with the SDK's allocators.";
    m.attr("__version__") = VORN_VERSION_STRING;
    bind_renderer(m);
    bind_scene_reference(m);
    bind_update_desc(m);
    bind_update_data(m);
    bind_enums(m);
    bind_startup_params(m);
    m.attr("kMainCameraIndex") = 4294967295u;
    // Before the interpreter's teardown begins: calls of other threads end.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { engine_calls().close(); }));
    // After the interpreter's own teardown, on the thread that ends it.
    Py_AtExit(at_exit);
}
