#version 460
// The importance table's cells (layout in envmap_shared.h): group c builds
// cell c, 16 x 16 texels of the 128 x 128 grid, one thread per texel. A grid
// texel's weight is the mean luminance of the radiance level under its area,
// each level texel weighted by how much of it the grid texel covers, so every
// level width (64 to 255 texels) gives the same grid. The cell's total weight
// goes to "_CellTotalsBufferRW" for the second pass. Dispatch (64, 1, 1).

#include "envmap_buffers.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(push_constant) uniform PushConstants {
    uint level;
} pass;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;
layout(set = 0, binding = 1) writeonly buffer _CDFBufferRW {
    float16_t values[];
} table;
layout(set = 0, binding = 2) writeonly buffer _CellTotalsBufferRW {
    float totals[];
} cellTotals;

shared float weights[16][16];
shared float rowTotals[16];

// The covered length of level texel i by [from, to), in level texels.
float coverage(int i, float from, float to) { return max(0.0, min(to, float(i + 1)) - max(from, float(i))); }

float grid_weight(uvec2 gridTexel) {
    int width = textureSize(_InputTexture, int(pass.level)).x;
    float scale = float(width) / float(kEnvMapTableGrid);
    vec2 from = vec2(gridTexel) * scale;
    vec2 to = from + scale;
    float sum = 0.0;
    for (int y = int(from.y); y < min(int(ceil(to.y)), width); ++y) {
        float wy = coverage(y, from.y, to.y);
        for (int x = int(from.x); x < min(int(ceil(to.x)), width); ++x)
            sum += wy * coverage(x, from.x, to.x) * envmap_luminance(texelFetch(_InputTexture, ivec2(x, y), int(pass.level)).rgb);
    }
    return sum / (scale * scale);
}

void main() {
    uint cell = gl_WorkGroupID.x;
    uvec2 local = gl_LocalInvocationID.xy;
    uvec2 gridTexel = uvec2(cell % kEnvMapTableCellsPerSide, cell / kEnvMapTableCellsPerSide) * kEnvMapTableCellSize + local;
    weights[local.y][local.x] = grid_weight(gridTexel);
    barrier();

    // Each row's CDF over its texels, one thread per row.
    if (local.x == 0u) {
        float total = 0.0;
        for (uint x = 0u; x < 16u; ++x) total += weights[local.y][x];
        float running = 0.0;
        uint base = envmap_table_row_base(cell, local.y);
        for (uint x = 0u; x < 16u; ++x) {
            running += weights[local.y][x];
            float cdf = x == 15u ? 1.0 : (total > 0.0 ? running / total : float(x + 1u) / 16.0);
            table.values[base + x] = float16_t(envmap_table_value(cdf));
        }
        rowTotals[local.y] = total;
    }
    barrier();

    // The cell's CDF over its rows, and its total.
    if (local.x == 0u && local.y == 0u) {
        float total = 0.0;
        for (uint y = 0u; y < 16u; ++y) total += rowTotals[y];
        float running = 0.0;
        uint base = envmap_table_cell_base(cell);
        for (uint y = 0u; y < 16u; ++y) {
            running += rowTotals[y];
            float cdf = y == 15u ? 1.0 : (total > 0.0 ? running / total : float(y + 1u) / 16.0);
            table.values[base + y] = float16_t(envmap_table_value(cdf));
        }
        cellTotals.totals[cell] = total;
    }
}
