#pragma once
// The renderer module's binding functions, one per group of classes, and the
// Python objects they share.

#include <nanobind/nanobind.h>

#include <cstdint>

#include "python/renderer/bridge_types.h"

namespace vorn::renderer_module {

namespace nb = nanobind;

// The Python BridgeUpdateDesc: the record, the start-up whose allocator
// holds its references (see adopt_started_allocator), and its place among
// the live descriptors (update_descriptors.h).
struct PyBridgeUpdateDesc : BridgeUpdateDesc {
    PyBridgeUpdateDesc();
    ~PyBridgeUpdateDesc();
    PyBridgeUpdateDesc(const PyBridgeUpdateDesc&) = delete;
    PyBridgeUpdateDesc& operator=(const PyBridgeUpdateDesc&) = delete;
    uint64_t generation;
    PyBridgeUpdateDesc* previous = nullptr;
    PyBridgeUpdateDesc* next = nullptr;
};

void bind_renderer(nb::module_& m);
void bind_scene_reference(nb::module_& m);
void bind_update_desc(nb::module_& m);
void bind_update_data(nb::module_& m);
void bind_enums(nb::module_& m);
void bind_startup_params(nb::module_& m);

}  // namespace vorn::renderer_module
