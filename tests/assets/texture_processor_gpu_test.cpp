// The texture processor's environment-map passes on the machine's Vulkan
// driver, against the CPU twin and against what the maps must satisfy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "assets/texture_size.h"
#include "core/half.h"
#include "core/memory_globals.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "shaders/shared/envmap_shared.h"
#include "tests/assets/envmap_twin.h"
#include "tests/assets/texture_processor_gpu_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::Environment;
using test::SquareChain;

constexpr float kPi = 3.14159265f;

// Every direction returns the same radiance, so each pass should give back exactly this colour at
// every level.
float3 constant_sky(float3) { return {0.5f, 1.0f, 2.0f}; }

// Smooth, different in every direction and channel.
float3 gradient_sky(float3 d) {
    // With d a unit vector the channels stay positive: red lies in [0.5, 1.75], green in [0.75,
    // 1.25], blue in [0.5, 1.5].
    return {1.0f + 0.5f * d.x + 0.25f * d.y * d.y, 0.75f + 0.5f * std::max(d.z, 0.0f), 1.0f - 0.5f * d.y * d.x};
}

// Clamping the dot product keeps acos defined when rounding pushes it just past 1 or -1.
float angle_between(float3 a, float3 b) { return std::acos(std::min(1.0f, std::max(-1.0f, dot(a, b)))); }

// A black radiance map of the shape the later passes take.
void describe_radiance(TextureAsset* radiance, uint32_t width) {
    radiance->mType = ETextureType::Texture2D;
    radiance->mFormat = EFormat::RGBA16_Float;
    radiance->mWidth = radiance->mHeight = width;
    radiance->mDepth = 1;
    radiance->mMips = gpu::kEnvMapLevels;
    // Sized with the same chain formula the passes check, so a size check accepts the record.
    radiance->mBytes.resize(uint32_t(rgba16f_chain_size(width, gpu::kEnvMapLevels)));
}

void expect_near(float3 actual, float3 expected, float tolerance, const char* what) {
    // Only the three colour channels are compared; alpha is ignored.
    for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
}

using TextureProcessorGpuTest = test::TextureProcessorGpuTest;

TEST_F(TextureProcessorGpuTest, SquareMapProjectionRoundTripsAndIsEqualArea) {
    // CPU side of the shared maths: every direction comes back, and random
    // directions fall evenly into the grid's texels.
    std::vector<uint32_t> counts(64 * 64, 0);
    // A 32-bit linear congruential step; dividing by 2^32 maps it to a float in roughly [0, 1].
    uint32_t seed = 1;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
    // 64^3 samples over 64 x 64 texels expect 64 per texel.
    for (uint32_t i = 0; i < 64 * 64 * 64; ++i) {
        // A uniform z in [-1, 1] with a uniform angle gives directions spread evenly over the
        // sphere; the max guards the square root against a slightly negative argument.
        const float z = 1.0f - 2.0f * next(), phi = 2.0f * kPi * next(), r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float3 d = {r * std::cos(phi), z, r * std::sin(phi)};
        const float2 uv = gpu::envmap_direction_to_square(d);
        // Each direction must survive square-map projection and back to within a thousandth of a
        // radian.
        ASSERT_LT(angle_between(gpu::envmap_square_to_direction(uv), d), 1e-3f) << i;
        // The min puts uv exactly 1.0 into the last texel instead of one past the grid.
        ++counts[std::min(63u, uint32_t(uv.y * 64)) * 64 + std::min(63u, uint32_t(uv.x * 64))];
    }
    // A texel drawing far more or fewer than its 64 shows the projection is not equal-area.
    for (uint32_t count : counts) ASSERT_NEAR(double(count), 64.0, 40.0);
    // The stated landmarks.
    EXPECT_LT(angle_between(gpu::envmap_square_to_direction({0.5f, 0.5f}), {0, 1, 0}), 1e-6f);
    EXPECT_LT(angle_between(gpu::envmap_square_to_direction({0.0f, 0.0f}), {0, -1, 0}), 1e-6f);
    EXPECT_LT(angle_between(gpu::envmap_square_to_direction({1.0f, 0.5f}), {1, 0, 0}), 1e-6f);
    EXPECT_LT(angle_between(gpu::envmap_square_to_direction({0.5f, 0.0f}), {0, 0, -1}), 1e-6f);
    // The lat-long map's centre looks along +X, and the middle of its top row straight up.
    EXPECT_LT(angle_between(gpu::envmap_longlat_to_direction({0.5f, 0.5f}), {1, 0, 0}), 1e-6f);
    EXPECT_LT(angle_between(gpu::envmap_longlat_to_direction({0.5f, 0.0f}), {0, 1, 0}), 1e-6f);
}

