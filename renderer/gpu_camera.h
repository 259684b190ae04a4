#pragma once
// The camera record (shaders/shared/camera_record.h) and how a scene camera
// and its profile fill it.

#include "scene/camera_profile.h"
#include "scene/scene_asset.h"
#include "shaders/shared/camera_record.h"

namespace vorn {

using gpu::GPUCamera;

// The profile every camera starts from before its own profile asset, if it
// has a loaded one, replaces it: the profile record's defaults (a 20.784611 mm
// lens over a 24 mm sensor, f/4, 1/24 s, ISO 32000 in 50-51200).
inline CameraProfileAsset default_camera_profile() { return CameraProfileAsset{}; }

// The planes a camera record can hold: a half has no finite value past 65504
// and none but zero below 2^-14, where the projection would turn infinite,
// NaN or flat.
inline constexpr float kCameraNearestPlane = 6.1035156e-5f;
inline constexpr float kCameraFarthestPlane = 65504.0f;

}  // namespace vorn
