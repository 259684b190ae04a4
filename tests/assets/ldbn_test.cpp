// The blue-noise sampler on the CPU: table loading, the table index of a
// sample count, how a sample is formed, and the properties of the tables the
// build ships.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "assets/ldbn.h"
#include "core/memory_globals.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::CaptureLogger;
using test::TempDir;

class LdbnTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
        mLdbn = new LDBN(memory_globals::get_system_allocator());
    }
    void TearDown() override {
        delete mLdbn;
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }

    void write_words(const std::string& name, const std::vector<uint32_t>& words) {
        std::string bytes(words.size() * 4, '\0');
        std::memcpy(bytes.data(), words.data(), bytes.size());
        mDir.write("noise/" + name.substr(7), bytes);
    }

    // Rank-1 value of entry e is e / 65536; key k of table t is
    // t << 24 | k << 4 (distinct, and exact as a float fraction of 2^32).
    void write_synthetic_tables() {
        std::vector<uint32_t> rank1(gpu::kLdbnRank1Count);
        for (uint32_t e = 0; e < rank1.size(); ++e) {
            float value = float(e) / 65536.0f;
            std::memcpy(&rank1[e], &value, 4);
        }
        write_words(kLdbnRank1File, rank1);
        for (uint32_t t = 0; t < gpu::kLdbnTableCount; ++t) {
            std::vector<uint32_t> keys(gpu::kLdbnKeysPerTable);
            for (uint32_t k = 0; k < keys.size(); ++k) keys[k] = t << 24 | k << 4;
            write_words(kLdbnKeyFiles[t], keys);
        }
    }

    // The sample the algorithm gives, computed here step by step.
    float expected(uint32_t table, uint32_t x, uint32_t y, uint32_t i, uint32_t d) {
        const uint32_t* offsets = mLdbn->mOffsets.data();
        uint32_t e = d & 126u;
        uint32_t s = i & 4095u;
        if (d > 9) {
            uint32_t h = (d / 10) * 0x9E3779B1u;
            s = (i ^ h ^ (h >> 16)) & 4095u;
        }
        float r = float(s * 10 + d % 10) / 65536.0f;
        uint32_t k = 2 * ((((x + offsets[e]) & 127u) << 7) + ((y + offsets[e + 1]) & 127u)) + (d & 1u);
        uint32_t key = table << 24 | k << 4;
        return std::fmod(float(key) * (1.0f / 4294967296.0f) + r, 1.0f);
    }

    TempDir mDir;
    LDBN* mLdbn = nullptr;
};

TEST_F(LdbnTest, SampleCountsPickTheNearestPowerOfTwoWithTiesToTheSmaller) {
    struct Case {
        int32_t count;
        uint32_t table;
    };
    const Case cases[] = {{1, 0},   {2, 1},   {3, 1},   {4, 2},   {6, 2},   {12, 3},  {24, 4},   {48, 5},     {96, 6},
                          {192, 7}, {193, 8}, {256, 8}, {1000, 8}, {0, 0},  {-5, 0},  {INT32_MIN, 0}, {INT32_MAX, 8}, {5, 2},
                          {7, 3}};
    for (const Case& c : cases) EXPECT_EQ(LDBN::spp_to_table_index(c.count), c.table) << c.count;
}

TEST_F(LdbnTest, OffsetsAreTheFirstOutputsOfMersenneTwisterSeededWith666) {
    mLdbn->load_tables(mDir.path().c_str());
    ASSERT_EQ(mLdbn->mOffsets.size(), 128u);
    // A reference implementation's first outputs for seed 666.
    EXPECT_EQ(mLdbn->mOffsets[0], 3008354540u);
    EXPECT_EQ(mLdbn->mOffsets[1], 440739714u);
    EXPECT_EQ(mLdbn->mOffsets[2], 3625754029u);
    EXPECT_EQ(mLdbn->mOffsets[3], 907667358u);
    EXPECT_EQ(mLdbn->mOffsets[127], 2523784666u);
    uint64_t sum = 0;
    for (uint32_t offset : mLdbn->mOffsets) sum += offset;
    EXPECT_EQ(sum, 277185023633ull);
}

