#pragma once
// The registration steps of the SDK module, called in this order by its
// initialisation: what a later step's signatures name is registered by an
// earlier one.

#include <nanobind/nanobind.h>

namespace vorn::sdk {

void bind_vector_types(nanobind::module_& m);
void bind_material(nanobind::module_& m);
void bind_instance(nanobind::module_& m);
void bind_camera_profile(nanobind::module_& m);
void bind_camera(nanobind::module_& m);
void bind_light(nanobind::module_& m);
void bind_environment_map(nanobind::module_& m);
void bind_animation(nanobind::module_& m);
void bind_light_field(nanobind::module_& m);
void bind_scene(nanobind::module_& m);

// The file functions, registered right after the class they read and write.
void bind_camera_profile_files(nanobind::module_& m);
void bind_scene_files(nanobind::module_& m);

}  // namespace vorn::sdk
