// The global render resources on the device: the FGD table the start-up
// computes against its definition, what they create and release, and a
// start-up without a shader library.

#include <gtest/gtest.h>

#include <cstring>

#include "assets/shader_library.h"
#include "core/half.h"
#include "core/memory_globals.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/global_render_resources.h"
#include "shaders/shared/fgd_shared.h"
#include "tests/renderer/fgd_reference.h"
#include "tests/renderer/scene_gpu_fixture.h"

namespace vorn {
namespace {

// Each texel holds two halves (red and green), so a table of gpu::kFgdSize squared texels needs 4
// bytes per texel when read back; the tests index the table as 64 per row, matching the 64 by 64
// size passed at start-up.
constexpr uint32_t kTexels = gpu::kFgdSize * gpu::kFgdSize;

class GlobalRenderResourcesTest : public test::SceneGpuTest {
protected:
    // Shutdown runs here even after a test has already called it itself, so it has to accept a
    // second call, which ShutdownReleasesEverythingOnce checks; it runs ahead of the base
    // fixture's own TearDown.
    void TearDown() override {
        mResources.shutdown();
        test::SceneGpuTest::TearDown();
    }

    void start() {
        // The two 64s give the FGD texture's width and height, as StartupCreatesTheSharedObjects
        // checks; compute_fgd must follow start-up, since it fills the texture start-up created.
        mResources.startup(mDevice, mDir.path().c_str(), 64, 64);
        mResources.compute_fgd(mQueue, mCommands);
    }

    // The table as floats, red and green of each texel, row by row.
    std::vector<float2> read_fgd() {
        // Two 16-bit halves per texel: 64 * 64 * 4 = 16384 bytes.
        const uint64_t bytes = uint64_t(kTexels) * 4;
        GraphicsBuffer* readback = create_buffer(mDevice, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        cmdb_reset(mCommands);
        cmdb_copy_texture_to_buffer(mCommands, mResources.fgd_texture(), 0, 0, readback, 0);
        cmdb_close(mCommands);
        submit_and_wait(mCommands);
        const std::vector<uint8_t> raw = read_buffer(readback, bytes);
        destroy_buffer(readback);
        std::vector<float2> texels(kTexels);
        // If the readback comes back short, the loop stops and every texel stays zero, so the
        // checks fail on values instead of reading past the end of raw.
        for (uint32_t i = 0; i < kTexels && raw.size() == bytes; ++i) {
            uint16_t halves[2];
            // Copying through memcpy reads the two halves without casting the byte vector's
            // storage to another type.
            std::memcpy(halves, &raw[4 * i], 4);
            texels[i] = {half_to_float(halves[0]), half_to_float(halves[1])};
        }
        return texels;
    }

    GlobalRenderResources mResources{memory_globals::get_system_allocator()};
};

TEST_F(GlobalRenderResourcesTest, StartupCreatesTheSharedObjects) {
    start();
    EXPECT_NE(mResources.global_constants(), nullptr);
    EXPECT_NE(mResources.fgd_sampler(), nullptr);
    EXPECT_NE(mResources.fgd_pipeline(), nullptr);
    ASSERT_NE(mResources.fgd_texture(), nullptr);
    uint32_t width = 0, height = 0, layers = 0;
    get_texture_size(mResources.fgd_texture(), &width, &height, &layers);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 64u);
    EXPECT_EQ(mResources.ldbn().get_rank1_buffer() != nullptr, true);
    EXPECT_STREQ(mResources.resources_directory(), mDir.path().c_str());
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(GlobalRenderResourcesTest, FgdTableMatchesItsDefinition) {
    start();
    const std::vector<float2> fgd = read_fgd();
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();

    // Head-on on the smoothest row everything is reflected, without Fresnel bias.
    const float2 corner = fgd[0 * 64 + 63];
    // The 1e-2 tolerance allows for the half precision of the stored values and the estimator's
    // sampling error.
    EXPECT_NEAR(corner.x, 1.0f, 1e-2f);
    EXPECT_NEAR(corner.y, 0.0f, 1e-2f);

    // Every texel is the shared estimator's value, to half precision, and
    // an albedo: scale + bias at most 1 (up to the rounding of two halves).
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const float2 texel = fgd[y * 64 + x];
            // The CPU runs the same header-shared estimator at the texel's cosine (x) and
            // roughness (y), so texel and twin should differ only by rounding to halves.
            const float2 twin = gpu::fgd_integrate(gpu::fgd_texel_cosine(x), gpu::fgd_texel_roughness(y));
            ASSERT_NEAR(texel.x, twin.x, 2e-3f) << x << ", " << y;
            ASSERT_NEAR(texel.y, twin.y, 2e-3f) << x << ", " << y;
            ASSERT_GE(texel.x, 0.0f);
            ASSERT_GE(texel.y, 0.0f);
            // Each of the two halves may round up, hence the 1e-3 slack above an albedo of 1.
            ASSERT_LE(texel.x + texel.y, 1.0f + 1e-3f) << x << ", " << y;
        }
    }