TEST_F(LdbnTest, SamplesFollowTheTablesIndexing) {
    write_synthetic_tables();
    CaptureLogger log;
    mLdbn->load_tables(mDir.path().c_str());
    ASSERT_EQ(log.assertion_count(), 0u) << log.dump();

    struct Case {
        int32_t spp;
        uint32_t x, y, i, d;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0},       {1, 0, 0, 0, 1},     {256, 5, 9, 17, 0},  {256, 5, 9, 17, 1},   {6, 3, 4, 4096 + 7, 3},
        {16, 127, 127, 9, 9},  {16, 1, 2, 5, 10},   {16, 1, 2, 5, 11},   {64, 200, 77, 1000, 37}, {3, 0, 0, 4095, 126},
        {1000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        const float value = mLdbn->sample(c.spp, c.x, c.y, c.i, c.d);
        EXPECT_EQ(value, expected(LDBN::spp_to_table_index(c.spp), c.x, c.y, c.i, c.d))
            << c.spp << " " << c.x << " " << c.y << " " << c.i << " " << c.d;
        EXPECT_GE(value, 0.0f);
        EXPECT_LT(value, 1.0f);
    }
    EXPECT_EQ(log.assertion_count(), 0u) << log.dump();
}

TEST_F(LdbnTest, DimensionPairsShareATilePositionAndTheTileRepeatsEvery128Pixels) {
    write_synthetic_tables();
    mLdbn->load_tables(mDir.path().c_str());
    const float* rank1 = mLdbn->mRank1.data();
    // Dimensions 0 and 1 read keys 0 and 1 of the same pixel: with the rank-1
    // value taken away, their keys differ by exactly one key step (16 / 2^32).
    const float d0 = mLdbn->sample(4, 3, 5, 0, 0) - rank1[0];
    const float d1 = mLdbn->sample(4, 3, 5, 0, 1) - rank1[1];
    EXPECT_FLOAT_EQ(d1 - d0, 16.0f / 4294967296.0f);
    for (uint32_t d : {0u, 1u, 7u, 33u}) {
        EXPECT_EQ(mLdbn->sample(32, 10, 20, 3, d), mLdbn->sample(32, 10 + 128, 20, 3, d)) << d;
        EXPECT_EQ(mLdbn->sample(32, 10, 20, 3, d), mLdbn->sample(32, 10, 20 + 128 * 5, 3, d)) << d;
    }
    // Up to dimension 9 the sample index wraps at 4096; dimension 10 permutes it.
    EXPECT_EQ(mLdbn->sample(8, 1, 1, 5, 4), mLdbn->sample(8, 1, 1, 5 + 4096, 4));
    EXPECT_EQ(gpu::ldbn_scrambled_index(5, 9), 5u);
    EXPECT_NE(gpu::ldbn_scrambled_index(5, 10), 5u);
}

