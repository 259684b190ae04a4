// What the passes that draw the scene's meshlet instances share: the scene
// buffers by name, the camera's clip transform (view_shared.h) and the
// surface a fragment sees. Each draw covers whole meshlets: vertex k of an
// instance is corner k % 3 of triangle k / 3 of its meshlet; the padding
// triangles of a partial meshlet have three equal corners and cover nothing.

#include "shaders/scene/scene_bindings.glsl"
#include "shaders/shared/view_shared.h"

// The interface between the meshlet vertex shader and the fragment shaders,
// packed into few slots: the rasteriser sets up every slot of every triangle
// it draws, and the scene has many small ones. vPositionU: world position and
// u; vNormalV: the vertex normal in world space (not normalised) and v; vIds:
// the instance and the triangle within its meshlet.
#define VORN_MESHLET_VARYINGS(direction)                \
    layout(location = 0) direction vec4 vPositionU;     \
    layout(location = 1) direction vec4 vNormalV;       \
    layout(location = 2) direction vec3 vTangent;       \
    layout(location = 3) direction vec4 vColor;         \
    layout(location = 4) flat direction uvec2 vIds;

#ifndef VORN_MESHLET_VERTEX_SHADER
// The material of a meshlet instance, read by the fragment rather than
// handed on by every vertex: where triangles are small, the costly case,
// their corners outnumber the pixels they shade.
GPUMaterial meshlet_material(uint instance) { return gpu_material(gpu_instance(instance).material); }

// The triangle's normal as wound (counter-clockwise around it) from how the
// world position changes across the pixel quad. Image rows run down the view
// and columns to its right, so dFdy x dFdx points at the viewer.
vec3 meshlet_geometric_normal(vec3 world, bool frontFacing) {
    vec3 face = cross(dFdy(world), dFdx(world));
    face = length(face) > 0.0 ? normalize(face) : vec3(0.0, 0.0, 1.0);
    return frontFacing ? face : -face;
}
#endif

vec4 sample_material_texture(int textureIndex, int samplerIndex, vec2 uv) {
    return texture(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(samplerIndex)]), uv);
}

#include "shaders/scene/material_surface.glsl"
