#version 460
// Ray-marches the scene's voxel light field per pixel against the frame's
// depth into the light-field image (light_field_shared.h); 8 x 8 pixels a
// group over the camera image.

#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/light_field_records.h"
#include "shaders/shared/light_field_shared.h"
#include "shaders/shared/scene_records.h"
#include "shaders/shared/sh_shared.h"
#include "shaders/shared/view_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

#include "shaders/splat/splat_camera.glsl"

layout(set = 0, binding = 2) uniform VORN_CONSTANT_BUFFER(_VoxelLightFieldPropertiesCB) { VoxelLightFieldProperties properties; };
layout(set = 0, binding = 3) uniform texture2D _DepthTexture;
layout(set = 0, binding = 4) readonly buffer _LightFieldOctree { OctreeNode nodes[]; } octree;
layout(set = 0, binding = 5) readonly buffer _VoxelLightFieldData { VoxelData voxels[]; } voxelData;
layout(set = 0, binding = 6, rgba16f) uniform writeonly image2D _LightFieldTexture;

float voxel_density(uint voxel, vec3 f) {
    uvec2 corners = voxelData.voxels[voxel].corners;
    float c[8];
    for (uint k = 0u; k < 8u; ++k) c[k] = lf_corner_density(corners.x, corners.y, k, properties.valueStep, properties.valueMin);
    return lf_trilinear(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], clamp(f, vec3(0.0), vec3(1.0)));
}

vec3 voxel_color(uint voxel, vec3 direction) {
    vec3 coefficients[16];
    for (uint k = 0u; k < 16u; ++k)
        coefficients[k] = vec3(voxelData.voxels[voxel].sh[3u * k], voxelData.voxels[voxel].sh[3u * k + 1u],
                               voxelData.voxels[voxel].sh[3u * k + 2u]);
    return clamp(sh_evaluate(coefficients, direction), vec3(0.0), vec3(1.0)) * properties.tint.rgb;
}

// Distance along the ray to where it leaves the cell [low, low + size]^3.
float cell_exit(vec3 origin, vec3 inverseDirection, vec3 low, float size) {
    vec3 far = mix(low, low + size, greaterThanEqual(inverseDirection, vec3(0.0)));
    vec3 t = (far - origin) * inverseDirection;
    return min(t.x, min(t.y, t.z));
}

void main() {
    GPUCamera camera = gpu_camera(globals.cameraSlot);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(camera.resolution.x) || pixel.y >= int(camera.resolution.y)) return;

    vec2 ndc = (vec2(pixel) + 0.5) / vec2(camera.resolution) * 2.0 - 1.0;
    // The pixel's ray, and where along it the near plane and the frame's
    // depth lie: view depths times the ray's length per unit of view depth.
    vec3 ray = view_ray_world(camera.rotation, camera.projection, ndc);
    float perDepth = length(ray);
    vec3 direction = ray / perDepth;
    float tNear = camera.nearPlane * perDepth;
    float tEnd = view_depth_of(camera.nearPlane, camera.farPlane, texelFetch(_DepthTexture, pixel, 0).r) * perDepth;

    // Local space: the same distance t on both sides of the affine map.
    vec3 origin = (properties.inverseWorld * vec4(camera.position, 1.0)).xyz;
    vec3 localDirection = (properties.inverseWorld * vec4(direction, 0.0)).xyz;
    float localSpeed = length(localDirection);
    // A direction in a cube face's plane gets a tiny slope instead of a
    // 0 * infinity at the face.
    vec3 inverseDirection = 1.0 / (localDirection + vec3(equal(localDirection, vec3(0.0))) * 1e-30);
    vec3 tLow = (vec3(-0.5) - origin) * inverseDirection;
    vec3 tHigh = (vec3(0.5) - origin) * inverseDirection;
    vec3 tMin = min(tLow, tHigh);
    vec3 tMax = max(tLow, tHigh);
    float t = max(tNear, max(tMin.x, max(tMin.y, tMin.z)));
    float tOut = min(tEnd, min(tMax.x, min(tMax.y, tMax.z)));

    vec3 unitDirection = localDirection / localSpeed;
    float nudge = 1e-6 / localSpeed;
    float transmittance = 1.0;
    vec3 color = vec3(0.0);
    for (uint step = 0u; step < kLightFieldMaxSteps && t < tOut && transmittance > kLightFieldOpaque; ++step) {
        vec3 p = origin + (t + nudge) * localDirection;
        uint node = 0u;
        vec3 low = vec3(-0.5);
        float size = 1.0;
        bool leaf = false;
        for (uint depth = 0u; depth <= kLightFieldMaxDepth; ++depth) {
            OctreeNode n = octree.nodes[node];
            if ((n.link & 1u) != 0u) {
                leaf = true;
                break;
            }
            size *= 0.5;
            vec3 upper = vec3(greaterThanEqual(p, low + size));
            uint slot = uint(upper.x) | uint(upper.y) << 1 | uint(upper.z) << 2;
            low += upper * size;
            if ((n.payload >> slot & 1u) == 0u) break;
            node = (n.link >> 1) + bitCount(n.payload & ((1u << slot) - 1u));
        }
        float tExit = max(min(cell_exit(origin, inverseDirection, low, size), tOut), t + nudge);
        if (leaf) {
            uint voxel = octree.nodes[node].payload;
            float tMid = 0.5 * (t + tExit);
            float tau = lf_optical_depth(voxel_density(voxel, (origin + t * localDirection - low) / size),
                                         voxel_density(voxel, (origin + tMid * localDirection - low) / size),
                                         voxel_density(voxel, (origin + tExit * localDirection - low) / size),
                                         (tExit - t) * localSpeed * properties.extent);
            float absorbed = 1.0 - exp(-tau);
            color += transmittance * absorbed * voxel_color(voxel, unitDirection);
            transmittance *= 1.0 - absorbed;
        }
        t = tExit;
    }
    imageStore(_LightFieldTexture, pixel, vec4(color, 1.0 - transmittance));
}
