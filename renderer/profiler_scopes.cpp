/*
 * Maps each CPU and GPU profiler scope to its names and timeline row through two constant tables
 * indexed by the enum value. Every accessor first checks the value against its table's count, so
 * an out-of-range value gets kUnknown and row 0 instead of reading past the table.
 */
#include "renderer/profiler_scopes.h"

namespace vorn {

namespace {

constexpr const char* kUnknown = "Unkown";

struct CPUScopeInfo {
    const char* name;
    const char* displayName;
};

// Indexed by ECPUScope's value, so entries must stay in the enum's order. The bound is the count,
// so a missing entry would be zero-filled rather than rejected.
constexpr CPUScopeInfo kCPUScopes[kCPUScopeCount] = {
    {"Update", "Update"}, {"Pre Render", "Pre Render"}, {"Render", "Render"}, {"PostRender", "Post Render"}, {"Denoise", "Denoise"},
};

struct GPUScopeInfo {
    const char* name;
    const char* shortName;
    uint32_t row;
};

// Indexed by EGPUScope's value in the same order. The row groups scopes on the timeline: 0 for the
// three frame-level scopes, 2 for Post Process, 1 for the rest. For example, Forward is 12 and
// gives "Fwd" in row 1.
constexpr GPUScopeInfo kGPUScopes[kGPUScopeCount] = {
    {"Pre Render", "PreR", 0},
    {"Post Render", "PstT", 0},
    {"Render", "Rdr", 0},
    {"UpdateGeometry", "UpGeo", 1},
    {"UpdateRTAS", "UpRTAS", 1},
    {"Batch", "Bch", 1},
    {"Sky", "Sky", 1},
    {"VGPass", "VG", 1},
    {"Reference PT", "PTRef", 1},
    {"FPT Indirect", "FPTInd", 1},
    {"Denoise", "Denoise", 1},
    {"FPT Direct", "FPTDir", 1},
    {"Forward", "Fwd", 1},
    {"Gaussian Splatting", "GS", 1},
    {"Post Process", "PP", 2},
    {"Debug", "Dbg", 1},
    {"Voxel Light Field Trace", "VLFTrace", 1},
};

// The comparison is unsigned, so every value at or past Count, Count itself included, is rejected.
bool known(ECPUScope scope) { return uint32_t(scope) < kCPUScopeCount; }
bool known(EGPUScope scope) { return uint32_t(scope) < kGPUScopeCount; }

}  // namespace

const char* cpu_scope_name(ECPUScope scope) { return known(scope) ? kCPUScopes[uint32_t(scope)].name : kUnknown; }
const char* cpu_scope_display_name(ECPUScope scope) { return known(scope) ? kCPUScopes[uint32_t(scope)].displayName : kUnknown; }
// Each stage has a row of its own.
uint32_t cpu_scope_row(ECPUScope scope) { return known(scope) ? uint32_t(scope) : 0; }

const char* gpu_scope_name(EGPUScope scope) { return known(scope) ? kGPUScopes[uint32_t(scope)].name : kUnknown; }
const char* gpu_scope_short_name(EGPUScope scope) { return known(scope) ? kGPUScopes[uint32_t(scope)].shortName : kUnknown; }
uint32_t gpu_scope_row(EGPUScope scope) { return known(scope) ? kGPUScopes[uint32_t(scope)].row : 0; }

}  // namespace vorn
