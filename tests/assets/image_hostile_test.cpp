// Damaged and hostile files for every reader: each must come back with a
// result, never a crash, and give back every byte it took.

#include <gtest/gtest.h>
#include <tinyexr.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "assets/image_bounds.h"
#include "assets/image_decode.h"
#include "assets/image_stb.h"
#include "assets/texture_blob.h"
#include "assets/texture_kind.h"
#include "tests/assets/image_fixtures.h"
#include "tests/assets/texture_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

struct Sample {
    const char* name;
    EFileFormat format;
    Bytes file;
};

std::vector<Sample> samples() {
    const Bytes texels = gradient_rgba8(6, 5);
    const float rgb[6 * 5 * 3] = {1.0f, 2.0f, 0.5f};
    const uint16_t wide[4 * 4] = {0x1234, 0xFFFF, 0, 0x8000};
    DdsSpec cube;
    cube.dx10 = true;
    cube.dxgiFormat = 28;
    cube.miscFlags = 4;
    cube.mips = 3;
    cube.payloadBytes = 6 * 84;
    DdsSpec dxt;
    dxt.width = dxt.height = 8;
    dxt.mips = 4;
    dxt.fourCC = four_cc("DXT5");
    dxt.payloadBytes = 64 + 16 + 16 + 16;
    GifSpec gif;
    gif.width = 6, gif.height = 5;
    for (uint32_t i = 0; i < 30; ++i) gif.indices.push_back(uint8_t(7 * i));
    gif.palette = texels;
    return {
        {"png", EFileFormat::Png, encode_png(6, 5, 4, texels.data())},
        {"png16", EFileFormat::Hdr, encode_png16(2, 2, wide)},
        {"jpg", EFileFormat::Jpg, encode_jpg(6, 5, texels.data())},
        {"bmp", EFileFormat::Bmp, encode_bmp(6, 5, texels.data())},
        {"tga", EFileFormat::Tga, encode_tga(6, 5, texels.data())},
        {"hdr", EFileFormat::Hdr, encode_hdr(6, 5, rgb)},
        {"dds cube", EFileFormat::Dds, make_dds(cube)},
        {"dds dxt5", EFileFormat::Dds, make_dds(dxt)},
        {"exr half", EFileFormat::Exr, encode_exr(6, 5, {{"B", 1}, {"G", 1}, {"R", 1}})},
        {"exr float", EFileFormat::Exr, encode_exr(3, 2, {{"A", 2}, {"B", 2}, {"G", 2}, {"R", 2}})},
        {"exr tiled", EFileFormat::Exr, encode_exr(5, 3, {{"B", 1}, {"G", 1}, {"R", 1}}, true, 2)},
        {"gif", EFileFormat::Png, encode_gif(gif)},
        {"pic", EFileFormat::Tga, encode_pic(6, 5, texels.data(), 0)},
        {"pic runs", EFileFormat::Bmp, encode_pic(6, 5, texels.data(), 2)},
    };
}

class HostileFiles : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(mAllocator.live_count(), 0u);
        EXPECT_EQ(current_image_allocator(), nullptr);
    }
    // Decodes the bytes into a fresh record and destroys it again.
    EAssetResult decode(EFileFormat format, const Bytes& bytes) {
        TextureAsset* out = create_texture_asset(&mAllocator);
        const EAssetResult result =
            decode_image(format, bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()), false, out, &mAllocator);
        if (result == EAssetResult::Success) {
            // Whatever was accepted must describe its own bytes.
            EXPECT_NE(out->mBytes.mSize, 0u);
        }
        destroy_texture_asset(out);
        return result;
    }
    CountingAllocator mAllocator;
};

TEST_F(HostileFiles, EveryTruncationIsASuccessOrARefusal) {
    CaptureLogger quiet(0);
    for (const Sample& sample : samples()) {
        ASSERT_EQ(decode(sample.format, sample.file), EAssetResult::Success) << sample.name;
        for (size_t length = 0; length < sample.file.size(); ++length) {
            const Bytes cut(sample.file.begin(), sample.file.begin() + length);
            const EAssetResult result = decode(sample.format, cut);
            // stb's decoders pad some short files; the DDS and EXR readers never accept one.
            if (sample.format == EFileFormat::Dds || sample.format == EFileFormat::Exr) {
                EXPECT_NE(result, EAssetResult::Success) << sample.name << " cut to " << length;
            }
        }
    }
}

