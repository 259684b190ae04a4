// Compute dispatches stop at the device's group count along x, so a shader
// may be given fewer groups than its elements need and takes the rest in
// strides: a thread takes elements i, i + thread_stride(), ... from its
// global index; a shader whose groups share memory takes groups g,
// g + gl_NumWorkGroups.x, ... from its group's index, the whole group
// together. Include after the shader's local size.
#ifndef VORN_SHADERS_COMMON_DISPATCH_STRIDE_GLSL
#define VORN_SHADERS_COMMON_DISPATCH_STRIDE_GLSL

uint thread_stride() { return gl_NumWorkGroups.x * gl_WorkGroupSize.x; }

#endif  // VORN_SHADERS_COMMON_DISPATCH_STRIDE_GLSL
