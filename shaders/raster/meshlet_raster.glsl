// What the passes that draw the scene's meshlet instances share: the scene
// buffers by name, the camera's clip transform (view_shared.h) and the
// surface a fragment sees. Each draw covers whole meshlets: vertex k of an
// instance is corner k % 3 of triangle k / 3 of its meshlet; the padding
// triangles of a partial meshlet have three equal corners and cover nothing.

#extension GL_EXT_nonuniform_qualifier : require

#include "shaders/shared/global_constants.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
layout(set = 0, binding = 2) readonly buffer _VertexBuffer { uint words[]; } vertexBuffer;
layout(set = 0, binding = 3) readonly buffer _MeshletBuffer { uint indices[]; } meshletBuffer;
layout(set = 0, binding = 4) readonly buffer _InstanceBuffer { uint words[]; } instanceBuffer;
layout(set = 0, binding = 5) readonly buffer _EntityBuffer { uint words[]; } entityBuffer;
layout(set = 0, binding = 6) readonly buffer _MaterialBuffer { uint words[]; } materialBuffer;
layout(set = 0, binding = 7) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 8) uniform sampler _BindlessSamplers[];

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#define VORN_VERTEX_WORD(i) vertexBuffer.words[i]
#define VORN_INSTANCE_WORD(i) instanceBuffer.words[i]
#define VORN_ENTITY_WORD(i) entityBuffer.words[i]
#define VORN_MATERIAL_WORD(i) materialBuffer.words[i]
#include "shaders/shared/camera_record.h"
#include "shaders/shared/scene_records.h"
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

// The surface of a fragment, from the material record and its textures.
struct MeshletSurface {
    vec4 albedo;          // linear, factor times texture
    vec3 shadingNormal;   // world space, normal-mapped, turned on back faces
    vec3 tangentNormal;   // the normal map's unit vector, +z without one
    vec3 arm;             // occlusion, roughness, metalness texture (1 without)
    float roughness;      // perceptual, factor times texture
    float metalness;
};

MeshletSurface meshlet_surface(GPUMaterial material, vec3 normal, vec3 tangent, vec2 uv, vec3 geometricNormal, bool frontFacing) {
    MeshletSurface s;
    vec2 materialUv = uv * material.uvScale;
    s.albedo = material.albedo;
    if (material.albedoTexture >= 0) s.albedo *= sample_material_texture(material.albedoTexture, material.samplerIndex, materialUv);
    s.arm = vec3(1.0);
    if (material.armTexture >= 0) s.arm = sample_material_texture(material.armTexture, material.samplerIndex, materialUv).rgb;
    s.roughness = material.perceptualRoughness * s.arm.g;
    s.metalness = material.metalness * s.arm.b;

    vec3 n = length(normal) > 0.0 ? normalize(normal) : geometricNormal;
    s.tangentNormal = vec3(0.0, 0.0, 1.0);
    if (material.normalTexture >= 0) {
        vec3 texel = sample_material_texture(material.normalTexture, material.samplerIndex, materialUv).rgb * 2.0 - 1.0;
        s.tangentNormal = length(texel) > 0.0 ? normalize(texel) : vec3(0.0, 0.0, 1.0);
        vec3 t = tangent - n * dot(n, tangent);
        if (length(t) > 0.0) {
            t = normalize(t);
            vec3 b = cross(n, t);
            n = normalize(t * s.tangentNormal.x + b * s.tangentNormal.y + n * s.tangentNormal.z);
        }
    }
    if (!frontFacing) {
        uint mode = (material.flags >> kGpuMaterialNormalModeShift) & kGpuMaterialNormalModeMask;
        if (mode == 0u) n = -n;
        else if (mode == 1u) n = n - 2.0 * dot(n, geometricNormal) * geometricNormal;
    }
    s.shadingNormal = n;
    return s;
}