TEST_F(HostileFiles, RandomMutationsNeverCrashOrLeak) {
    CaptureLogger quiet(0);
    std::mt19937 random(12345);
    for (const Sample& sample : samples()) {
        for (int round = 0; round < 200; ++round) {
            Bytes mutated = sample.file;
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = random() % mutated.size();
                switch (random() % 3) {
                    case 0: mutated[at] = uint8_t(random()); break;
                    case 1: mutated[at] ^= uint8_t(1u << (random() % 8)); break;
                    default: mutated[at] = (random() % 2) ? 0xFF : 0x00; break;
                }
            }
            decode(sample.format, mutated);
        }
    }
}

TEST_F(HostileFiles, HugeDimensionsAndCountsAreRefusedWithoutHugeAllocations) {
    CaptureLogger quiet(0);
    auto patch = [](Bytes file, size_t offset, uint32_t value) {
        std::memcpy(file.data() + offset, &value, 4);
        return file;
    };
    auto patch_be = [](Bytes file, size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) file[offset + size_t(i)] = uint8_t(value >> (24 - 8 * i));
        return file;
    };
    const std::vector<Sample> all = samples();
    const Bytes& png = all[0].file;
    const Bytes& bmp = all[3].file;
    const Bytes& tga = all[4].file;
    const Bytes& cube = all[6].file;
    const Bytes& dxt = all[7].file;
    struct Case {
        const char* what;
        EFileFormat format;
        Bytes file;
    };
    const Case cases[] = {
        {"png width 2^31-1", EFileFormat::Png, patch_be(png, 16, 0x7FFFFFFF)},
        {"png 65535 square", EFileFormat::Png, patch_be(patch_be(png, 16, 0xFFFF), 20, 0xFFFF)},
        {"bmp width -1", EFileFormat::Bmp, patch(bmp, 18, 0xFFFFFFFF)},
        {"bmp 1e6 square", EFileFormat::Bmp, patch(patch(bmp, 18, 1000000), 22, 1000000)},
        {"tga 65535 square", EFileFormat::Tga, [&] { Bytes f = tga; f[12] = f[13] = f[14] = f[15] = 0xFF; return f; }()},
        {"dds width max", EFileFormat::Dds, patch(dxt, 16, 0xFFFFFFFF)},
        {"dds height max", EFileFormat::Dds, patch(dxt, 12, 0xFFFFFFFF)},
        {"dds depth max", EFileFormat::Dds, patch(dxt, 24, 0xFFFFFFFF)},
        {"dds mips max", EFileFormat::Dds, patch(dxt, 28, 0xFFFFFFFF)},
        {"dds array size max", EFileFormat::Dds, patch(cube, 140, 0xFFFFFFFF)},
        {"dds 16384 square cube", EFileFormat::Dds, patch(patch(cube, 12, 16384), 16, 16384)},
    };
    for (const Case& c : cases) {
        mAllocator.requests.clear();
        EXPECT_NE(decode(c.format, c.file), EAssetResult::Success) << c.what;
        for (uint64_t request : mAllocator.requests) EXPECT_LT(request, 64u << 20) << c.what;
    }
}

Bytes from_hex(const char* hex) {
    Bytes bytes;
    for (const char* p = hex; p[0] != '\0'; ++p) {
        if (p[0] == ' ') continue;
        bytes.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
        ++p;
    }
    return bytes;
}

