#pragma once
// The render modes and the debug view's channels, as the bindings and the
// global constants carry them.

#include <cstdint>

#include "shaders/shared/debug_view_shared.h"

namespace vorn {

enum class ERenderMode : uint32_t {
    Forward = 0,
    FastPathTracer = 1,
    RefPathTracer = 2,
    Debug = 3,
    Count = 4,
};

// A mode as the modules name it ("FastPathTracer"); "Count" past the four.
inline const char* render_mode_name(ERenderMode mode) {
    switch (mode) {
        case ERenderMode::Forward: return "Forward";
        case ERenderMode::FastPathTracer: return "FastPathTracer";
        case ERenderMode::RefPathTracer: return "RefPathTracer";
        case ERenderMode::Debug: return "Debug";
        default: return "Count";
    }
}

// What each channel shows: shaders/shared/debug_view_shared.h.
enum class EDebugView : uint32_t {
    Meshlet = gpu::kDebugViewMeshlet,
    Triangle = gpu::kDebugViewTriangle,
    UVChecker = gpu::kDebugViewUVChecker,
    Albedo = gpu::kDebugViewAlbedo,
    Alpha = gpu::kDebugViewAlpha,
    Cutoff = gpu::kDebugViewCutoff,
    GeoNormalWS = gpu::kDebugViewGeoNormalWS,
    InvGeoNormalWS = gpu::kDebugViewInvGeoNormalWS,
    GeoTangentWS = gpu::kDebugViewGeoTangentWS,
    NormalWS = gpu::kDebugViewNormalWS,
    NormalTS = gpu::kDebugViewNormalTS,
    AO = gpu::kDebugViewAO,
    Roughness = gpu::kDebugViewRoughness,
    Metalness = gpu::kDebugViewMetalness,
    VertexColor = gpu::kDebugViewVertexColor,
    Count = gpu::kDebugViewCount,
};

}  // namespace vorn
