// The denoiser on the test device. Lavapipe is neither an AMD nor an NVIDIA
// GPU, so it shows the disabled path as it is; the enabled path runs with the
// vendor slot of the entry table answering AMD or NVIDIA, against the fake
// OpenImageDenoise this suite finds on its library path
// (fake_oidn/fake_oidn_control.h). Further registrations of the suite run
// the cases of a missing library, a library without an entry point and the
// real library of the project's environment.

#include <dirent.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/half.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/denoiser.h"
#include "shaders/shared/denoise_shared.h"
#include "shaders/shared/visibility_shared.h"
#include "tests/renderer/fake_oidn/fake_oidn_control.h"
#include "renderer/batch_pass.h"
#include "renderer/vg_pass.h"
#include "shaders/shared/batch_shared.h"
#include "tests/renderer/pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

constexpr const char* kDeviceMessage =
    "Failed to create OIDN device. Denoising will be disabled. Is OIDN installed with the correct support?";
constexpr const char* kImportMessage = "Failed to create OIDN external memory buffer. Denoising will be disabled.";
constexpr const char* kExternalMemoryMessage = "Device does not support ExternalMemory feature. Denoising will be disabled.";
constexpr uint32_t kMaxSize = 64;

// What the vendor slot answers while a test reports one.
EDeviceVendor gReportedVendor = EDeviceVendor::NVIDIA;

size_t open_descriptors() {
    size_t count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr) ++count;
        closedir(directory);
    }
    return count;
}

// A B10G11R11 value from its three fields; exponent 31 (infinity, NaN) is
// never chosen.
uint32_t random_b10g11r11(std::mt19937& random) {
    auto field = [&](uint32_t mantissaBits) {
        const uint32_t exponent = random() % 31;
        return exponent << mantissaBits | (random() & ((1u << mantissaBits) - 1));
    };
    return field(6) | field(6) << 11 | field(5) << 22;
}

class DenoiserTest : public test::PassTest {
protected:
    void SetUp() override {
        PassTest::SetUp();
        if (HasFatalFailure()) return;
        mFake = test::FakeOidn::find();
        if (mFake.found()) mFake.reset();
    }
    void TearDown() override {
        mDenoiser.shutdown();
        mRecorder.reset();
        for (RenderTexture* texture : mTextures) destroy_render_texture(texture);
        PassTest::TearDown();
    }

    // The entry table answers this vendor for the device from now on.
    void report_vendor(EDeviceVendor vendor) {
        gReportedVendor = vendor;
        if (mRecorder == nullptr) mRecorder = std::make_unique<test::EntryTableRecorder>();
        mRecorder->replace(&GraphicsEntryTable::get_device_vendor, +[](GraphicsDevice*) { return gReportedVendor; });
    }

