# The built-in shaders of the library "vorn_sl.slbin", one line per built-in
# id (0 to 112), sources relative to this directory:
#
#   vorn_library_shader(<id> <source> [DEFINES NAME[=VALUE]...] [NAME <debug name>])
#
# The stage comes from the extension (.comp .vert .frag .rgen .rmiss .rchit
# .rahit .rint); the entry point is "main". Ids that ask for the same source
# and defines share one entry of the file. An id without a line is packed
# empty (uuid 0): the engine's code for it asks the library and gets nothing
# until its shader is written here.
#
# Example:
#   vorn_library_shader(107 interop/pack_rgb8.comp)
#   vorn_library_shader(105 encoder/to_nv12.comp DEFINES VORN_INPUT_TEXTURE=1 NAME to_nv12_texture)

# Environment maps (the texture processor's image-based-lighting passes).
vorn_library_shader(1 environment/radiance_map.comp NAME radiance_map_2d)
vorn_library_shader(2 environment/radiance_map.comp DEFINES VORN_CUBE_SOURCE=1 NAME radiance_map_cube)
vorn_library_shader(3 environment/radiance_mips.comp)
vorn_library_shader(4 environment/prefilter.comp)
vorn_library_shader(5 environment/sh_projection.comp)
vorn_library_shader(6 environment/importance_cells.comp)
vorn_library_shader(7 environment/importance_totals.comp)