void put_be32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
void put_le(Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A PNG of the given IHDR size (8-bit RGBA) whose IDAT holds the deflated
// bytes, with correct CRCs.
Bytes png_with_data(uint32_t width, uint32_t height, const Bytes& raw) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const Bytes& data) {
        put_be32(out, uint32_t(data.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put_be32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    uLongf length = compressBound(uLong(raw.size()));
    Bytes deflated(length);
    EXPECT_EQ(compress2(deflated.data(), &length, raw.data(), uLong(raw.size()), 9), Z_OK);
    deflated.resize(length);
    chunk("IDAT", deflated);
    chunk("IEND", {});
    return out;
}

Bytes tga_header(uint8_t type, uint16_t width, uint16_t height, uint8_t bits) {
    Bytes tga = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le(tga, width, 2);
    put_le(tga, height, 2);
    tga.insert(tga.end(), {bits, 8});
    return tga;
}

// The small files that took the readers down, each with what decoding them
// must come to: a refusal whose reason names the decoder that was tried for
// them, and no request of the image allocator beyond what their bytes can
// fill.
TEST_F(HostileFiles, Reproducers) {
    const Bytes texels = gradient_rgba8(6, 5);
    Bytes lyingIdat = encode_png(6, 5, 4, texels.data());
    for (size_t i = 8; i + 8 <= lyingIdat.size(); ++i) {
        if (std::memcmp(&lyingIdat[i + 4], "IDAT", 4) == 0) {
            const uint8_t length[4] = {0x7F, 0xFF, 0xFF, 0xF0};
            std::memcpy(&lyingIdat[i], length, 4);
            break;
        }
    }
    Bytes bmp = {'B', 'M'};
    put_le(bmp, 54, 4), put_le(bmp, 0, 4), put_le(bmp, 54, 4), put_le(bmp, 40, 4);
    put_le(bmp, 4096, 4), put_le(bmp, 4096, 4), put_le(bmp, 1, 2), put_le(bmp, 32, 2);
    bmp.resize(54, 0);
    const std::string hdrText = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 4096\n";
    Bytes rleTga = tga_header(10, 32767, 32767, 32);
    while (rleTga.size() < 2860) rleTga.insert(rleTga.end(), {0xFF, 1, 2, 3, 4});  // 128-pixel runs
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    // A screen a record holds, which 13 bytes cannot fill.
    Bytes gifScreen = {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x20, 0x00, 0x20, 0, 0, 0};
    GifSpec onePixel;
    onePixel.indices = {0};
    // A 2048 x 2048 screen around one pixel, and bytes enough to fill it
    // only past the trailer, where the decoder never reads.
    GifSpec bigScreen = onePixel;
    bigScreen.screenWidth = bigScreen.screenHeight = 2048;
    Bytes paddedGif = encode_gif(bigScreen);
    paddedGif.resize(2000, 0);
    Bytes picHeader = encode_pic(1, 1, Bytes(4, 0).data());
    picHeader.resize(112);  // the packet and a few bytes of its rows
    picHeader[92] = picHeader[94] = 0x10;  // 4096 x 4096
    Bytes picNoChannels = picHeader;
    picNoChannels[107] = 0;
    picNoChannels.resize(4096, 0);
    Bytes picType3 = picHeader;
    picType3[106] = 3;
    picType3.resize(1 << 20, 0);
    // A 1 x 1 image whose data inflates to 16 MiB.
    const Bytes inflating = png_with_data(1, 1, Bytes(16u << 20, 0));
    // The row of a 2 x 2 image less its last byte: the texels cannot all be there.
    Bytes shortPng = png_with_data(2048, 2048, Bytes(2048 * (1 + 2048 * 4) / 2048, 0));
    const Bytes cutDht = from_hex("ffd8 ffe0 0010 0001 0008 0301 2200 0211 0103 1101 ffc4 0101 0143 4445 46");
    Bytes understatedDht = from_hex("ffd8 ffc4 0003 00");
    for (int i = 0; i < 16; ++i) understatedDht.push_back(i < 15 ? 20 : 0);
    understatedDht.resize(understatedDht.size() + 300, 1);
    // A scan whose components name DC and AC tables 2, which no DHT defines.
    Bytes undefinedTables = encode_jpg(8, 8, gradient_rgba8(8, 8).data());
    for (size_t i = 0; i + 6 < undefinedTables.size(); ++i) {
        if (undefinedTables[i] == 0xFF && undefinedTables[i + 1] == 0xDA) {
            undefinedTables[i + 6] = 0x22;
            break;
        }
    }
    // The decoder finds the start of the image behind any number of fill bytes.
    auto behind_fill = [](size_t count, const Bytes& jpeg) {
        Bytes filled(count, 0xFF);
        filled.insert(filled.end(), jpeg.begin(), jpeg.end());
        return filled;
    };

    struct Case {
        const char* what;
        EFileFormat format;
        Bytes file;
        EAssetResult result;
        const char* reason;
    } cases[] = {
        {"DHT segment ends inside its table", EFileFormat::Jpg, cutDht, EAssetResult::AssetNotFound, "bad DHT header"},
        {"DHT length understates its 300 codes", EFileFormat::Jpg, understatedDht, EAssetResult::AssetNotFound,
         "bad DHT header"},
        {"DHT segment ends inside its table, behind a fill byte", EFileFormat::Jpg, behind_fill(1, cutDht),
         EAssetResult::AssetNotFound, "bad DHT header"},
        {"DHT length understates its 300 codes, behind a fill byte", EFileFormat::Png, behind_fill(1, understatedDht),
         EAssetResult::AssetNotFound, "bad DHT header"},
        {"DHT length understates its 300 codes, behind three fill bytes", EFileFormat::Hdr,
         behind_fill(3, understatedDht), EAssetResult::AssetNotFound, "bad DHT header"},
        {"scan naming Huffman tables no DHT defined", EFileFormat::Jpg, undefinedTables, EAssetResult::AssetNotFound,
         "JPEG scan of an undefined Huffman table"},
        // stb_image would decode through the table's memory as it was left.
        {"progressive JPEG whose AC scan names an AC table never defined", EFileFormat::Jpg,
         from_hex("ffd8 ffc2000b08000800080101 1100 ffc40014 00 01000000000000000000000000000000 00"
                  " ffda0008 01 0100 013f00 ffd9"),
         EAssetResult::AssetNotFound, "JPEG scan of an undefined Huffman table"},
        {"baseline JPEG whose scan names a DC table never defined", EFileFormat::Jpg,
         from_hex("ffd8 ffc0000b08000800080101 1100 ffc40014 10 01000000000000000000000000000000 00"
                  " ffda0008 01 0100 003f00 ffd9"),
         EAssetResult::AssetNotFound, "JPEG scan of an undefined Huffman table"},
        {"IDAT length 0x7ffffff0", EFileFormat::Png, lyingIdat, EAssetResult::AssetNotFound, "PNG chunk past end of file"},
        {"IDAT length 0x7ffffff0 as HDR", EFileFormat::Hdr, lyingIdat, EAssetResult::AssetNotFound, "PNG chunk past end of file"},
        {"TGA header of 16384 x 16384", EFileFormat::Tga, tga_header(2, 16384, 16384, 32), EAssetResult::AssetNotFound,
         "TGA data too short for its size"},
        {"TGA header of 32767 x 32767", EFileFormat::Tga, tga_header(2, 32767, 32767, 32), EAssetResult::AssetNotFound,
         "TGA data too short for its size"},
        {"run-length TGA of 2,860 bytes", EFileFormat::Tga, rleTga, EAssetResult::AssetNotFound,
         "TGA data too short for its size"},
        {"BMP header of 4096 x 4096", EFileFormat::Bmp, bmp, EAssetResult::AssetNotFound, "BMP data too short for its size"},
        // The decoder reads a negative compression as raw rows.
        {"BMP of negative compression", EFileFormat::Bmp,
         [&] {
             Bytes negative = bmp;
             const uint8_t bitsAndCompression[6] = {24, 0, 0x00, 0x00, 0xFE, 0xFF};
             std::memcpy(&negative[28], bitsAndCompression, 6);
             return negative;
         }(),
         EAssetResult::AssetNotFound,
         "BMP data too short for its size"},
        {"HDR header of 4096 x 4096", EFileFormat::Hdr, Bytes(hdrText.begin(), hdrText.end()), EAssetResult::AssetNotFound,
         "HDR data too short for its size"},
        {"2048 x 2048 PNG of one row", EFileFormat::Png, shortPng, EAssetResult::AssetNotFound,
         "PNG data too short for its size"},
        {"GIF screen of 65535 x 65535", EFileFormat::Png, gif, EAssetResult::InvalidData, "too large"},
        {"GIF screen of 8192 x 8192 in 13 bytes", EFileFormat::Png, gifScreen, EAssetResult::AssetNotFound,
         "GIF data too short for its size"},
        {"GIF of a 2048 x 2048 screen whose padding past the trailer makes it look filled", EFileFormat::Png, paddedGif,
         EAssetResult::AssetNotFound, "GIF data too short for its size"},
        {"1 x 1 GIF whose codes walk 10^8 pixels", EFileFormat::Tga, gif_with_data(onePixel, gif_walking_codes(64 << 10)),
         EAssetResult::AssetNotFound, "GIF data past the end of its image"},
        {"PIC header of 4096 x 4096", EFileFormat::Png, picHeader, EAssetResult::AssetNotFound,
         "PIC data too short for its size"},
        {"PIC of 4096 x 4096 whose rows hold no channel", EFileFormat::Png, picNoChannels, EAssetResult::AssetNotFound,
         "PIC data too short for its size"},
        {"PIC packet of an unknown type", EFileFormat::Png, picType3, EAssetResult::AssetNotFound, "bad format"},
        {"no TGA at all", EFileFormat::Tga, Bytes(18, 0), EAssetResult::AssetNotFound, "not TGA"},
        {"no BMP at all", EFileFormat::Bmp, Bytes(40, 'x'), EAssetResult::AssetNotFound, "not BMP"},
        {"JPEG cut in its header", EFileFormat::Jpg, from_hex("ffd8 ffc0 0011 08"), EAssetResult::AssetNotFound, nullptr},
        {"1 x 1 PNG inflating to 16 MiB", EFileFormat::Png, inflating, EAssetResult::AssetNotFound, "outofmem"},
        // The decoder would double its block for the surplus, past what the image is charged.
        {"256 x 256 PNG whose data inflates to twice its rows", EFileFormat::Png,
         png_with_data(256, 256, Bytes(2 * 256 * (1 + 256 * 4), 0)), EAssetResult::AssetNotFound, "outofmem"},
        {"PNM header of an 11-digit width", EFileFormat::Png, [] {
             const std::string text = "P6 99999999999 1 255\n";
             return Bytes(text.begin(), text.end());
         }(),
         EAssetResult::AssetNotFound, "PNM header number too long"},
        {"PNM header of 4096 x 4096", EFileFormat::Png, [] {
             const std::string text = "P6\n# made here\n4096 4096\n255\n";
             return Bytes(text.begin(), text.end());
         }(),
         EAssetResult::AssetNotFound, "PNM data too short for its size"},
    };
    CaptureLogger quiet(0);
    // Refused past this, so that a decoder that does ask for gigabytes fails
    // here without taking them.
    mAllocator.byteLimit = 64u << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_image_failure_reason("stale from an earlier file");
        mAllocator.requests.clear();
        EXPECT_EQ(decode(c.format, c.file), c.result);
        const std::string reason = image_failure_reason();
        if (c.reason != nullptr) {
            EXPECT_EQ(reason, c.reason);
        } else {
            EXPECT_NE(reason, "stale from an earlier file");
            EXPECT_EQ(reason.find("png"), std::string::npos) << reason;
            EXPECT_FALSE(reason.empty());
        }
        for (uint64_t request : mAllocator.requests) EXPECT_LT(request, 4u << 20);
    }
}

// A 53 x 37 progressive JPEG of three components, written by another
// encoder than the suite's.
const uint8_t kHostileProgressive420[] = {
#include "tests/assets/progressive_420.inc"
};

// The scans (SOS markers) of a JPEG whose entropy-coded data stuffs its 0xFF bytes.
size_t hostile_jpeg_scans(const Bytes& jpeg) {
    size_t scans = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) scans += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
    return scans;
}