TEST_F(LdbnTest, MissingAndShortFilesLeaveZerosAndSayWhich) {
    // The rank-1 file is missing; the 4-spp key file is short, the 8-spp one long.
    std::vector<uint32_t> keys(gpu::kLdbnKeysPerTable, 0xFFFFFFFFu);
    for (uint32_t t = 0; t < gpu::kLdbnTableCount; ++t) write_words(kLdbnKeyFiles[t], keys);
    write_words(kLdbnKeyFiles[2], std::vector<uint32_t>(100, 7u));
    write_words(kLdbnKeyFiles[3], std::vector<uint32_t>(gpu::kLdbnKeysPerTable + 1, 9u));

    CaptureLogger log;
    mLdbn->load_tables(mDir.path().c_str());
    EXPECT_EQ(log.count("Failed to load ldbn data."), 1u) << log.dump();
    EXPECT_EQ(log.count("LDBN: buffer had the wrong size /noise/scrambling_key_4spp.bin."), 1u) << log.dump();
    EXPECT_EQ(log.count("LDBN: buffer had the wrong size /noise/scrambling_key_8spp.bin."), 1u) << log.dump();
    EXPECT_EQ(log.assertion_count(), 3u);

    for (float value : mLdbn->mRank1) ASSERT_EQ(value, 0.0f);
    const uint32_t* table2 = mLdbn->mScramblingKeys.data() + 2 * gpu::kLdbnKeysPerTable;
    for (uint32_t k = 0; k < gpu::kLdbnKeysPerTable; ++k) ASSERT_EQ(table2[k], k < 100 ? 7u : 0u) << k;
    const uint32_t* table3 = mLdbn->mScramblingKeys.data() + 3 * gpu::kLdbnKeysPerTable;
    for (uint32_t k = 0; k < gpu::kLdbnKeysPerTable; ++k) ASSERT_EQ(table3[k], 9u) << k;
    EXPECT_EQ(mLdbn->mScramblingKeys[4 * gpu::kLdbnKeysPerTable], 0xFFFFFFFFu);
    // Degraded, but still a value in range.
    EXPECT_LT(mLdbn->sample(1, 0, 0, 0, 0), 1.0f);
}

TEST_F(LdbnTest, SamplingBeforeTheTablesAreLoadedReportsAndGivesZero) {
    CaptureLogger log;
    EXPECT_EQ(mLdbn->sample(1, 0, 0, 0, 0), 0.0f);
    EXPECT_GE(log.count_containing("i < mSize"), 1u) << log.dump();
}

// The tables the build writes into the resources directory.
class ShippedLdbnTest : public LdbnTest {
protected:
    void SetUp() override {
        LdbnTest::SetUp();
        CaptureLogger log;
        mLdbn->load_tables(VORN_BUILT_ASSETS_DIR);
        ASSERT_EQ(log.assertion_count(), 0u) << log.dump();
    }
};

TEST_F(ShippedLdbnTest, EveryPowerOfTwoPrefixOfADimensionIsExactlyItsStrata) {
    const float* rank1 = mLdbn->mRank1.data();
    for (uint32_t d = 0; d < gpu::kLdbnRank1Dimensions; ++d) {
        for (uint32_t k = 0; k <= 12; ++k) {
            const uint32_t n = 1u << k;
            std::vector<bool> seen(n, false);
            for (uint32_t s = 0; s < n; ++s) {
                const float scaled = rank1[s * 10 + d] * float(n);
                ASSERT_EQ(scaled, std::floor(scaled)) << "dimension " << d << " n " << n << " sample " << s;
                ASSERT_LT(uint32_t(scaled), n);
                ASSERT_FALSE(seen[uint32_t(scaled)]) << "dimension " << d << " n " << n << " sample " << s;
                seen[uint32_t(scaled)] = true;
            }
        }
    }
}

TEST_F(ShippedLdbnTest, DimensionPairsStaySpreadAtEveryPowerOfTwo) {
    const float* rank1 = mLdbn->mRank1.data();
    for (uint32_t pair = 0; pair < 5; ++pair) {
        for (uint32_t k = 1; k <= 12; ++k) {
            const uint32_t n = 1u << k;
            double closest = 2.0;
            for (uint32_t a = 0; a < n; ++a) {
                for (uint32_t b = a + 1; b < n; ++b) {
                    double dx = std::fabs(rank1[a * 10 + 2 * pair] - rank1[b * 10 + 2 * pair]);
                    double dy = std::fabs(rank1[a * 10 + 2 * pair + 1] - rank1[b * 10 + 2 * pair + 1]);
                    dx = std::min(dx, 1.0 - dx);
                    dy = std::min(dy, 1.0 - dy);
                    closest = std::min(closest, std::sqrt(dx * dx + dy * dy));
                }
            }
            EXPECT_GE(closest, 0.5 / std::sqrt(double(n))) << "pair " << pair << " n " << n;
        }
    }
}

