// vorn_py_sdk: authoring, import and export of scene and camera-profile files.
// The module keeps engine state of its own (memory globals, string cache),
// brought up by startup() and torn down by shutdown(); the vector types it
// registers are shared with the package's other modules through nanobind's
// type registry.

#include <nanobind/nanobind.h>

#include "python/sdk/bindings.h"
#include "python/engine_call.h"
#include "python/sdk/sdk_lifecycle.h"
#include "python/single_import.h"

namespace nb = nanobind;

NB_MODULE(vorn_py_sdk, m) {
    vorn::initialize_once("vorn_py_sdk");
    using namespace vorn::sdk;

    m.doc() = "Vorn SDK Python bindings for authoring and serializing scene assets.";
    m.attr("__version__") = VORN_VERSION_STRING;

    bind_vector_types(m);
    bind_material(m);
    bind_instance(m);
    bind_camera_profile(m);
    bind_camera(m);
    bind_light(m);
    bind_environment_map(m);
    bind_animation(m);
    bind_light_field(m);
    bind_scene(m);

    m.def("startup", &startup,
          "Initialize the Vorn SDK's global memory and string-cache subsystems. Must be called once before any other SDK "
          "call.");
    m.def("shutdown", &shutdown, "Shutdown the Vorn SDK");
    m.def("generate_uuid", &generate_uuid, "Return a fresh 64-bit UUID from the SDK's global generator.");

    // Before the interpreter's teardown begins: file work of other threads
    // ends (engine_call.h).
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { file_calls().close(); }));
    // After it: what a thread parked since holds is no leak.
    Py_AtExit([] {
        if (file_calls().parked_any()) nb::set_leak_warnings(false);
    });
}