// The progressive JPEG with DC refinement scans of its first component and
// no data added before its end, to `scans` scans in all: each scan a decoder
// walks, none changing a texel.
Bytes progressive_of_scans(size_t scans) {
    Bytes jpeg(std::begin(kHostileProgressive420), std::end(kHostileProgressive420));
    size_t frame = 0;
    while (frame + 1 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC2)) ++frame;
    const uint8_t component = jpeg.at(frame + 10);
    const size_t have = hostile_jpeg_scans(jpeg);
    Bytes extra;
    for (size_t i = have; i < scans; ++i) extra.insert(extra.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, component, 0x00, 0x00, 0x00, 0x10});
    jpeg.insert(jpeg.end() - 2, extra.begin(), extra.end());  // before the end of the image
    return jpeg;
}

// A progressive JPEG of far more scans than encoders write is refused by the
// header check, naming the bound; files up to the bound decode as they did.
TEST_F(HostileFiles, ProgressiveJpegScansAreBounded) {
    // The texels of a decode, empty when it was refused.
    auto decoded = [&](EFileFormat format, const Bytes& file) {
        TextureAsset* out = create_texture_asset(&mAllocator);
        Bytes bytes;
        if (decode_image(format, file.data(), int32_t(file.size()), false, out, &mAllocator) == EAssetResult::Success)
            bytes.assign(out->mBytes.begin(), out->mBytes.end());
        destroy_texture_asset(out);
        return bytes;
    };
    const Bytes ordinary(std::begin(kHostileProgressive420), std::end(kHostileProgressive420));
    ASSERT_GT(hostile_jpeg_scans(ordinary), 1u);
    const Bytes texels = decoded(EFileFormat::Jpg, ordinary);
    ASSERT_EQ(texels.size(), 53u * 37u * 4u) << image_failure_reason();
    struct {
        size_t scans;
        bool loads;
    } cases[] = {{hostile_jpeg_scans(ordinary), true}, {100, true}, {500, true}, {501, false}, {9000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scans);
        const Bytes jpeg = progressive_of_scans(c.scans);
        ASSERT_EQ(hostile_jpeg_scans(jpeg), c.scans);
        for (EFileFormat format : {EFileFormat::Jpg, EFileFormat::Png}) {
            set_image_failure_reason(nullptr);
            const Bytes got = decoded(format, jpeg);
            if (c.loads) {
                EXPECT_EQ(got, texels) << image_failure_reason();
            } else {
                EXPECT_TRUE(got.empty());
                EXPECT_STREQ(image_failure_reason(), "JPEG of more than 500 scans");
            }
        }
    }
}

