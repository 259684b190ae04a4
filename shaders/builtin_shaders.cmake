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
