// The surface a material gives a point of a triangle: what the raster
// passes shade per fragment and the path tracers per hit. The includer
// defines how a material texture is read before including this file,
//   vec4 sample_material_texture(int textureIndex, int samplerIndex, vec2 uv)
// (the raster passes with the fragment's derivatives, the tracers at a level
// of their own), and the material decoder of scene_records.h.

// The surface at a point, from the material record and its textures.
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
