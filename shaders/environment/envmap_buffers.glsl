// What the environment-map passes share: half-precision storage (the maps are
// RGBA16F texels, the table halves, the SH coefficients three halves each)
// and the conversion that keeps a value inside the half range. Halves are
// only stored and loaded, converted from and to 32-bit floats, so the passes
// run on devices without 16-bit arithmetic (shaderFloat16).

#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/envmap_shared.h"

// Radiance within the half range, converted where it is stored: negative and
// NaN values become 0 and anything beyond the largest half the largest half,
// never infinity. (A function returning a half would need 16-bit arithmetic.)
float envmap_half_range(float x) { return x > 0.0 ? min(x, 65504.0) : 0.0; }
vec4 envmap_half_range4(vec3 c) { return vec4(envmap_half_range(c.x), envmap_half_range(c.y), envmap_half_range(c.z), 1.0); }
