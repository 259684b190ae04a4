# The test shader library: the shaders of this directory under the built-in
# ids of test_shader_ids.h, packed like the engine's own library.
vorn_library_shader(0 fill_buffer.comp)
vorn_library_shader(1 fill_buffer.comp DEFINES FILL_FROM_PUSH_CONSTANTS=1 NAME fill_buffer_push)
vorn_library_shader(2 triangle.vert)
vorn_library_shader(3 triangle.frag)
vorn_library_shader(4 trace.rgen)
vorn_library_shader(5 trace.rmiss)
vorn_library_shader(6 trace.rchit)
vorn_library_shader(7 ray_query.comp)
vorn_library_shader(8 reflection_cases.comp)
# The same build as id 0: both ids share one source.
vorn_library_shader(112 fill_buffer.comp)
