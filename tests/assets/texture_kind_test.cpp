/*
 * Tests the texture asset kind through the fixture's asset database. It checks the three loader
 * steps and the callbacks registered for textures, and how the record and kind flags choose the
 * sRGB format and the mip chain. It covers loads from files and from a creator's memory, the
 * result code and message each failure records, and ARM textures packed from up to three borrowed
 * source textures. It also covers source stamps taken from file modification times and the cache
 * write/read round trip of a loaded texture. Tests release the references they take with
 * release(ref, true), so each case starts without an earlier record.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <tuple>

#include "assets/arm_texture.h"
#include "assets/asset_key.h"
#include "assets/asset_paths.h"
#include "tests/assets/texture_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

class TextureKind : public TextureKindTest {};

// The steps must be exactly these three, in this order, each bound to the function of the same
// name.
TEST_F(TextureKind, RegistersThreeStepsInOrderAndFourCallbacks) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::Texture);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->mSize, 3u);
    const char* names[] = {"read_texture", "load_texture", "mip_generation"};
    AssetLoaderFunction functions[] = {read_texture, load_texture, mip_generation};
    for (uint32_t i = 0; i < 3; ++i) {
        // Step names are held as string cache handles, so they are resolved through the cache to
        // compare the text.
        EXPECT_STREQ(StringCache::get_instance()->get(steps->mData[i].name), names[i]);
        EXPECT_EQ(steps->mData[i].function, functions[i]);
    }
    const AssetKindCallbacks* callbacks = db().find_kind_callbacks(EAssetKind::Texture);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->cache_read, &texture_cache_read);
    EXPECT_EQ(callbacks->cache_write, &texture_cache_write);
    EXPECT_EQ(callbacks->unload, &texture_unload);
    EXPECT_EQ(callbacks->source_stamp, &texture_source_stamp);
    // Only the four callbacks above are set; the other four kind callbacks must stay null.
    EXPECT_EQ(callbacks->create, nullptr);
    EXPECT_EQ(callbacks->pre_load, nullptr);
    EXPECT_EQ(callbacks->complete, nullptr);
    EXPECT_EQ(callbacks->destroy, nullptr);
}

TEST_F(TextureKind, SrgbComesFromTheRecordOrTheKindFlags) {
    const std::string path = write_png("albedo.png", 2, 2);
    struct {
        uint32_t recordFlags, kindFlags;
        EFormat format;
    } cases[] = {{SRGB, 0, EFormat::RGBA8_SRGB}, {0, 0, EFormat::RGBA8_UNORM}, {0, SRGB, EFormat::RGBA8_SRGB}};
    for (const auto& c : cases) {
        // Kind flags apply to the whole Texture kind in the database, so each case sets them
        // afresh before loading.
        db().set_kind_flags(c.kindFlags, EAssetKind::Texture);
        AssetRef ref = load_texture_file(path, c.recordFlags);
        ASSERT_NE(texture(ref), nullptr);
        EXPECT_EQ(texture(ref)->mFormat, c.format) << c.recordFlags << "/" << c.kindFlags;
        // The record's buffer is the TextureAsset followed by its texels: 2 x 2 RGBA8 = 16 bytes.
        EXPECT_EQ(db().get_asset(ref)->data.mBuff.size, sizeof(TextureAsset) + 16);
        db().release(ref, true);
    }
}

// GenerateMips from either flag set makes a chain, and NoMips in either set keeps one level. For 4
// x 2, the chain is 4x2, 2x1 and 1x1, which is 8 + 2 + 1 texels x 4 = 44 bytes over 3 levels. A 1
// x 8 image asked for a chain still loads with one level (8 x 4 = 32 bytes) and logs one mip
// generation warning.
TEST_F(TextureKind, MipFlagsDecideTheChain) {
    struct {
        uint32_t w, h, recordFlags, kindFlags, mips, bytes;
        size_t warnings;
    } cases[] = {
        {4, 2, GenerateMips, 0, 3, (8 + 2 + 1) * 4, 0},
        {4, 2, GenerateMips | NoMips, 0, 1, 32, 0},
        {4, 2, 0, GenerateMips, 3, 44, 0},
        {4, 2, NoMips, GenerateMips, 1, 32, 0},
        {4, 2, 0, 0, 1, 32, 0},
        {1, 8, GenerateMips, 0, 1, 32, 1},
    };
    for (const auto& c : cases) {
        db().set_kind_flags(c.kindFlags, EAssetKind::Texture);
        const std::string path = write_png("m" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png", c.w, c.h);
        CaptureLogger log;
        AssetRef ref = load_texture_file(path, c.recordFlags);
        ASSERT_NE(texture(ref), nullptr) << log.dump();
        EXPECT_EQ(texture(ref)->mMips, c.mips) << c.recordFlags << "/" << c.kindFlags;
        EXPECT_EQ(texture(ref)->mBytes.mSize, c.bytes);
        EXPECT_EQ(db().get_asset(ref)->data.mBuff.size, sizeof(TextureAsset) + c.bytes);
        // Only the 1 x 8 case must log the warning; the other cases must log none.
        EXPECT_EQ(log.count("Mip generation failed for TextureAsset: " + path), c.warnings);
        db().release(ref, true);
    }
}

// A Generated record loads nothing: its TextureAsset is ready but zeroed, and GenerateMips adds no
// chain to it.
TEST_F(TextureKind, AGeneratedTextureIsReadyAndEmpty) {
    AssetRef ref = db().create("canvas", EAssetKind::Texture, kNoAssetVersion, AssetData{}, Generated | GenerateMips,
                               true);
    const TextureAsset* t = texture(ref);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mFormat, EFormat::Undefined);
    EXPECT_EQ(t->mType, ETextureType::Unknown);
    EXPECT_EQ(t->mWidth + t->mHeight + t->mDepth + t->mMips, 0u);
    EXPECT_EQ(t->mBytes.mSize, 0u);
    // With no texels, the buffer is the bare TextureAsset.
    EXPECT_EQ(db().get_asset(ref)->data.mBuff.size, sizeof(TextureAsset));
    db().release(ref, true);
}

// A FromMemory record points at the caller's bytes. The load decodes from them but must neither
// change nor free them, during the load or on release.
TEST_F(TextureKind, BytesFromMemoryStayTheCreators) {
    const Bytes texels = gradient_rgba8(3, 3);
    Bytes png = encode_png(3, 3, 4, texels.data());
    const Bytes original = png;
    AssetData handed;
    // The record holds only a size and a pointer into png, so png has to outlive the record.
    handed.mBuff.size = uint32_t(png.size());
    handed.mBuff.data = png.data();
    AssetRef ref = db().create("model.glb_embed_image_0.png", EAssetKind::Texture, kNoAssetVersion, handed,
                               FromMemory, true);
    ASSERT_NE(texture(ref), nullptr);
    EXPECT_EQ(texture(ref)->mWidth, 3u);
    EXPECT_EQ(png, original);
    db().release(ref, true);
    EXPECT_EQ(png, original) << "unloading frees the texture, not the creator's bytes";

    // 64 bytes that are no image: the load fails, yet the buffer still belongs to the caller.
    Bytes garbage(64, 0x5A);
    handed.mBuff.size = uint32_t(garbage.size());
    handed.mBuff.data = garbage.data();
    CaptureLogger log;
    ref = db().create("model.glb_embed_image_1.png", EAssetKind::Texture, kNoAssetVersion, handed, FromMemory, true);
    const AssetRecord* record = db().get_asset(ref);
    EXPECT_EQ(record->status, EAssetStatus::Failed);
    // A decode failure from memory reports AssetNotFound, the same result as a broken file below.
    EXPECT_EQ(record->result, EAssetResult::AssetNotFound);
    // On failure, the record still points at the caller's buffer rather than having it freed or
    // cleared.
    EXPECT_EQ(record->data.mBuff.data, garbage.data());
    EXPECT_EQ(garbage, Bytes(64, 0x5A));
    EXPECT_EQ(log.count_containing("Failed to load texture: model.glb_embed_image_1.png - "), 1u);
    db().release(ref, true);
}

// Result per failure: a missing file gives UriNotFound, a PNG cut short gives AssetNotFound, a DDS
// of the default spec gives InvalidData, and PNG bytes under a .gif name give InvalidData.
TEST_F(TextureKind, FileFailuresAndTheirResults) {
    CaptureLogger log;
    AssetRef missing = load_texture_file(mDir.file("missing.png"), 0);
    EXPECT_EQ(db().get_asset(missing)->result, EAssetResult::UriNotFound);
    const Bytes texels = gradient_rgba8(2, 2);
    Bytes png = encode_png(2, 2, 4, texels.data());
    // Removes the last 20 bytes, so the data ends before the decoder is done with it.
    png.resize(png.size() - 20);
    AssetRef broken = load_texture_file(write_file("broken.png", png), 0);
    EXPECT_EQ(db().get_asset(broken)->result, EAssetResult::AssetNotFound);
    AssetRef refused = load_texture_file(write_file("refused.dds", make_dds(DdsSpec{})), 0);
    EXPECT_EQ(db().get_asset(refused)->result, EAssetResult::InvalidData);
    AssetRef unlisted = load_texture_file(write_file("picture.gif", png), 0);
    EXPECT_EQ(db().get_asset(unlisted)->result, EAssetResult::InvalidData);
    for (AssetRef ref : {missing, broken, refused, unlisted}) {
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
        // Unlike memory loads, a failed file load frees the file's bytes and clears the pointer.
        EXPECT_EQ(db().get_asset(ref)->data.mBuff.data, nullptr) << "the file's bytes were freed";
        db().release(ref, true);
    }
}

// A failure's message gives the reason of the decoder that was tried for the
// file, never one left from an earlier file.
TEST_F(TextureKind, FailuresNameTheReasonOfTheirOwnDecoder) {
    // Two valid 2 x 2 images; the JPEG is cut to 40 bytes, inside its header.
    const Bytes texels = gradient_rgba8(2, 2);
    Bytes png = encode_png(2, 2, 4, texels.data());
    Bytes jpeg = encode_jpg(2, 2, texels.data());
    jpeg.resize(40);
    // 2048 x 2048 texels, within what the device makes, and none of them.
    const Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0x08, 32, 8};
    struct Case {
        std::string name;
        Bytes file;
        std::string reason;
    } cases[] = {
        {"header.tga", tga, "TGA data too short for its size"},
        {"noise.tga", Bytes(30, 0xAB), "not TGA"},
        {"noise.bmp", Bytes(30, 0xAB), "not BMP"},
        {"noise.hdr", Bytes(30, 0xAB), "not HDR"},
        {"noise.png", Bytes(30, 0xAB), "bad png sig"},
    };
    for (const Case& c : cases) {
        // A PNG failure first, so that its reason is the one left over.
        Bytes bad = png;
        // Zeroing byte 0 spoils the signature, so this load fails with a PNG reason.
        bad[0] = 0;
        AssetRef before = 0;
        {
            // The earlier failure is logged inside this scope only, so the log below counts just
            // the case's own message.
            CaptureLogger quiet(0);
            before = load_texture_file(write_file("before.png", bad), 0);
        }
        CaptureLogger log;
        const std::string path = write_file(c.name, c.file);
        const AssetRef ref = load_texture_file(path, 0);
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed) << c.name;
        // The message is "Failed to load texture: PATH - REASON", and it must appear exactly once
        // with this decoder's reason.
        EXPECT_EQ(log.count("Failed to load texture: " + path + " - " + c.reason), 1u) << log.dump();
        db().release(ref, true);
        db().release(before, true);
    }
    // A JPEG cut in its header speaks as a JPEG decoder.
    CaptureLogger log;
    // No PNG load precedes this one. Any mention of "png" in the log would mean the message named
    // another decoder.
    const std::string cut = write_file("cut.jpg", jpeg);
    const AssetRef ref = load_texture_file(cut, 0);
    EXPECT_EQ(log.count_containing("Failed to load texture: " + cut + " - "), 1u) << log.dump();
    EXPECT_EQ(log.count_containing("png"), 0u) << log.dump();
    db().release(ref, true);
}

// The load runs on a new thread registered with memory_globals before it and unregistered after
// it. The ref is lost inside the thread, so the record is released afterwards through the key
// rebuilt from the path.
TEST_F(TextureKind, AFailureWithoutAnStbReasonPrintsAnEmptyText) {
    // stb's reason is per thread: a fresh thread has none, so the DDS
    // failure below leaves nothing to print.
    const std::string path = write_file("refused.dds", make_dds(DdsSpec{}));
    CaptureLogger log;
    std::thread([&] {
        memory_globals::register_thread();
        load_texture_file(path, 0);
        memory_globals::unregister_thread();
    }).join();
    // With no reason, the message ends right after " - ".
    EXPECT_EQ(log.count("Failed to load texture: " + path + " - "), 1u) << log.dump();
    db().release(make_asset_key(path.c_str(), EAssetKind::Texture, kNoAssetVersion), true);
}

class ArmTexture : public TextureKindTest {
protected:
    // A Ready RGBA8_UNORM (or sRGB) texture whose texel (x, y) is (x, y, x ^ y, 7).
    AssetRef source(const std::string& name, uint32_t w, uint32_t h, bool srgb = false) {
        // Channels hold x and y truncated to 8 bits, so below 256 a texel's red and green give
        // back its coordinates.
        Bytes texels(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* t = &texels[(size_t(y) * w + x) * 4];
                t[0] = uint8_t(x), t[1] = uint8_t(y), t[2] = uint8_t(x ^ y), t[3] = 7;
            }
        }
        return load_texture_file(write_file(name, encode_png(w, h, 4, texels.data())), srgb ? uint32_t(SRGB) : 0u);
    }
    // The key is the prefix and then the AO, roughness and metalness refs as 16 uppercase hex
    // digits each, split by colons. A ref of 0 names no source. As the tests show, "arm_m" makes a
    // missing metalness 255 and "arm__" makes it 0.
    AssetRef arm(const char* prefix, AssetRef ao, AssetRef roughness, AssetRef metalness) {
        char key[64];
        std::snprintf(key, sizeof(key), "%s:%016llX:%016llX:%016llX", prefix, (unsigned long long)ao,
                      (unsigned long long)roughness, (unsigned long long)metalness);
        return db().create(key, EAssetKind::Texture, kNoAssetVersion, AssetData{}, ARM, true);
    }
    const uint8_t* texel(AssetRef ref, uint32_t x, uint32_t y) {
        const TextureAsset* t = texture(ref);
        // Addresses level 0 of an RGBA8 texture at 4 bytes a texel.
        return t->mBytes.mData + (size_t(y) * t->mWidth + x) * 4;
    }
};

// The output takes the larger width and the larger height of its sources: 128 x 64 here. Each
// source is read at the nearest texel, out x times source width / output width. Channel 0 takes
// AO's red and channel 1 roughness's green; at (127, 63), AO texel (63, 63) gives 63, and
// roughness row 63 * 32 / 64 = 31 gives 31.
TEST_F(ArmTexture, PacksNearestTexelsOfSourcesOfDifferentSizes) {
    AssetRef ao = source("ao.png", 64, 64);
    AssetRef rough = source("rough.png", 128, 32);
    AssetRef ref = arm("arm__", ao, rough, 0);
    const TextureAsset* t = texture(ref);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mFormat, EFormat::RGBA8_UNORM);
    EXPECT_EQ(t->mWidth, 128u);
    EXPECT_EQ(t->mHeight, 64u);
    // An ARM texture is built from other assets, not from a file, so its file format stays
    // Unknown.
    EXPECT_EQ(db().get_asset(ref)->format, EFileFormat::Unknown);
    const uint8_t* last = texel(ref, 127, 63);
    EXPECT_EQ(last[0], 63) << "AO texel (63, 63)";
    EXPECT_EQ(last[1], 31) << "roughness texel (127, 31)";
    EXPECT_EQ(last[2], 0) << "no metalness, not metallic";
    EXPECT_EQ(last[3], 255);
    const uint8_t* mid = texel(ref, 10, 21);
    EXPECT_EQ(mid[0], 5);   // AO column 10 * 64 / 128
    EXPECT_EQ(mid[1], 10);  // roughness row 21 * 32 / 64
    db().release(ref, true);
    // Releasing the packed texture must leave its sources loaded.
    EXPECT_NE(texture(ao), nullptr) << "the sources were only borrowed";
    db().release(ao, true);
    db().release(rough, true);
}

// The ARM texture is taken from the load's budget before it is made: past
// the budget nothing of its size is ever allocated.
class ArmTextureCharge : public ArmTexture {
protected:
    // The database allocates through this counting allocator, so the test can read the live and
    // peak bytes of a build.
    Allocator* database_allocator() override { return &mMemory; }
    CountingAllocator mMemory;
};

// 128 x 64 x 4 = 32768 bytes. A load ceiling of 32767 must refuse the build and 32768 must allow
// it.
TEST_F(ArmTextureCharge, IsTakenFromTheBudgetBeforeItIsBuilt) {
    AssetRef ao = source("ao.png", 64, 64);
    AssetRef rough = source("rough.png", 128, 32);
    const uint64_t armBytes = 128 * 64 * 4;
    for (const uint64_t ceiling : {armBytes - 1, armBytes}) {
        SCOPED_TRACE(ceiling);
        // Starts from the default ceilings and lowers only the byte count.
        LoadCeilings ceilings = load_ceilings_for(DeviceLimits{});
        ceilings[ELoadCount::Bytes] = ceiling;
        db().set_load_ceilings(ceilings);
        CaptureLogger log{uint8_t(ELogLevel::Error)};
        // Resets the peak to the current live bytes, so the peak minus before counts only this
        // build.
        mMemory.peakBytes = mMemory.liveBytes;
        const uint64_t before = mMemory.liveBytes;
        const AssetRef ref = arm("arm__", ao, rough, 0);
        const bool fits = ceiling >= armBytes;
        EXPECT_EQ(texture(ref) != nullptr, fits);
        EXPECT_EQ(log.count_containing("refused: it would make more than " + std::to_string(ceiling) + " bytes"), fits ? 0u : 1u)
            << log.dump();
        if (!fits) {
            // A refused build must never have grown by the texture's 32768 bytes.
            EXPECT_LT(mMemory.peakBytes - before, armBytes) << "the texture was made before it was refused";
        }
        db().release(ref, true);
    }
    db().release(ao, true);
    db().release(rough, true);
}

// With no AO, red is 255, and green is the roughness texel's y. Blue is 255 for "arm_m" and 0 for
// "arm__", and alpha is always 255.
TEST_F(ArmTexture, MissingSourcesTakeTheirDefaults) {
    AssetRef rough = source("rough.png", 4, 4);
    for (bool metallic : {false, true}) {
        AssetRef ref = arm(metallic ? "arm_m" : "arm__", 0, rough, 0);
        ASSERT_NE(texture(ref), nullptr);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                EXPECT_EQ(texel(ref, x, y)[0], 255);
                EXPECT_EQ(texel(ref, x, y)[1], y);
                EXPECT_EQ(texel(ref, x, y)[2], metallic ? 255 : 0);
                EXPECT_EQ(texel(ref, x, y)[3], 255);
            }
        }
        db().release(ref, true);
    }
    db().release(rough, true);
}

TEST_F(ArmTexture, BadKeysAndSourcesFailWithInvalidData) {
    AssetRef linear = source("linear.png", 2, 2);
    AssetRef srgb = source("srgb.png", 2, 2, true);
    AssetRef missing = load_texture_file(mDir.file("missing.png"), 0);
    AssetRef binary = db().create("blob.bin", EAssetKind::Binary, kNoAssetVersion, AssetData{}, 0, true);
    char allZero[64];
    std::snprintf(allZero, sizeof(allZero), "arm__:%016llX:%016llX:%016llX", 0ull, 0ull, 0ull);
    struct Case {
        const char* what;
        std::string key;
        std::string message;
    };
    auto key = [](const char* prefix, AssetRef a, AssetRef b, AssetRef c) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s:%016llX:%016llX:%016llX", prefix, (unsigned long long)a,
                      (unsigned long long)b, (unsigned long long)c);
        return std::string(text);
    };
    // Cutting a key to 20 characters keeps "arm__:" (6 characters) and 14 of the first field's 16
    // digits. Sources must be Ready RGBA8_UNORM textures: an sRGB texture and a Binary asset fail
    // the format check, and failed or unheld refs fail the readiness check.
    const Case cases[] = {
        {"all fields zero", allZero, std::string("Invalid ARM texture reference: ") + allZero},
        {"a short key", "arm_m:00AB", "Invalid ARM texture reference: arm_m:00AB"},
        {"a key with a field cut short", key("arm__", linear, 0, 0).substr(0, 20), "Invalid ARM texture reference: "},
        {"an sRGB AO source", key("arm__", srgb, linear, 0), "AO source texture is not in the expected format: "},
        {"a failed roughness source", key("arm__", linear, missing, 0), "Roughness source texture not ready: "},
        {"a ref nobody holds", key("arm_m", 0, 0, 0x1234), "Metalness source texture not ready: INVALID_REF"},
        {"a source of another kind", key("arm__", 0, 0, binary), "Metalness source texture is not in the expected format: "},
    };
    for (const Case& c : cases) {
        CaptureLogger log;
        AssetRef ref = db().create(c.key.c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, ARM, true);
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed) << c.what;
        EXPECT_EQ(db().get_asset(ref)->result, EAssetResult::InvalidData) << c.what;
        // Each message must be logged exactly once, and each case must also leave the record
        // Failed with InvalidData.
        EXPECT_EQ(log.count_containing(c.message), 1u) << c.what << "\n" << log.dump();
        db().release(ref, true);
    }
    for (AssetRef ref : {linear, srgb, missing, binary}) db().release(ref, true);
}

// Sources of crossed shapes span far more texels than they hold; past 16
// times their texels the texture is refused before anything is allocated.
TEST_F(ArmTexture, CrossedSourcesAreBoundedByWhatTheyHold) {
    // The output is the larger width by the larger height, and the bound is 16 times the sources'
    // texels together. 2048 x 64 and 64 x 2048 hold 131072 texels each, 262144 together, and make
    // 2048 x 2048 = 4194304 = 16 x 262144. 4096 x 1 and 1 x 4096 hold 8192 but would make 16777216
    // texels.
    struct Case {
        uint32_t w0, h0, w1, h1;
        bool built;
    } cases[] = {
        {32767, 1, 1, 32767, false},
        {4096, 1, 1, 4096, false},
        {2048, 64, 64, 2048, true},  // exactly 16 times
        {64, 64, 128, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w0) + "x" + std::to_string(c.h0) + " with " + std::to_string(c.w1) + "x" +
                     std::to_string(c.h1));
        test::CountingAllocator allocator;
        // The textures come from this allocator, which counts calls and live blocks and caps bytes
        // at 64 MiB.
        allocator.byteLimit = 64u << 20;  // far below what a refused texture would take
        TextureAsset* ao = create_texture_asset(&allocator);
        TextureAsset* rough = create_texture_asset(&allocator);
        for (auto [t, w, h] : {std::tuple{ao, c.w0, c.h0}, std::tuple{rough, c.w1, c.h1}}) {
            t->mFormat = EFormat::RGBA8_UNORM;
            t->mWidth = w, t->mHeight = h, t->mDepth = 1, t->mMips = 1;
            t->mBytes.resize(w * h * 4);
            ASSERT_EQ(t->mBytes.size(), w * h * 4);
        }
        ArmCombinData sources;
        sources.ao = ao;
        sources.roughness = rough;
        TextureAsset* out = create_texture_asset(&allocator);
        CaptureLogger log;
        // Allocation calls before the build; a refused build must add none.
        const uint64_t requests = allocator.allocateCalls;
        const EAssetResult result = build_arm_texture(&sources, out);
        if (c.built) {
            EXPECT_EQ(result, EAssetResult::Success);
            EXPECT_EQ(out->mBytes.size(), uint64_t(std::max(c.w0, c.w1)) * std::max(c.h0, c.h1) * 4);
        } else {
            EXPECT_EQ(result, EAssetResult::InvalidData);
            EXPECT_EQ(allocator.allocateCalls, requests);
            EXPECT_EQ(log.count_containing("is out of proportion to its sources"), 1u) << log.dump();
        }
        for (TextureAsset* t : {ao, rough, out}) destroy_texture_asset(t);
        // After all three textures are destroyed, no block may stay live, whether the build was
        // refused or done.
        EXPECT_EQ(allocator.live_count(), 0u);
    }
}

// As the calls show, the arguments are source texels, source width and height, output x and y,
// output width and height, channel, fallback and bytes a texel. Output (3, 0) of 4 x 4 maps to
// source x 3 * 2 / 4 = 1, texel (1, 0), whose channel 1 is 6. Null texels give the fallback, 99.
TEST_F(ArmTexture, NearestTexelRule) {
    const uint8_t texels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(sample_texel_nearest(texels, 2, 2, 0, 0, 4, 4, 0, 99, 4), 1);
    EXPECT_EQ(sample_texel_nearest(texels, 2, 2, 3, 0, 4, 4, 1, 99, 4), 6);
    EXPECT_EQ(sample_texel_nearest(texels, 2, 2, 3, 3, 4, 4, 2, 99, 4), 15);
    EXPECT_EQ(sample_texel_nearest(texels, 2, 2, 0, 0, 1, 1, 3, 99, 4), 4);
    EXPECT_EQ(sample_texel_nearest(nullptr, 2, 2, 0, 0, 1, 1, 3, 99, 4), 99);
}

class TextureStamp : public TextureKindTest {
protected:
    // Sets both access and modification times to the given whole seconds.
    static void set_mtime(const std::string& path, long seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

// Stamps are in nanoseconds: 2000 s gives 2000 x 10^9. A FromMemory name stamps from the file
// named before "_embed_image_". With nothing before the marker, no marker or no file, the stamp is
// 0. An ARM key takes the newest of the sources it names.
TEST_F(TextureStamp, StampsComeFromTheSourceFiles) {
    const std::string model = write_file("model.glb", Bytes(4, 1));
    const std::string a = write_png("a.png", 1, 1);
    const std::string b = write_png("b.png", 1, 1);
    set_mtime(model, 1000);
    set_mtime(a, 2000);
    set_mtime(b, 3000);
    const uint64_t second = 1000000000ull;
    EXPECT_EQ(texture_source_stamp(a.c_str(), EAssetKind::Texture, 0), 2000 * second);
    EXPECT_EQ(texture_source_stamp((model + "_embed_image_3").c_str(), EAssetKind::Texture, FromMemory), 1000 * second);
    EXPECT_EQ(texture_source_stamp("_embed_image_3", EAssetKind::Texture, FromMemory), 0u);
    EXPECT_EQ(texture_source_stamp("no marker", EAssetKind::Texture, FromMemory), 0u);
    EXPECT_EQ(texture_source_stamp(mDir.file("missing.png").c_str(), EAssetKind::Texture, 0), 0u);

    AssetRef refA = make_asset_key(a.c_str(), EAssetKind::Texture, kNoAssetVersion);
    AssetRef refB = make_asset_key(b.c_str(), EAssetKind::Texture, kNoAssetVersion);
    char key[64];
    std::snprintf(key, sizeof(key), "arm_m:%016llX:%016llX:%016llX", (unsigned long long)refB, 0ull,
                  (unsigned long long)refA);
    // B is 3000 s and A is 2000 s, and the zero field names nothing, so the stamp is 3000 s.
    EXPECT_EQ(texture_source_stamp(key, EAssetKind::Texture, ARM), 3000 * second) << "the newest source";
    EXPECT_EQ(texture_source_stamp(std::string(key).substr(0, 20).c_str(), EAssetKind::Texture, ARM), 0u)
        << "a field cut short names no source";
    EXPECT_EQ(texture_source_stamp("arm", EAssetKind::Texture, ARM), 0u);
    // The database's get_source_stamp gives the same stamp as the callback for a file texture.
    EXPECT_EQ(db().get_source_stamp(a.c_str(), EAssetKind::Texture, 0), 2000 * second);
}

TEST_F(TextureKind, CacheCallbacksRoundTripAndRefuseDamagedBlobs) {
    AssetRef ref = load_texture_file(write_png("c.png", 3, 2), GenerateMips);
    AssetRecord copy = *db().get_asset(ref);
    // Writing puts the blob in a new buffer, separate from the loaded record's.
    ASSERT_EQ(texture_cache_write("c.png", &copy), EAssetResult::Success);
    ASSERT_NE(copy.data.mBuff.data, db().get_asset(ref)->data.mBuff.data);
    // The blob is 26 bytes and then the texels: 3 x 2 and its 1 x 1 level, (6 + 1) x 4 = 28 bytes.
    EXPECT_EQ(copy.data.mBuff.size, 26u + (6 + 1) * 4);
    const AssetData blob = copy.data;

    // A damaged blob is refused and left as it was for the database to free.
    std::vector<uint8_t> saved(blob.mBuff.data, blob.mBuff.data + blob.mBuff.size);
    // Each flipped byte must be refused, and the record's pointer and size must stay as they were.
    // The saved copy puts the byte back before the next offset.
    for (uint32_t offset : {0u, 12u, 16u, 20u, 22u}) {
        blob.mBuff.data[offset] ^= 0x40;
        AssetRecord damaged = copy;
        EXPECT_EQ(texture_cache_read("c.png", &damaged), EAssetResult::InvalidData) << offset;
        EXPECT_EQ(damaged.data.mBuff.data, blob.mBuff.data);
        EXPECT_EQ(damaged.data.mBuff.size, blob.mBuff.size);
        std::memcpy(blob.mBuff.data, saved.data(), saved.size());
    }
    AssetRecord shortened = copy;
    shortened.data.mBuff.size -= 1;
    // A blob one byte short must be refused as well.
    EXPECT_EQ(texture_cache_read("c.png", &shortened), EAssetResult::InvalidData);

    AssetRecord restored = copy;
    ASSERT_EQ(texture_cache_read("c.png", &restored), EAssetResult::Success);
    const auto* t = reinterpret_cast<const TextureAsset*>(restored.data.mBuff.data);
    // 3 x 2 gives 2 levels, 3x2 and 1x1, and the buffer holds the TextureAsset with those 28 bytes
    // after it.
    EXPECT_EQ(t->mMips, 2u);
    EXPECT_EQ(restored.data.mBuff.size, sizeof(TextureAsset) + 28);
    EXPECT_EQ(std::memcmp(t->mBytes.mData, texture(ref)->mBytes.mData, 28), 0);
    // Unloading frees the restored buffer and clears the record's pointer.
    EXPECT_EQ(texture_unload("c.png", &restored), EAssetResult::Success);
    EXPECT_EQ(restored.data.mBuff.data, nullptr);

    AssetRecord empty{};
    // A record with no data cannot be written to the cache.
    EXPECT_EQ(texture_cache_write("c.png", &empty), EAssetResult::InvalidData);
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn::test