// The passes only store and load halves: a device without 16-bit
// arithmetic builds every map as any other does, while one without 16-bit
// storage has its environment maps refused with the reason.
TEST_F(TextureProcessorGpuTest, EnvironmentMapsNeedSixteenBitStorageAndNoSixteenBitArithmetic) {
    // Copied so the device's real features can be restored after they are altered below.
    const VkShaderFeatures features = mDevice->mShaderFeatures;
    // Only 16-bit arithmetic is removed; reload() rebuilds the passes against the changed
    // features.
    mDevice->mShaderFeatures.float16 = false;
    processor().reload();
    EXPECT_EQ(processor().environment_refusal(), nullptr) << processor().environment_refusal();
    TextureAsset* source = hold(test::longlat_image(constant_sky, 64, 32, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    // The full order of passes: the radiance map feeds the table, and both feed convolution and
    // projection.
    ASSERT_TRUE(processor().build_radiance_map(*source, radiance)) << mLog->dump();
    Vector<uint8_t> table(allocator()), sh(allocator());
    int32_t level = -1;
    ASSERT_TRUE(processor().build_cdf(*radiance, &table, &level)) << mLog->dump();
    TextureAsset* prefiltered = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().convolve_radiance(*radiance, table, prefiltered)) << mLog->dump();
    ASSERT_TRUE(processor().project_sh(*radiance, table, &sh)) << mLog->dump();
    for (const float3& texel : test::chain_from_texture(*prefiltered).texels) expect_near(texel, {0.5f, 1.0f, 2.0f}, 1e-3f, "prefiltered");

    // The features are restored straight after reload(), so the refusal below comes from what
    // reload() recorded, not from the features at call time.
    mDevice->mShaderFeatures.storageBuffer16BitAccess = false;
    processor().reload();
    mDevice->mShaderFeatures = features;
    ASSERT_NE(processor().environment_refusal(), nullptr);
    EXPECT_STREQ(processor().environment_refusal(),
                 "The shader radiance_map_2d needs storageBuffer16BitAccess, which the device does not offer");
    mLog->clear();
    EXPECT_FALSE(processor().build_radiance_map(*source, radiance));
    // The refusal text is logged once, after a prefix naming the pass.
    EXPECT_EQ(mLog->count_containing("Radiance map is unavailable on this device. The shader radiance_map_2d needs "
                                     "storageBuffer16BitAccess"),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    mLog->clear();
    // Reloading with the real features clears the refusal.
    processor().reload();
    EXPECT_EQ(processor().environment_refusal(), nullptr);
}

// Installed as the device's pipeline-creation entry: it sets every requested handle to
// VK_NULL_HANDLE and returns VK_ERROR_OUT_OF_DEVICE_MEMORY, so every compute pipeline asked for
// fails.
VKAPI_ATTR VkResult VKAPI_CALL refusing_pipelines(VkDevice, VkPipelineCache, uint32_t count, const VkComputePipelineCreateInfo*,
                                                   const VkAllocationCallbacks*, VkPipeline* pipelines) {
    for (uint32_t i = 0; i < count; ++i) pipelines[i] = VK_NULL_HANDLE;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// A pass the driver did not make is refused for that, not blamed on a shader
// the library lacks: while the driver goes on failing, environment maps are
// refused saying what failed. A pass makes once more what it lacks, so that
// once the driver makes pipelines again (a transient failure), every pass
// gives what it gives without the failure, with no reload.
TEST_F(TextureProcessorGpuTest, APipelineTheDriverDidNotMakeIsRefusedForWhatFailed) {
    TextureAsset* source = hold(test::longlat_image(gradient_sky, 64, 32, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    mDevice->mCreateComputePipelines = refusing_pipelines;
    processor().reload();
    ASSERT_NE(processor().environment_refusal(), nullptr);
    EXPECT_STREQ(processor().environment_refusal(), "The driver did not create the pipeline radiance_map_2d");
    mLog->clear();
    EXPECT_FALSE(processor().build_radiance_map(*source, radiance));
    EXPECT_EQ(mLog->count("Radiance map is unavailable. The driver did not create the pipeline radiance_map_2d."), 1u)
        << mLog->dump();
    // A failed build leaves the output record without bytes.
    EXPECT_EQ(radiance->mBytes.size(), 0u);
    // The real entry returns with no reload, so run 0 below depends on each pass making its
    // pipeline again on use.
    mDevice->mCreateComputePipelines = vkCreateComputePipelines;

    // Every pass after the failure, against the same passes of a processor
    // whose pipelines were made at once.
    struct Results {
        TextureAsset* radiance;
        TextureAsset* prefiltered;
        Vector<uint8_t>* table;
        Vector<uint8_t>* sh;
        // Defaults to -1 so a build_cdf that never writes a level shows up.
        int32_t level = -1;
    };
    // One table and one coefficient buffer per run, so the two runs share no output storage.
    Vector<uint8_t> tables[2] = {Vector<uint8_t>(allocator()), Vector<uint8_t>(allocator())};
    Vector<uint8_t> shs[2] = {Vector<uint8_t>(allocator()), Vector<uint8_t>(allocator())};
    Results results[2];
    for (uint32_t run = 0; run < 2; ++run) {
        // Only run 1 reloads and so makes its pipelines at startup; run 0 is the processor that
        // saw the failure.
        if (run == 1) processor().reload();
        Results& r = results[run];
        // The aggregate assignment resets level to its default of -1 as well.
        r = {hold(create_texture_asset(allocator())), hold(create_texture_asset(allocator())), &tables[run], &shs[run]};
        mLog->clear();
        ASSERT_TRUE(processor().build_radiance_map(*source, r.radiance)) << run << mLog->dump();
        ASSERT_TRUE(processor().build_cdf(*r.radiance, r.table, &r.level)) << run << mLog->dump();
        ASSERT_TRUE(processor().convolve_radiance(*r.radiance, *r.table, r.prefiltered)) << run << mLog->dump();
        ASSERT_TRUE(processor().project_sh(*r.radiance, *r.table, r.sh)) << run << mLog->dump();
        EXPECT_EQ(mLog->error_count(), 0u) << run << mLog->dump();
        // A successful run must also clear the refusal left by the failure.
        EXPECT_EQ(processor().environment_refusal(), nullptr) << run;
    }
    const Results& after = results[0];
    const Results& fresh = results[1];
    ASSERT_EQ(after.radiance->mBytes.size(), fresh.radiance->mBytes.size());
    // Outputs are compared byte for byte: pipelines made late must give the same results as
    // pipelines made at startup.
    EXPECT_EQ(std::memcmp(after.radiance->mBytes.data(), fresh.radiance->mBytes.data(), fresh.radiance->mBytes.size()), 0);
    ASSERT_EQ(after.prefiltered->mBytes.size(), fresh.prefiltered->mBytes.size());
    EXPECT_EQ(std::memcmp(after.prefiltered->mBytes.data(), fresh.prefiltered->mBytes.data(), fresh.prefiltered->mBytes.size()), 0);
    EXPECT_EQ(after.level, fresh.level);
    ASSERT_EQ(after.table->size(), fresh.table->size());
    EXPECT_EQ(std::memcmp(after.table->data(), fresh.table->data(), fresh.table->size()), 0);
    ASSERT_EQ(after.sh->size(), fresh.sh->size());
    EXPECT_EQ(std::memcmp(after.sh->data(), fresh.sh->data(), fresh.sh->size()), 0);
}

TEST_F(TextureProcessorGpuTest, ConstantEnvironmentGivesConstantLevelsUniformTableAndDcOnlySh) {
    TextureAsset* source = hold(test::longlat_image(constant_sky, 64, 32, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().build_radiance_map(*source, radiance)) << mLog->dump();
    // A 64-wide lat-long source gives a 64-square map with levels 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(radiance->mWidth, 64u);
    EXPECT_EQ(radiance->mHeight, 64u);
    EXPECT_EQ(radiance->mMips, 7u);
    EXPECT_EQ(radiance->mFormat, EFormat::RGBA16_Float);
    EXPECT_EQ(radiance->mBytes.size(), rgba16f_chain_size(64, 7));
    const SquareChain chain = test::chain_from_texture(*radiance);
    for (const float3& texel : chain.texels) expect_near(texel, {0.5f, 1.0f, 2.0f}, 1e-3f, "radiance");

    Vector<uint8_t> table(allocator());
    int32_t level = -1;
    ASSERT_TRUE(processor().build_cdf(*radiance, &table, &level)) << mLog->dump();
    // A 64-wide map builds its table from level 0; TableLevelIsTheOneNearest128Wide covers the
    // other widths.
    EXPECT_EQ(level, 0);
    ASSERT_EQ(table.size(), 34960u);
    const gpu::EnvMapTable view = {reinterpret_cast<const uint16_t*>(table.data())};
    // The first half holds the map's luminance total; with Rec. 709 weights the constant sky gives
    // 0.2126 x 0.5 + 0.7152 x 1 + 0.0722 x 2, about 0.966.
    EXPECT_NEAR(half_to_float(view.halves[0]), 0.2126f * 0.5f + 0.7152f + 0.0722f * 2.0f, 2e-3f);
    // Entries 8 to 71 rise by 1/64 each, from 1/64 to 1: a cumulative sum with equal weight in
    // each of 64 steps.
    for (uint32_t c = 0; c < 64; ++c) EXPECT_NEAR(half_to_float(view.halves[8 + c]), (c + 1) / 64.0f, 1e-3f);
    for (uint32_t cell = 0; cell < 64; ++cell)
        for (uint32_t i = 0; i < 16; ++i) {
            // Each of the 64 cells holds 16 entries rising by 1/16, and its row 7 rises the same
            // way.
            ASSERT_NEAR(half_to_float(view.halves[gpu::envmap_table_cell_base(cell) + i]), (i + 1) / 16.0f, 1e-3f);
            ASSERT_NEAR(half_to_float(view.halves[gpu::envmap_table_row_base(cell, 7) + i]), (i + 1) / 16.0f, 1e-3f);
        }
    // A uniform table's density is the sphere's.
    EXPECT_NEAR(gpu::envmap_table_pdf(view, {0.3f, 0.8f, 0.52f}), 1.0f / (4.0f * kPi), 2e-3f);

    TextureAsset* prefiltered = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().convolve_radiance(*radiance, table, prefiltered)) << mLog->dump();
    for (const float3& texel : test::chain_from_texture(*prefiltered).texels) expect_near(texel, {0.5f, 1.0f, 2.0f}, 1e-3f, "prefiltered");

    Vector<uint8_t> sh(allocator());
    ASSERT_TRUE(processor().project_sh(*radiance, table, &sh)) << mLog->dump();
    // 54 bytes is 9 coefficients of three channels at two bytes each.
    ASSERT_EQ(sh.size(), 54u);
    const std::array<float3, 9> coefficients = test::decode_sh(std::vector<uint8_t>(sh.begin(), sh.end()));
    // Projecting a constant L onto the first basis function, 0.2820948, over the sphere's 4 pi
    // gives about 3.545 L.
    const float dc = 0.2820948f * 4.0f * kPi;
    expect_near(coefficients[0], float3{0.5f, 1.0f, 2.0f} * dc, 5e-3f, "DC");
    // A constant environment has nothing in the higher bands, so these need only be near zero.
    for (uint32_t k = 1; k < 9; ++k) expect_near(coefficients[k], {}, 2e-2f, "higher band");
}

TEST_F(TextureProcessorGpuTest, LongLatAndColumnEncodingsOfOneEnvironmentAgree) {
    TextureAsset* longlat = hold(test::longlat_image(gradient_sky, 256, 128, allocator()));
    TextureAsset* column = hold(test::column_image(gradient_sky, 128, allocator()));
    // Marks the column image as a cube of six 128 x 128 faces.
    column->mType = ETextureType::TextureCube;
    column->mHeight = 128;
    column->mDepth = 6;
    TextureAsset* fromLongLat = hold(create_texture_asset(allocator()));
    TextureAsset* fromColumn = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().build_radiance_map(*longlat, fromLongLat)) << mLog->dump();
    ASSERT_TRUE(processor().build_radiance_map(*column, fromColumn)) << mLog->dump();
    // The map takes its width from the source: 256 from the lat-long image, 128 from the faces.
    EXPECT_EQ(fromLongLat->mWidth, 256u);
    EXPECT_EQ(fromColumn->mWidth, 128u);

    // Both against the environment itself at the column's size: level 1 of
    // the lat-long map covers what level 0 of the column map does.
    const SquareChain expected = test::twin_mips(test::twin_radiance_level0(gradient_sky, 256));
    const SquareChain a = test::chain_from_texture(*fromLongLat);
    const SquareChain b = test::chain_from_texture(*fromColumn);
    double worstA = 0.0, worstB = 0.0;
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                worstA = std::max(worstA, double(std::fabs(a.at(1, x, y)[c] - expected.at(1, x, y)[c])));
                // The column map's level 0 is checked against the twin's level 1, one level below
                // the lat-long map's.
                worstB = std::max(worstB, double(std::fabs(b.at(0, x, y)[c] - expected.at(1, x, y)[c])));
            }
    EXPECT_LT(worstA, 0.02);
    EXPECT_LT(worstB, 0.02);
    // Level means shifted by one must agree, since both maps encode the same sky.
    for (uint32_t level = 1; level < 7; ++level)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(a.mean(level)[c], b.mean(level - 1)[c], 2e-3f) << level;
}

TEST_F(TextureProcessorGpuTest, MipLevelsAreTheBoxFilterOfLevelZero) {
    // 100 wide: odd levels on the way down (100, 50, 25, 12, 6, 3, 1).
    TextureAsset* source = hold(test::longlat_image(gradient_sky, 100, 50, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().build_radiance_map(*source, radiance)) << mLog->dump();
    const SquareChain gpuChain = test::chain_from_texture(*radiance);
    // Built from the GPU's own level 0, so only the downsampling is compared.
    const SquareChain twin = test::twin_mips(gpuChain);
    for (uint32_t level = 1; level < 7; ++level)
        for (uint32_t y = 0; y < twin.width(level); ++y)
            for (uint32_t x = 0; x < twin.width(level); ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_NEAR(gpuChain.at(level, x, y)[c], twin.at(level, x, y)[c], 2e-3f) << level << " " << x << " " << y;
}

TEST_F(TextureProcessorGpuTest, OneTexelSunAttractsTableSamplesAndProjectsLikeTheCpu) {
    // A dim sky and one bright texel of a 256 x 128 lat-long image.
    TextureAsset* source = hold(test::longlat_image(constant_sky, 256, 128, allocator()));
    // Every texel becomes a dim grey before the single bright texel is written.
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 256; ++x) source->store({0.05f, 0.05f, 0.05f, 1.0f}, x, y, 0);
    const uint32_t sunX = 40, sunY = 30;
    source->store({20000.0f, 18000.0f, 15000.0f, 1.0f}, sunX, sunY, 0);
    // The sun's direction is taken at its texel centre, hence the half-texel offset.
    const float3 sun = gpu::envmap_longlat_to_direction({(sunX + 0.5f) / 256.0f, (sunY + 0.5f) / 128.0f});

    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().build_radiance_map(*source, radiance)) << mLog->dump();
    Vector<uint8_t> table(allocator());
    int32_t level = -1;
    ASSERT_TRUE(processor().build_cdf(*radiance, &table, &level)) << mLog->dump();
    // A 256-wide map takes its table from level 1, which is 128 wide.
    EXPECT_EQ(level, 1);

    // The table against the twin built from the GPU's own radiance map.
    const SquareChain chain = test::chain_from_texture(*radiance);
    // The twin reads the GPU's radiance map, so a mismatch lies in the table construction alone.
    const std::vector<float> twin = test::twin_table(chain, 1);
    const uint16_t* halves = reinterpret_cast<const uint16_t*>(table.data());
    for (uint32_t i = 1; i < gpu::kEnvMapTableHalves; ++i) ASSERT_NEAR(half_to_float(halves[i]), twin[i], 2e-3f) << i;
    // The total is checked relative to its size, as the sun makes it large compared with the
    // absolute tolerance above.
    EXPECT_NEAR(half_to_float(halves[0]), twin[0], twin[0] * 2e-3f);

    // Most samples land on the sun, and each carries the density the table
    // gives its direction.
    const gpu::EnvMapTable view = {halves};
    // (A sample on a texel's very edge may read back as its neighbour.)
    uint32_t nearSun = 0, consistent = 0;
    for (uint32_t i = 0; i < 1024; ++i) {
        // x steps evenly through 1024 strata; y is i x 613 mod 1024, and an odd multiplier visits
        // each residue once, so y covers every stratum too (i = 1 gives 613.5 / 1024).
        const float2 u = {(i + 0.5f) / 1024.0f, float((i * 613u) % 1024u + 0.5f) / 1024.0f};
        const gpu::EnvMapTableSample sample = gpu::envmap_sample_table(view, u);
        ASSERT_NEAR(length(sample.direction), 1.0f, 1e-4f);
        ASSERT_GT(sample.pdf, 0.0f);
        // A sample counts as consistent when its own pdf matches the table's pdf for its direction
        // to within 0.1%.
        if (std::fabs(sample.pdf - gpu::envmap_table_pdf(view, sample.direction)) <= sample.pdf * 1e-3f) ++consistent;
        if (angle_between(sample.direction, sun) < 0.1f) ++nearSun;
    }
    // Over 900 of 1024 samples must land within 0.1 radian of the sun.
    EXPECT_GT(nearSun, 900u);
    EXPECT_GT(consistent, 1000u);

    Vector<uint8_t> sh(allocator());
    ASSERT_TRUE(processor().project_sh(*radiance, table, &sh)) << mLog->dump();
    const std::array<float3, 9> gpuSh = test::decode_sh(std::vector<uint8_t>(sh.begin(), sh.end()));
    const std::array<float3, 9> cpuSh = test::twin_sh(chain);
    // The tolerance scales with the red DC term, plus a floor for coefficients near zero.
    for (uint32_t k = 0; k < 9; ++k) expect_near(gpuSh[k], cpuSh[k], 2e-3f * std::fabs(cpuSh[0].x) + 1e-3f, "sun SH");
    // The sun's direction dominates the first band: irradiance facing it
    // beats irradiance facing away.
    float3 coefficients[9];
    // Copied into a plain array for envmap_sh_irradiance.
    for (uint32_t k = 0; k < 9; ++k) coefficients[k] = gpuSh[k];
    EXPECT_GT(gpu::envmap_sh_irradiance(coefficients, sun).x, 5.0f * gpu::envmap_sh_irradiance(coefficients, -sun).x);
}

TEST_F(TextureProcessorGpuTest, PrefilteredLevelZeroIsRadianceAndLevelMeansAreKept) {
    TextureAsset* source = hold(test::longlat_image(gradient_sky, 128, 64, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().build_radiance_map(*source, radiance)) << mLog->dump();
    Vector<uint8_t> table(allocator());
    int32_t level = -1;
    ASSERT_TRUE(processor().build_cdf(*radiance, &table, &level));
    TextureAsset* prefiltered = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().convolve_radiance(*radiance, table, prefiltered)) << mLog->dump();
    EXPECT_EQ(prefiltered->mWidth, 128u);
    EXPECT_EQ(prefiltered->mMips, 7u);
    ASSERT_EQ(prefiltered->mBytes.size(), radiance->mBytes.size());
    // Level 0 must be a byte copy of the radiance: 128 x 128 texels of 8 bytes each.
    EXPECT_EQ(std::memcmp(prefiltered->mBytes.data(), radiance->mBytes.data(), 128 * 128 * 8), 0);

    const SquareChain filtered = test::chain_from_texture(*prefiltered);
    const float3 mean = test::chain_from_texture(*radiance).mean(0);
    for (uint32_t l = 1; l < 7; ++l)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(filtered.mean(l)[c], mean[c], 0.015f * mean[c]) << "level " << l;
    // Rougher levels are smoother: the spread of the texels shrinks.
    auto spread = [&](uint32_t l) {
        float low = 1e9f, high = -1e9f;
        for (uint32_t y = 0; y < filtered.width(l); ++y)
            for (uint32_t x = 0; x < filtered.width(l); ++x) {
                low = std::min(low, filtered.at(l, x, y).x);
                high = std::max(high, filtered.at(l, x, y).x);
            }
        return high - low;
    };
    // In a 128-wide chain level 6 is 2 x 2 and level 1 is 64 x 64; the rougher one must spread
    // less.
    EXPECT_LT(spread(6), spread(1));
}

TEST_F(TextureProcessorGpuTest, TableLevelIsTheOneNearest128Wide) {
    struct Case {
        uint32_t width;
        int32_t level;
    };
    // The cases match the deepest level still at least 128 wide, with level 0 when the map is
    // narrower: 300 gives 150 at level 1 and 75 at level 2, so level 1; 1024 gives 128 at level 3.
    for (const Case& c : {Case{64, 0}, Case{200, 0}, Case{256, 1}, Case{300, 1}, Case{1024, 3}}) {
        TextureAsset* radiance = hold(create_texture_asset(allocator()));
        radiance->mType = ETextureType::Texture2D;
        radiance->mFormat = EFormat::RGBA16_Float;
        radiance->mWidth = radiance->mHeight = c.width;
        radiance->mDepth = 1;
        radiance->mMips = 7;
        // Only the shape is set; the bytes are left as resize gives them.
        radiance->mBytes.resize(uint32_t(rgba16f_chain_size(c.width, 7)));
        Vector<uint8_t> table(allocator());
        int32_t level = -1;
        ASSERT_TRUE(processor().build_cdf(*radiance, &table, &level)) << c.width;
        EXPECT_EQ(level, c.level) << c.width;
        // A black map samples uniformly.
        EXPECT_NEAR(half_to_float(reinterpret_cast<const uint16_t*>(table.data())[8]), 1.0f / 64.0f, 1e-4f);
    }
}

// Faces of one cube in different colours, each face's chain holding a second
// level of another colour: only level 0 of each face may reach the map.
TEST_F(TextureProcessorGpuTest, MippedCubeFacesEachGiveTheirOwnLevelZero) {
    const uint32_t f = 64;
    TextureAsset* cube = hold(create_texture_asset(allocator()));
    cube->mType = ETextureType::TextureCube;
    cube->mFormat = EFormat::RGBA32_Float;
    cube->mWidth = cube->mHeight = f;
    cube->mDepth = 6;
    cube->mMips = 2;
    // Each face holds its whole chain: 64 x 64 + 32 x 32 = 5120 texels, faces stored one after
    // another.
    const uint32_t layerTexels = f * f + (f / 2) * (f / 2);
    // Sixteen bytes per RGBA32F texel.
    cube->mBytes.resize(6 * layerTexels * 16);
    float* texels = reinterpret_cast<float*>(cube->mBytes.data());
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t t = 0; t < layerTexels; ++t) {
            // Level 0 of face n holds n + 1 and level 1 holds 100, so a value near 100 shows a
            // level 1 was read.
            const float value = t < f * f ? float(face + 1) : 100.0f;
            for (uint32_t c = 0; c < 3; ++c) texels[(face * layerTexels + t) * 4 + c] = value;
            texels[(face * layerTexels + t) * 4 + 3] = 1.0f;
        }
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    ASSERT_TRUE(processor().build_radiance_map(*cube, radiance)) << mLog->dump();
    const SquareChain chain = test::chain_from_texture(*radiance);
    for (uint32_t face = 0; face < 6; ++face) {
        // The centre of each face, mapped into the square map.
        const float2 uv = gpu::envmap_direction_to_square(gpu::envmap_cube_face_direction(face, {0.5f, 0.5f}));
        // The min keeps uv exactly 1.0 inside the grid.
        const float3 value = chain.at(0, std::min(f - 1, uint32_t(uv.x * f)), std::min(f - 1, uint32_t(uv.y * f)));
        EXPECT_NEAR(value.x, float(face + 1), 1e-2f) << "face " << face;
    }
}

TEST_F(TextureProcessorGpuTest, SourcesTheChainCannotHoldAreRefused) {
    TextureAsset* good = hold(test::longlat_image(constant_sky, 64, 32, allocator()));
    struct Case {
        const char* what;
        void (*mutate)(TextureAsset&);
    };
    const Case cases[] = {
        {"narrower than 64", [](TextureAsset& t) { t.mWidth = 32; t.mBytes.resize(32 * 32 * 16); }},
        {"array", [](TextureAsset& t) { t.mType = ETextureType::Texture2DArray; t.mDepth = 2; t.mBytes.resize(t.mBytes.size() * 2); }},
        {"volume", [](TextureAsset& t) { t.mType = ETextureType::Texture3D; t.mDepth = 2; t.mBytes.resize(t.mBytes.size() * 2); }},
        {"cube of 4 faces", [](TextureAsset& t) { t.mType = ETextureType::TextureCube; t.mHeight = 64; t.mDepth = 4; }},
        {"bytes short", [](TextureAsset& t) { t.mBytes.resize(t.mBytes.size() - 16); }},
        {"unknown format", [](TextureAsset& t) { t.mFormat = EFormat::Undefined; }},
    };
    for (const Case& c : cases) {
        TextureAsset* source = hold(create_texture_asset(allocator()));
        // Each case starts from an exact copy of the valid source, so only its mutation can cause
        // the refusal.
        source->mType = good->mType;
        source->mFormat = good->mFormat;
        source->mWidth = good->mWidth;
        source->mHeight = good->mHeight;
        source->mDepth = good->mDepth;
        source->mMips = good->mMips;
        source->mBytes = good->mBytes;
        c.mutate(*source);
        TextureAsset* out = hold(create_texture_asset(allocator()));
        mLog->clear();
        EXPECT_FALSE(processor().build_radiance_map(*source, out)) << c.what;
        // A refused build leaves the output record empty and unformatted, and logs exactly one
        // error.
        EXPECT_EQ(out->mBytes.size(), 0u) << c.what;
        EXPECT_EQ(out->mFormat, EFormat::Undefined) << c.what;
        EXPECT_EQ(mLog->error_count(), 1u) << c.what << mLog->dump();
    }
    // The other passes take only radiance maps.
    Vector<uint8_t> table(allocator());
    int32_t level = -1;
    // A lat-long source is not a radiance map; the refusal leaves level at -1.
    EXPECT_FALSE(processor().build_cdf(*good, &table, &level));
    EXPECT_EQ(level, -1);
    TextureAsset* out = hold(create_texture_asset(allocator()));
    EXPECT_FALSE(processor().convolve_radiance(*good, table, out));
    EXPECT_FALSE(processor().project_sh(*good, table, &table));
}

TEST_F(TextureProcessorGpuTest, RefusedSubmissionFailsThePass) {
    TextureAsset* source = hold(test::longlat_image(constant_sky, 64, 32, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    // Every submission fails while this entry is installed.
    mDevice->mQueueSubmit = [](VkQueue, uint32_t, const VkSubmitInfo*, VkFence) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
    mLog->clear();
    EXPECT_FALSE(processor().build_radiance_map(*source, radiance));
    EXPECT_EQ(radiance->mBytes.size(), 0u);
    EXPECT_EQ(mLog->count_containing("Radiance map: the GPU work could not be submitted."), 1u) << mLog->dump();
    // With submission restored, the same processor builds again with no reload.
    mDevice->mQueueSubmit = vkQueueSubmit;
    EXPECT_TRUE(processor().build_radiance_map(*source, radiance)) << mLog->dump();
}

// A pass whose resources cannot all be made destroys those it made: its
// command buffer must not be left holding a barrier of its texture, which the
// next pass's reset would write through.
TEST_F(TextureProcessorGpuTest, APassThatCannotMakeItsResourcesLeavesItsCommandBufferClean) {
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    // A 64-wide RGBA16F chain that each of the three passes below takes as input.
    describe_radiance(radiance, 64);
    Vector<uint8_t> table(allocator());
    // The table is sized in bytes, two per half.
    table.resize(gpu::kEnvMapTableHalves * 2);
    TextureAsset* prefiltered = hold(create_texture_asset(allocator()));
    Vector<uint8_t> sh(allocator());
    int32_t level = -1;
    struct Case {
        const char* pass;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"Importance table", [&] { return processor().build_cdf(*radiance, &table, &level); }},
        {"Radiance convolution", [&] { return processor().convolve_radiance(*radiance, table, prefiltered); }},
        {"Spherical-harmonics projection", [&] { return processor().project_sh(*radiance, table, &sh); }},
    };
    // The replacement is a captureless lambda turned into a plain function pointer, so it reaches
    // the forwarded entry through this static.
    static GraphicsBuffer* (*createBuffer)(GraphicsDevice*, uint64_t, uint32_t, EBufferUsage, EBufferFlags, const char*);
    for (const Case& c : cases) {
        {
            test::EntryTableRecorder recorder;
            // forward() gives the entries as they stood before replacement.
            createBuffer = recorder.forward().create_buffer;
            // Device memory runs out after the texture: every pass makes its
            // device-local buffers after it.
            recorder.replace(&GraphicsEntryTable::create_buffer,
                             +[](GraphicsDevice* device, uint64_t size, uint32_t stride, EBufferUsage usage, EBufferFlags flags,
                                 const char* name) {
                                 // Only device-local buffers are refused; every other buffer is
                                 // still made.
                                 return usage == EBufferUsage::DeviceLocal ? nullptr
                                                                           : createBuffer(device, size, stride, usage, flags, name);
                             });
            mLog->clear();
            EXPECT_FALSE(c.run()) << c.pass;
            // Each pass logs exactly this message once.
            EXPECT_EQ(mLog->count(std::string(c.pass) + ": its GPU resources could not be created."), 1u) << mLog->dump();
        }
        // Checked after the recorder's scope closes.
        const CommandBuffer* commands = processor().mCommandBuffer;
        printf("DBG %s tracked=%u pending=%u\n", c.pass, commands->mTrackedTextures.size(), commands->mPendingImageBarriers.size());
        // The failed pass must leave no tracked texture and no pending image barrier behind.
        EXPECT_TRUE(commands->mTrackedTextures.empty()) << c.pass;
        EXPECT_TRUE(commands->mPendingImageBarriers.empty()) << c.pass;
        // Every texture the pass made must be destroyed as well.
        EXPECT_EQ(mDevice->mLiveTextures.load(), 0u) << c.pass;
        // The same pass then succeeds on the same command buffer.
        EXPECT_TRUE(c.run()) << c.pass << mLog->dump();
    }
}

TEST_F(TextureProcessorGpuTest, UploadedTexturesHoldTheirLevelsAndShortBuffersAreRefused) {
    TextureAsset* texture = hold(create_texture_asset(allocator()));
    texture->mType = ETextureType::Texture2D;
    texture->mFormat = EFormat::RGBA8_UNORM;
    texture->mWidth = 8;
    texture->mHeight = 4;
    texture->mDepth = 1;
    texture->mMips = 4;  // 8x4, 4x2, 2x1, 1x1
    // 8x4 + 4x2 + 2x1 + 1x1 = 43 texels of four bytes: 172 bytes.
    texture->mBytes.resize((32 + 8 + 2 + 1) * 4);
    for (uint32_t i = 0; i < texture->mBytes.size(); ++i) texture->mBytes[i] = uint8_t(i * 7 + 3);

    GraphicsBuffer* staging = create_buffer(mDevice, 512, 4, EBufferUsage::Upload, EBufferFlags::None, "staging");
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    // Its last argument chooses whether levels past 0 go up; the call with false below sends one
    // level.
    Texture* uploaded = upload_texture_to_gpu(mDevice, mQueue, commands, staging, texture, true);
    ASSERT_NE(uploaded, nullptr) << mLog->dump();
    GraphicsBuffer* readback = create_buffer(mDevice, 512, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    cmdb_reset(commands);
    cmdb_copy_texture_to_buffer(commands, uploaded, 0, 0, readback, 0);
    // Level 3, the 1x1, lands just after level 0's 32 texels.
    cmdb_copy_texture_to_buffer(commands, uploaded, 0, 3, readback, 32 * 4);
    cmdb_close(commands);
    submit_and_wait(commands);
    const std::vector<uint8_t> bytes = read_buffer(readback, 33 * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), texture->mBytes.data(), 32 * 4), 0);
    // In the record, level 3 starts after 32 + 8 + 2 texels, at byte 168.
    EXPECT_EQ(std::memcmp(bytes.data() + 32 * 4, texture->mBytes.data() + (32 + 8 + 2) * 4, 4), 0);
    destroy_texture(uploaded);

    // One level only, whatever the record holds.
    uploaded = upload_texture_to_gpu(mDevice, mQueue, commands, staging, texture, false);
    ASSERT_NE(uploaded, nullptr);
    uint32_t w = 0, h = 0, layers = 0;
    get_texture_size(uploaded, &w, &h, &layers);
    EXPECT_EQ(w, 8u);
    destroy_texture(uploaded);

    // A part holds at least a row of level 0: 32 bytes here.
    mLog->clear();
    // An 8-texel RGBA8 row is 32 bytes, so 28 bytes cannot hold even one.
    GraphicsBuffer* small = create_buffer(mDevice, 28, 4, EBufferUsage::Upload, EBufferFlags::None, "small");
    EXPECT_EQ(upload_texture_to_gpu(mDevice, mQueue, commands, small, texture, true), nullptr);
    EXPECT_EQ(mLog->count_containing("the staging buffer's 28 bytes cannot hold a row of the texture's 32"), 1u) << mLog->dump();
    // 100 bytes is less than the 172 the shape needs, and less than level 0's 128.
    texture->mBytes.resize(100);
    EXPECT_EQ(upload_texture_to_gpu(mDevice, mQueue, commands, staging, texture, true), nullptr);
    EXPECT_EQ(mLog->count_containing("do not hold its 8x4x1 shape"), 1u) << mLog->dump();

    destroy_buffer(small);
    destroy_buffer(readback);
    destroy_buffer(staging);
    destroy_command_buffer(commands);
}

// A staging buffer smaller than the texture takes it in parts, a run of
// whole rows (of blocks) at a time: every level of every layer or slice
// arrives whole, however the parts cut across levels and rows.
TEST_F(TextureProcessorGpuTest, TexturesLargerThanTheStagingBufferArriveInParts) {
    struct Case {
        const char* what;
        ETextureType type;
        EFormat format;
        uint32_t width, height, depth, mips;
        uint64_t staging;
    };
    // Rows are 32 bytes for 8-wide RGBA8, 16 for a row of BC1 blocks (two blocks of 8 bytes), 32
    // for 4-wide RGBA16F and 64 for 4-wide RGBA32F. Each staging size holds one row or a few, and
    // 72 holds two 32-byte rows plus part of a third.
    const Case cases[] = {
        {"one row a part", ETextureType::Texture2D, EFormat::RGBA8_UNORM, 8, 4, 1, 4, 32},
        {"parts across levels", ETextureType::Texture2D, EFormat::RGBA8_UNORM, 8, 6, 1, 4, 72},
        {"one row of blocks a part", ETextureType::Texture2D, EFormat::BC1_RGBA_UNORM, 8, 12, 1, 4, 16},
        {"cube faces", ETextureType::TextureCube, EFormat::RGBA16_Float, 4, 4, 6, 3, 40},
        {"volume slices", ETextureType::Texture3D, EFormat::RGBA32_Float, 4, 2, 3, 1, 64},
    };
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureAsset* texture = hold(create_texture_asset(allocator()));
        texture->mType = c.type;
        texture->mFormat = c.format;
        texture->mWidth = c.width;
        texture->mHeight = c.height;
        texture->mDepth = c.depth;
        texture->mMips = c.mips;
        const uint64_t bytes = texture_byte_size(c.format, c.type, c.width, c.height, c.depth, c.mips);
        // The texture must exceed the staging buffer, or it would arrive in a single part.
        ASSERT_GT(bytes, c.staging);
        texture->mBytes.resize(uint32_t(bytes));
        // The pattern changes from byte to byte, so a row copied to the wrong place alters the
        // bytes read back.
        for (uint32_t i = 0; i < bytes; ++i) texture->mBytes[i] = uint8_t(i * 13 + i / 251);

        GraphicsBuffer* staging = create_buffer(mDevice, c.staging, 4, EBufferUsage::Upload, EBufferFlags::None, "staging");
        Texture* uploaded = upload_texture_to_gpu(mDevice, mQueue, commands, staging, texture, true);
        ASSERT_NE(uploaded, nullptr) << mLog->dump();
        // Read back level by level (a volume's level with its whole depth),
        // in the record's order.
        const bool volume = c.type == ETextureType::Texture3D;
        GraphicsBuffer* readback = create_buffer(mDevice, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        cmdb_reset(commands);
        uint64_t offset = 0;
        // Layer by layer, each with all its levels, is the record's order; a volume is one layer
        // whose slices halve with each level.
        for (uint32_t layer = 0; layer < (volume ? 1 : c.depth); ++layer) {
            for (uint32_t mip = 0; mip < c.mips; ++mip) {
                cmdb_copy_texture_to_buffer(commands, uploaded, layer, mip, readback, offset);
                const uint32_t slices = volume ? std::max(1u, c.depth >> mip) : 1;
                offset += surface_byte_size(c.format, std::max(1u, c.width >> mip), std::max(1u, c.height >> mip)) * slices;
            }
        }
        cmdb_close(commands);
        submit_and_wait(commands);
        // The offsets must add up to texture_byte_size, so the readback covers the record exactly.
        ASSERT_EQ(offset, bytes);
        const std::vector<uint8_t> back = read_buffer(readback, bytes);
        ASSERT_EQ(back.size(), bytes);
        EXPECT_EQ(std::memcmp(back.data(), texture->mBytes.data(), bytes), 0);
        destroy_buffer(readback);
        destroy_texture(uploaded);
        destroy_buffer(staging);
    }
    destroy_command_buffer(commands);
}

// An environment source goes up level 0 of each face only, through a staging
// buffer of a few rows: the levels the asset holds beyond it are skipped.
TEST_F(TextureProcessorGpuTest, BaseLevelsOfEveryLayerArriveInPartsAndTheOtherLevelsAreSkipped) {
    TextureAsset* cube = hold(create_texture_asset(allocator()));
    cube->mType = ETextureType::TextureCube;
    cube->mFormat = EFormat::RGBA16_Float;
    cube->mWidth = cube->mHeight = 4;
    cube->mDepth = 6;
    cube->mMips = 2;
    // A 4x4 RGBA16F face is 128 bytes; with its 2x2 level a layer is 160.
    const uint64_t face = 4 * 4 * 8, layer = face + 2 * 2 * 8;
    cube->mBytes.resize(uint32_t(layer * 6));
    for (uint32_t i = 0; i < cube->mBytes.size(); ++i) cube->mBytes[i] = uint8_t(i * 7 + i / 253);

    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    // Three rows of 32 bytes a part: each face arrives in two.
    GraphicsBuffer* staging = create_buffer(mDevice, 100, 4, EBufferUsage::Upload, EBufferFlags::None, "staging");
    // The target has a single level, so only level 0 of each face can go into it.
    Texture* target = create_texture(mDevice, ETextureType::TextureCube, 4, 4, 6, 1, false, EFormat::RGBA16_Float, nullptr, "cube");
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(copy_base_levels_to_gpu(mQueue, commands, staging, *cube, target)) << mLog->dump();
    GraphicsBuffer* readback = create_buffer(mDevice, face * 6, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    cmdb_reset(commands);
    for (uint32_t f = 0; f < 6; ++f) cmdb_copy_texture_to_buffer(commands, target, f, 0, readback, f * face);
    cmdb_close(commands);
    submit_and_wait(commands);
    const std::vector<uint8_t> back = read_buffer(readback, face * 6);
    ASSERT_EQ(back.size(), face * 6);
    for (uint32_t f = 0; f < 6; ++f)
        EXPECT_EQ(std::memcmp(back.data() + f * face, cube->mBytes.data() + f * layer, face), 0) << "face " << f;
    destroy_buffer(readback);
    destroy_texture(target);
    destroy_buffer(staging);
    destroy_command_buffer(commands);
}

// Leaves the processor unstarted after SetUp, so a test can change the shader library first.
class TextureProcessorLibraryTest : public test::TextureProcessorGpuTest {
protected:
    // Started by the tests themselves, after they damage the library.
    bool start_in_set_up() const override { return false; }
};

TEST_F(TextureProcessorLibraryTest, MissingOrBrokenShadersLeaveTheirPassesUnavailable) {
    ShaderLibrary* library = ShaderLibrary::get_instance();
    // Shader 3 (the mips) is missing; shader 4 (the prefilter) is not SPIR-V.
    library->mBuiltinTable[3] = 0;
    ShaderSource* prefilter = library->mSources.find_value(library->mBuiltinTable[4]);
    ASSERT_NE(prefilter, nullptr);
    prefilter->mCode.resize(3);
    mLog->clear();
    // Startup runs on the damaged library and logs one line per pass it cannot build.
    processor().startup(mDevice, VORN_BUILT_ASSETS_DIR);
    EXPECT_EQ(mLog->count("Built-in shader 3 is not in the shader library; its pass is unavailable."), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count("Built-in shader 4 could not be built; its pass is unavailable."), 1u) << mLog->dump();
    // The passes whose shaders failed keep null pipelines.
    EXPECT_EQ(processor().mRadianceMips, nullptr);
    EXPECT_EQ(processor().mPrefilter, nullptr);

    TextureAsset* source = hold(test::longlat_image(constant_sky, 64, 32, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    EXPECT_FALSE(processor().build_radiance_map(*source, radiance));
    EXPECT_EQ(mLog->count("Radiance map is unavailable. The shader library has no built-in shader 3."), 1u) << mLog->dump();
    // The passes whose shaders are there still run.
    describe_radiance(radiance, 64);
    Vector<uint8_t> table(allocator());
    int32_t level = -1;
    EXPECT_TRUE(processor().build_cdf(*radiance, &table, &level)) << mLog->dump();
    TextureAsset* prefiltered = hold(create_texture_asset(allocator()));
    // Convolution needs the prefilter shader, which could not be built.
    EXPECT_FALSE(processor().convolve_radiance(*radiance, table, prefiltered));
}

TEST_F(TextureProcessorLibraryTest, PassesOfAProcessorNeverStartedFailAndSaySo) {
    TextureAsset* source = hold(test::longlat_image(constant_sky, 64, 32, allocator()));
    TextureAsset* radiance = hold(create_texture_asset(allocator()));
    mLog->clear();
    // Before startup each pass fails and logs that the processor is not started.
    EXPECT_FALSE(processor().build_radiance_map(*source, radiance));
    EXPECT_EQ(mLog->count_containing("Radiance map: the texture processor is not started."), 1u) << mLog->dump();
    // A null device starts nothing.
    processor().startup(nullptr, VORN_BUILT_ASSETS_DIR);
    // startup with a null device leaves the processor without a device.
    EXPECT_EQ(processor().mDevice, nullptr);
}

}  // namespace
}  // namespace vorn
