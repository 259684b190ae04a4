/*
 * Test helpers that check whether two scene records are equal one member at a time, using
 * GoogleTest expectations that do not stop the test, so a single mismatch names its field and the
 * remaining fields are still reported. The array, scene and animation overloads call the record
 * overloads, and each loop is guarded by a fatal size check first. The PrintTo overloads give the
 * vector-typed members readable values in those failure messages.
 */
#pragma once
// Field-by-field comparison of scene records (their padding is never
// compared) and readable printing of the vector types in failure messages.

#include <gtest/gtest.h>

#include <ostream>

#include "scene/camera_profile.h"
#include "scene/scene_asset.h"

namespace vorn {

// GoogleTest calls a matching PrintTo when it prints an operand of a failed assertion; these write
// the components in order, so a float3 holding 1, 2, 3 shows as (1, 2, 3).
inline void PrintTo(const float2& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }
inline void PrintTo(const float3& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
inline void PrintTo(const float4& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")"; }
inline void PrintTo(const quaternion& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")"; }
inline void PrintTo(const uint2& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }

namespace test {

// Floats are compared with exact ==, not a tolerance, so expected values must be exactly the ones
// stored, such as 0.25 or 0.125, which binary represents without error.
inline void expect_same(const MaterialAsset& a, const MaterialAsset& b) {
    EXPECT_EQ(a.properties, b.properties);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.clipping, b.clipping);
    EXPECT_EQ(a.sidedness, b.sidedness);
    EXPECT_EQ(a.normalMode, b.normalMode);
    EXPECT_EQ(a.features, b.features);
    EXPECT_EQ(a.albedoColor, b.albedoColor);
    EXPECT_EQ(a.emission, b.emission);
    EXPECT_EQ(a.perceptualRoughness, b.perceptualRoughness);
    EXPECT_EQ(a.metalness, b.metalness);
    EXPECT_EQ(a.cutOff, b.cutOff);
    EXPECT_EQ(a.anisotropy, b.anisotropy);
    EXPECT_EQ(a.uvScale, b.uvScale);
    EXPECT_EQ(a.albedoTexture, b.albedoTexture);
    EXPECT_EQ(a.normalTexture, b.normalTexture);
    EXPECT_EQ(a.armTexture, b.armTexture);
    EXPECT_EQ(a.emissionTexture, b.emissionTexture);
    EXPECT_EQ(a.sampler, b.sampler);
}

// Compares the shared members, then the per-type payload through the raw first word and the
// dynamic-mesh view, so the same checks serve every instance type without branching on type.
inline void expect_same(const InstanceAsset& a, const InstanceAsset& b) {
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.data.words[0], b.data.words[0]);
    // Only the dynamic-mesh view reaches past the first word (its triangle
    // count and connectivity flag; the flag's padding is not data).
    EXPECT_EQ(a.dynamicMesh().numTriangles, b.dynamicMesh().numTriangles);
    EXPECT_EQ(a.dynamicMesh().dynamicConnectivity, b.dynamicMesh().dynamicConnectivity);
    // Calls the material overload, so a difference in the override is reported under its own field
    // name.
    expect_same(a.matOverride, b.matOverride);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.smooth, b.smooth);
    EXPECT_EQ(a.convertAxis, b.convertAxis);
}

// Only the members listed are compared, so a member added to the record needs its own line here
// before a test can catch a wrong value in it.
inline void expect_same(const CameraAsset& a, const CameraAsset& b) {
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.resolution, b.resolution);
    EXPECT_EQ(a.nearPlane, b.nearPlane);
    EXPECT_EQ(a.farPlane, b.farPlane);
    EXPECT_EQ(a.spp, b.spp);
    EXPECT_EQ(a.denoise, b.denoise);
    EXPECT_EQ(a.antiAliasing, b.antiAliasing);
    EXPECT_EQ(a.cameraProfileURI, b.cameraProfileURI);
}

inline void expect_same(const LightAsset& a, const LightAsset& b) {
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.intensity, b.intensity);
    EXPECT_EQ(a.unit, b.unit);
    EXPECT_EQ(a.shadow, b.shadow);
    // All nine per-type words are compared raw, whatever the light type, so a key written into
    // another type's slot still shows up; the streamed index names the word that differs.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a.data.words[i], b.data.words[i]) << "per-type word " << i;
}

inline void expect_same(const EnvironmentMapAsset& a, const EnvironmentMapAsset& b) {
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.multiplier, b.multiplier);
    EXPECT_EQ(a.tint, b.tint);
    EXPECT_EQ(a.layout, b.layout);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.parallax, b.parallax);
    EXPECT_EQ(a.parallax_box_extent, b.parallax_box_extent);
    EXPECT_EQ(a.parallax_box_capture_origin, b.parallax_box_capture_origin);
    EXPECT_EQ(a.parallax_box_world_position, b.parallax_box_world_position);
}