// Power spectrum of one key channel of a table, mean removed.
std::vector<double> power_spectrum(const uint32_t* keys, uint32_t channel) {
    constexpr uint32_t N = 128;
    std::vector<std::complex<double>> field(N * N);
    double mean = 0.0;
    for (uint32_t p = 0; p < N * N; ++p) mean += keys[p * 2 + channel] / 4294967296.0;
    mean /= N * N;
    for (uint32_t p = 0; p < N * N; ++p) field[p] = keys[p * 2 + channel] / 4294967296.0 - mean;
    // Separable DFT: rows, then columns.
    std::vector<std::complex<double>> twiddle(N);
    for (uint32_t k = 0; k < N; ++k) twiddle[k] = std::polar(1.0, -2.0 * M_PI * k / N);
    std::vector<std::complex<double>> line(N);
    for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t a = 0; a < N; ++a) {
            auto at = [&](uint32_t b) -> std::complex<double>& { return pass == 0 ? field[a * N + b] : field[b * N + a]; };
            for (uint32_t k = 0; k < N; ++k) {
                std::complex<double> sum = 0.0;
                for (uint32_t b = 0; b < N; ++b) sum += at(b) * twiddle[(k * b) % N];
                line[k] = sum;
            }
            for (uint32_t k = 0; k < N; ++k) at(k) = line[k];
        }
    }
    std::vector<double> power(N * N);
    for (uint32_t p = 0; p < N * N; ++p) power[p] = std::norm(field[p]);
    return power;
}

TEST_F(ShippedLdbnTest, KeyChannelsAreFlatBlueNoiseAndUncorrelated) {
    constexpr uint32_t N = 128;
    for (uint32_t t = 0; t < gpu::kLdbnTableCount; ++t) {
        const uint32_t* keys = mLdbn->mScramblingKeys.data() + t * gpu::kLdbnKeysPerTable;
        for (uint32_t channel = 0; channel < 2; ++channel) {
            // Flat: 64 bins of the top six bits hold 256 keys each.
            std::vector<uint32_t> bins(64, 0);
            for (uint32_t p = 0; p < N * N; ++p) ++bins[keys[p * 2 + channel] >> 26];
            for (uint32_t b = 0; b < 64; ++b) EXPECT_EQ(bins[b], 256u) << "table " << t << " channel " << channel;

            const std::vector<double> power = power_spectrum(keys, channel);
            double low = 0.0, all = 0.0;
            uint32_t lowCount = 0, allCount = 0;
            for (uint32_t v = 0; v < N; ++v) {
                for (uint32_t u = 0; u < N; ++u) {
                    if (u == 0 && v == 0) continue;
                    const double fu = u < N / 2 ? u : double(u) - N, fv = v < N / 2 ? v : double(v) - N;
                    const double f = std::sqrt(fu * fu + fv * fv);
                    all += power[v * N + u];
                    ++allCount;
                    if (f <= 8.0) {
                        low += power[v * N + u];
                        ++lowCount;
                    }
                }
            }
            EXPECT_LT(low / lowCount, 0.25 * all / allCount) << "table " << t << " channel " << channel;
        }
        // Uncorrelated channels.
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        for (uint32_t p = 0; p < N * N; ++p) {
            const double x = keys[p * 2] / 4294967296.0, y = keys[p * 2 + 1] / 4294967296.0;
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
        }
        const double n = N * N;
        const double correlation = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
        EXPECT_LT(std::fabs(correlation), 0.05) << "table " << t;
    }
    // The tables differ from one another.
    EXPECT_NE(std::memcmp(mLdbn->mScramblingKeys.data(), mLdbn->mScramblingKeys.data() + gpu::kLdbnKeysPerTable,
                          gpu::kLdbnKeysPerTable * 4),
              0);
}

}  // namespace
}  // namespace vorn
