#version 460
// The fast path tracer's tile CDFs (fast_path_tracer_shared.h): one group
// per listed tile, one invocation per cell of the active environment's
// importance table. A cell keeps the table's weight scaled by how much the
// tile's surfaces face it: the clamped cosine between each covered pixel's
// normal and the cell's centre direction, widened by about a cell's angular
// radius and never below a floor, so that every cell the table lights keeps
// a weight. Without an environment table the tile's CDF is left alone (the
// indirect pass then samples no environment light).

#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/fast_path_tracer_shared.h"
#include "shaders/shared/global_constants.h"
#include "shaders/shared/visibility_shared.h"

layout(local_size_x = 64) in;

layout(push_constant) uniform PushConstants {
    uint tilesPerRow;
} push;

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
#if VORN_MSAA_SAMPLES > 1
#define VORN_FPT_GBUFFER0 1
#include "shaders/path_tracing/fpt_images.glsl"
layout(set = 0, binding = 2) uniform texture2D _CoverageTexture;
layout(set = 0, binding = 3) uniform texture2DMS _DepthTextureMS;
#else
#define VORN_FPT_VISIBILITY 2
#define VORN_FPT_GBUFFER0 1
#include "shaders/path_tracing/fpt_images.glsl"
layout(set = 0, binding = 3) uniform texture2D _DepthTexture;
#endif
layout(set = 0, binding = 4) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
layout(set = 0, binding = 5) readonly buffer _EnvMapDataBuffer { uint words[]; } envLights;
layout(set = 0, binding = 6) readonly buffer _EnvMapCDFBuffer { float16_t values[]; } envCdf;
layout(set = 0, binding = 7) readonly buffer _TileBuffer { uint words[]; } tiles;
layout(set = 0, binding = 8) writeonly buffer _TileCDFBufferRW { float16_t values[]; } tileCdf;
layout(set = 0, binding = 9) readonly buffer _IndirectDispatchArgs { uint words[]; } arguments;

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#define VORN_ENV_LIGHT_WORD(i) envLights.words[i]
#include "shaders/shared/camera_record.h"
#include "shaders/shared/scene_records.h"

uint gTableBase = 0u;
#define VORN_ENVMAP_CDF(index) float(envCdf.values[gTableBase + (index)])
#include "shaders/shared/envmap_shared.h"
#include "shaders/shared/lighting_shared.h"

// The floor of a cell's facing factor, and how far past the horizon a
// cell's centre may lie and still count (about the sine of a cell's radius).
const float kFacingFloor = 0.05;
const float kFacingSpread = 0.4;
const uint kTilePixels = 64u;

shared vec3 normals[kTilePixels];
shared uint covered[kTilePixels];
shared float weights[kEnvMapTableCellCount];

// Whether a pixel shows geometry, and the normal of its first covered sample.
bool pixel_normal(ivec2 p, out vec3 normal) {
    normal = vec3(0.0);
#if VORN_MSAA_SAMPLES > 1
    if (texelFetch(_CoverageTexture, p, 0).r <= 0.0) return false;
    for (int s = 0; s < VORN_MSAA_SAMPLES; ++s) {
        if (texelFetch(_DepthTextureMS, p, s).r >= 1.0) continue;
        normal = gbuffer_decode_direction(fpt_gbuffer0(p, s).x);
        return true;
    }
    return false;
#else
    if (fpt_visibility(p, 0) == kVisibilityNone || texelFetch(_DepthTexture, p, 0).r >= 1.0) return false;
    normal = gbuffer_decode_direction(fpt_gbuffer0(p, 0).x);
    return true;
#endif
}

void build_tile_cdf(GPUEnvLight env, uint tile) {
    uint cell = gl_LocalInvocationIndex;
    uint size = VORN_CAMERA_WORD(globals.cameraSlot * kGpuCameraWords + kGpuCameraResolution);
    ivec2 p = ivec2((tile % push.tilesPerRow) * kFptTileSize + cell % kFptTileSize, (tile / push.tilesPerRow) * kFptTileSize + cell / kFptTileSize);
    vec3 normal = vec3(0.0);
    covered[cell] = p.x < int(size & 0xFFFFu) && p.y < int(size >> 16) && pixel_normal(p, normal) ? 1u : 0u;
    normals[cell] = normal;
    barrier();

    // The cell's centre in world space: the table's directions are the
    // map's, turned by the environment's rotation.
    uint cx = cell % kEnvMapTableCellsPerSide;
    uint cy = cell / kEnvMapTableCellsPerSide;
    vec2 uv = (vec2(cx, cy) + 0.5) / float(kEnvMapTableCellsPerSide);
    vec3 centre = lighting_environment_direction(envmap_square_to_direction(uv), -env.rotation);
    float facing = 0.0;
    uint count = 0u;
    for (uint i = 0u; i < kTilePixels; ++i) {
        if (covered[i] == 0u) continue;
        facing += clamp((dot(normals[i], centre) + kFacingSpread) / (1.0 + kFacingSpread), 0.0, 1.0);
        ++count;
    }
    facing = count > 0u ? facing / float(count) : 1.0;
    weights[cell] = envmap_cdf_probability(kEnvMapTableCellCdf, cell) * (kFacingFloor + (1.0 - kFacingFloor) * facing);
    barrier();

    if (cell != 0u) return;
    float sum = 0.0;
    for (uint c = 0u; c < kEnvMapTableCellCount; ++c) sum += weights[c];
    uint base = tile * kFptTileCdfHalves;
    float running = 0.0;
    for (uint c = 0u; c < kEnvMapTableCellCount; ++c) {
        running += weights[c];
        float value = sum > 0.0 ? running / sum : float(c + 1u) / float(kEnvMapTableCellCount);
        tileCdf.values[base + c] = float16_t(c + 1u == kEnvMapTableCellCount ? 1.0 : envmap_table_value(value));
    }
    tileCdf.values[base + kFptTileCdfSum] = float16_t(min(sum, 65504.0));
    for (uint i = kFptTileCdfSum + 1u; i < kFptTileCdfHalves; ++i) tileCdf.values[base + i] = float16_t(0.0);
}

void main() {
    if (globals.envMapIndex < 0) return;
    GPUEnvLight env = gpu_env_light(uint(globals.envMapIndex));
    if (env.cdf < 0) return;
    gTableBase = uint(env.cdf) * kEnvMapTableHalves;
    uint listed = arguments.words[kFptTileCountWord];
    for (uint g = gl_WorkGroupID.x; g < listed; g += gl_NumWorkGroups.x) {
        build_tile_cdf(env, tiles.words[g]);
        // The next tile overwrites the cells' coverage, normals and weights.
        barrier();
    }
}