// The progressive JPEG of `scans` scans with its frame claiming width x
// height, and enough entropy-coded bytes before its end that the size is not
// refused as too short for its data.
Bytes progressive_claiming(size_t scans, uint16_t width, uint16_t height) {
    Bytes jpeg = progressive_of_scans(scans);
    size_t frame = 0;
    while (frame + 1 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC2)) ++frame;
    jpeg.at(frame + 5) = uint8_t(height >> 8);
    jpeg.at(frame + 6) = uint8_t(height);
    jpeg.at(frame + 7) = uint8_t(width >> 8);
    jpeg.at(frame + 8) = uint8_t(width);
    const size_t blocks = size_t(width + 7) / 8 * (size_t(height + 7) / 8);
    jpeg.insert(jpeg.end() - 2, blocks / 8 + 1, uint8_t(0));
    return jpeg;
}

// The work of a progressive JPEG is its scans times the blocks they walk:
// both are bounded, so that a few hundred scans of a huge image are refused
// as thousands of a small one are, while a large photo of the scans
// encoders write passes.
TEST_F(HostileFiles, ProgressiveJpegScanWorkIsBounded) {
    constexpr const char* kTooManyScans = "JPEG of more than 500 scans";
    constexpr const char* kTooMuchWork = "JPEG scans walk more than 64M blocks in all";
    static_assert(kMaxJpegBlockScans == uint64_t(64) << 20);
    struct {
        size_t scans;
        uint16_t width, height;
        const char* refusal;
    } cases[] = {
        {12, 6000, 4000, nullptr},      // a 24-megapixel photo
        {40, 6000, 4000, nullptr},      // with an optimised progression
        {500, 256, 256, nullptr},
        {9000, 64, 64, kTooManyScans},
        {501, 8, 8, kTooManyScans},
        {500, 8192, 8192, kTooMuchWork},
        {70, 8192, 8192, kTooMuchWork},  // 1M blocks a scan
        {20, 16384, 16384, kTooMuchWork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scans << " scans of " << c.width << " x " << c.height);
        const Bytes jpeg = progressive_claiming(c.scans, c.width, c.height);
        ASSERT_EQ(hostile_jpeg_scans(jpeg), c.scans);
        const StbImageHeader header{EStbDecoder::Jpeg, c.width, c.height};
        const char* refusal = refuse_unfillable_image(header, jpeg.data(), jpeg.size());
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, nullptr) << refusal;
        } else {
            EXPECT_STREQ(refusal, c.refusal);
        }
    }
    // Through the decoder: the header probed, the work refused before a texel is allocated.
    const Bytes huge = progressive_claiming(100, 8192, 8192);
    TextureAsset* out = create_texture_asset(&mAllocator);
    set_image_failure_reason(nullptr);
    EXPECT_NE(decode_image(EFileFormat::Jpg, huge.data(), int32_t(huge.size()), false, out, &mAllocator),
              EAssetResult::Success);
    EXPECT_STREQ(image_failure_reason(), kTooMuchWork);
    EXPECT_TRUE(out->mBytes.empty());
    destroy_texture_asset(out);
    for (uint64_t request : mAllocator.requests) EXPECT_LT(request, 4u << 20);
}