    std::vector<std::string> fake_calls() const {
        std::vector<std::string> calls;
        for (size_t i = 0; i < mFake.call_count(); ++i) calls.emplace_back(mFake.call(i));
        return calls;
    }
    size_t fake_calls_starting(const std::string& prefix) const {
        size_t count = 0;
        for (const std::string& call : fake_calls()) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    RenderTexture* make_texture(uint32_t width, uint32_t height, EFormat format, const char* name) {
        RenderTexture* texture =
            create_render_texture(mDevice, ETextureType::Texture2D, width, height, 1, 1, ESampleCount::Count1, true, format, nullptr, name);
        if (texture != nullptr) mTextures.push_back(texture);
        return texture;
    }
    template <class T>
    void fill_texture(RenderTexture* texture, const std::vector<T>& texels) {
        GraphicsBuffer* upload = make_upload_buffer(texels.data(), texels.size() * sizeof(T));
        run([&](CommandBuffer* commands) { cmdb_copy_buffer_to_texture(commands, upload, 0, texture, 0, 0); });
        destroy_buffer(upload);
    }
    template <class T>
    std::vector<T> read_texture(RenderTexture* texture, uint32_t texelCount) {
        const uint64_t bytes = uint64_t(texelCount) * sizeof(T);
        GraphicsBuffer* readback = create_buffer(mDevice, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        run([&](CommandBuffer* commands) { cmdb_copy_texture_to_buffer(commands, texture, 0, 0, readback, 0); });
        std::vector<T> texels(texelCount);
        const std::vector<uint8_t> data = read_buffer(readback, bytes);
        if (data.size() == bytes) std::memcpy(texels.data(), data.data(), bytes);
        destroy_buffer(readback);
        return texels;
    }

    // Images of the maximum size; a camera may use their top-left corner.
    void make_images() {
        mRadiance = make_texture(kMaxSize, kMaxSize, EFormat::RG11B10_Float, "radiance");
        mGBuffer0 = make_texture(kMaxSize, kMaxSize, EFormat::RG32_UINT, "gbuffer0");
        ASSERT_NE(mRadiance, nullptr);
        ASSERT_NE(mGBuffer0, nullptr);
    }
    DenoiserImages images(CommandBuffer* commands, uint32_t width, uint32_t height) const {
        return {commands, width, height, mRadiance, mGBuffer0};
    }

    // One denoise as the render pipeline runs it: convert in, submit and
    // wait, filter, convert out.
    void denoise(uint32_t width, uint32_t height) {
        run([&](CommandBuffer* commands) { mDenoiser.convert_input(images(commands, width, height)); });
        mDenoiser.execute(images(nullptr, width, height));
        run([&](CommandBuffer* commands) { mDenoiser.convert_output(images(commands, width, height)); });
    }

    std::vector<uint16_t> read_planes(uint64_t halves) {
        return read_back_as<uint16_t>(mDenoiser.data_buffer(), uint32_t(halves));
    }

    test::FakeOidn mFake;
    Denoiser mDenoiser{allocator()};
    std::unique_ptr<test::EntryTableRecorder> mRecorder;
    std::vector<RenderTexture*> mTextures;
    RenderTexture* mRadiance = nullptr;
    RenderTexture* mGBuffer0 = nullptr;
};

TEST_F(DenoiserTest, LavapipeLeavesDenoisingDisabledAndEveryCallANoOp) {
    ASSERT_EQ(get_device_vendor(mDevice), EDeviceVendor::Other);
    make_images();
    EXPECT_FALSE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    EXPECT_EQ(mLog->count(kDeviceMessage), 1u) << mLog->dump();
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(mDenoiser.data_buffer(), nullptr);
    EXPECT_EQ(mDenoiser.convert_in_pipeline(), nullptr);

    test::EntryTableRecorder recorder;
    cmdb_reset(mCommands);
    mDenoiser.convert_input(images(mCommands, kMaxSize, kMaxSize));
    mDenoiser.execute(images(mCommands, kMaxSize, kMaxSize));
    mDenoiser.convert_output(images(mCommands, kMaxSize, kMaxSize));
    mDenoiser.reload();
    mDenoiser.shutdown();
    cmdb_close(mCommands);
    EXPECT_EQ(recorder.calls().size(), 2u);  // the reset and the close
    // An unsupported vendor never opens the library.
    if (mFake.found()) {
        EXPECT_EQ(mFake.call_count(), 0u);
    }
}

TEST_F(DenoiserTest, EachVendorOpensItsDeviceType) {
    ASSERT_TRUE(mFake.found()) << "the suite runs with the fake library on its path";
    for (auto [vendor, line] : {std::pair{EDeviceVendor::AMD, "oidnNewDevice(4)"}, std::pair{EDeviceVendor::NVIDIA, "oidnNewDevice(3)"}}) {
        mFake.reset();
        report_vendor(vendor);
        Denoiser denoiser(allocator());
        ASSERT_TRUE(denoiser.init(mDevice, kMaxSize, kMaxSize)) << mLog->dump();
        EXPECT_TRUE(denoiser.is_enabled());
        ASSERT_GE(mFake.call_count(), 1u);
        EXPECT_EQ(std::string(mFake.call(0)), line);
        denoiser.shutdown();
    }
    EXPECT_EQ(mFake.live_objects(), 0u);
}

TEST_F(DenoiserTest, CallsTheLibraryAsDocumented) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    make_images();
    ASSERT_TRUE(mDenoiser.init(mDevice, kMaxSize, kMaxSize)) << mLog->dump();
    ASSERT_NE(mDenoiser.data_buffer(), nullptr);
    EXPECT_EQ(get_buffer_size(mDenoiser.data_buffer()), uint64_t(kMaxSize) * kMaxSize * 24);
    const uint64_t allocation = get_buffer_allocation_size(mDenoiser.data_buffer());
    ASSERT_GE(allocation, uint64_t(kMaxSize) * kMaxSize * 24);
    denoise(32, 16);
    mDenoiser.shutdown();

    const uint32_t plane = 32 * 16 * 6;
    const std::vector<std::string> expected = {
        "oidnNewDevice(3)",
        "oidnCommitDevice",
        "oidnNewSharedBufferFromFD(0x40000001, " + std::to_string(allocation) + ")",
        "oidnNewFilter(RT)",
        "oidnSetFilterImage(color, 259, 32, 16, 0, 0, 0)",
        "oidnSetFilterImage(albedo, 259, 32, 16, " + std::to_string(plane) + ", 0, 0)",
        "oidnSetFilterImage(normal, 259, 32, 16, " + std::to_string(2 * plane) + ", 0, 0)",
        "oidnSetFilterImage(output, 259, 32, 16, " + std::to_string(3 * plane) + ", 0, 0)",
        "oidnSetFilterInt(quality, 4)",
        "oidnSetFilterBool(hdr, 1)",
        "oidnSetFilterBool(srgb, 0)",
        "oidnCommitFilter",
        "oidnExecuteFilter",
        "oidnReleaseBuffer",
        "oidnReleaseFilter",
        "oidnReleaseDevice",
    };
    EXPECT_EQ(fake_calls(), expected);
    EXPECT_EQ(mFake.live_objects(), 0u);
    EXPECT_EQ(mDenoiser.configured_size(), 0u);
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(mDenoiser.data_buffer(), nullptr);
}

TEST_F(DenoiserTest, RecommitsTheFilterOnlyWhenTheSizeChanges) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::AMD);
    make_images();
    ASSERT_TRUE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    const std::pair<uint32_t, uint32_t> sizes[] = {{64, 48}, {64, 48}, {24, 40}, {64, 48}};
    for (auto [width, height] : sizes) {
        denoise(width, height);
        EXPECT_EQ(mDenoiser.configured_size(), uint64_t(width) | uint64_t(height) << 32);
    }
    EXPECT_EQ(fake_calls_starting("oidnCommitFilter"), 3u);
    EXPECT_EQ(fake_calls_starting("oidnExecuteFilter"), 4u);
    EXPECT_EQ(fake_calls_starting("oidnSetFilterImage"), 12u);
    EXPECT_EQ(fake_calls_starting("error"), 0u);
}

