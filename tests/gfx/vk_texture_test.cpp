/*
 * Exercises the Vulkan texture layer on a GPU fixture: creation in every engine format, render
 * textures, views for each texture type, refusal of impossible descriptions, row copies,
 * texture-to-texture copies, clears and multisample resolves. Most tests follow the same steps.
 * They record into a command buffer, submit and wait, then read a readback buffer and compare it
 * with bytes built by pattern and sized by image_bytes. The log is cleared before a step and its
 * lines counted after it, so each refusal or warning is checked by its message. Live texture
 * counts and the global allocated bytes show that nothing leaks, and every object is destroyed
 * only after the work that used it has finished.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_texture.h"
#include "tests/gfx/gpu_test.h"
#include "tests/gfx/recorded_commands.h"

namespace vorn {
namespace {

using test::GpuTest;

// Bytes of a w × h image in the format as the copies lay it out, by the
// test's own reckoning; 0 for formats whose copies are not byte-exact here.
uint32_t image_bytes(EFormat format, uint32_t width, uint32_t height) {
    // The enum value is sorted into contiguous ranges, each with one byte count per texel. Values
    // 52 to 59 count 4 × 4 blocks instead. A 16 × 8 image has 128 texels and 4 × 2 = 8 blocks.
    uint32_t f = uint32_t(format);
    uint32_t texels = width * height;
    // Rounds each side up to whole blocks: an 8 × 6 image has (8 + 3) / 4 = 2 by (6 + 3) / 4 = 2,
    // so 4 blocks, even though its last block row is only half filled.
    uint32_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
    // The order of these checks matters: each one bounds only from above, so a value lands in the
    // first range whose upper limit it does not exceed.
    if (f <= 3) return texels;
    if (f <= 7) return texels * 2;
    if (f <= 11) return texels * 3;
    if (f <= 18) return texels * 4;
    if (f <= 23) return texels * 2;
    if (f <= 28) return texels * 4;
    if (f <= 33) return texels * 8;
    if (f <= 36) return texels * 4;
    if (f <= 39) return texels * 8;
    if (f <= 42) return texels * 12;
    if (f <= 45) return texels * 16;
    if (f <= 48) return texels * 8;
    // Between the last range and the block ranges only this value is counted. Other values there
    // fall through to 0, and callers skip the round trip for them.
    if (format == EFormat::D32_Float) return texels * 4;
    if (f >= 52 && f <= 55) return blocks * 8;
    if (f >= 56 && f <= 59) return blocks * 16;
    if (format == EFormat::RG11B10_Float) return texels * 4;
    return 0;  // depth with stencil, the video format
}

// Bytes every texel format copies unchanged: for depth, values in [0, 1].
std::vector<uint8_t> pattern(EFormat format, uint32_t size, uint32_t seed) {
    // The vector is sized exactly. For depth only size / 4 whole floats are written, so a size
    // that is not a multiple of 4 leaves its last bytes zero.
    std::vector<uint8_t> bytes(size);
    if (format == EFormat::D32_Float) {
        for (uint32_t i = 0; i < size / 4; ++i) {
            // Depth steps by 1/96 and wraps after 97 steps, so it stays in [0, 1]. With seed 1 the
            // first float is 1/96, and at i = 95 it reaches 96/96 = 1.0.
            float depth = float((i + seed) % 97) / 96.0f;
            std::memcpy(&bytes[i * 4], &depth, 4);
        }
        return bytes;
    }
    // The seed shifts the sequence so that different calls give different bytes: with seed 1, byte
    // 2 is (14 + 13) & 0x7F = 27.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t((i * 7 + seed * 13) & 0x7F);  // no NaN or denormal patterns
    return bytes;
}

// Adds one helper to the GPU fixture. Every buffer and command buffer the helper makes is
// destroyed before it returns, so tests can count live objects around it.
class TextureTest : public GpuTest {
protected:
    // Uploads bytes into (layer, mip) of the texture and reads them back.
    std::vector<uint8_t> round_trip(Texture* texture, const std::vector<uint8_t>& bytes, uint32_t layer, uint32_t mip) {
        // The readback buffer is the same size as the uploaded bytes, so the bytes must cover
        // exactly one (layer, mip) as the copies lay it out; image_bytes supplies that size.
        GraphicsBuffer* upload = make_upload_buffer(bytes.data(), bytes.size());
        GraphicsBuffer* readback = create_buffer(mDevice, bytes.size(), 1, EBufferUsage::Readback, EBufferFlags::None, "readback");
        CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        cmdb_reset(commands);
        // Both copies share one recording, so the read-back relies on the texture layer ordering
        // it after the upload, not on a separate submission.
        cmdb_copy_buffer_to_texture(commands, upload, 0, texture, layer, mip);
        cmdb_copy_texture_to_buffer(commands, texture, layer, mip, readback, 0);
        cmdb_close(commands);
        // Waits for the GPU before reading. The objects are destroyed only after this wait because
        // the recorded work still uses them.
        submit_and_wait(commands);
        std::vector<uint8_t> result = read_buffer(readback, bytes.size());
        destroy_command_buffer(commands);
        destroy_buffer(upload);
        destroy_buffer(readback);
        return result;
    }
};

// Formats every renderer-capable driver samples and copies; lavapipe has them all.
const EFormat kCommonFormats[] = {EFormat::R8_UNORM,      EFormat::RG8_UNORM,    EFormat::RGBA8_UNORM,   EFormat::RGBA8_SRGB,
                                  EFormat::BGRA8_UNORM,   EFormat::BGRA8_SRGB,   EFormat::R16_Float,     EFormat::RGBA16_Float,
                                  EFormat::R32_Float,     EFormat::R32_UINT,     EFormat::RG32_UINT,     EFormat::RGBA32_Float,
                                  EFormat::D32_Float,     EFormat::D32_Float_S8_UINT, EFormat::BC1_RGBA_UNORM, EFormat::BC3_UNORM,
                                  EFormat::BC5_UNORM,     EFormat::RG11B10_Float};

TEST_F(TextureTest, EveryFormatTheDriverSupportsCreatesAndRoundTrips) {
    std::vector<EFormat> supported;
    // Walks every value below kFormatCount, not only known-good ones, so each format must either
    // be made fully or be refused with a logged reason.
    for (uint32_t f = 0; f < kFormatCount; ++f) {
        EFormat format = EFormat(f);
        // Cleared for each format so that the count below sees only this creation's messages.
        mLog->clear();
        const float4 clear = {0.5f, 0.25f, 0.0f, 1.0f};
        // A 16 × 8 two-dimensional texture with one layer and one mip, given a non-zero clear
        // colour so that the stored clear value can be compared.
        Texture* texture = create_texture(mDevice, ETextureType::Texture2D, 16, 8, 1, 1, false, format, &clear, "format");
        if (texture == nullptr) {
            // An unsupported format is refused with the reason, never half-made.
            EXPECT_EQ(mLog->count_containing("Vulkan API: Cannot create texture format"), 1u) << f << "\n" << mLog->dump();
            // A refused texture must not count as live; this also shows the earlier iterations
            // destroyed theirs.
            EXPECT_EQ(mDevice->mLiveTextures.load(), 0u);
            continue;
        }
        supported.push_back(format);
        // The engine format is stored as its Vulkan format, and a new texture starts in the
        // undefined layout with no barrier pending.
        EXPECT_EQ(texture->mFormat, vk_format_from_engine_format(format));
        EXPECT_EQ(texture->mClearValue, clear);
        EXPECT_EQ(texture->mLayout, VK_IMAGE_LAYOUT_UNDEFINED);
        EXPECT_EQ(texture->mPendingBarrier, kVkNoPendingBarrier);
        EXPECT_EQ(mDevice->mLiveTextures.load(), 1u);
        // With exactly one live texture, the device's total texture memory equals this texture's
        // size, and it must drop back to 0 after the destroy below.
        EXPECT_EQ(get_texture_memory_usage(mDevice), texture->mMemorySize);
        uint32_t bytes = image_bytes(format, 16, 8);
        // Formats that image_bytes gives 0 for are created and checked but not copied.
        if (bytes != 0) {
            std::vector<uint8_t> data = pattern(format, bytes, f);
            EXPECT_EQ(round_trip(texture, data, 0, 0), data) << "format " << f;
        }
        destroy_texture(texture);
        EXPECT_EQ(get_texture_memory_usage(mDevice), 0u);
    }
    // Support depends on the driver, so only this fixed list is required; the rest of the
    // supported list may vary.
    for (EFormat format : kCommonFormats)
        EXPECT_NE(std::find(supported.begin(), supported.end(), format), supported.end()) << uint32_t(format);
    // Video pictures exist only on a device with video encode.
    EXPECT_EQ(std::find(supported.begin(), supported.end(), EFormat::NV12), supported.end());
}

TEST_F(TextureTest, RenderTexturesInEveryFormatTheDriverCanDrawTo) {
    std::vector<EFormat> supported;
    // The same walk as above, this time for render targets at 32 × 16 with one sample and no clear
    // value.
    for (uint32_t f = 0; f < kFormatCount; ++f) {
        EFormat format = EFormat(f);
        mLog->clear();
        RenderTexture* target =
            create_render_texture(mDevice, ETextureType::Texture2D, 32, 16, 1, 1, ESampleCount::Count1, false, format, nullptr, "target");
        if (target == nullptr) {
            EXPECT_EQ(mLog->count_containing("Vulkan API: Cannot create texture target"), 1u) << f << "\n" << mLog->dump();
            continue;
        }
        supported.push_back(format);
        EXPECT_EQ(target->mRenderTarget, 1u);
        // Passing nullptr for the clear value leaves it all zero.
        EXPECT_EQ(target->mClearValue, (float4{0.0f, 0.0f, 0.0f, 0.0f}));
        bool depth = vk_is_depth_format(target->mFormat);
        // Colour targets get a view for mip 0 and depth targets get none, which matches the depth
        // test further on.
        EXPECT_EQ(target->mMipViews[0] != VK_NULL_HANDLE, !depth) << f;
        uint32_t width = 0, height = 0, layers = 0;
        // The size comes back through out-parameters; for a 2D target the third one is the layer
        // count, 1 here.
        get_render_texture_size(target, &width, &height, &layers);
        EXPECT_EQ(width, 32u);
        EXPECT_EQ(height, 16u);
        EXPECT_EQ(layers, 1u);
        destroy_render_texture(target);
    }
    // These seven formats must be drawable; the others may or may not be.
    for (EFormat format : {EFormat::RGBA8_UNORM, EFormat::BGRA8_SRGB, EFormat::RGBA16_Float, EFormat::R32_Float,
                           EFormat::RGBA32_Float, EFormat::D32_Float, EFormat::D32_Float_S8_UINT})
        EXPECT_NE(std::find(supported.begin(), supported.end(), format), supported.end()) << uint32_t(format);
    // Block-compressed formats cannot be drawn to.
    EXPECT_EQ(std::find(supported.begin(), supported.end(), EFormat::BC1_RGBA_UNORM), supported.end());
    // Every target above was destroyed, so nothing may still be live.
    EXPECT_EQ(mDevice->mLiveTextures.load(), 0u);
}

TEST_F(TextureTest, CubeMapsHaveSixLayersACubeViewAndAViewPerMip) {
    // A 64 × 64 face allows log2(64) + 1 = 7 levels (64, 32, 16, 8, 4, 2, 1), so 7 mips is the
    // full chain and is accepted.
    Texture* cube = create_texture(mDevice, ETextureType::TextureCube, 64, 64, 6, 7, true, EFormat::RGBA16_Float, nullptr, "cube");
    ASSERT_NE(cube, nullptr) << mLog->dump();
    EXPECT_EQ(cube->mMipCount, 7u);
    // Checks all kVkMaxMipCount slots: views exist exactly for the 7 created mips, and the other
    // slots stay null.
    for (uint32_t mip = 0; mip < kVkMaxMipCount; ++mip) EXPECT_EQ(cube->mMipViews[mip] != VK_NULL_HANDLE, mip < 7) << mip;
    EXPECT_EQ(vk_texture_subresource_range(cube).layerCount, 6u);
    // Each face keeps its own content.
    for (uint32_t face : {0u, 3u, 5u}) {
        // Mip 3 of a 64-wide face is 64 >> 3 = 8 texels wide, hence the 8 × 8 pattern. The face
        // index doubles as the seed, so each face holds different bytes.
        std::vector<uint8_t> data = pattern(EFormat::RGBA16_Float, image_bytes(EFormat::RGBA16_Float, 8, 8), face);
        EXPECT_EQ(round_trip(cube, data, face, 3), data) << face;
    }
    destroy_texture(cube);
}

TEST_F(TextureTest, VolumesArraysAndOneDimensionalTexturesGetTheirOwnViews) {
    // A 16 × 16 × 8 volume: the third size is depth, not layers, so the texture reports a single
    // layer.
    Texture* volume = create_texture(mDevice, ETextureType::Texture3D, 16, 16, 8, 1, false, EFormat::R8_UNORM, nullptr, "volume");
    ASSERT_NE(volume, nullptr) << mLog->dump();
    EXPECT_EQ(vk_texture_layer_count(volume), 1u);
    EXPECT_EQ(vk_texture_subresource_range(volume).layerCount, 1u);
    // The upload fills the first slice; the read-back returns the whole volume.
    std::vector<uint8_t> slice = pattern(EFormat::R8_UNORM, 16 * 16, 1);
    GraphicsBuffer* upload = make_upload_buffer(slice.data(), slice.size());
    GraphicsBuffer* readback = create_buffer(mDevice, 16 * 16 * 8, 1, EBufferUsage::Readback, EBufferFlags::None, "volume");
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    cmdb_reset(commands);
    cmdb_copy_buffer_to_texture(commands, upload, 0, volume, 0, 0);
    cmdb_copy_texture_to_buffer(commands, volume, 0, 0, readback, 0);
    cmdb_close(commands);
    submit_and_wait(commands);
    std::vector<uint8_t> whole = read_buffer(readback, 16 * 16 * 8);
    // The remaining slices were never written, so their contents are left unchecked.
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 256), slice);
    destroy_command_buffer(commands);
    destroy_buffer(upload);
    destroy_buffer(readback);
    destroy_texture(volume);

    struct Case {
        ETextureType type;
        uint32_t width, height, layers;
    };
    // Each case has 2 mips and uploads into its last layer at mip 0. A cube array of 12 layers is
    // two cubes, so its last layer is 11.
    const Case cases[] = {
        {ETextureType::Texture1D, 64, 1, 1},
        {ETextureType::Texture1DArray, 64, 1, 4},
        {ETextureType::Texture2DArray, 16, 16, 3},
        {ETextureType::TextureCubeArray, 16, 16, 12},
    };
    for (const Case& c : cases) {
        Texture* texture = create_texture(mDevice, c.type, c.width, c.height, c.layers, 2, false, EFormat::RGBA8_UNORM, nullptr, "view");
        ASSERT_NE(texture, nullptr) << uint32_t(c.type) << mLog->dump();
        // For the single-layer case, last is 0, so only layer 0 is exercised.
        uint32_t last = c.layers - 1;
        std::vector<uint8_t> data = pattern(EFormat::RGBA8_UNORM, image_bytes(EFormat::RGBA8_UNORM, c.width, c.height), last);
        EXPECT_EQ(round_trip(texture, data, last, 0), data) << uint32_t(c.type);
        destroy_texture(texture);
    }
}

TEST_F(TextureTest, DepthRenderTexturesKeepOneMip) {
    // Asks a depth target for 4 mips to see the count clamped.
    RenderTexture* depth =
        create_render_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 4, ESampleCount::Count1, false, EFormat::D32_Float, nullptr, "depth");
    ASSERT_NE(depth, nullptr);
    const char* warning = "A render texture creation was requested with 4 mips. The mip count is forced to 1.";
    // ASSERT rather than EXPECT, because the loop below can only inspect the line if it exists,
    // and exactly one must.
    ASSERT_EQ(mLog->count(warning), 1u);
    for (const test::LogLine& line : mLog->lines) {
        if (line.message != warning) continue;
        EXPECT_EQ(line.tag, "Vulkan API");
        EXPECT_EQ(line.level, uint32_t(ELogLevel::Warning));
    }
    EXPECT_EQ(depth->mMipCount, 1u);
    // A depth target has no per-mip views at all, while the view of the whole image still exists.
    for (VkImageView view : depth->mMipViews) EXPECT_EQ(view, VkImageView(VK_NULL_HANDLE));
    EXPECT_NE(depth->mView, VkImageView(VK_NULL_HANDLE));
    destroy_render_texture(depth);
}

TEST_F(TextureTest, MultisampledRenderTexturesUseTheCountsTheDriverHas) {
    // Four samples must be accepted and stored as requested.
    RenderTexture* four = create_render_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, ESampleCount::Count4, false,
                                                EFormat::RGBA8_UNORM, nullptr, "msaa4");
    ASSERT_NE(four, nullptr) << mLog->dump();
    EXPECT_EQ(four->mSamples, ESampleCount::Count4);
    destroy_render_texture(four);
    // lavapipe has 1 and 4 samples only.
    EXPECT_EQ(create_render_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, ESampleCount::Count2, false,
                                    EFormat::RGBA8_UNORM, nullptr, "msaa2"),
              nullptr);
    // The refused two-sample request returns nullptr, so there is nothing to destroy, and the
    // reason is logged exactly once.
    EXPECT_EQ(mLog->count_containing("the sample count is not supported"), 1u);
}

TEST_F(TextureTest, DescriptionsNoImageCanHaveAreRefused) {
    // Snapshot of the global allocation count: the refusals below must leave the total unchanged,
    // so no partial allocation survives a failed creation.
    uint64_t bytes = memory_globals::get_allocated_bytes();
    struct Case {
        ETextureType type;
        uint32_t width, height, depth, mips;
        EFormat format;
        const char* reason;
    };
    // Worked limits: 1 << 16 = 65536 texels wide allows log2(65536) + 1 = 17 levels, so that case
    // is refused by the 16-mip cap rather than by its extent. A 64 × 64 image allows 7 levels, so
    // 8 is too many.
    const Case cases[] = {
        {ETextureType::Texture2D, 0, 16, 1, 1, EFormat::RGBA8_UNORM, "a size or the mip count is 0"},
        {ETextureType::Texture2D, 16, 16, 1, 0, EFormat::RGBA8_UNORM, "a size or the mip count is 0"},
        {ETextureType::Texture2D, 1 << 16, 1, 1, 17, EFormat::R8_UNORM, "more than 16 mips"},
        {ETextureType::Texture2D, 64, 64, 1, 8, EFormat::R8_UNORM, "too many mips for the extent"},
        {ETextureType::TextureCube, 64, 32, 6, 1, EFormat::R8_UNORM, "cube faces must be square"},
        {ETextureType::TextureCube, 32, 32, 4, 1, EFormat::R8_UNORM, "a cube has 6 layers"},
        {ETextureType::TextureCubeArray, 32, 32, 8, 1, EFormat::R8_UNORM, "a cube array has a multiple of 6 layers"},
        {ETextureType::Texture1D, 32, 2, 1, 1, EFormat::R8_UNORM, "1D textures have a height of 1"},
        {ETextureType::Unknown, 32, 32, 1, 1, EFormat::R8_UNORM, "unknown texture type"},
        {ETextureType::Texture2D, 16, 16, 1, 1, EFormat::RGB8_UNORM, "the format is not supported for this use"},
        {ETextureType::Texture2D, 16, 16, 1, 1, EFormat::NV12, "video pictures need a device with video encode"},
    };
    for (const Case& c : cases) {
        mLog->clear();
        // Each case must fail and log its own reason once; count_containing matches the reason as
        // part of a longer message.
        EXPECT_EQ(create_texture(mDevice, c.type, c.width, c.height, c.depth, c.mips, false, c.format, nullptr, "bad"), nullptr)
            << c.reason;
        EXPECT_EQ(mLog->count_containing(c.reason), 1u) << c.reason << "\n" << mLog->dump();
    }
    // After all the refusals nothing is live.
    EXPECT_EQ(mDevice->mLiveTextures.load(), 0u);
    EXPECT_EQ(memory_globals::get_allocated_bytes(), bytes);
}

// Rows copied in parts must lie inside one level of one layer, in whole
// rows of blocks: anything else records nothing, not even a transition.
TEST_F(TextureTest, RowsOutsideALevelAreRefusedAndRecordNothing) {
    // plain is 8 × 8 with 2 mips, so mip 1 is 4 × 4. blocks is 8 × 6 in a 4 × 4 block format, so
    // it has two block rows, the second half filled.
    Texture* plain = create_texture(mDevice, ETextureType::Texture2D, 8, 8, 1, 2, false, EFormat::RGBA8_UNORM, nullptr, "plain");
    Texture* blocks = create_texture(mDevice, ETextureType::Texture2D, 8, 6, 1, 1, false, EFormat::BC1_RGBA_UNORM, nullptr, "blocks");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(blocks, nullptr);
    // Every byte of the upload is 7, and 256 bytes is enough for each copy below.
    GraphicsBuffer* upload = make_upload_buffer(std::vector<uint8_t>(256, 7).data(), 256);
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    struct Case {
        const char* what;
        Texture* texture;
        uint32_t layer, mip, first, count;
    };
    // Worked bounds: rows 6 to 8 run past plain's 8 rows; mip 1 has 4 rows, not 5; plain has only
    // mips 0 and 1 and a single layer; a count of 0 is refused; in blocks, row 2 starts inside the
    // first block row, and rows 0 to 1 end inside it.
    const Case cases[] = {
        {"past the last row", plain, 0, 0, 6, 3},       {"past the level's rows", plain, 0, 1, 0, 5},
        {"past the last level", plain, 0, 2, 0, 1},     {"past the last layer", plain, 1, 0, 0, 1},
        {"no rows", plain, 0, 0, 0, 0},                 {"inside a block", blocks, 0, 0, 2, 2},
        {"part of a block", blocks, 0, 0, 0, 2},
    };
    // One recording receives all the refused calls and then the valid ones; each refused call must
    // add nothing to it.
    cmdb_reset(commands);
    for (const Case& c : cases) {
        mLog->clear();
        cmdb_copy_buffer_to_texture_rows(commands, upload, 0, c.texture, c.layer, c.mip, c.first, c.count);
        EXPECT_EQ(mLog->count_containing("lie outside the texture"), 1u) << c.what << "\n" << mLog->dump();
        // The texture stays in the undefined layout, which shows that no transition was recorded
        // for the refused copy.
        EXPECT_EQ(c.texture->mLayout, VK_IMAGE_LAYOUT_UNDEFINED) << c.what;
    }
    // Whole rows of blocks, the last ending at the level's last row.
    mLog->clear();
    // Rows 0 to 3 form the first block row. Rows 4 and 5 form the second, which ends at the
    // level's last row although it is shorter than a block, so it is accepted.
    cmdb_copy_buffer_to_texture_rows(commands, upload, 0, blocks, 0, 0, 0, 4);
    // The 16-byte offset skips the first block row of the upload: 2 blocks across at 8 bytes per
    // BC1 block.
    cmdb_copy_buffer_to_texture_rows(commands, upload, 16, blocks, 0, 0, 4, 2);
    // Row 3 is the last of mip 1's 4 rows.
    cmdb_copy_buffer_to_texture_rows(commands, upload, 0, plain, 0, 1, 3, 1);
    cmdb_close(commands);
    submit_and_wait(commands);
    // The valid copies log nothing and the submission completes.
    EXPECT_EQ(mLog->count_containing("lie outside the texture"), 0u) << mLog->dump();
    destroy_command_buffer(commands);
    destroy_buffer(upload);
    destroy_texture(blocks);
    destroy_texture(plain);
}

// Work on one texture within one recording runs in the order it was
// recorded: the validation layer checks the barriers between the steps.
TEST_F(TextureTest, CopiesOfOneRecordingRunInTheirOrder) {
    // 16 × 16 texels of 4 bytes each: 1024 bytes per texture.
    const uint32_t bytes = 16 * 16 * 4;
    std::vector<uint8_t> first = pattern(EFormat::RGBA8_UNORM, bytes, 1);
    std::vector<uint8_t> second = pattern(EFormat::RGBA8_UNORM, bytes, 2);
    Texture* textures[3] = {};
    for (Texture*& texture : textures) {
        texture = create_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "copy");
        ASSERT_NE(texture, nullptr);
    }
    // The structured binding copies the three pointers, and textures keeps them for the destroy
    // loop at the end.
    auto [source, kept, overwritten] = textures;
    GraphicsBuffer* uploads[2] = {make_upload_buffer(first.data(), bytes), make_upload_buffer(second.data(), bytes)};
    // Holds two textures back to back: overwritten at offset 0 and source at offset bytes.
    GraphicsBuffer* readback = create_buffer(mDevice, 2 * bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    cmdb_reset(commands);
    cmdb_copy_buffer_to_texture(commands, uploads[0], 0, source, 0, 0);
    // kept receives first.
    cmdb_copy_texture(commands, source, kept);
    // The copy above must have read the source before this upload replaces it...
    cmdb_copy_buffer_to_texture(commands, uploads[1], 0, source, 0, 0);
    // overwritten briefly holds second, and the next copy replaces it with first from kept. If
    // those two copies ran out of order, overwritten would end with second.
    cmdb_copy_texture(commands, source, overwritten);
    // ...and this copy lands after the one before it into the same texture.
    cmdb_copy_texture(commands, kept, overwritten);
    cmdb_copy_texture_to_buffer(commands, overwritten, 0, 0, readback, 0);
    cmdb_copy_texture_to_buffer(commands, source, 0, 0, readback, bytes);
    cmdb_close(commands);
    submit_and_wait(commands);
    std::vector<uint8_t> result = read_buffer(readback, 2 * bytes);
    // overwritten must end with first and source with second; either mismatch shows a step that
    // ran out of order.
    EXPECT_EQ(std::vector<uint8_t>(result.begin(), result.begin() + bytes), first);
    EXPECT_EQ(std::vector<uint8_t>(result.begin() + bytes, result.end()), second);
    destroy_command_buffer(commands);
    destroy_buffer(readback);
    for (GraphicsBuffer* upload : uploads) destroy_buffer(upload);
    for (Texture* texture : textures) destroy_texture(texture);
}

// Textures of different sizes copy their overlap: the smaller side bounds
// the copy whichever side it is.
TEST_F(TextureTest, CopiesBetweenSizesTakeTheOverlap) {
    // Three different seeds, so the bytes from each source can be told apart in the result.
    const std::vector<uint8_t> big = pattern(EFormat::RGBA8_UNORM, 8 * 8 * 4, 3);
    const std::vector<uint8_t> small = pattern(EFormat::RGBA8_UNORM, 4 * 4 * 4, 9);
    const std::vector<uint8_t> other = pattern(EFormat::RGBA8_UNORM, 8 * 8 * 4, 5);
    Texture* large = create_texture(mDevice, ETextureType::Texture2D, 8, 8, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "large");
    Texture* little = create_texture(mDevice, ETextureType::Texture2D, 4, 4, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "little");
    Texture* target = create_texture(mDevice, ETextureType::Texture2D, 8, 8, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "target");
    ASSERT_NE(large, nullptr);
    ASSERT_NE(little, nullptr);
    ASSERT_NE(target, nullptr);
    GraphicsBuffer* uploads[3] = {make_upload_buffer(big.data(), big.size()), make_upload_buffer(small.data(), small.size()),
                                  make_upload_buffer(other.data(), other.size())};
    // Holds the 8 × 8 target at offset 0 (256 bytes) and the 4 × 4 little texture after it (64
    // bytes).
    GraphicsBuffer* readback = create_buffer(mDevice, 8 * 8 * 4 + 4 * 4 * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    cmdb_reset(commands);
    cmdb_copy_buffer_to_texture(commands, uploads[2], 0, target, 0, 0);
    cmdb_copy_buffer_to_texture(commands, uploads[1], 0, little, 0, 0);
    // Larger into smaller, then smaller into larger.
    cmdb_copy_buffer_to_texture(commands, uploads[0], 0, large, 0, 0);
    // little is 4 × 4, so only large's top-left 4 × 4 goes into it. The next copy then fills only
    // target's top-left 4 × 4 from little.
    cmdb_copy_texture(commands, large, little);
    cmdb_copy_texture(commands, little, target);
    cmdb_copy_texture_to_buffer(commands, target, 0, 0, readback, 0);
    cmdb_copy_texture_to_buffer(commands, little, 0, 0, readback, 8 * 8 * 4);
    cmdb_close(commands);
    submit_and_wait(commands);
    const std::vector<uint8_t> result = read_buffer(readback, 8 * 8 * 4 + 4 * 4 * 4);
    // The target is checked texel by texel: its top-left quarter must equal big, and everywhere
    // else must still hold the upload it started with.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            for (uint32_t c = 0; c < 4; ++c) {
                // The target keeps its own texels outside the 4 x 4 corner.
                const std::vector<uint8_t>& expected = x < 4 && y < 4 ? big : other;
                ASSERT_EQ(result[(y * 8 + x) * 4 + c], expected[(y * 8 + x) * 4 + c]) << x << ", " << y;
            }
    // little is read at its own 4-texel row pitch but compared with big at big's 8-texel pitch.
    // For x = 1, y = 2, byte (2 × 4 + 1) × 4 = 36 of little is compared with byte (2 × 8 + 1) × 4
    // = 68 of big.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(result[8 * 8 * 4 + (y * 4 + x) * 4 + c], big[(y * 8 + x) * 4 + c]) << x << ", " << y;
    destroy_command_buffer(commands);
    destroy_buffer(readback);
    for (GraphicsBuffer* upload : uploads) destroy_buffer(upload);
    for (Texture* texture : {large, little, target}) destroy_texture(texture);
}

TEST_F(TextureTest, AClearIsOrderedBeforeWhatFollowsInTheSameLayout) {
    // The colour and depth targets are both 16 × 16, so each read-back is 1024 bytes and both fit
    // in one buffer.
    RenderTexture* color = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count1, false,
                                                 EFormat::RGBA8_UNORM, nullptr, "colour");
    RenderTexture* depth = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count1, false,
                                                 EFormat::D32_Float, nullptr, "depth");
    ASSERT_NE(color, nullptr);
    ASSERT_NE(depth, nullptr);
    GraphicsBuffer* readback = create_buffer(mDevice, 2 * 16 * 16 * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    const float4 red = {1, 0, 0, 1};
    const float4 green = {0, 1, 0, 1};
    cmdb_reset(commands);
    // Each second clear finds its texture in the layout the first left it in.
    cmdb_clear_render_texture(commands, color, &red);
    // The result must come from the later clear of each pair: green, not red, and 0.75, not 0.25.
    cmdb_clear_render_texture(commands, color, &green);
    cmdb_clear_render_texture_depth(commands, depth, 0.25f);
    cmdb_clear_render_texture_depth(commands, depth, 0.75f);
    cmdb_copy_texture_to_buffer(commands, color, 0, 0, readback, 0);
    cmdb_copy_texture_to_buffer(commands, depth, 0, 0, readback, 16 * 16 * 4);
    cmdb_close(commands);
    submit_and_wait(commands);
    std::vector<uint8_t> result = read_buffer(readback, 2 * 16 * 16 * 4);
    for (uint32_t i = 0; i < 16 * 16; ++i) {
        uint32_t texel;
        float value;
        std::memcpy(&texel, result.data() + 4 * i, 4);
        std::memcpy(&value, result.data() + 16 * 16 * 4 + 4 * i, 4);
        // Green in RGBA8 is the bytes 00 FF 00 FF, which read as a little-endian word give
        // 0xFF00FF00.
        ASSERT_EQ(texel, 0xFF00FF00u) << i;
        ASSERT_EQ(value, 0.75f) << i;
    }
    destroy_command_buffer(commands);
    destroy_buffer(readback);
    destroy_render_texture(depth);
    destroy_render_texture(color);
}

// Multisampled targets resolve into single-sample ones with a mode the
// format and the device can use; a request for another is reported and the
// usable one taken (the validation layer checks what is recorded).
TEST_F(TextureTest, ResolvesUseAModeTheFormatAndDeviceAllow) {
    // Whether the device can resolve depth to the maximum of its samples decides the expected
    // warning counts for the depth cases.
    const bool depthMax = (mDevice->mDepthResolveModes & VK_RESOLVE_MODE_MAX_BIT) != 0;
    struct Case {
        EFormat format;
        EResolveMode mode;
        size_t warnings;
        uint32_t expected;  // the texel read back
    };
    // The expected texels for float formats are the raw bits of 0.5 and 1.0, taken with memcpy so
    // that they compare as 32-bit words.
    float half = 0.5f;
    uint32_t halfBits;
    std::memcpy(&halfBits, &half, 4);
    float one = 1.0f;
    uint32_t oneBits;
    std::memcpy(&oneBits, &one, 4);
    // Magenta in RGBA8 reads as 0xFFFF00FF. Max is warned about once for it yet gives the same
    // texel, because all four samples hold the same cleared colour. The combined depth-stencil
    // case is free of warnings only with both a depth maximum and independent resolves.
    const Case cases[] = {
        {EFormat::RGBA8_UNORM, EResolveMode::Average, 0, 0xFFFF00FFu},
        {EFormat::RGBA8_UNORM, EResolveMode::Max, 1, 0xFFFF00FFu},
        {EFormat::R32_UINT, EResolveMode::Average, 1, oneBits},  // the float clear value's bits
        {EFormat::D32_Float, EResolveMode::SampleZero, 0, halfBits},
        {EFormat::D32_Float, EResolveMode::Max, depthMax ? 0u : 1u, halfBits},
        {EFormat::D32_Float_S8_UINT, EResolveMode::Max, depthMax && mDevice->mIndependentResolve ? 0u : 1u, halfBits},
    };
    const float4 magenta = {1, 0, 1, 1};
    for (const Case& c : cases) {
        // Labels every failure in the loop with the case's format and mode.
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", mode " << uint32_t(c.mode));
        mLog->clear();
        RenderTexture* samples = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count4, false,
                                                       c.format, nullptr, "samples");
        RenderTexture* resolved = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count1, false,
                                                        c.format, nullptr, "resolved");
        ASSERT_NE(samples, nullptr);
        ASSERT_NE(resolved, nullptr);
        GraphicsBuffer* readback = create_buffer(mDevice, 16 * 16 * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        cmdb_reset(commands);
        // Depth formats are cleared to 0.5 and the others to magenta. Either way all four samples
        // hold one value, so whichever mode is actually used yields it.
        if (vk_is_depth_format(samples->mFormat))
            cmdb_clear_render_texture_depth(commands, samples, 0.5f);
        else
            cmdb_clear_render_texture(commands, samples, &magenta);
        cmdb_resolve_render_texture(commands, samples, resolved, c.mode);
        cmdb_copy_texture_to_buffer(commands, resolved, 0, 0, readback, 0);
        cmdb_close(commands);
        submit_and_wait(commands);
        // The two phrases are counted together because a case warns with one or the other; the
        // total must match the case's count.
        EXPECT_EQ(mLog->count_containing("cannot be resolved") + mLog->count_containing("resolves depth and stencil together"),
                  c.warnings);
        // Warnings are allowed here; assertions are not.
        EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
        std::vector<uint8_t> bytes = read_buffer(readback, 16 * 16 * 4);
        for (uint32_t i = 0; i < 16 * 16; ++i) {
            uint32_t texel;
            std::memcpy(&texel, bytes.data() + 4 * i, 4);
            ASSERT_EQ(texel, c.expected) << i;
        }
        // Any validation-layer message also fails the case.
        for (const std::string& error : test::validation_errors(*mLog)) ADD_FAILURE() << error;
        // Cleared so that the next case counts only its own messages.
        mLog->clear();
        destroy_command_buffer(commands);
        destroy_buffer(readback);
        destroy_render_texture(resolved);
        destroy_render_texture(samples);
    }

    // Depth has no average: reported, and resolved from sample zero.
    RenderTexture* samples = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count4, false,
                                                   EFormat::D32_Float, nullptr, "samples");
    RenderTexture* resolved = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count1, false,
                                                    EFormat::D32_Float, nullptr, "resolved");
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    cmdb_reset(commands);
    cmdb_clear_render_texture_depth(commands, samples, 0.5f);
    // Average is requested on a depth target; the expected answer is a logged line and a resolve
    // from sample zero.
    cmdb_resolve_render_texture(commands, samples, resolved, EResolveMode::Average);
    cmdb_close(commands);
    submit_and_wait(commands);
    EXPECT_EQ(mLog->count("Vulkan API::cmdb_resolve_render_texture EResolveMode::Average unsupported for depth."), 1u);
    destroy_command_buffer(commands);
    destroy_render_texture(resolved);
    destroy_render_texture(samples);
}

// A frame loop resolves the same way every frame: a mode the device lacks is
// reported the first time only.
TEST_F(TextureTest, AnUnusableResolveIsReportedOncePerDevice) {
    // Uses the same device capability as above: the expected count is 0 when the depth maximum is
    // supported and 1 otherwise, across all three frames.
    const bool depthMax = (mDevice->mDepthResolveModes & VK_RESOLVE_MODE_MAX_BIT) != 0;
    RenderTexture* samples = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count4, false,
                                                   EFormat::D32_Float, nullptr, "samples");
    RenderTexture* resolved = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count1, false,
                                                    EFormat::D32_Float, nullptr, "resolved");
    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    // Three full record-and-submit cycles on the same command buffer and targets, as a frame loop
    // would run them.
    for (uint32_t frame = 0; frame < 3; ++frame) {
        cmdb_reset(commands);
        cmdb_clear_render_texture_depth(commands, samples, 0.5f);
        cmdb_resolve_render_texture(commands, samples, resolved, EResolveMode::Max);
        cmdb_close(commands);
        submit_and_wait(commands);
    }
    EXPECT_EQ(mLog->count_containing("cannot be resolved"), depthMax ? 0u : 1u) << mLog->dump();
    destroy_command_buffer(commands);
    destroy_render_texture(resolved);
    destroy_render_texture(samples);
}

// A depth/stencil resolve reads its samples and writes its resolve target in
// the colour-attachment stage, with colour-attachment accesses: the layout
// changes before and after it wait for and are waited for by that stage.
TEST_F(TextureTest, DepthResolvesAreOrderedWithTheLayoutChangesAroundThem) {
    for (EFormat format : {EFormat::D32_Float, EFormat::D32_Float_S8_UINT}) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(format));
        RenderTexture* samples = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count4, false,
                                                       format, nullptr, "samples");
        RenderTexture* resolved = create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count1, false,
                                                        format, nullptr, "resolved");
        ASSERT_NE(samples, nullptr);
        ASSERT_NE(resolved, nullptr);
        GraphicsBuffer* readback = create_buffer(mDevice, 16 * 16 * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        // Created before recording starts, so it captures every command recorded into this command
        // buffer, barriers included.
        test::CommandRecorder recorder(mDevice);
        cmdb_reset(commands);
        cmdb_clear_render_texture_depth(commands, samples, 0.5f);
        cmdb_resolve_render_texture(commands, samples, resolved, EResolveMode::SampleZero);
        cmdb_copy_texture_to_buffer(commands, resolved, 0, 0, readback, 0);
        cmdb_close(commands);

        // The depth resolve is expected in the colour-attachment output stage with
        // colour-attachment accesses; each flag below checks one barrier against that.
        constexpr VkPipelineStageFlags2 kResolveStage = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        // Each matching barrier overwrites its flag, so a flag reflects the last such barrier
        // recorded for that image.
        bool samplesReady = false, targetReady = false, targetWaited = false;
        for (const test::RecordedCommand& command : recorder.commands()) {
            for (const VkImageMemoryBarrier2& barrier : command.images_of(samples->mImage)) {
                const test::BarrierScope scope = test::scope_of(barrier);
                // Moving the samples into the depth attachment layout must make them visible to
                // colour-attachment reads in the resolve stage.
                if (barrier.newLayout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)
                    samplesReady = scope.makes_visible_to(kResolveStage, VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT);
            }
            for (const VkImageMemoryBarrier2& barrier : command.images_of(resolved->mImage)) {
                const test::BarrierScope scope = test::scope_of(barrier);
                // The target's barrier into the attachment layout must make it visible to
                // colour-attachment writes.
                if (barrier.newLayout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)
                    targetReady = scope.makes_visible_to(kResolveStage, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
                // The target's barrier out of the attachment layout must wait for those writes
                // before the copy reads the target.
                if (barrier.oldLayout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)
                    targetWaited = scope.waits_for(kResolveStage, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
            }
        }
        EXPECT_TRUE(samplesReady);
        EXPECT_TRUE(targetReady);
        EXPECT_TRUE(targetWaited);

        // Submitted only after the recorded barriers have been inspected; the read-back then
        // confirms that the first texel holds the cleared 0.5.
        submit_and_wait(commands);
        std::vector<uint8_t> bytes = read_buffer(readback, 16 * 16 * 4);
        float first;
        std::memcpy(&first, bytes.data(), 4);
        EXPECT_EQ(first, 0.5f);
        destroy_command_buffer(commands);
        destroy_buffer(readback);
        destroy_render_texture(resolved);
        destroy_render_texture(samples);
    }
}

TEST_F(TextureTest, UnknownFormatsBecomeSnormTextures) {
    // An undefined format and a null name still yield a texture: creation logs once and uses a
    // signed normalised four-channel format in its place.
    Texture* texture = create_texture(mDevice, ETextureType::Texture2D, 8, 8, 1, 1, false, EFormat::Undefined, nullptr, nullptr);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Unknown VK Format"), 1u);
    EXPECT_EQ(texture->mFormat, VK_FORMAT_R8G8B8A8_SNORM);
    uint32_t width = 0, height = 0, depth = 0;
    get_texture_size(texture, &width, &height, &depth);
    // Packs the three sizes into one number: 8 × 100 + 8 × 10 + 1 = 881 means width 8, height 8
    // and depth 1.
    EXPECT_EQ(width * 100 + height * 10 + depth, 881u);
    destroy_texture(texture);
}

}  // namespace
}  // namespace vorn
