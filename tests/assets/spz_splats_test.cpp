/*
 * Checks the SPZ reader against gzip streams built in memory by the splat fixtures: header-only
 * files load nothing, each refusal logs one exact warning and reserves no splat storage, and
 * points decode by the format's fixed-point, byte and SH rules. Rotations of versions 2 and 3 are
 * compared with the fixtures' encoders, and out-of-range rotation bits are checked to stay finite.
 * Two tests bound memory: inflate_spz_content runs with a counting allocator on a zero-padded
 * stream, and an oversized point count is read in a child process under an address-space cap.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "assets/gaussian_splat.h"
#include "assets/spz_splats.h"
#include "core/half.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/math_expect.h"
#include "tests/support/memory_cap.h"

namespace vorn {
namespace {

using test::SpzPoint;
using test::SpzSpec;

class SpzSplats : public test::AssetTest {
protected:
    // Wraps parse_spz_splats over a string's bytes; the size is cast to uint32_t, the width the
    // reader takes.
    bool parse(const std::string& file, GaussianFieldAsset& field) {
        return parse_spz_splats(reinterpret_cast<const uint8_t*>(file.data()), uint32_t(file.size()), field);
    }
    // One point file of the version, with the point as given.
    static SpzSpec one_point(uint32_t version, const SpzPoint& point, uint8_t shDegree = 0) {
        SpzSpec spec;
        spec.version = version;
        spec.shDegree = shDegree;
        spec.points = {point};
        return spec;
    }
};

// Copies the splat's four rotation floats in stored order; the identity check at the end of the
// rotation test expects index 3 to hold w, matching float4's x, y, z, w.
float4 rotation_of(const GaussianSplat& s) { return {s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]}; }

TEST_F(SpzSplats, HeaderOnlyFilesLoadNoSplats) {
    for (uint32_t version : {2u, 3u}) {
        test::CaptureLogger log;
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        // pointCount is left at its default, so the header declares the zero points the spec holds
        // and the content is the 16-byte header alone.
        SpzSpec spec;
        spec.version = version;
        EXPECT_TRUE(parse(test::gzip(test::spz_content(spec)), field));
        EXPECT_EQ(field.splats.size(), 0u);
        EXPECT_EQ(log.lines.size(), 0u) << log.dump();
    }
}

TEST_F(SpzSplats, FilesItCannotReadSayWhyAndLeaveTheListAlone) {
    SpzPoint point;
    // The 19 bytes are one version-2 point with no SH: 9 position, 1 alpha, 3 color, 3 scale and 3
    // rotation.
    const std::string valid = test::spz_content(one_point(2, point));  // 16 + 19 bytes
    auto with = [](SpzSpec spec, auto change) {
        change(spec);
        return test::gzip(test::spz_content(spec));
    };
    const SpzSpec base = one_point(2, point);
    std::string extra = valid + "trailing";
    struct Case {
        const char* what;
        std::string file;
        std::string message;
    };
    // Expected sizes are 16 + 19 × count: 35 for one point, 19016 for the declared 1000; the
    // short-header case inflates to 15 bytes, one under the header's 16.
    const Case cases[] = {
        {"not gzip", valid, "Failed to decompress gzip data."},
        {"a raw zlib stream", [&] {
             std::string zlib(compressBound(uLong(valid.size())), '\0');
             uLongf length = uLongf(zlib.size());
             // compress writes a zlib header and Adler-32 trailer instead of gzip's, and the case
             // expects the reader to refuse it like any other non-gzip input.
             compress(reinterpret_cast<Bytef*>(zlib.data()), &length, reinterpret_cast<const Bytef*>(valid.data()), uLong(valid.size()));
             zlib.resize(length);
             return zlib;
         }(), "Failed to decompress gzip data."},
        {"a truncated stream", test::gzip(valid).substr(0, 20), "Failed to decompress gzip data."},
        {"a damaged checksum", [&] {
             std::string file = test::gzip(valid);
             // A gzip member ends with a 4-byte CRC-32 and a 4-byte length, so size - 6 falls
             // inside the CRC.
             file[file.size() - 6] ^= 0x55;
             return file;
         }(), "Failed to decompress gzip data."},
        {"no bytes", "", "Failed to decompress gzip data."},
        {"a short header", test::gzip(valid.substr(0, 15)), "Decompressed data too small for header."},
        {"wrong magic", with(base, [](SpzSpec& s) { s.magic = 0x5053474F; }), "Invalid SPZ magic number."},
        {"version 1", with(base, [](SpzSpec& s) { s.version = 1; }), "Unsupported SPZ version: 1"},
        {"version 4", with(base, [](SpzSpec& s) { s.version = 4; }), "Unsupported SPZ version: 4"},
        {"SH degree 4", with(base, [](SpzSpec& s) { s.shDegree = 4; }),
         "The importer only supports up to 3 bands of spherical harmonics: 4."},
        {"24 fractional bits", with(base, [](SpzSpec& s) { s.fractionalBits = 24; }), "Invalid fractional bits: 24"},
        {"one byte short", test::gzip(valid.substr(0, valid.size() - 1)),
         "Decompressed data too small: expected 35 bytes, got 34."},
        {"a count the data does not hold", with(base, [](SpzSpec& s) { s.pointCount = 1000; }),
         "Decompressed data too small: expected 19016 bytes, got 35."},
        {"a count above the limit", with(base, [](SpzSpec& s) { s.pointCount = kSpzMaxPoints + 1; }),
         "Too many points in SPZ file: 29826161 (at most 29826160 are read)."},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        EXPECT_FALSE(parse(c.file, field)) << c.what;
        EXPECT_EQ(field.splats.size(), 0u) << c.what;
        EXPECT_EQ(field.splats.capacity(), 0u) << c.what;  // nothing sized from the header
        ASSERT_EQ(log.lines.size(), 1u) << c.what << "\n" << log.dump();
        EXPECT_EQ(log.lines[0].tag, "SPZ Importer");
        EXPECT_EQ(log.lines[0].level, uint32_t(ELogLevel::Warning));
        EXPECT_EQ(log.lines[0].message, c.message) << c.what;
    }

    GaussianFieldAsset field(memory_globals::get_system_allocator());
    // Eight bytes after the declared points are ignored rather than refused.
    EXPECT_TRUE(parse(test::gzip(extra), field)) << "trailing bytes are not read";
    EXPECT_EQ(field.splats.size(), 1u);
}

TEST_F(SpzSplats, PointsDecodeByTheFormatsRules) {
    SpzPoint point;
    // Three 24-bit little-endian signed fixed-point values at 12 fractional bits: 0xFFFFFF is -1,
    // or -1/4096; 0x800000 is -8388608, or -2048; 0x001000 is 4096, or 1.
    const uint8_t minusOneUnit[9] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00};
    std::memcpy(point.position, minusOneUnit, 9);
    point.alpha = 255;
    point.color[0] = 128;
    point.color[1] = 0;
    point.color[2] = 255;
    // Scale bytes decode as exp(byte / 16 - 10): 160 gives exp(0) = 1, 0 gives exp(-10) and 176
    // gives exp(1).
    point.scale[0] = 160;
    point.scale[1] = 0;
    point.scale[2] = 176;
    // Degree 1 takes nine SH bytes, each read as (byte - 128) / 128: 128 gives 0, 0 gives -1, 255
    // gives 127/128, 100 gives -28/128.
    point.sh = {128, 0, 255, 64, 192, 1, 130, 126, 100};
    const uint8_t v2Identity[3] = {128, 128, 128};  // w derived
    std::memcpy(point.rotation, v2Identity, 3);

    GaussianFieldAsset field(memory_globals::get_system_allocator());
    ASSERT_TRUE(parse(test::gzip(test::spz_content(one_point(2, point, 1))), field));
    ASSERT_EQ(field.splats.size(), 1u);
    const GaussianSplat& s = field.splats[0];
    EXPECT_EQ(s.position[0], -1.0f / 4096.0f);
    EXPECT_EQ(s.position[1], -2048.0f);
    EXPECT_EQ(s.position[2], 1.0f);  // 0x001000 at 12 fractional bits
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.scale[0], 1.0f);
    EXPECT_FLOAT_EQ(s.scale[1], std::exp(-10.0f));
    EXPECT_FLOAT_EQ(s.scale[2], std::exp(1.0f));
    // Colors decode as (byte / 255 - 0.5) / 0.15 and are stored as halves, so 128 gives about
    // 0.0131.
    EXPECT_EQ(s.shDC[0], float_to_half((128.0f / 255.0f - 0.5f) / 0.15f));
    EXPECT_NEAR(half_to_float(s.shDC[0]), 0.0131f, 1e-4f);
    EXPECT_EQ(s.shDC[1], float_to_half(-0.5f / 0.15f));
    EXPECT_EQ(s.shDC[2], float_to_half(0.5f / 0.15f));
    const float expected[9] = {0.0f, -1.0f, 0.9921875f, -0.5f, 0.5f, -127.0f / 128.0f, 2.0f / 128.0f, -2.0f / 128.0f,
                               -28.0f / 128.0f};
    for (uint32_t b = 0; b < 9; ++b) EXPECT_EQ(s.shRest[b], float_to_half(expected[b])) << b;
    for (uint32_t b = 9; b < 45; ++b) EXPECT_EQ(s.shRest[b], 0u) << b;
    EXPECT_EQ(s.instanceIndex, 0u);
}

TEST_F(SpzSplats, EveryShDegreeReadsItsOwnBlockAfterTheRotations) {
    for (uint32_t version : {2u, 3u}) {
        for (uint8_t degree = 0; degree <= 3; ++degree) {
            // Three coefficients a band for each of three channels: 9, 24 and 45 bytes a point for
            // degrees 1 to 3.
            const uint32_t bytes[4] = {0, 9, 24, 45};
            SpzSpec spec;
            spec.version = version;
            spec.shDegree = degree;
            for (uint32_t i = 0; i < 3; ++i) {
                SpzPoint p;
                p.alpha = uint8_t(10 * i);
                // Byte 128 + i + b decodes to (i + b) / 128, so each value names its point and
                // coefficient, and a block read at the wrong offset or stride shows up as a
                // mismatch.
                for (uint32_t b = 0; b < bytes[degree]; ++b) p.sh.push_back(uint8_t(128 + i + b));
                spec.points.push_back(p);
            }
            GaussianFieldAsset field(memory_globals::get_system_allocator());
            ASSERT_TRUE(parse(test::gzip(test::spz_content(spec)), field));
            ASSERT_EQ(field.splats.size(), 3u);
            for (uint32_t i = 0; i < 3; ++i) {
                EXPECT_EQ(field.splats[i].opacity, float(10 * i) / 255.0f);
                for (uint32_t b = 0; b < 45; ++b) {
                    const uint16_t want = b < bytes[degree] ? float_to_half(float(i + b) / 128.0f) : 0;
                    EXPECT_EQ(field.splats[i].shRest[b], want) << "v" << version << " degree " << int(degree) << " point " << i;
                }
            }
        }
    }
}

TEST_F(SpzSplats, ManyPointsAreDecodedInParallelEachIntoItsOwnSplat) {
    SpzSpec spec;
    spec.version = 3;
    // Zero fractional bits make position[0] the plain integer i; with i below 2^23 the 24-bit
    // value stays positive.
    spec.fractionalBits = 0;
    const uint32_t count = 20000;
    for (uint32_t i = 0; i < count; ++i) {
        SpzPoint p;
        p.position[0] = uint8_t(i);
        p.position[1] = uint8_t(i >> 8);
        p.position[2] = uint8_t(i >> 16);
        p.alpha = uint8_t(i * 7);
        // In version 3 the top two bits of the last byte give the largest slot, 3 here, and all
        // other bits zero leave w = 1, which the loop below checks.
        p.rotation[3] = 0xC0;
        spec.points.push_back(p);
    }
    GaussianFieldAsset field(memory_globals::get_system_allocator());
    ASSERT_TRUE(parse(test::gzip(test::spz_content(spec)), field));
    ASSERT_EQ(field.splats.size(), count);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const GaussianSplat& s = field.splats[i];
        // Any splat not matching its own point's index counts as wrong, so points written to a
        // neighbour's slot or skipped by parallel decoding are caught.
        if (s.position[0] != float(i) || s.opacity != float(uint8_t(i * 7)) / 255.0f || s.rotation[3] != 1.0f) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(SpzSplats, RotationsOfBothVersionsMatchWhatTheFormatsEncoderWrote) {
    const float h = std::sqrt(0.5f);
    const quaternion rotations[] = {
        {0, 0, 0, 1},                                        // identity
        {h, 0, 0, h},                                        // 90° about x
        {0, h, 0, h},                                        // 90° about y
        {0, 0, h, h},                                        // 90° about z
        {0, 0, -h, h},                                       // -90° about z
        {1, 0, 0, 0},                                        // 180° about x
        quaternion_normalize({0.3f, -0.5f, 0.1f, 0.8f}),     // w largest
        quaternion_normalize({-0.7f, 0.2f, 0.4f, -0.3f}),    // x largest, negative
    };
    for (uint32_t version : {2u, 3u}) {
        SpzSpec spec;
        spec.version = version;
        for (const quaternion& q : rotations) {
            SpzPoint p;
            if (version == 2)
                test::encode_spz_rotation_v2(q, p.rotation);
            else
                test::encode_spz_rotation_v3(q, p.rotation);
            spec.points.push_back(p);
        }
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        ASSERT_TRUE(parse(test::gzip(test::spz_content(spec)), field));
        ASSERT_EQ(field.splats.size(), std::size(rotations));
        for (uint32_t i = 0; i < std::size(rotations); ++i) {
            // q and -q are one rotation.
            float4 got = rotation_of(field.splats[i]);
            float4 want = test::as_float4(rotations[i]);
            if (got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w < 0) want = {-want.x, -want.y, -want.z, -want.w};
            // Version 2 stores each component in steps of 1/127.5, coarser than version 3's nine
            // bits over 1/√2, about 0.0014 a step, hence the two tolerances.
            const float tolerance = version == 2 ? 0.02f : 0.003f;
            EXPECT_TRUE(test::near(got, want, tolerance)) << "version " << version << " rotation " << i;
        }
    }
    // The identity exactly as a version-3 writer stores it: largest slot 3 (w), the rest zero.
    const uint8_t identity[4] = {0x00, 0x00, 0x00, 0xC0};
    SpzPoint p;
    std::memcpy(p.rotation, identity, 4);
    GaussianFieldAsset field(memory_globals::get_system_allocator());
    ASSERT_TRUE(parse(test::gzip(test::spz_content(one_point(3, p))), field));
    EXPECT_EQ(rotation_of(field.splats[0]), (float4{0, 0, 0, 1}));
}

TEST_F(SpzSplats, RotationComponentsPastTheUnitSphereStayFinite) {
    // Version 2: the three stored components alone are longer than 1.
    const uint8_t v2[4] = {255, 255, 255, 0};
    EXPECT_EQ(unpack_spz_rotation_v2(v2, 0).x, 0.0f);
    // Version 3: three maximal magnitudes leave no room for the largest.
    uint32_t bits = 3u << 30 | 0x1FFu << 20 | 0x1FFu << 10 | 0x1FFu;
    uint8_t v3[4];
    // memcpy copies host byte order; on a little-endian host the slot bits land in v3[3], as the
    // 0xC0 bytes elsewhere in this file assume.
    std::memcpy(v3, &bits, 4);
    const float4 slots = unpack_spz_rotation_v3(v3, 0);
    EXPECT_EQ(slots.w, 0.0f);
    EXPECT_FLOAT_EQ(slots.x, 0.70710677f);

    SpzPoint point;
    std::memcpy(point.rotation, v2, 3);
    GaussianFieldAsset field(memory_globals::get_system_allocator());
    // Read whole, the three components of 1 with w = 0 are normalized to 1/√3 each.
    ASSERT_TRUE(parse(test::gzip(test::spz_content(one_point(2, point))), field));
    const float4 r = rotation_of(field.splats[0]);
    EXPECT_TRUE(test::near(r, float4{1 / std::sqrt(3.0f), 1 / std::sqrt(3.0f), 1 / std::sqrt(3.0f), 0}, 1e-6f));
}

TEST_F(SpzSplats, ABombHoldsNoMoreThanTheBlocksNeed) {
    // One point, then 300 MB of zeros: a small file that inflates to far more
    // than its header asks for.
    const std::string file = test::gzip_with_zeros(test::spz_content(one_point(2, SpzPoint{})), 300ull << 20);
    // Deflated zeros shrink by roughly a thousand to one, so the file stays small while inflating
    // to 300 MiB.
    ASSERT_LT(file.size(), 4u << 20);  // a few megabytes for three hundred

    test::CountingAllocator counting;
    {
        Vector<uint8_t> kept(&counting);
        ASSERT_TRUE(inflate_spz_content(reinterpret_cast<const uint8_t*>(file.data()), uint32_t(file.size()), kept));
        // Only the 35 bytes the header and one point need are kept; the zeros behind them are
        // inflated and dropped.
        EXPECT_EQ(kept.size(), 35u);
    }
    uint64_t largest = 0;
    for (uint64_t request : counting.requests) largest = std::max(largest, request);
    // Every allocation made during inflation, as the counting allocator records it, stays under 64
    // KiB, so no buffer grows with the 300 MiB of output.
    EXPECT_LT(largest, 64u << 10) << "zlib's state and the kept bytes only";

    GaussianFieldAsset field(memory_globals::get_system_allocator());
    EXPECT_TRUE(parse(file, field));
    EXPECT_EQ(field.splats.size(), 1u);

    // Damage behind the part that is kept is still found.
    std::string damaged = file;
    // Flipping a CRC byte at the very end must still fail, showing the stream is inflated and
    // checked to its end though most of it is not kept.
    damaged[damaged.size() - 6] ^= 0x5A;
    test::CaptureLogger log;
    GaussianFieldAsset refused(memory_globals::get_system_allocator());
    EXPECT_FALSE(parse(damaged, refused));
    EXPECT_EQ(log.count("Failed to decompress gzip data."), 1u) << log.dump();
}

// An honest file of 2^25 points: two megabytes of gzip whose blocks inflate
// to 2.1 GB and whose splats would take 4.8 GB, more than the engine's splat
// buffer holds. Refused from its header, nothing behind it is inflated, which
// a child capped at 256 MiB above the suite shows (the file peaked at 6.9 GB).
TEST_F(SpzSplats, MorePointsThanOneSplatBufferHoldsAreRefusedBeforeTheContentIsInflated) {
    if (!test::memory_cap_supported()) GTEST_SKIP() << "no address-space cap under AddressSanitizer";
    SpzSpec spec;
    spec.version = 2;
    spec.shDegree = 3;
    // 2^25 = 33554432 points, above the 29826160 the reader accepts.
    spec.pointCount = 1u << 25;
    // Each version-2 degree-3 point takes 16 bytes of position, alpha, color and scale, 3 of
    // rotation and 45 of SH: 64 bytes, 2 GiB of zeros in all.
    const std::string file = test::gzip_with_zeros(test::spz_content(spec), uint64_t(spec.pointCount) * (16 + 3 + 45));
    ASSERT_LT(file.size(), 4u << 20);
    // The lambda runs in a child limited to 256 MiB of address space; its return value becomes
    // outcome, or -1 if the child died.
    const int outcome = test::run_under_memory_cap(256u << 20, [&] {
        test::CaptureLogger log;
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        if (parse(file, field)) return 1;
        return log.count("Too many points in SPZ file: 33554432 (at most 29826160 are read).") == 1 ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0) << "1: read, 2: refused otherwise, -1: the child died";
}

}  // namespace
}  // namespace vorn
