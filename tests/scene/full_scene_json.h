#pragma once
// A scene file that uses every key of the format: the hostile-input tests
// damage it key by key, and the fuzz corpus starts from it.

namespace vorn::test {

// A scene file that uses every key of the format.
inline constexpr const char* kFullScene = R"({
  "version": 1, "asset_root_path": "assets",
  "instance_array": [
    {"instance_type": "primitive", "primitive_type": "sphere", "uuid": 1, "name": "ball", "position": [1, 2, 3],
     "rotation": [0, 0, 0, 1], "scale": [1, 1, 1], "smooth": true, "convert_axis": false,
     "material_override": {"opacity_type": "transparent", "cutoff": true, "double_sided": true, "normal_mode": "mirror",
       "albedo_color": [0.5, 0.5, 0.5], "opacity": 0.5, "emission": [1, 1, 1], "perceptual_roughness": 0.5,
       "metalness": 0.5, "cutoff_value": 0.5, "anisotropy": 0.5, "uv_scale": [1, 1], "albedo_texture": "a.png",
       "normal_texture": "n.png", "arm_texture": "m.png", "emission_texture": "e.png", "sampler": "point_clamp"}},
    {"instance_type": "dynamic_mesh", "num_vertices": 3, "num_triangles": 1, "dynamic_connectivity": true},
    {"instance_type": "mesh", "uri": "m.obj"}, {"instance_type": "subscene", "uri": "s.json"}],
  "camera_array": [{"uuid": 2, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "near_plane": 0.1, "far_plane": 10,
    "resolution": [64, 64], "spp": 2, "denoise": true, "anti_aliasing": "fxaa", "camera_profile": "p.json"}],
  "light_array": [{"type": "directional", "direction": [0, -1, 0]}, {"type": "point", "position": [0, 1, 0], "range": 2},
    {"type": "spot", "position": [0, 1, 0], "direction": [0, -1, 0], "range": 2, "inner_cone_angle": 10,
     "outer_cone_angle": 20, "uuid": 3, "color": [1, 1, 1], "intensity": 5, "shadow": false, "unit": "lumen"},
    {"type": "area", "position": [0, 1, 0], "rotation": [0, 0, 0, 1], "range": 3}],
  "environment_map_array": [{"uuid": 4, "rotation": 90, "multiplier": 1, "tint": [1, 1, 1], "parallax": "box",
    "parallax_box_extent": [1, 1, 1], "parallax_box_capture_position": [0, 0, 0], "parallax_box_world_position": [0, 0, 0],
    "texture": "sky.hdr", "layout": "row"}],
  "animation_array": [{"uuid": 5, "target_uuid": 1, "type": "transform",
    "frame_array": [{"time_stamp": 0, "position": [0, 0, 0], "rotation": [0, 0, 0, 1]}]}],
  "light_field_array": [{"uuid": 6, "type": "sparse_grid", "position": [0, 0, 0], "rotation": [0, 0, 0, 1],
    "scale": [1, 1, 1], "tint": [1, 1, 1], "uri": "grid.bin"}]
})";

}  // namespace vorn::test
