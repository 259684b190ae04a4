// What the environment-map passes share: half-precision storage (the maps are
// RGBA16F texels, the table halves, the SH coefficients three halves each)
// and the conversion that keeps a value inside the half range.

#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/envmap_shared.h"

// Radiance as a half: negative and NaN values become 0 and anything beyond the
// largest half the largest half, never infinity.
float16_t envmap_half(float x) { return float16_t(x > 0.0 ? min(x, 65504.0) : 0.0); }
f16vec4 envmap_half4(vec3 c) { return f16vec4(envmap_half(c.x), envmap_half(c.y), envmap_half(c.z), float16_t(1.0)); }
