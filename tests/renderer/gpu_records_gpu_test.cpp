// C++ and GLSL agree on every scene record: a shader decodes each field
// through the shared headers and the values equal the C++ getters.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/mesh_asset.h"
#include "core/half.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "renderer/gpu_camera.h"
#include "renderer/gpu_records.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

// What the probe writes, in its order; integers are kept as their bits.
class Expected {
public:
    // Floats are stored as not exact and compared with a tolerance in check.
    void put(float v) { mValues.push_back({v, false}); }
    // The integer's bits are kept unchanged in a float slot and flagged exact, so check compares
    // them bit for bit even when the pattern is a NaN or denormal.
    void put_uint(uint32_t v) { mValues.push_back({std::bit_cast<float>(v), true}); }
    // Two's complement reinterpretation: -1 is stored as 0xFFFFFFFF, matching an int the shader
    // writes as raw bits.
    void put_int(int32_t v) { put_uint(uint32_t(v)); }
    // The built-in comma operator on void calls evaluates left to right, so the components are
    // appended in x, y order.
    void put2(float2 v) { put(v.x), put(v.y); }
    void put3(float3 v) { put(v.x), put(v.y), put(v.z); }
    // This overload takes raw three-float arrays, such as the vertex fields.
    void put3(const float* v) { put(v[0]), put(v[1]), put(v[2]); }
    void put4(float4 v) { put(v.x), put(v.y), put(v.z), put(v.w); }
    // The matrix is written row by row via m[r], 16 values in all; the probe has to write in the
    // same order.
    void put_mat4(const float4x4& m) {
        for (uint32_t r = 0; r < 4; ++r) put4(m[r]);
    }
    void put_mat3(const float3x3& m) {
        for (uint32_t r = 0; r < 3; ++r) put3(m[r]);
    }

    // Nineteen values in the probe's order: flags, four for albedo, three for emission, four
    // scalars, four texture indices, the sampler index and two for the uv scale.
    void put_material(const GPUMaterial& m) {
        put_uint(m.flags);
        put4(m.get_albedo());
        put3(m.emission);
        put(m.get_perceptual_roughness()), put(m.get_metalness()), put(m.get_cut_off()), put(m.get_anisotropy());
        put_int(m.albedoTexture), put_int(m.armTexture), put_int(m.normalTexture), put_int(m.emissionTexture);
        put_int(m.samplerIndex);
        put2({m.uvScale[0], m.uvScale[1]});
    }

    // Integers bit for bit; decoded floats within a unit of rounding (the
    // shader divides bytes by 255 in its own float arithmetic).
    void check(const std::vector<float>& got) const {
        // ASSERT returns early on a size mismatch, so the loop never indexes got past its end.
        ASSERT_EQ(got.size(), mValues.size());
        for (size_t i = 0; i < mValues.size(); ++i) {
            // NaNs are compared bitwise as well, because EXPECT_NEAR always fails on NaN.
            if (mValues[i].exact || std::isnan(mValues[i].value)) {
                EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(mValues[i].value)) << "value " << i;
            } else {
                // The tolerance is relative above 1: a value of 100 allows 1e-4, while 0.5 allows
                // 1e-6.
                EXPECT_NEAR(got[i], mValues[i].value, 1e-6f * std::max(1.0f, std::fabs(mValues[i].value))) << "value " << i;
            }
        }
    }
    // One 32-bit word per value, which sizes the probe's output buffer.
    uint32_t size() const { return uint32_t(mValues.size()); }

private:
    struct Value {
        float value;
        bool exact;
    };
    std::vector<Value> mValues;
};

class GpuRecordParity : public test::PipelineTest {
protected:
    // A device-local buffer with two records: a decoy first, then the record.
    template <class Record>
    GraphicsBuffer* pair(const Record& decoy, const Record& record) {
        // The decoy comes first and is filled with a repeated byte, so a shader that reads at the
        // wrong offset or stride decodes filler instead of the record and the values differ.
        Record both[2] = {decoy, record};
        // The record reaches a device-local storage buffer through a host-visible upload and a
        // copy; the upload buffer is destroyed only after finish().
        GraphicsBuffer* upload = make_upload_buffer(both, sizeof(both));
        GraphicsBuffer* buffer = make_storage_buffer(sizeof(both));
        begin();
        cmdb_copy_buffer(mCommands, upload, 0, buffer, 0, sizeof(both));
        finish();
        destroy_buffer(upload);
        return buffer;
    }
    template <class Record>
    static Record filled_with(uint8_t byte) {
        Record record;
        // The cast to void* lets memset fill a record whatever its constructors, covering every
        // byte including padding.
        std::memset(static_cast<void*>(&record), byte, sizeof(record));
        return record;
    }
};