TEST_F(DenoiserTest, ARoundTripThroughTheCopyFilterLeavesTheRadianceBitIdentical) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    make_images();
    ASSERT_TRUE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    // Every kind of value the radiance image holds, subnormal ones included.
    std::mt19937 random(26);
    std::vector<uint32_t> radiance(kMaxSize * kMaxSize);
    for (uint32_t& texel : radiance) texel = random_b10g11r11(random);
    radiance[0] = 0;
    radiance[1] = 1u | 1u << 11 | 1u << 22;  // the smallest subnormals
    fill_texture(mRadiance, radiance);
    fill_texture(mGBuffer0, std::vector<uint2>(kMaxSize * kMaxSize, uint2{0, 0}));
    denoise(kMaxSize, kMaxSize);
    const std::vector<uint32_t> after = read_texture<uint32_t>(mRadiance, kMaxSize * kMaxSize);
    uint32_t differing = 0;
    for (uint32_t i = 0; i < radiance.size(); ++i) differing += after[i] != radiance[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "first texels " << std::hex << radiance[2] << " -> " << after[2];
    EXPECT_EQ(fake_calls_starting("error"), 0u);
}

TEST_F(DenoiserTest, AlbedoAndNormalPlanesAreTheGBufferOfASphere) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    make_images();
    ASSERT_TRUE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    // A unit sphere seen from far along +z fills the image: each pixel
    // carries the sphere's normal there and an albedo that varies with it.
    std::vector<uint2> gbuffer(kMaxSize * kMaxSize);
    std::vector<float3> normals(gbuffer.size());
    std::vector<float3> albedos(gbuffer.size());
    for (uint32_t y = 0; y < kMaxSize; ++y) {
        for (uint32_t x = 0; x < kMaxSize; ++x) {
            const float u = (float(x) + 0.5f) / kMaxSize * 2.0f - 1.0f;
            const float v = 1.0f - (float(y) + 0.5f) / kMaxSize * 2.0f;
            const float r2 = std::min(u * u + v * v, 1.0f);
            const float3 n = normalize(float3{u, v, std::sqrt(1.0f - r2)});
            const uint32_t i = y * kMaxSize + x;
            normals[i] = n;
            albedos[i] = {float(x) / 63.0f, float(y) / 63.0f, 0.5f};
            gbuffer[i] = {gpu::gbuffer_encode_direction(n.x, n.y, n.z),
                          gpu::gbuffer_encode_albedo_roughness(albedos[i].x, albedos[i].y, albedos[i].z, 0.3f)};
        }
    }
    fill_texture(mGBuffer0, gbuffer);
    fill_texture(mRadiance, std::vector<uint32_t>(kMaxSize * kMaxSize, 0));
    run([&](CommandBuffer* commands) { mDenoiser.convert_input(images(commands, kMaxSize, kMaxSize)); });

    const uint32_t pixels = kMaxSize * kMaxSize;
    const std::vector<uint16_t> planes = read_planes(uint64_t(pixels) * 12);
    ASSERT_EQ(planes.size(), size_t(pixels) * 12);
    float worstNormal = 0.0f, worstAlbedo = 0.0f;
    for (uint32_t i = 0; i < pixels; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            const float normal = half_to_float(planes[gpu::denoise_half_index(gpu::kDenoisePlaneNormal, i, pixels) + c]);
            const float albedo = half_to_float(planes[gpu::denoise_half_index(gpu::kDenoisePlaneAlbedo, i, pixels) + c]);
            worstNormal = std::max(worstNormal, std::fabs(normal - (&normals[i].x)[c]));
            worstAlbedo = std::max(worstAlbedo, std::fabs(albedo - (&albedos[i].x)[c]));
        }
    }
    // 16-bit octahedral normals and halves; 8-bit albedo.
    EXPECT_LT(worstNormal, 2e-3f);
    EXPECT_LT(worstAlbedo, 0.5f / 255.0f + 1e-3f);
}

