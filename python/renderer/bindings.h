#pragma once
// The renderer module's binding functions, one per group of classes, and the
// Python objects they share.

#include <nanobind/nanobind.h>

#include <cstdint>

#include "python/renderer/bridge_types.h"

namespace vorn::renderer_module {

namespace nb = nanobind;

// The Python BridgeUpdateDesc: the record and the start-up whose allocator
// holds its references (see adopt_started_allocator).
struct PyBridgeUpdateDesc : BridgeUpdateDesc {
    PyBridgeUpdateDesc();
    uint64_t generation;
};

void bind_renderer(nb::module_& m);
void bind_scene_reference(nb::module_& m);
void bind_update_desc(nb::module_& m);
void bind_update_data(nb::module_& m);
void bind_enums(nb::module_& m);
void bind_startup_params(nb::module_& m);

}  // namespace vorn::renderer_module
