// SMAA's lookup textures: the generator writes the same bytes on every run,
// the files decode through the texture kind as the post-process pass loads
// them, and the tables hold what their definition says: no area without a
// crossing, mirrored areas for mirrored patterns, the closed-form areas of L,
// Z and U runs, and search deltas that count the run's pixels in the last
// pair.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/texture_asset.h"
#include "shaders/shared/smaa_shared.h"
#include "tests/assets/texture_test_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/smaa_textures.h"

namespace vorn {
namespace {

using test::TempDir;

std::vector<char> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool run_generator(const std::string& dir) {
    const std::string command = std::string(VORN_SMAA_TEXTURE_GENERATOR) + " " + dir;
    return std::system(command.c_str()) == 0;
}

uint8_t byte_of(double area) { return uint8_t(std::lround(area * 255.0)); }

TEST(SmaaTextureGenerator, WritesTheSameBytesOnEveryRun) {
    TempDir first, second;
    ASSERT_TRUE(run_generator(first.path()));
    ASSERT_TRUE(run_generator(second.path()));
    for (const char* name : {"/textures/smaa/area_tex.tga", "/textures/smaa/search_tex.tga"}) {
        const std::vector<char> a = file_bytes(first.path() + name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, file_bytes(second.path() + name)) << name;
        EXPECT_EQ(a, file_bytes(std::string(VORN_BUILT_ASSETS_DIR) + name)) << "the build's copy of " << name;
    }
}

TEST(SmaaTextureGenerator, RefusesAnUnwritableDirectory) {
    TempDir dir;
    const std::string blocked = dir.write("file", "not a directory");
    EXPECT_FALSE(run_generator(blocked));
}

class SmaaTextureDecoding : public test::TextureKindTest {};

// As the post-process pass loads them: no mip chain, no sRGB.
TEST_F(SmaaTextureDecoding, BothFilesDecodeAsUnormRgba8OfTheirSize) {
    struct {
        const char* name;
        uint32_t width, height;
    } files[] = {{"area_tex.tga", gpu::kSmaaAreaSize, gpu::kSmaaAreaSize},
                 {"search_tex.tga", gpu::kSmaaSearchWidth, gpu::kSmaaSearchHeight}};
    const std::vector<uint8_t> area = smaa::area_texture();
    const std::vector<uint8_t> search = smaa::search_texture();
    for (const auto& file : files) {
        const std::string path = std::string(VORN_BUILT_ASSETS_DIR) + "/textures/smaa/" + file.name;
        const AssetRef ref = load_texture_file(path, NoMips);
        const TextureAsset* t = texture(ref);
        ASSERT_NE(t, nullptr) << file.name;
        EXPECT_EQ(t->mFormat, EFormat::RGBA8_UNORM);
        EXPECT_EQ(t->mWidth, file.width);
        EXPECT_EQ(t->mHeight, file.height);
        EXPECT_EQ(t->mMips, 1u);
        ASSERT_EQ(t->mBytes.size(), file.width * file.height * 4);
        // Every texel as generated: area in R and G with B 0, search as grey.
        const bool isArea = file.width == gpu::kSmaaAreaSize;
        for (uint32_t i = 0; i < file.width * file.height; ++i) {
            const uint8_t* texel = &t->mBytes[i * 4];
            if (isArea) {
                ASSERT_EQ(texel[0], area[i * 3]) << i;
                ASSERT_EQ(texel[1], area[i * 3 + 1]) << i;
                ASSERT_EQ(texel[2], 0u) << i;
            } else {
                ASSERT_EQ(texel[0], search[i]) << i;
                ASSERT_EQ(texel[1], search[i]) << i;
            }
        }
        db().release(ref, true);
    }
}

uint8_t area_byte(const std::vector<uint8_t>& texture, uint32_t c1, uint32_t c2, uint32_t d1, uint32_t d2, uint32_t channel) {
    const gpu::uint2 texel = gpu::smaa_area_texel(c1, c2, d1, d2);
    return texture[(texel.y * gpu::kSmaaAreaSize + texel.x) * 3 + channel];
}

TEST(SmaaAreaTexture, RunsWithoutACrossingCoverNothing) {
    // Codes 0 (none), 2 (never fetched) and 4 (crossings on both sides) leave
    // the silhouette on the edge.
    const std::vector<uint8_t> texture = smaa::area_texture();
    for (uint32_t c1 : {0u, 2u, 4u})
        for (uint32_t c2 : {0u, 2u, 4u})
            for (uint32_t d1 = 0; d1 < gpu::kSmaaAreaDistances; ++d1)
                for (uint32_t d2 = 0; d2 < gpu::kSmaaAreaDistances; ++d2) {
                    ASSERT_EQ(area_byte(texture, c1, c2, d1, d2, 0), 0u) << c1 << c2 << " " << d1 << " " << d2;
                    ASSERT_EQ(area_byte(texture, c1, c2, d1, d2, 1), 0u) << c1 << c2 << " " << d1 << " " << d2;
                }
}

TEST(SmaaAreaTexture, MirroredRunsHaveMirroredAreas) {
    const std::vector<uint8_t> texture = smaa::area_texture();
    uint32_t covered = 0;
    for (uint32_t c1 = 0; c1 < gpu::kSmaaCrossingCodes; ++c1)
        for (uint32_t c2 = 0; c2 < gpu::kSmaaCrossingCodes; ++c2)
            for (uint32_t d1 = 0; d1 < gpu::kSmaaAreaDistances; ++d1)
                for (uint32_t d2 = 0; d2 < gpu::kSmaaAreaDistances; ++d2)
                    for (uint32_t channel = 0; channel < 2; ++channel) {
                        const uint8_t a = area_byte(texture, c1, c2, d1, d2, channel);
                        ASSERT_EQ(a, area_byte(texture, c2, c1, d2, d1, channel)) << c1 << c2 << " " << d1 << " " << d2;
                        covered += a != 0 ? 1 : 0;
                    }
    EXPECT_GT(covered, 1000u);
}

// Runs of length L = d1 + d2 + 1, codes 3 (crossing on the pixel's side, the
// silhouette half a pixel into it) and 1 (the other side).
TEST(SmaaAreaTexture, HoldsTheClosedFormAreasOfLZAndURuns) {
    struct Case {
        const char* shape;
        uint32_t c1, c2, d1, d2;
        double own, other;
    } cases[] = {
        // L: from the crossing to the middle; pixel i from the end covers
        // 1/2 - (i + 1/2) / L, the far half nothing.
        {"L", 3, 0, 0, 3, 0.5 - 0.5 / 4.0, 0.0},
        {"L", 3, 0, 1, 6, 0.5 - 1.5 / 8.0, 0.0},
        {"L", 0, 1, 5, 2, 0.0, 0.5 - 2.5 / 8.0},
        {"L", 3, 0, 5, 2, 0.0, 0.0},
        {"L single pixel", 3, 0, 0, 0, 0.125, 0.0},
        // Z: one straight line from one side to the other through the middle.
        {"Z", 3, 1, 1, 4, 0.25, 0.0},
        {"Z", 3, 1, 4, 1, 0.0, 0.25},
        {"Z", 1, 3, 0, 9, 0.0, 0.5 - 0.5 / 10.0},
        // An odd run's middle pixel: two triangles of 1/(8L), one per side.
        {"Z middle", 3, 1, 2, 2, 1.0 / 40.0, 1.0 / 40.0},
        // U: both ends on the pixel's side; the middle pixel of 5 has two
        // triangles of height 1/10 on its own side.
        {"U middle", 3, 3, 2, 2, 0.05, 0.0},
        {"U", 1, 1, 0, 4, 0.0, 0.5 - 0.5 / 5.0},
    };
    const std::vector<uint8_t> texture = smaa::area_texture();
    for (const Case& c : cases) {
        const smaa::Area area = smaa::run_area(c.c1, c.c2, c.d1, c.d2);
        EXPECT_NEAR(area.own, c.own, 1e-12) << c.shape << " " << c.d1 << " " << c.d2;
        EXPECT_NEAR(area.other, c.other, 1e-12) << c.shape << " " << c.d1 << " " << c.d2;
        EXPECT_EQ(area_byte(texture, c.c1, c.c2, c.d1, c.d2, 0), byte_of(c.own)) << c.shape;
        EXPECT_EQ(area_byte(texture, c.c1, c.c2, c.d1, c.d2, 1), byte_of(c.other)) << c.shape;
    }
}

TEST(SmaaAreaTexture, DistancesBeyondTheSearchClampToTheLastEntry) {
    EXPECT_EQ(gpu::smaa_area_texel(3, 1, 40, 2).x, 3 * gpu::kSmaaAreaDistances + gpu::kSmaaMaxDistance);
    EXPECT_EQ(gpu::smaa_area_texel(3, 1, 2, 400).y, gpu::kSmaaAreaDistances + gpu::kSmaaMaxDistance);
}

// A pair fetch's sum in 32nds from its bits: 1 near own, 2 far own, 4 near
// other, 8 far other.
uint32_t pair_sum(uint32_t bits) {
    return (bits & 1u ? gpu::kSmaaNearOwn : 0u) + (bits & 2u ? gpu::kSmaaFarOwn : 0u) + (bits & 4u ? gpu::kSmaaNearOther : 0u) +
           (bits & 8u ? gpu::kSmaaFarOther : 0u);
}

TEST(SmaaSearchTexture, CountsTheRunPixelsOfTheLastPair) {
    struct Case {
        const char* what;
        uint32_t crossing, run;
        uint32_t lower, higher;
    } cases[] = {
        {"both pixels on the edge, nothing crossing", 0, 3, 2, 2},
        {"the edge on the near pixel only", 0, 1, 1, 1},
        {"the edge on the far pixel only", 0, 2, 0, 0},
        {"no edge", 0, 0, 0, 0},
        // The other row's edges are part of the fetch but not of the run.
        {"the other row's edges alone", 0, 12, 0, 0},
        {"both on the edge, the other row too", 0, 15, 2, 2},
        // A crossing on the near pixel's lower side: between the two when
        // searching down, before both when searching up.
        {"crossing on the near pixel, own row", 1, 3, 1, 0},
        {"crossing on the near pixel, other row", 4, 3, 1, 0},
        // A crossing on the far pixel's lower side: beyond both when searching
        // down (the run ends after the far pixel), between them searching up.
        {"crossing on the far pixel", 2, 3, 2, 1},
        {"crossing on the far pixel, other row", 8, 3, 2, 1},
    };
    const std::vector<uint8_t> texture = smaa::search_texture();
    for (const Case& c : cases) {
        const uint32_t x = pair_sum(c.crossing), y = pair_sum(c.run);
        EXPECT_EQ(texture[y * gpu::kSmaaSearchWidth + x], c.lower * 127u) << c.what;
        EXPECT_EQ(texture[y * gpu::kSmaaSearchWidth + gpu::kSmaaSearchDirection + x], c.higher * 127u) << c.what;
    }
}

TEST(SmaaSearchTexture, SumsThatNoBitsMakeAreZero) {
    // The sixteen sums of the four weights are all different; the other
    // seventeen values of 0..32 never come out of a fetch.
    std::vector<bool> reachable(33, false);
    for (uint32_t bits = 0; bits < 16; ++bits) {
        const uint32_t sum = pair_sum(bits);
        ASSERT_FALSE(reachable[sum]) << "two bit patterns give " << sum;
        reachable[sum] = true;
        EXPECT_EQ(gpu::smaa_pair_bits(sum), bits);
    }
    const std::vector<uint8_t> texture = smaa::search_texture();
    for (uint32_t run = 0; run <= 32; ++run)
        for (uint32_t crossing = 0; crossing <= 32; ++crossing) {
            if (reachable[run] && reachable[crossing]) continue;
            EXPECT_EQ(gpu::smaa_pair_bits(reachable[run] ? crossing : run), 0xFFFFFFFFu);
            EXPECT_EQ(texture[run * gpu::kSmaaSearchWidth + crossing], 0u);
            EXPECT_EQ(texture[run * gpu::kSmaaSearchWidth + gpu::kSmaaSearchDirection + crossing], 0u);
        }
}

}  // namespace
}  // namespace vorn