TEST_F(GpuRecordParity, AShaderDecodesEveryFieldAsTheEngineWroteIt) {
    Expected expected;

    // Zeroed first, so fields the setters leave alone hold known bytes.
    Vertex vertex = {};
    vertex.set_position({1.0f, -2.0f, 3.5f});
    vertex.set_normal({0.0f, 0.6f, 0.8f});
    vertex.set_uv({0.25f, 0.75f});
    vertex.set_tangent({1.0f, 0.0f, 0.0f});
    vertex.set_color({1.0f, 0.5f, 0.25f, 0.0f});
    expected.put3(vertex.position), expected.put3(vertex.normal), expected.put2(vertex.uv), expected.put3(vertex.tangent);
    // The color is stored in packed form, so it is compared as raw bits.
    expected.put_uint(vertex.color);

    // Only the first four fields are expected; the fifth is not part of the probe's output.
    const GPUInstance instance = {7, 12, 3, 0b101, 0};
    expected.put_uint(7), expected.put_uint(12), expected.put_int(3), expected.put_uint(0b101);

    GPUEntity entity = {};
    // world, inverseWorld and scale are all derived here from the position, the rotation of 0.7
    // about y, and the scale.
    set_entity_transform(entity, {1.0f, 2.0f, 3.0f}, quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, 0.7f), {2.0f, 1.0f, 0.5f});
    entity.deformable = 1;
    entity.geometry[0] = 1000;
    entity.geometry[1] = 999;
    entity.activeTriangles = 999;
    entity.meshletCount = 16;
    entity.firstInstance = 40;
    entity.blockCount = 8;
    entity.firstBlock = 3;
    expected.put_mat4(entity.world), expected.put_mat4(entity.inverseWorld), expected.put3(entity.scale);
    // Order: deformable, both geometry values, active triangles, meshlet count, first instance,
    // block count, first block.
    for (uint32_t v : {1u, 1000u, 999u, 999u, 16u, 40u, 8u, 3u}) expected.put_uint(v);

    MaterialAsset asset;
    asset.opacity = EMaterialOpacity::Transparent;
    asset.sidedness = EMaterialSidedness::Double;
    asset.normalMode = ENormalMode::Mirror;
    asset.features = EMaterialFeatures::Anisotropy;
    asset.albedoColor = {0.5f, 0.25f, 1.0f, 0.75f};
    asset.emission = {3.0f, 0.0f, 0.5f};
    asset.perceptualRoughness = 0.3f;
    asset.metalness = 0.9f;
    asset.cutOff = 0.1f;
    asset.anisotropy = -0.4f;
    asset.uvScale = {2.0f, 3.0f};
    // The texture indices include a -1, so put_int checks a negative index across the boundary.
    const GPUMaterial material = pack_material(asset, {4, 5, 6, -1, 2});
    expected.put_material(material);
    // A material packed from a default asset, with all texture indices -1, is also expected; the
    // probe has to produce it in this position.
    expected.put_material(pack_material(MaterialAsset{}, {-1, -1, -1, -1, 0}));

    LightAsset lightAsset;
    lightAsset.type = ELightType::Spot;
    lightAsset.color = {0.5f, 1.0f, 2.0f};
    lightAsset.intensity = 3.0f;
    lightAsset.spot().position = {4.0f, 5.0f, 6.0f};
    // The direction has length 5, not 1; whatever convert_light stores is what the shader must
    // decode.
    lightAsset.spot().direction = {0.0f, -3.0f, 4.0f};
    lightAsset.spot().range = 20.0f;
    lightAsset.spot().innerAngle = 20.0f;
    lightAsset.spot().outerAngle = 35.0f;
    const GPULight light = convert_light(lightAsset);
    expected.put_uint(light.get_type()), expected.put_uint(light.get_shadow() ? 1 : 0);
    expected.put3(light.radiance), expected.put3(light.direction), expected.put3(light.position);
    expected.put(light.range), expected.put(light.innerAngle), expected.put(light.outerAngle);

    EnvironmentMapAsset envAsset;
    envAsset.rotation = 45.0f;
    envAsset.multiplier = 1.75f;
    envAsset.tint = {0.2f, 0.4f, 0.6f};
    envAsset.parallax = EEnvMapParallax::Box;
    envAsset.parallax_box_extent = {1.0f, 2.0f, 3.0f};
    envAsset.parallax_box_capture_origin = {-0.5f, 0.25f, 8.0f};
    envAsset.parallax_box_world_position = {100.0f, -7.0f, 0.125f};
    uint16_t sh[27];
    // Twenty-seven halves, nine coefficients of three channels, run from -1.0 up in steps of 0.1;
    // get_sh reads them back three at a time.
    for (uint32_t k = 0; k < 27; ++k) sh[k] = float_to_half(0.1f * float(k) - 1.0f);
    // The coefficient table is handed over as raw bytes.
    const GPUEnvLight env = pack_env_light(envAsset, {9, 10, 1, 3, 2, reinterpret_cast<const uint8_t*>(sh)});
    expected.put(env.get_intensity()), expected.put(env.get_rotation()), expected.put3(env.get_tint());
    expected.put_uint(env.parallax);
    expected.put_int(env.radianceTexture), expected.put_int(env.prefilteredTexture), expected.put_int(env.cdf),
        expected.put_int(env.samplerIndex);
    for (uint32_t b = 0; b < 3; ++b) expected.put3(env.get_box(b));
    expected.put_uint(env.samplingLevel);
    for (uint32_t k = 0; k < 9; ++k) expected.put3(env.get_sh(k));

    const SplatChunk chunk = make_splat_chunk(quaternion_from_axis_angle({0.6f, 0.0f, 0.8f}, 1.1f), {2.0f, 3.0f, 0.5f});
    expected.put_mat3(chunk.scaleRotation), expected.put_mat3(chunk.rotation), expected.put3(chunk.scale);

    CameraAsset cameraAsset;
    cameraAsset.position = {1.0f, 2.0f, -3.0f};
    cameraAsset.rotation = quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, 0.5f);
    cameraAsset.resolution = {320, 200};
    cameraAsset.spp = 4;
    cameraAsset.denoise = true;
    cameraAsset.antiAliasing = EAntiAliasing::FXAA;
    CameraProfileAsset profile;
    profile.colorManagement.toneMapper = EToneMapper::ACES_1_3;
    profile.lens.chromaticAberration = {0.01f, -0.02f};
    profile.lens.vignette = {0.3f, 0.1f, 0.05f, {0.9f, 1.0f, 0.95f}};
    profile.sensor.noise.strength = 0.5f;
    profile.sensor.exposure.exposureCompensation = -1.5f;
    GPUCamera camera = {};
    GPUCamera::fill(cameraAsset, profile, camera);
    // These indices are set after fill, so the shader must see the setters' values.
    camera.set_lut_index(2);
    camera.set_sampler_index(1);
    camera.set_distortion_index(5);
    camera.set_frame_index(77);
    expected.put_mat4(camera.rotation), expected.put_mat4(camera.projection), expected.put_mat4(camera.viewProjection);
    expected.put_mat4(camera.inverseViewProjection);
    expected.put2(camera.inverseResolution);
    expected.put(camera.get_near_plane()), expected.put(camera.get_far_plane());
    expected.put_uint(camera.get_resolution().x), expected.put_uint(camera.get_resolution().y);
    expected.put3(camera.get_position());
    const quaternion q = camera.get_rotation();
    // The rotation is written in x, y, z, w order.
    expected.put4({q.x, q.y, q.z, q.w});
    expected.put_uint(camera.get_spp()), expected.put_uint(camera.get_frame_index());
    expected.put(camera.get_fov()), expected.put(camera.get_pixel_spread_angle());
    expected.put_uint(camera.get_denoise() ? 1 : 0);
    expected.put4(camera.depthConstants);
    expected.put_uint(camera.get_tone_mapper()), expected.put_uint(camera.get_anti_aliasing());
    expected.put_int(camera.lutIndex), expected.put_int(camera.samplerIndex);
    expected.put2(camera.get_lateral_scales());
    expected.put(camera.get_sensor_height()), expected.put(camera.get_vignette_strength());
    expected.put3(camera.get_vignette_tint()), expected.put(camera.get_vignette_k1());
    expected.put_int(camera.distortionIndex);
    expected.put(camera.get_vignette_k2()), expected.put(camera.get_noise_base_iso());
    expected.put(camera.get_min_iso()), expected.put(camera.get_max_iso());
    expected.put(camera.get_iso()), expected.put(camera.get_noise_strength());
    expected.put(camera.get_aperture()), expected.put(camera.get_shutter());
    expected.put(camera.get_exposure_compensation());
    expected.put_uint(camera.get_sensor_resolution_y());

    LightFieldOctree octree(memory_globals::get_system_allocator());
    octree.center = {0.5f, -1.0f, 2.0f};
    octree.extent = 4.0f;
    octree.auxValue = 0xCAFEu;
    octree.valueMin = -1.0f;
    octree.valueMax = 2.0f;
    LightFieldAsset lightFieldAsset;
    lightFieldAsset.position = {3.0f, 0.0f, 1.0f};
    lightFieldAsset.rotation = quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, 0.3f);
    lightFieldAsset.scale = {1.0f, 2.0f, 3.0f};
    lightFieldAsset.tint = {0.9f, 0.8f, 0.7f};
    // These properties go to the shader in a constant buffer, not in a decoy-and-record pair like
    // the other records.
    const VoxelLightFieldProperties properties = make_voxel_light_field_properties(lightFieldAsset, octree);
    expected.put_mat4(properties.inverseWorld), expected.put_mat4(properties.world);
    expected.put_uint(properties.reserved0), expected.put_uint(properties.sixteen);
    expected.put(properties.valueStep), expected.put(properties.valueMin), expected.put(properties.extent);
    expected.put_uint(properties.auxValue);
    expected.put4(properties.tint);

    ComputeShader* probe = create_compute_shader(mDevice, shader_file("records_probe.comp"));
    ASSERT_NE(probe, nullptr);
    ConstantBuffer* constants = create_constant_buffer(mDevice, sizeof(properties), EConstantBufferType::HostVisible);
    set_constant_buffer_data(constants, &properties, sizeof(properties));
    // Sized at four bytes for each expected value.
    GraphicsBuffer* output = make_storage_buffer(uint64_t(expected.size()) * 4);
    struct Binding {
        const char* name;
        GraphicsBuffer* buffer;
    };
    // The names must match the probe's declarations; the check on "unknown binding" below catches
    // any that do not.
    const Binding bindings[] = {
        {"_VertexBuffer", pair(filled_with<Vertex>(0xAB), vertex)},
        {"_InstanceBuffer", pair(filled_with<GPUInstance>(0xCD), instance)},
        {"_EntityBuffer", pair(filled_with<GPUEntity>(0x11), entity)},
        {"_MaterialBuffer", pair(filled_with<GPUMaterial>(0x22), material)},
        {"_LightBuffer", pair(filled_with<GPULight>(0x33), light)},
        {"_EnvMapDataBuffer", pair(filled_with<GPUEnvLight>(0x44), env)},
        {"_ChunkDataBuffer", pair(filled_with<SplatChunk>(0x55), chunk)},
        {"_CameraBuffer", pair(filled_with<GPUCamera>(0x66), camera)},
    };
    begin();
    for (const Binding& binding : bindings) cmdb_set_compute_shader_buffer(mCommands, probe, binding.name, binding.buffer);
    cmdb_set_compute_shader_cbuffer(mCommands, probe, "_VoxelLightFieldPropertiesCB", constants);
    cmdb_set_compute_shader_buffer(mCommands, probe, "_OutputBuffer", output);
    // One workgroup is enough: the probe decodes each record once.
    cmdb_dispatch(mCommands, probe, 1, 1, 1, true);
    // The barrier makes the probe's writes to the output visible before the readback.
    cmdb_buffer_barrier(mCommands, output);
    finish();

    // All words are read back as floats; check reinterprets the exact ones as bits.
    expected.check(read_back_as<float>(output, expected.size()));
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    EXPECT_EQ(mLog->count_containing("unknown binding"), 0u) << mLog->dump();
    destroy_constant_buffer(constants);
    destroy_compute_shader(probe);
}

}  // namespace
}  // namespace vorn
