// What the passes that draw the scene's meshlet instances share: the scene
// buffers by name, the camera's clip transform (view_shared.h) and the
// surface a fragment sees. Each draw covers whole meshlets: vertex k of an
// instance is corner k % 3 of triangle k / 3 of its meshlet; the padding
// triangles of a partial meshlet have three equal corners and cover nothing.

#include "shaders/scene/scene_bindings.glsl"
#include "shaders/shared/view_shared.h"

// The interface between the meshlet vertex shader and the fragment shaders.
#define VORN_MESHLET_VARYINGS(direction)                         \
    layout(location = 0) direction vec3 vNormal;                 \
    layout(location = 1) direction vec2 vUv;                     \
    layout(location = 2) direction vec3 vTangent;                \
    layout(location = 3) direction vec4 vColor;                  \
    layout(location = 4) flat direction uint vInstance;          \
    layout(location = 5) flat direction uint vTriangle;          \
    layout(location = 6) flat direction vec3 vGeometricNormal;   \
    layout(location = 7) flat direction int vMaterial;

vec4 sample_material_texture(int textureIndex, int samplerIndex, vec2 uv) {
    return texture(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(samplerIndex)]), uv);
}

#include "shaders/scene/material_surface.glsl"
