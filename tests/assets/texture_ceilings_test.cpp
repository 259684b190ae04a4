// The largest texture a device makes: read from its limits, within the
// engine's own bounds, and the refusal of a shape past one of them.

#include <gtest/gtest.h>

#include "assets/texture_ceilings.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// The byte ceilings below are multiples of this 2^30 = 1073741824 bytes.
constexpr uint64_t kGiB = uint64_t(1) << 30;

// Sets six fields of a DeviceLimits from the arguments in the order shown; any other field keeps
// the value DeviceLimits gives it by default.
DeviceLimits limits_of(uint32_t extent2D, uint32_t extentCube, uint32_t extent3D, uint32_t layers, uint64_t allocation,
                       uint64_t heap) {
    DeviceLimits limits;
    limits.maxImageDimension2D = extent2D;
    limits.maxImageDimensionCube = extentCube;
    limits.maxImageDimension3D = extent3D;
    limits.maxImageArrayLayers = layers;
    limits.maxMemoryAllocationSize = allocation;
    limits.maxDeviceLocalHeapSize = heap;
    return limits;
}

// By the table, each 2D and cube extent is the device's limit cut to 16384 texels, and bytes is
// the least of the allocation size, the heap and kGiB. For "a small heap", an allocation of 4 GiB,
// a heap of kGiB / 2 and the 1 GiB bound give 536870912 bytes. A heap of 0 ("no heap reported")
// does not pull the bytes down to zero.
TEST(TextureCeilings, ComeFromTheDevicesLimitsWithinTheEnginesOwn) {
    struct Case {
        const char* device;
        DeviceLimits limits;
        // Listed in the field order of TextureCeilings, so each brace list below fills the fields
        // in that order.
        TextureCeilings expected;  // 2D, cube, volume, layers, bytes
    };
    const Case cases[] = {
        {"the least device", DeviceLimits{}, {4096, 4096, 256, 256, kGiB}},
        // Past the host's gigabyte a texture.
        {"lavapipe", limits_of(16384, 16384, 2048, 2048, 2 * kGiB, 16 * kGiB), {16384, 16384, 2048, 2048, kGiB}},
        // Past the engine's 16384 texels as well.
        {"a large device", limits_of(32768, 32768, 16384, 2048, 16 * kGiB, 24 * kGiB), {16384, 16384, 16384, 2048, kGiB}},
        {"a small allocation", limits_of(16384, 16384, 2048, 2048, kGiB / 4, 16 * kGiB), {16384, 16384, 2048, 2048, kGiB / 4}},
        {"a small heap", limits_of(16384, 16384, 2048, 2048, 4 * kGiB, kGiB / 2), {16384, 16384, 2048, 2048, kGiB / 2}},
        {"no heap reported", limits_of(8192, 4096, 512, 256, kGiB, 0), {8192, 4096, 512, 256, kGiB}},
    };
    for (const Case& c : cases) {
        // Every case runs in this one test, so the device name labels whichever expectation fails.
        SCOPED_TRACE(c.device);
        const TextureCeilings ceilings = texture_ceilings_for(c.limits);
        EXPECT_EQ(ceilings.extent2D, c.expected.extent2D);
        EXPECT_EQ(ceilings.extentCube, c.expected.extentCube);
        EXPECT_EQ(ceilings.extent3D, c.expected.extent3D);
        EXPECT_EQ(ceilings.layers, c.expected.layers);
        EXPECT_EQ(ceilings.bytes, c.expected.bytes);
    }
}

// Each bound holds at its value and refuses one past it, naming the file,
// the texture's size and the bound.
TEST(TextureCeilings, AShapePastABoundIsRefusedNamingItsSizeAndTheBound) {
    // Bounds of 4096 (2D), 2048 (cube), 256 (volume), 64 layers and 64 << 20 = 67108864 bytes. A
    // 4096 x 4096 RGBA8 level takes exactly 67108864 bytes, so that shape sits on the byte bound.
    const TextureCeilings ceilings = {4096, 2048, 256, 64, 64u << 20};
    constexpr EFormat kRgba8 = EFormat::RGBA8_UNORM;
    constexpr EFormat kBc1 = EFormat::BC1_RGBA_UNORM;
    struct Case {
        const char* what;
        TextureShape shape;
        // The expected log line when the shape is refused; the texture name "f" passed below is
        // what appears in it.
        const char* message;  // null: within
    };
    // The last case takes 16 bytes a texel x 4096 x 4096 x 64 layers = 17179869184 = 2^34 bytes.
    const Case cases[] = {
        {"as wide as the device's", {kRgba8, ETextureType::Texture2D, 4096, 16, 1, 1}, nullptr},
        {"wider", {kRgba8, ETextureType::Texture2D, 4097, 16, 1, 1},
         "Texture f refused: it is 4097 x 16 texels, and the device makes textures of at most 4096 texels a side."},
        {"taller", {kBc1, ETextureType::Texture2D, 4, 4097, 1, 1},
         "Texture f refused: it is 4 x 4097 texels, and the device makes textures of at most 4096 texels a side."},
        {"cube faces as wide as the device's", {EFormat::R8_UNORM, ETextureType::TextureCube, 2048, 2048, 6, 1}, nullptr},
        {"wider cube faces", {EFormat::R8_UNORM, ETextureType::TextureCube, 2049, 2049, 6, 1},
         "Texture f refused: it is 2049 x 2049 texels in 6 layers, and the device makes cube faces of at most 2048 texels a side."},
        {"a volume as deep as the device's", {kRgba8, ETextureType::Texture3D, 16, 16, 256, 1}, nullptr},
        {"a deeper volume", {kRgba8, ETextureType::Texture3D, 16, 16, 257, 1},
         "Texture f refused: it is 16 x 16 x 257 texels, and the device makes volumes of at most 256 texels a side."},
        {"as many layers as the device's", {kRgba8, ETextureType::Texture2DArray, 16, 16, 64, 1}, nullptr},
        {"more layers", {kRgba8, ETextureType::Texture2DArray, 16, 16, 65, 1},
         "Texture f refused: it is 16 x 16 texels in 65 layers, and the device's arrays hold at most 64 layers."},
        {"as many bytes as the device's", {kRgba8, ETextureType::Texture2D, 4096, 4096, 1, 1}, nullptr},
        // The chain of a 4096 x 4096 RGBA8 texture: 4 (4^13 - 1) / 3 bytes.
        {"more bytes with the chain", {kRgba8, ETextureType::Texture2D, 4096, 4096, 1, 13},
         "Texture f refused: it is 4096 x 4096 texels with 13 levels, 89478484 bytes, more than the 67108864 bytes one texture "
         "may take."},
        {"more bytes than a record holds", {EFormat::RGBA32_Float, ETextureType::Texture2DArray, 4096, 4096, 64, 1},
         "Texture f refused: it is 4096 x 4096 texels in 64 layers with 1 level, 17179869184 bytes, more than the 67108864 bytes one "
         "texture may take."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh logger each case, so the counts below see only this shape's messages.
        test::CaptureLogger log;
        // The function's result must be true exactly when the case expects no message.
        EXPECT_EQ(texture_within_ceilings("ASSETDB", "f", c.shape, ceilings), c.message == nullptr);
        if (c.message != nullptr) {
            // The refusal must be logged exactly once, with the full text; on failure the captured
            // log is printed.
            EXPECT_EQ(log.count(c.message), 1u) << log.dump();
        } else {
            // A shape within every bound must log no error at all.
            EXPECT_EQ(log.error_count(), 0u) << log.dump();
        }
    }
}

}  // namespace
}  // namespace vorn