    // A handful of texels against the independent integration.
    struct Texel {
        uint32_t x, y;
    };
    // The reference is an independent 512 by 512 quadrature, so it is held to 1e-2 rather than the
    // twin's 2e-3.
    for (const Texel t : {Texel{63, 63}, Texel{10, 63}, Texel{32, 45}, Texel{50, 30}, Texel{5, 50}}) {
        const auto [scale, bias] = test::fgd_by_quadrature(gpu::fgd_texel_cosine(t.x), gpu::fgd_texel_roughness(t.y), 512, 512);
        EXPECT_NEAR(fgd[t.y * 64 + t.x].x, scale, 1e-2) << t.x << ", " << t.y;
        EXPECT_NEAR(fgd[t.y * 64 + t.x].y, bias, 1e-2) << t.x << ", " << t.y;
    }
}

TEST_F(GlobalRenderResourcesTest, TableIsDeterministicAndResizeChangesNothing) {
    start();
    const std::vector<float2> first = read_fgd();
    Texture* texture = mResources.fgd_texture();
    ConstantBuffer* constants = mResources.global_constants();
    Sampler* sampler = mResources.fgd_sampler();

    // Resize followed by a second compute must keep the same objects, so the three pointers taken
    // above must still match.
    mResources.resize();
    mResources.compute_fgd(mQueue, mCommands);
    EXPECT_EQ(mResources.fgd_texture(), texture);
    EXPECT_EQ(mResources.global_constants(), constants);
    EXPECT_EQ(mResources.fgd_sampler(), sampler);
    const std::vector<float2> second = read_fgd();
    // Comparing bytes rather than using a tolerance: two runs of the computation must give
    // identical bits.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float2)), 0);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(GlobalRenderResourcesTest, ShutdownReleasesEverythingOnce) {
    // The live counters are taken before start-up, so after shutdown they must come back to
    // exactly these values, with no leaked shader or buffer.
    const uint32_t shaders = mDevice->mLiveComputeShaders.load();
    const uint32_t buffers = mDevice->mLiveBuffers.load();
    start();
    mResources.shutdown();
    EXPECT_EQ(mResources.fgd_texture(), nullptr);
    EXPECT_EQ(mResources.fgd_pipeline(), nullptr);
    EXPECT_EQ(mResources.global_constants(), nullptr);
    EXPECT_EQ(mResources.ldbn().get_rank1_buffer(), nullptr);
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), shaders);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers);
    // A second shutdown has nothing left to release.
    mResources.shutdown();
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(GlobalRenderResourcesTest, WithoutAShaderLibraryTheTableIsSkipped) {
    // With the singleton gone, start-up's lookup of the shader library logs "Singleton not
    // initialized." once and leaves the FGD pipeline null.
    ShaderLibrary::destroy_instance();
    start();
    EXPECT_EQ(mResources.fgd_pipeline(), nullptr);
    EXPECT_EQ(mLog->count("Singleton not initialized."), 1u) << mLog->dump();
    // The dispatch on the missing pipeline is reported and skipped.
    EXPECT_GE(mLog->count_containing("was not created"), 1u) << mLog->dump();
    // The skipped dispatch must not reach the device, so the graphics API reports no validation
    // errors.
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
    // The expected errors are cleared so they are not counted after this test.
    mLog->clear();
}

}  // namespace
}  // namespace vorn
