// The records the asset pipeline hands the GPU (splats, light-field nodes
// and voxels) read back by a shader field by field.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "assets/gaussian_splat.h"
#include "assets/light_field.h"
#include "core/half.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

using test::PipelineTest;

// Fixture whose helper turns host bytes into a device-local storage buffer that the reader shader
// can bind; the caller receives that buffer.
class AssetRecords : public PipelineTest {
protected:
    // A device-local buffer holding the bytes.
    GraphicsBuffer* storage_with(const void* data, uint64_t size) {
        // The bytes reach the device-local buffer through an upload buffer and a recorded copy,
        // and the upload buffer is destroyed only after finish() has ended that recording.
        GraphicsBuffer* upload = make_upload_buffer(data, size);
        GraphicsBuffer* buffer = make_storage_buffer(size);
        begin();
        cmdb_copy_buffer(mCommands, upload, 0, buffer, 0, size);
        finish();
        destroy_buffer(upload);
        return buffer;
    }
};

TEST_F(AssetRecords, ShadersFindEveryFieldWhereTheEngineWroteIt) {
    // Only the second record of each array is filled, so the shader has to step over a whole first
    // record: a wrong record stride fails the test as surely as a wrong field offset.
    GaussianSplat splats[2];
    GaussianSplat& s = splats[1];
    const float position[3] = {1.5f, -2.0f, 3.25f};
    const float rotation[4] = {0.5f, -0.5f, 0.5f, 0.5f};
    const float scale[3] = {0.125f, 4.0f, 9.5f};
    std::memcpy(s.position, position, sizeof(position));
    std::memcpy(s.rotation, rotation, sizeof(rotation));
    std::memcpy(s.scale, scale, sizeof(scale));
    s.shDC[0] = float_to_half(0.25f);
    s.shDC[1] = float_to_half(-0.75f);
    s.shDC[2] = float_to_half(2.0f);
    s.shRest[0] = float_to_half(-1.0f);
    s.shRest[44] = float_to_half(0.5f);
    s.opacity = 0.875f;
    s.instanceIndex = 12345;
    // The second node packs 3 shifted left by one with kOctreeLeaf; expected[17] is 3u << 1 | 1u =
    // 7, so the test also holds kOctreeLeaf to the low bit.
    OctreeNode nodes[2] = {{2, 0x20}, {3u << 1 | kOctreeLeaf, 7}};
    VoxelData voxels[2] = {};
    // The shader reads the 64-bit corners as two 32-bit words, low word first: expected[19] is
    // 0x05060708 and expected[20] is 0x01020304.
    voxels[1].corners = 0x0102030405060708ull;
    voxels[1].sh[0] = float_to_half(0.0625f);
    voxels[1].sh[47] = float_to_half(-3.0f);

    ComputeShader* reader = create_compute_shader(mDevice, shader_file("asset_records.comp"));
    ASSERT_NE(reader, nullptr);
    GraphicsBuffer* splatBuffer = storage_with(splats, sizeof(splats));
    GraphicsBuffer* nodeBuffer = storage_with(nodes, sizeof(nodes));
    GraphicsBuffer* voxelBuffer = storage_with(voxels, sizeof(voxels));
    // 3 position + 4 rotation + 3 scale + 3 DC + 2 higher coefficients + opacity + instance index
    // = 17 values, then 2 node words, 2 corner words and 2 voxel coefficients bring it to 23.
    constexpr uint32_t kValues = 23;
    GraphicsBuffer* output = make_storage_buffer(kValues * 4);
    begin();
    cmdb_set_compute_shader_buffer(mCommands, reader, "_SplatBuffer", splatBuffer);
    cmdb_set_compute_shader_buffer(mCommands, reader, "_NodeBuffer", nodeBuffer);
    cmdb_set_compute_shader_buffer(mCommands, reader, "_VoxelBuffer", voxelBuffer);
    cmdb_set_compute_shader_buffer(mCommands, reader, "_OutputBuffer", output);
    cmdb_dispatch(mCommands, reader, 1, 1, 1, true);
    cmdb_buffer_barrier(mCommands, output);
    finish();

    const std::vector<float> got = read_back_as<float>(output, kValues);
    const float expected[kValues] = {
        1.5f, -2.0f, 3.25f, 0.5f, -0.5f, 0.5f, 0.5f, 0.125f, 4.0f, 9.5f, 0.25f, -0.75f, 2.0f, -1.0f, 0.5f, 0.875f,
        std::bit_cast<float>(12345u), std::bit_cast<float>(3u << 1 | 1u), std::bit_cast<float>(7u),
        std::bit_cast<float>(0x05060708u), std::bit_cast<float>(0x01020304u), 0.0625f, -3.0f};
    // Bit patterns are compared, so integer words carried as floats (12345 read as a float is a
    // denormal) must match exactly rather than by floating-point equality.
    for (uint32_t i = 0; i < kValues; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(expected[i])) << "value " << i;
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    destroy_compute_shader(reader);
}

}  // namespace
}  // namespace vorn
