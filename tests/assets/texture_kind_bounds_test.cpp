// What a texture load may cost: a file whose header promises a texture the
// device cannot make is refused from that header, before anything is
// decoded, and a texture the device can make loads within a small multiple
// of the memory it ends up holding.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tinyexr.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/assets/texture_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/memory_cap.h"
#include "tests/support/test_child.h"

namespace vorn::test {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

// A PNG whose header claims width x height RGBA texels and whose data holds
// one.
Bytes png_claiming(uint32_t width, uint32_t height) {
    const uint8_t texel[4] = {10, 20, 30, 255};
    Bytes png = encode_png(1, 1, 4, texel);
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = uint8_t(width >> (24 - 8 * i));
        png[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
    return png;
}

Bytes dds_claiming(uint32_t width, uint32_t height, uint32_t dxgiFormat, uint32_t misc, uint32_t arraySize) {
    DdsSpec spec;
    spec.width = width;
    spec.height = height;
    spec.dx10 = true;
    spec.dxgiFormat = dxgiFormat;
    spec.miscFlags = misc;
    spec.arraySize = arraySize;
    spec.payloadBytes = 64;
    return make_dds(spec);
}

class TextureKindBounds : public TextureKindTest {};

// Headers of every kind of image that promise more than a device of 8192
// texels a side, 256 layers and 256 MiB an image makes (or, on a device that
// takes 16384 texels and 4 GiB, more than the host holds for one texture).
// Refused from the header, a load asks for no more than the header's own
// bytes: each runs in a child capped at 256 MiB above the suite, which
// decoding what the compressed EXR headers promise would pass.
TEST_F(TextureKindBounds, HeadersPromisingMoreThanTheDeviceMakesAreRefusedBeforeDecoding) {
    DeviceLimits small;
    small.maxImageDimension2D = small.maxImageDimensionCube = 8192;
    small.maxImageDimension3D = 512;
    small.maxImageArrayLayers = 256;
    small.maxMemoryAllocationSize = 256 * kMiB;
    small.maxDeviceLocalHeapSize = 4096 * kMiB;
    DeviceLimits large = small;
    large.maxImageDimension2D = large.maxImageDimensionCube = 16384;
    large.maxMemoryAllocationSize = large.maxDeviceLocalHeapSize = 4096 * kMiB;
    constexpr int kHalf = TINYEXR_PIXELTYPE_HALF;
    constexpr int kZip = TINYEXR_COMPRESSIONTYPE_ZIP;
    struct Case {
        const char* name;
        Bytes file;
        uint32_t flags;
        const char* refusal;  // after "Texture PATH refused: "; null: the decode's own reason
        const char* reason;
        const DeviceLimits* device = nullptr;  // null: the small one
    };
    const Case cases[] = {
        {"wide.exr", exr_claiming(16384, 16384, 0, 0, kHalf, kZip), 0,
         "it is 16384 x 16384 texels, and the device makes textures of at most 8192 texels a side.", nullptr},
        {"large.exr", exr_claiming(8192, 8192, 0, 0, kHalf, kZip), 0,
         "it is 8192 x 8192 texels with 1 level, 536870912 bytes, more than the 268435456 bytes one texture may take.",
         nullptr},
        {"large.hdr", hdr_claiming(8192, 8192), 0,
         "it is 8192 x 8192 texels with 1 level, 1073741824 bytes, more than the 268435456 bytes one texture may take.",
         nullptr},
        {"wide.png", png_claiming(16384, 16), 0,
         "it is 16384 x 16 texels, and the device makes textures of at most 8192 texels a side.", nullptr},
        // Level 0 alone is as large as an image may be: its chain is not.
        {"chain.png", png_claiming(8192, 8192), GenerateMips,
         "it is 8192 x 8192 texels with 14 levels, 357913940 bytes, more than the 268435456 bytes one texture may take.",
         nullptr},
        {"level.png", png_claiming(8192, 8192), GenerateMips | NoMips, nullptr, "PNG data too short for its size"},
        {"cube.dds", dds_claiming(8192, 8192, 10, 4, 1), 0,
         "it is 8192 x 8192 texels in 6 layers with 1 level, 3221225472 bytes, more than the 268435456 bytes one texture "
         "may take.",
         nullptr},
        {"layers.dds", dds_claiming(64, 64, 28, 0, 1000), 0,
         "it is 64 x 64 texels in 1000 layers, and the device's arrays hold at most 256 layers.", nullptr},
        // 2 MB of ZIP halves that decode to 2 GiB, within what the device makes.
        {"host.exr", exr_claiming(16384, 16384, 0, 0, kHalf, kZip), 0,
         "it is 16384 x 16384 texels with 1 level, 2147483648 bytes, more than the 1073741824 bytes one texture may take.",
         nullptr, &large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().set_texture_ceilings(texture_ceilings_for(c.device != nullptr ? *c.device : small));
        const std::string path = write_file(c.name, c.file);
        const std::string expected = c.refusal != nullptr ? "Texture " + path + " refused: " + c.refusal
                                                          : "Failed to load texture: " + path + " - " + c.reason;
        const int outcome = run_capped_where_possible(256 * kMiB, [&] {
            CaptureLogger log;
            const AssetRef ref = load_texture_file(path, c.flags);
            const bool failed = db().get_asset(ref)->status == EAssetStatus::Failed;
            db().release(ref, true);
            if (!failed) return 1;
            if (log.count(expected) != 1) return 2;
            return c.refusal != nullptr && log.count_containing("Failed to load texture") != 0 ? 3 : 0;
        });
        EXPECT_EQ(outcome, 0) << expected << " (1: loaded or the child failed, 2: failed otherwise, 3: decoded, -1: the child died)";
    }
}

// The child half of LargeTexturesLoadWithinTwiceTheirSize: loads each file
// listed in the environment ("flags path" a line) and writes, for each, the
// bytes of its texture, the most resident memory the load added and what it
// still held once loaded.
TEST_F(TextureKindBounds, ChildLoadsListedTextures) {
    const char* list = std::getenv("VORN_TEXTURE_PEAK_LIST");
    const char* results = std::getenv("VORN_TEXTURE_PEAK_RESULTS");
    if (list == nullptr || results == nullptr) GTEST_SKIP() << "runs as the child of LargeTexturesLoadWithinTwiceTheirSize";
    limit_this_process(2048 * kMiB, 120);
    std::ifstream files(list);
    std::ofstream out(results);
    uint32_t flags = 0;
    std::string path;
    while (files >> flags >> path) {
        reset_peak_resident();
        const uint64_t before = resident_bytes();
        const AssetRef ref = load_texture_file(path, flags);
        const uint64_t peak = peak_resident_bytes(), held = resident_bytes();
        const TextureAsset* loaded = texture(ref);
        out << (loaded != nullptr ? loaded->mBytes.size() : 0) << " " << (peak > before ? peak - before : 0) << " "
            << (held > before ? held - before : 0) << std::endl;
        db().release(ref, true);
    }
}

// The decoder's output becomes the texture without a copy, the chain grows
// once to its exact size (a loaded texture holds its bytes and no more),
// and Radiance images go to their record without a float copy beside it:
// measured in a child of its own, capped.
TEST_F(TextureKindBounds, LargeTexturesLoadWithinTwiceTheirSize) {
    if (!memory_cap_supported()) GTEST_SKIP() << "resident memory means other things under AddressSanitizer";
    struct Case {
        const char* what;
        std::string path;
        uint32_t flags;
        uint64_t bytes;  // of the texture
        double most;     // the load's peak, in textures
    };
    std::vector<Case> cases;
    {
        // Rows of one colour each: a small file.
        std::vector<uint8_t> texels(4096u * 4096u * 4u);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i / (4096 * 4) * 7 + i % 4);
        const uint64_t chain = ((uint64_t(1) << 26) - 1) / 3 * 4;  // 4096 x 4096 RGBA8, 13 levels
        cases.push_back({"4096 x 4096 PNG and its chain", write_file("chain.png", encode_png(4096, 4096, 4, texels.data())),
                         GenerateMips, chain, 2.0});
    }
    {
        std::vector<float> rgb(2048u * 2048u * 3u, 0.75f);
        cases.push_back({"2048 x 2048 Radiance HDR", write_file("sky.hdr", encode_hdr(2048, 2048, rgb.data())), 0,
                         2048u * 2048u * 16u, 1.5});
    }
    cases.push_back({"2048 x 2048 EXR of ZIP halves",
                     write_file("plate.exr", encode_exr(2048, 2048, {{"B", 1}, {"G", 1}, {"R", 1}}, false, 0, 3)), 0,
                     2048u * 2048u * 8u, 2.0});

    const std::string list = mDir.file("textures.txt"), results = mDir.file("peaks.txt");
    {
        std::ofstream out(list);
        for (const Case& c : cases) out << c.flags << " " << c.path << "\n";
    }
    // glibc's arenas reserve address space per thread, whatever they use.
    const int status = run_test_child("TextureKindBounds.ChildLoadsListedTextures",
                                      {"VORN_TEXTURE_PEAK_LIST=" + list, "VORN_TEXTURE_PEAK_RESULTS=" + results, "MALLOC_ARENA_MAX=2"});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::ifstream in(results);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t bytes = 0, peak = 0, held = 0;
        ASSERT_TRUE(bool(in >> bytes >> peak >> held));
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_LE(double(peak), c.most * double(c.bytes)) << "the load took " << peak / kMiB << " MiB at most for a texture of "
                                                          << c.bytes / kMiB << " MiB";
        EXPECT_LE(held, c.bytes + c.bytes / 16 + 4 * kMiB) << "the loaded texture of " << c.bytes / kMiB << " MiB holds "
                                                          << held / kMiB << " MiB";
    }
}

}  // namespace
}  // namespace vorn::test