TEST_F(DenoiserTest, TheNormalPlaneOfARenderedSphereHoldsItsNormals) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    make_images();
    ASSERT_TRUE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    // The visibility pass's G-buffer 0 of a sphere of radius 1 at distance 4.
    const float3 centre = {0.2f, -0.1f, -4.0f};
    InstanceAsset sphere = test::primitive_instance(EPrimitiveType::Sphere, centre);
    sphere.matOverride.set(EMaterialProperty::AlbedoColor);
    sphere.matOverride.albedoColor = {0.75f, 0.5f, 0.25f, 1.0f};
    const CameraAsset camera = test::origin_camera(kMaxSize, kMaxSize);
    load_instances({sphere}, camera);
    if (HasFatalFailure()) return;
    BatchPass batch(allocator());
    VGPass visibility(allocator());
    batch.init(mDevice);
    visibility.init(mDevice);
    GraphicsBuffer* drawRecords =
        create_buffer(mDevice, kBatchDrawRecordBufferBytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments, "draw records");
    GraphicsBuffer* indirection = create_buffer(mDevice, gpu::batch_indirection_bytes(mScene->instances().size()), 4,
                                                EBufferUsage::DeviceLocal, EBufferFlags::None, "indirection");
    RenderTexture* visibilityImage = make_texture(kMaxSize, kMaxSize, EFormat::R32_UINT, "visibility");
    RenderTexture* gbuffer1 = make_texture(kMaxSize, kMaxSize, EFormat::R32_UINT, "gbuffer1");
    RenderTexture* depth = create_render_texture(mDevice, ETextureType::Texture2D, kMaxSize, kMaxSize, 1, 1, ESampleCount::Count1, false,
                                                 EFormat::D32_Float, nullptr, "depth");
    mTextures.push_back(depth);
    run([&](CommandBuffer* commands) {
        mGlobals.upload_global_constants(commands, constants(0));
        batch.execute(*mScene, mGlobals, mPool, commands, drawRecords, indirection);
        visibility.execute(*mScene, mGlobals, commands, kMaxSize, kMaxSize, drawRecords, indirection, visibilityImage, mGBuffer0, gbuffer1,
                           depth);
        mDenoiser.convert_input(images(commands, kMaxSize, kMaxSize));
    });
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const std::vector<uint32_t> covered = read_texture<uint32_t>(visibilityImage, kMaxSize * kMaxSize);
    const uint32_t pixels = kMaxSize * kMaxSize;
    const std::vector<uint16_t> planes = read_planes(uint64_t(pixels) * 12);
    const gpu::GPUCamera record = test::camera_record(camera);
    uint32_t compared = 0;
    float worst = 1.0f;
    for (uint32_t i = 0; i < pixels; ++i) {
        if (covered[i] == gpu::kVisibilityNone) continue;
        // Where the pixel centre's ray meets the analytic sphere.
        const float3 d = normalize(test::point_at_pixel(record, float(i % kMaxSize) + 0.5f, float(i / kMaxSize) + 0.5f, 1.0f));
        const float b = dot(d, centre), c = dot(centre, centre) - 1.0f;
        if (b * b - c < 0.05f) continue;  // the silhouette, where facets and the sphere part
        const float3 n = normalize(d * (b - std::sqrt(b * b - c)) - centre);
        float3 stored;
        for (uint32_t k = 0; k < 3; ++k) (&stored.x)[k] = half_to_float(planes[gpu::denoise_half_index(gpu::kDenoisePlaneNormal, i, pixels) + k]);
        worst = std::min(worst, dot(stored, n));
        ++compared;
        const uint32_t albedo = gpu::denoise_half_index(gpu::kDenoisePlaneAlbedo, i, pixels);
        EXPECT_NEAR(half_to_float(planes[albedo]), 0.75f, 1.0f / 255.0f);
        EXPECT_NEAR(half_to_float(planes[albedo + 1]), 0.5f, 1.0f / 255.0f);
        EXPECT_NEAR(half_to_float(planes[albedo + 2]), 0.25f, 1.0f / 255.0f);
    }
    EXPECT_GT(compared, 300u);
    // The mesh's interpolated normals, 16-bit octahedral and then halves.
    EXPECT_GT(worst, 0.999f);
    visibility.shutdown();
    batch.shutdown();
    destroy_buffer(drawRecords);
    destroy_buffer(indirection);
}

