// The blue-noise sampler on the GPU: the uploaded buffers hold the CPU tables
// byte for byte, and the shaders' ldbn_sample gives LDBN::sample's bits.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "assets/ldbn.h"
#include "core/memory_globals.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

class LdbnGpuTest : public test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        mLdbn = new LDBN(memory_globals::get_system_allocator());
        mLdbn->init(mDevice, VORN_BUILT_ASSETS_DIR);
        mLdbn->upload(mQueue, mCommands);
        ASSERT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    }
    void TearDown() override {
        if (mLdbn != nullptr) {
            mLdbn->release_gpu_buffers();
            delete mLdbn;
        }
        PipelineTest::TearDown();
    }

    LDBN* mLdbn = nullptr;
};

TEST_F(LdbnGpuTest, BuffersHoldTheCpuTables) {
    ASSERT_NE(mLdbn->get_rank1_buffer(), nullptr);
    ASSERT_NE(mLdbn->get_offset_buffer(), nullptr);
    EXPECT_EQ(read_back_as<float>(mLdbn->get_rank1_buffer(), gpu::kLdbnRank1Count),
              std::vector<float>(mLdbn->mRank1.begin(), mLdbn->mRank1.end()));
    EXPECT_EQ(read_back_as<uint32_t>(mLdbn->get_offset_buffer(), gpu::kLdbnOffsetCount),
              std::vector<uint32_t>(mLdbn->mOffsets.begin(), mLdbn->mOffsets.end()));
    for (uint32_t t = 0; t < gpu::kLdbnTableCount; ++t) {
        GraphicsBuffer* buffer = mLdbn->get_scrambling_key_buffer(1u << t);
        ASSERT_NE(buffer, nullptr);
        const uint32_t* keys = mLdbn->mScramblingKeys.data() + t * gpu::kLdbnKeysPerTable;
        EXPECT_EQ(read_back_as<uint32_t>(buffer, gpu::kLdbnKeysPerTable), std::vector<uint32_t>(keys, keys + gpu::kLdbnKeysPerTable))
            << "table " << t;
    }
    // Counts between powers pick the nearer table; far beyond 256 the last.
    EXPECT_EQ(mLdbn->get_scrambling_key_buffer(3), mLdbn->get_scrambling_key_buffer(2));
    EXPECT_EQ(mLdbn->get_scrambling_key_buffer(0xFFFFFFFFu), mLdbn->get_scrambling_key_buffer(256));
}

TEST_F(LdbnGpuTest, ShaderSamplesMatchTheCpuBitForBit) {
    // Every dimension up to 70 at a spread of pixels and sample indices,
    // wrapping ones included, against the 8- and 256-sample tables.
    std::vector<uint32_t> queries;
    std::mt19937 random(7);
    for (uint32_t d = 0; d < 70; ++d) {
        for (uint32_t n = 0; n < 24; ++n) {
            const uint32_t x = n < 4 ? n * 127 : random() % 4096;
            const uint32_t y = n < 4 ? 0xFFFFFFFFu - n : random() % 4096;
            const uint32_t i = n < 8 ? 4090 + n : random();
            queries.insert(queries.end(), {x, y, i, d});
        }
    }
    const uint32_t count = uint32_t(queries.size() / 4);
    GraphicsBuffer* upload = make_upload_buffer(queries.data(), queries.size() * 4);
    GraphicsBuffer* queryBuffer = make_storage_buffer(queries.size() * 4);
    GraphicsBuffer* values = make_storage_buffer(count * 4);
    ComputeShader* probe = create_compute_shader(mDevice, shader_file("ldbn_probe.comp"));
    ASSERT_NE(probe, nullptr);

    for (uint32_t spp : {8u, 256u}) {
        SCOPED_TRACE(spp);
        uint32_t push[16] = {count};
        begin();
        cmdb_copy_buffer(mCommands, upload, 0, queryBuffer, 0, queries.size() * 4);
        cmdb_set_compute_shader_push_constants(mCommands, probe, push, sizeof push);
        cmdb_set_compute_shader_buffer(mCommands, probe, "_QueryBuffer", queryBuffer);
        cmdb_set_compute_shader_buffer(mCommands, probe, "_ValueBuffer", values);
        cmdb_set_compute_shader_buffer(mCommands, probe, "_Rank1Buffer", mLdbn->get_rank1_buffer());
        cmdb_set_compute_shader_buffer(mCommands, probe, "_ScramblingKeyBuffer", mLdbn->get_scrambling_key_buffer(spp));
        cmdb_set_compute_shader_buffer(mCommands, probe, "_LDBNOffsetBuffer", mLdbn->get_offset_buffer());
        cmdb_dispatch(mCommands, probe, (count + 63) / 64, 1, 1, true);
        cmdb_buffer_barrier(mCommands, values);
        finish();

        const std::vector<float> gpuValues = read_back_as<float>(values, count);
        uint32_t mismatches = 0;
        for (uint32_t q = 0; q < count; ++q) {
            const float cpu = mLdbn->sample(int32_t(spp), queries[q * 4], queries[q * 4 + 1], queries[q * 4 + 2], queries[q * 4 + 3]);
            if (std::memcmp(&cpu, &gpuValues[q], 4) != 0 && ++mismatches <= 5)
                ADD_FAILURE() << "query " << q << " (" << queries[q * 4] << ", " << queries[q * 4 + 1] << ", "
                              << queries[q * 4 + 2] << ", " << queries[q * 4 + 3] << "): cpu " << cpu << " gpu " << gpuValues[q];
        }
        EXPECT_EQ(mismatches, 0u);
    }
    destroy_compute_shader(probe);
    destroy_buffer(upload);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
}

TEST_F(LdbnGpuTest, ReleasedBuffersAreForgottenAndTheCpuTablesStay) {
    const float before = mLdbn->sample(16, 3, 4, 5, 6);
    mLdbn->release_gpu_buffers();
    EXPECT_EQ(mLdbn->get_rank1_buffer(), nullptr);
    EXPECT_EQ(mLdbn->get_offset_buffer(), nullptr);
    for (uint32_t t = 0; t < gpu::kLdbnTableCount; ++t) EXPECT_EQ(mLdbn->get_scrambling_key_buffer(1u << t), nullptr);
    EXPECT_EQ(mLdbn->mRank1.size(), gpu::kLdbnRank1Count);
    EXPECT_EQ(mLdbn->sample(16, 3, 4, 5, 6), before);
    // A second release has nothing left to destroy.
    mLdbn->release_gpu_buffers();
}

}  // namespace
}  // namespace vorn