inline void expect_same(const FrameAsset& a, const FrameAsset& b) {
    EXPECT_EQ(a.timeStamp, b.timeStamp);
    EXPECT_EQ(a.transform.position, b.transform.position);
    EXPECT_EQ(a.transform.rotation, b.transform.rotation);
}

inline void expect_same(const AnimationAsset& a, const AnimationAsset& b) {
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.targetUUID, b.targetUUID);
    EXPECT_EQ(a.type, b.type);
    // ASSERT returns only from this helper, not from the calling test, so a size mismatch skips
    // the frame loop (which would otherwise index past the shorter array) while later checks in
    // the test still run.
    ASSERT_EQ(a.frameArray.size(), b.frameArray.size());
    for (uint32_t i = 0; i < a.frameArray.size(); ++i) expect_same(a.frameArray[i], b.frameArray[i]);
}

inline void expect_same(const LightFieldAsset& a, const LightFieldAsset& b) {
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.uri, b.uri);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.tint, b.tint);
}

// Serves every array in the scene; the record type selects one of the overloads above through
// ordinary overload resolution.
template <class Record>
void expect_same(const Vector<Record>& a, const Vector<Record>& b) {
    // The fatal size check comes first so the loop stays inside both arrays; on a mismatch no
    // elements are compared.
    ASSERT_EQ(a.size(), b.size());
    for (uint32_t i = 0; i < a.size(); ++i) {
        // SCOPED_TRACE attaches the index, for example element 3, to every failure raised inside
        // the element check until this iteration ends.
        SCOPED_TRACE(testing::Message() << "element " << i);
        expect_same(a[i], b[i]);
    }
}

// Each array is still walked after an earlier array failed its size check, because that ASSERT
// left only its own helper.
inline void expect_same(const SceneAsset& a, const SceneAsset& b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.rootFolder, b.rootFolder);
    expect_same(a.instanceArray, b.instanceArray);
    expect_same(a.lightArray, b.lightArray);
    expect_same(a.cameraArray, b.cameraArray);
    expect_same(a.envMapArray, b.envMapArray);
    expect_same(a.animationArray, b.animationArray);
    expect_same(a.lightFieldArray, b.lightFieldArray);
}

// Walks the lens, sensor and colour-management groups member by member; the distortion table is
// compared as a whole with its own ==.
inline void expect_same(const CameraProfileAsset& a, const CameraProfileAsset& b) {
    EXPECT_EQ(a.lens.optical.focalLength, b.lens.optical.focalLength);
    EXPECT_EQ(a.lens.distortion.k1, b.lens.distortion.k1);
    EXPECT_EQ(a.lens.distortion.k2, b.lens.distortion.k2);
    EXPECT_EQ(a.lens.distortion.k3, b.lens.distortion.k3);
    EXPECT_EQ(a.lens.distortion.distortionLUT, b.lens.distortion.distortionLUT);
    EXPECT_EQ(a.lens.chromaticAberration.lateralRScale, b.lens.chromaticAberration.lateralRScale);
    EXPECT_EQ(a.lens.chromaticAberration.lateralBScale, b.lens.chromaticAberration.lateralBScale);
    EXPECT_EQ(a.lens.vignette.strength, b.lens.vignette.strength);
    EXPECT_EQ(a.lens.vignette.k1, b.lens.vignette.k1);
    EXPECT_EQ(a.lens.vignette.k2, b.lens.vignette.k2);
    EXPECT_EQ(a.lens.vignette.tint, b.lens.vignette.tint);
    EXPECT_EQ(a.lens.aperture.apertureFStops, b.lens.aperture.apertureFStops);
    EXPECT_EQ(a.sensor.sensorHeight, b.sensor.sensorHeight);
    EXPECT_EQ(a.sensor.sensorResolutionY, b.sensor.sensorResolutionY);
    EXPECT_EQ(a.sensor.exposure.iso, b.sensor.exposure.iso);
    EXPECT_EQ(a.sensor.exposure.minISO, b.sensor.exposure.minISO);
    EXPECT_EQ(a.sensor.exposure.maxISO, b.sensor.exposure.maxISO);
    EXPECT_EQ(a.sensor.exposure.shutterSpeed, b.sensor.exposure.shutterSpeed);
    EXPECT_EQ(a.sensor.exposure.exposureCompensation, b.sensor.exposure.exposureCompensation);
    EXPECT_EQ(a.sensor.noise.baseISO, b.sensor.noise.baseISO);
    EXPECT_EQ(a.sensor.noise.strength, b.sensor.noise.strength);
    EXPECT_EQ(a.colorManagement.toneMapper, b.colorManagement.toneMapper);
    EXPECT_EQ(a.colorManagement.lutURI, b.colorManagement.lutURI);
}

}  // namespace test
}  // namespace vorn