// The tables are checked where the decoder starts reading them, so a sound
// file behind fill bytes still decodes, to the same texels.
TEST_F(HostileFiles, JpegBehindFillBytesDecodesAsItselfDoes) {
    const Bytes texels = gradient_rgba8(6, 5);
    const Bytes jpeg = encode_jpg(6, 5, texels.data());
    auto decoded = [&](const Bytes& file) {
        TextureAsset* out = create_texture_asset(&mAllocator);
        EXPECT_EQ(decode_image(EFileFormat::Jpg, file.data(), int32_t(file.size()), false, out, &mAllocator),
                  EAssetResult::Success);
        const Bytes bytes(out->mBytes.begin(), out->mBytes.end());
        destroy_texture_asset(out);
        return bytes;
    };
    const Bytes plain = decoded(jpeg);
    ASSERT_EQ(plain.size(), 6u * 5u * 4u);
    for (size_t fill : {1u, 4u}) {
        Bytes filled(fill, 0xFF);
        filled.insert(filled.end(), jpeg.begin(), jpeg.end());
        EXPECT_EQ(decoded(filled), plain) << fill;
    }
}

// The ".texbin" reader: every cut and a run of mutations of a real blob go
// through the texture kind's cache callback, which accepts only what holds
// exactly its texture.
class HostileBlobs : public TextureKindTest {};