TEST_F(DenoiserTest, ASmallCameraTouchesOnlyItsShareOfTheBuffer) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    make_images();
    ASSERT_TRUE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    const uint64_t capacity = uint64_t(kMaxSize) * kMaxSize * 24;
    const std::vector<uint8_t> marker(capacity, 0xA5);
    GraphicsBuffer* upload = make_upload_buffer(marker.data(), capacity);
    run([&](CommandBuffer* commands) { cmdb_copy_buffer(commands, upload, 0, mDenoiser.data_buffer(), 0, capacity); });
    destroy_buffer(upload);
    std::mt19937 random(7);
    std::vector<uint32_t> radiance(kMaxSize * kMaxSize);
    for (uint32_t& texel : radiance) texel = random_b10g11r11(random) | 0x00400801u;  // no channel zero
    fill_texture(mRadiance, radiance);
    fill_texture(mGBuffer0, std::vector<uint2>(kMaxSize * kMaxSize, uint2{0, 0}));

    constexpr uint32_t kWidth = 20, kHeight = 10;
    denoise(kWidth, kHeight);
    const std::vector<uint8_t> after = read_back(mDenoiser.data_buffer(), capacity);
    ASSERT_EQ(after.size(), capacity);
    const uint64_t used = uint64_t(kWidth) * kHeight * 24;
    uint64_t changedInside = 0, changedOutside = 0;
    for (uint64_t i = 0; i < capacity; ++i) (i < used ? changedInside : changedOutside) += after[i] != 0xA5 ? 1 : 0;
    EXPECT_EQ(changedOutside, 0u);
    // Every plane of the camera's pixels was written: the colour, albedo
    // and normal halves and the filter's copy.
    EXPECT_GT(changedInside, used / 2);
    EXPECT_EQ(fake_calls_starting("error"), 0u);
}

