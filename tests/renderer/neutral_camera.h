#pragma once
// A camera whose frame is the scene's linear radiance: exposure 1 by the
// sensor formula (ISO 120 at f/1 for 1 s), no noise, vignette, lateral
// aberration or lens distortion. Tone mapping and samples are the caller's.

#include "core/half.h"
#include "renderer/gpu_camera.h"

namespace vorn::test {

inline void make_unit_exposure(gpu::GPUCamera& camera) {
    camera.iso = float_to_half(120.0f);
    camera.aperture = float_to_half(1.0f);
    camera.shutter = float_to_half(1.0f);
    camera.exposureCompensation = float_to_half(0.0f);
    camera.noiseStrength = float_to_half(0.0f);
    camera.vignetteStrength = float_to_half(0.0f);
    camera.lateralRScale = camera.lateralBScale = float_to_half(0.0f);
    camera.distortionIndex = -1;
}

}  // namespace vorn::test