TEST_F(HostileBlobs, CutsAndMutationsAreRefusedOrReadWhole) {
    AssetRef ref = load_texture_file(write_png("blob.png", 5, 3), GenerateMips);
    ASSERT_NE(texture(ref), nullptr);
    Vector<uint8_t> good(memory_globals::get_system_allocator());
    ASSERT_TRUE(serialize_texture_to_bytes(good, *texture(ref)));
    db().release(ref, true);
    Allocator* allocator = db().allocator();
    CaptureLogger quiet(0);

    auto try_blob = [&](const uint8_t* bytes, uint32_t size) {
        AssetRecord record{};
        record.kind = EAssetKind::Texture;
        record.status = EAssetStatus::Loading;
        record.data.mBuff.size = size;
        record.data.mBuff.data = size > 0 ? static_cast<uint8_t*>(allocator->allocate(size, 8)) : nullptr;
        if (size > 0) std::memcpy(record.data.mBuff.data, bytes, size);
        uint8_t* given = record.data.mBuff.data;
        const EAssetResult result = texture_cache_read("blob.png", &record);
        if (result == EAssetResult::Success) {
            const auto* t = reinterpret_cast<const TextureAsset*>(record.data.mBuff.data);
            EXPECT_EQ(record.data.mBuff.size, sizeof(TextureAsset) + t->mBytes.mSize);
            record.status = EAssetStatus::Ready;
            texture_unload("blob.png", &record);
        } else {
            EXPECT_EQ(record.data.mBuff.data, given) << "a refused blob is left to the database";
            allocator->deallocate(given);
        }
        return result;
    };
    EXPECT_EQ(try_blob(good.mData, good.mSize), EAssetResult::Success);
    for (uint32_t length = 0; length < good.mSize; ++length) {
        EXPECT_EQ(try_blob(good.mData, length), EAssetResult::InvalidData) << length;
    }
    std::mt19937 random(777);
    std::vector<uint8_t> mutated(good.begin(), good.end());
    // A changed format or type of the same texel size can still describe a
    // whole texture; anything accepted was checked above to be read whole.
    for (int round = 0; round < 2000; ++round) {
        std::copy(good.begin(), good.end(), mutated.begin());
        const size_t at = random() % 26;  // the header decides what is read
        mutated[at] = uint8_t(random());
        try_blob(mutated.data(), uint32_t(mutated.size()));
    }
    // Huge counts and sizes in the header.
    for (uint32_t offset : {0u, 4u, 8u, 12u, 22u}) {
        std::copy(good.begin(), good.end(), mutated.begin());
        std::memset(mutated.data() + offset, 0xFF, 4);
        EXPECT_EQ(try_blob(mutated.data(), uint32_t(mutated.size())), EAssetResult::InvalidData) << offset;
    }
    good.deallocate();
}

}  // namespace
}  // namespace vorn::test