TEST_F(DenoiserTest, AnImageLargerThanTheBufferIsLeftAloneWithOneWarning) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    ASSERT_TRUE(mDenoiser.init(mDevice, 32, 32));
    make_images();  // 64 x 64, as a grown viewport would give
    std::mt19937 random(3);
    std::vector<uint32_t> radiance(kMaxSize * kMaxSize);
    for (uint32_t& texel : radiance) texel = random_b10g11r11(random);
    fill_texture(mRadiance, radiance);
    mFake.reset();
    mLog->clear();
    mRecorder->clear();
    denoise(kMaxSize, kMaxSize);
    EXPECT_EQ(mRecorder->count("cmdb_dispatch"), 0u);
    EXPECT_EQ(mFake.call_count(), 0u);
    EXPECT_EQ(mLog->count_containing("does not fit the denoiser's buffer"), 1u) << mLog->dump();
    EXPECT_EQ(read_texture<uint32_t>(mRadiance, kMaxSize * kMaxSize), radiance);
    // A camera that fits still denoises.
    denoise(32, 32);
    EXPECT_EQ(mRecorder->count("cmdb_dispatch"), 2u);
    EXPECT_EQ(fake_calls_starting("oidnExecuteFilter"), 1u);
}

TEST_F(DenoiserTest, AFailedImportReleasesThePipelinesTheBufferAndTheDescriptor) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    const size_t descriptors = open_descriptors();
    const uint32_t shaders = mDevice->mLiveComputeShaders.load();
    mFake.fail_next_import();
    EXPECT_FALSE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    EXPECT_EQ(mLog->count(kImportMessage), 1u) << mLog->dump();
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(mDenoiser.data_buffer(), nullptr);
    EXPECT_EQ(mDenoiser.convert_in_pipeline(), nullptr);
    EXPECT_EQ(mDenoiser.convert_out_pipeline(), nullptr);
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), shaders);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(mFake.live_objects(), 0u);
    EXPECT_EQ(fake_calls_starting("oidnReleaseDevice"), 1u);
    // The device's leak report at tear-down would name anything left.
}

// The conversions bind the planes whole: where the device refused one of
// them, or its storage bindings cannot cover the viewport's planes, the
// denoiser is disabled, saying why, with nothing left behind.
TEST_F(DenoiserTest, ADeviceThatCannotConvertTheWholeImageDisablesDenoising) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    const uint64_t planes = uint64_t(kMaxSize) * kMaxSize * gpu::kDenoiseBytesPerPixel;
    struct Case {
        const char* what;
        std::function<void(GraphicsDevice*)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no 16-bit storage", [](GraphicsDevice* d) { d->mShaderFeatures.storageBuffer16BitAccess = false; },
         "Denoising will be disabled: the device cannot run its conversions. The shader convert_in.comp needs "
         "storageBuffer16BitAccess, which the device does not offer."},
        {"planes past one binding", [=](GraphicsDevice* d) { d->mLimits.maxStorageBufferRange = uint32_t(planes - 1); },
         "Denoising will be disabled: a " + std::to_string(kMaxSize) + "x" + std::to_string(kMaxSize) + " viewport's planes take " +
             std::to_string(planes) + " bytes, more than one storage binding of the device covers (" + std::to_string(planes - 1) +
             ")."},
    };
    const uint32_t shaders = mDevice->mLiveComputeShaders.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceLimits limits = mDevice->mLimits;
        const VkShaderFeatures features = mDevice->mShaderFeatures;
        c.change(mDevice);
        mLog->clear();
        EXPECT_FALSE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
        mDevice->mLimits = limits;
        mDevice->mShaderFeatures = features;
        EXPECT_EQ(mLog->count(c.message), 1u) << mLog->dump();
        EXPECT_FALSE(mDenoiser.is_enabled());
        EXPECT_EQ(mDenoiser.convert_in_pipeline(), nullptr);
        EXPECT_EQ(mDenoiser.data_buffer(), nullptr);
        EXPECT_EQ(mDevice->mLiveComputeShaders.load(), shaders);
        EXPECT_EQ(mFake.live_objects(), 0u);
        EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    }
    mLog->clear();
}

