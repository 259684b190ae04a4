#version 460
// The importance table's header and its CDF over the 64 cells, from the cell
// totals of the first pass (layout in envmap_shared.h). One thread does the
// 64-entry prefix sum; the rest of the group clears the reserved halves.
// Dispatch (1, 1, 1).

#include "envmap_buffers.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) writeonly buffer _CDFBufferRW {
    float16_t values[];
} table;
layout(set = 0, binding = 1) readonly buffer _CellTotalsBufferRW {
    float totals[];
} cellTotals;

void main() {
    uint thread = gl_LocalInvocationID.x;
    if (thread > 0u && thread < kEnvMapTableCellCdf) table.values[thread] = float16_t(0.0);
    if (thread != 0u) return;

    float total = 0.0;
    for (uint c = 0u; c < kEnvMapTableCellCount; ++c) total += cellTotals.totals[c];
    float running = 0.0;
    for (uint c = 0u; c < kEnvMapTableCellCount; ++c) {
        running += cellTotals.totals[c];
        float cdf = c == kEnvMapTableCellCount - 1u ? 1.0 : (total > 0.0 ? running / total : float(c + 1u) / 64.0);
        table.values[kEnvMapTableCellCdf + c] = float16_t(envmap_table_value(cdf));
    }
    // Each grid texel's weight is a mean over the same solid angle, so the
    // mean over the grid is the map's mean luminance.
    float mean = total / float(kEnvMapTableGrid * kEnvMapTableGrid);
    table.values[kEnvMapTableMeanLuminance] = float16_t(envmap_half_range(envmap_table_value(mean)));
}
