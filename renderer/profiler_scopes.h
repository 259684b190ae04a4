#pragma once
// The stages and scopes the rendering profiler times, with the names and
// timeline rows its window shows. Values outside the tables name themselves
// "Unkown" and sit in row 0.

#include <cstdint>

namespace vorn {

// CPU stages of a frame, timed with the system clock.
enum class ECPUScope : uint32_t {
    Update = 0,
    PreRender = 1,
    Render = 2,
    PostRender = 3,
    Denoise = 4,
    Count = 5,
};

// GPU scopes, timed with timestamp queries; each opens a debug region named
// after its long name.
enum class EGPUScope : uint32_t {
    PreRender = 0,
    PostRender = 1,
    Render = 2,
    UpdateGeometry = 3,
    UpdateRTAS = 4,
    Batch = 5,
    Sky = 6,
    VGPass = 7,
    ReferencePT = 8,
    FPTIndirect = 9,
    Denoise = 10,
    FPTDirect = 11,
    Forward = 12,
    GaussianSplatting = 13,
    PostProcess = 14,
    Debug = 15,
    VoxelLightFieldTrace = 16,
    Count = 17,
};

inline constexpr uint32_t kCPUScopeCount = uint32_t(ECPUScope::Count);
inline constexpr uint32_t kGPUScopeCount = uint32_t(EGPUScope::Count);

const char* cpu_scope_name(ECPUScope scope);
const char* cpu_scope_display_name(ECPUScope scope);
uint32_t cpu_scope_row(ECPUScope scope);
// The long name: the debug region's, and the seed of its marker colour.
const char* gpu_scope_name(EGPUScope scope);
const char* gpu_scope_short_name(EGPUScope scope);
uint32_t gpu_scope_row(EGPUScope scope);

}  // namespace vorn
