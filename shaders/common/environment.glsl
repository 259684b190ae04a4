// The radiance an environment light sends along a direction: its radiance
// map (the finest level) turned by its rotation (lighting_shared.h), times
// its intensity and tint; an environment without a map sends its intensity
// times its tint from every direction. The one definition of what is seen
// where rays leave the scene, for the sky and the path tracers.
//
// The includer declares "_BindlessTextures2D" and "_BindlessSamplers" and
// brings in the environment-light decoder (scene_records.h),
// envmap_shared.h and lighting_shared.h.

vec3 environment_radiance(GPUEnvLight env, vec3 direction) {
    vec3 scale = env.intensity * env.tint;
    if (env.radianceTexture < 0 || env.samplerIndex < 0) return scale;
    vec3 d = lighting_environment_direction(direction, env.rotation);
    float width = float(textureSize(_BindlessTextures2D[nonuniformEXT(env.radianceTexture)], 0).x);
    vec2 uv = envmap_square_uv_inside(envmap_direction_to_square(d), width, 0.0);
    return textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(env.radianceTexture)], _BindlessSamplers[nonuniformEXT(env.samplerIndex)]),
                      uv, 0.0).rgb *
           scale;
}