TEST_F(DenoiserTest, AFailedExportNeverReachesTheLibrary) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    mRecorder->replace(&GraphicsEntryTable::get_buffer_native_pointer, +[](GraphicsBuffer*) { return int64_t(-1); });
    EXPECT_FALSE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    EXPECT_EQ(mLog->count(kImportMessage), 1u) << mLog->dump();
    EXPECT_EQ(fake_calls_starting("oidnNewSharedBufferFromFD"), 0u);
    EXPECT_EQ(mFake.live_objects(), 0u);
    EXPECT_EQ(mDenoiser.convert_in_pipeline(), nullptr);
    EXPECT_EQ(mDenoiser.data_buffer(), nullptr);
}

TEST_F(DenoiserTest, AFailedDeviceDisablesDenoisingBeforeAnythingIsMade) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    mFake.fail_next_device();
    mRecorder->clear();
    EXPECT_FALSE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    EXPECT_EQ(mLog->count(kDeviceMessage), 1u) << mLog->dump();
    EXPECT_EQ(fake_calls(), std::vector<std::string>{"oidnNewDevice(3)"});
    EXPECT_EQ(mRecorder->count_prefix("create_"), 0u);
}

TEST_F(DenoiserTest, ADeviceWithoutExternalMemoryNeverOpensTheLibrary) {
    ASSERT_TRUE(mFake.found());
    report_vendor(EDeviceVendor::NVIDIA);
    mRecorder->replace(&GraphicsEntryTable::has_device_capabilities,
                       +[](GraphicsDevice*, EDeviceCapability mask) { return !has_any_flag(mask, EDeviceCapability::ExternalMemory); });
    EXPECT_FALSE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
    EXPECT_EQ(mLog->count(kExternalMemoryMessage), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count(kDeviceMessage), 0u);
    EXPECT_EQ(mFake.call_count(), 0u);
}

// The registrations without the fake: each checks that its library path
// gives what it tests.
class DenoiserLibraryTest : public DenoiserTest {
protected:
    // Init with an NVIDIA GPU reported must give the device message, the
    // given detail, and leave nothing behind.
    void expect_disabled_with(const char* detail) {
        report_vendor(EDeviceVendor::NVIDIA);
        mRecorder->clear();
        EXPECT_FALSE(mDenoiser.init(mDevice, kMaxSize, kMaxSize));
        EXPECT_EQ(mLog->count(kDeviceMessage), 1u) << mLog->dump();
        if (detail != nullptr) {
            EXPECT_EQ(mLog->count_containing(detail), 1u) << mLog->dump();
        }
        EXPECT_FALSE(mDenoiser.is_enabled());
        EXPECT_EQ(mRecorder->count_prefix("create_"), 0u);
    }
};

TEST_F(DenoiserLibraryTest, WithoutTheLibraryDenoisingIsDisabled) {
    void* library = dlopen("libOpenImageDenoise.so.2", RTLD_LAZY);
    if (library != nullptr) GTEST_SKIP() << "an OpenImageDenoise library is on the library path";
    expect_disabled_with("OpenImageDenoise library not found");
}

TEST_F(DenoiserLibraryTest, ALibraryWithoutAnEntryPointDisablesDenoising) {
    void* library = dlopen("libOpenImageDenoise.so.2", RTLD_LAZY);
    if (library == nullptr || dlsym(library, "oidnExecuteFilter") != nullptr) GTEST_SKIP() << "needs the fake without oidnExecuteFilter";
    expect_disabled_with("OpenImageDenoise library lacks the entry point oidnExecuteFilter.");
}

TEST_F(DenoiserLibraryTest, TheRealLibraryOpensNoGpuDeviceHere) {
    void* library = dlopen("libOpenImageDenoise.so.2", RTLD_LAZY);
    if (library == nullptr || mFake.found()) GTEST_SKIP() << "needs the real library on the library path";
    expect_disabled_with(nullptr);
    EXPECT_EQ(mLog->count_containing("OpenImageDenoise library"), 0u) << "the library and its entry points were found";
}

}  // namespace
}  // namespace vorn
