// Writes the blue-noise sampler's tables into <output dir>/noise/:
//
//   rank1_sequence.bin        4096 samples x 10 dimensions, f32, sample-major
//   scrambling_key_<n>spp.bin 128 x 128 pixels x 2 keys, u32, for n = 1..256
//
// Both little-endian. The build runs it whenever it changes; the output is
// the same on every run and every machine (integer arithmetic throughout,
// MT19937 for randomness).
//
// The rank-1 sequence is a lattice in radical-inverse order:
// x(s, d) = frac(bitrev12(s) * g_d / 4096) with odd g_d, so the first 2^k
// samples of each dimension are exactly the multiples of 2^-k. The g_d are
// searched so that each dimension pair (0, 1), (2, 3) ... (8, 9) is a
// well-spread 2D lattice at every power of two: its points keep a toroidal
// distance of at least about 0.5 / sqrt(n).
//
// Each key channel is a 128 x 128 toroidal blue-noise tile made by
// void-and-cluster: pixels ranked by repeatedly taking the tightest cluster
// out of (or filling the largest void of) a pattern whose energy is a
// Gaussian-weighted count of its neighbours. Ranks become the top 14 bits of
// the key; the low 18 bits are random, so the keys cover the whole u32 range
// evenly.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr uint32_t kSamples = 4096;
constexpr uint32_t kDimensions = 10;
constexpr uint32_t kTile = 128;
constexpr uint32_t kPixels = kTile * kTile;
constexpr uint32_t kTables = 9;

// ---------------------------------------------------------------------------
// Rank-1 lattice

uint32_t bit_reverse12(uint32_t v) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < 12; ++b) r |= ((v >> b) & 1u) << (11 - b);
    return r;
}

// Squared length (in units of 1/n) of the shortest non-zero vector of the
// lattice {m (1, a) / n} + Z^2: Lagrange-Gauss reduction of the basis
// (1, a), (0, n).
int64_t shortest_squared(int64_t a, int64_t n) {
    int64_t u[2] = {1, a % n};
    int64_t v[2] = {0, n};
    auto norm = [](const int64_t* w) { return w[0] * w[0] + w[1] * w[1]; };
    if (norm(u) > norm(v)) std::swap(u, v);
    for (;;) {
        // v -= round(<u, v> / <u, u>) u
        const int64_t uu = norm(u);
        const int64_t uv = u[0] * v[0] + u[1] * v[1];
        const int64_t q = (uv >= 0 ? (2 * uv + uu) / (2 * uu) : -((-2 * uv + uu) / (2 * uu)));
        v[0] -= q * u[0];
        v[1] -= q * u[1];
        if (norm(v) >= uu) return uu;
        std::swap(u, v);
    }
}

// The inverse of an odd number modulo 2^64 (so modulo every power of two) by
// Newton's iteration, each step doubling the correct low bits.
uint64_t odd_inverse(uint64_t g) {
    uint64_t x = g;
    for (int i = 0; i < 6; ++i) x *= 2 - g * x;
    return x;
}

// The worst, over n = 2^k (k = 1..12), of the pair's minimum toroidal
// distance times sqrt(n); 1.07 is the hexagonal optimum.
double pair_score(uint32_t g0, uint32_t g1) {
    double worst = 1e9;
    for (uint32_t k = 1; k <= 12; ++k) {
        const int64_t n = int64_t(1) << k;
        // g0 is odd, so it has an inverse mod n and the pair's lattice is the
        // one of multiplier g1 / g0.
        const int64_t a = int64_t((uint64_t(g1) * odd_inverse(g0)) % uint64_t(n));
        const double distance = std::sqrt(double(shortest_squared(a, n))) / double(n);
        worst = std::min(worst, distance * std::sqrt(double(n)));
    }
    return worst;
}

std::vector<uint32_t> choose_generators() {
    // Multipliers ranked by how well they spread a pair at every power of two.
    std::vector<std::pair<double, uint32_t>> ranked;
    for (uint32_t a = 1; a < kSamples; a += 2) ranked.push_back({pair_score(1, a), a});
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });

    std::vector<uint32_t> g;
    g.push_back(1);
    g.push_back(ranked[0].second);
    uint32_t next = 1;
    for (uint32_t pair = 1; pair < kDimensions / 2; ++pair) {
        // The first dimension of the pair: spread well against the one before
        // it too, and new.
        uint32_t best = 1;
        double bestScore = -1.0;
        for (uint32_t c = 3; c < kSamples; c += 2) {
            if (std::find(g.begin(), g.end(), c) != g.end()) continue;
            const double score = pair_score(g.back(), c);
            if (score > bestScore) {
                bestScore = score;
                best = c;
            }
        }
        // The second: the next good multiplier whose generator is new.
        uint32_t second = 0;
        while (next < ranked.size()) {
            second = uint32_t((uint64_t(best) * ranked[next++].second) % kSamples);
            if (std::find(g.begin(), g.end(), second) == g.end() && second != best) break;
        }
        g.push_back(best);
        g.push_back(second);
    }
    return g;
}

std::vector<float> rank1_sequence() {
    const std::vector<uint32_t> g = choose_generators();
    std::vector<float> values(kSamples * kDimensions);
    for (uint32_t s = 0; s < kSamples; ++s) {
        const uint32_t b = bit_reverse12(s);
        for (uint32_t d = 0; d < kDimensions; ++d) values[s * kDimensions + d] = float((b * g[d]) % kSamples) / float(kSamples);
    }
    return values;
}

// ---------------------------------------------------------------------------
// Void-and-cluster

constexpr int32_t kRadius = 6;
constexpr double kSigma = 1.5;

struct Kernel {
    int64_t weights[2 * kRadius + 1][2 * kRadius + 1];
};

Kernel make_kernel() {
    Kernel kernel;
    for (int32_t dy = -kRadius; dy <= kRadius; ++dy)
        for (int32_t dx = -kRadius; dx <= kRadius; ++dx)
            kernel.weights[dy + kRadius][dx + kRadius] = std::llround(std::exp(-(dx * dx + dy * dy) / (2.0 * kSigma * kSigma)) * 65536.0);
    return kernel;
}

// A binary pattern on the torus with the energy of every pixel (the kernel
// summed over the set pixels around it) and, per row, the set pixel of
// highest energy and the clear pixel of lowest, so that finding the tightest
// cluster or the largest void scans 128 rows instead of every pixel.
class Pattern {
public:
    explicit Pattern(const Kernel& kernel) : mKernel(kernel), mSet(kPixels, 0), mEnergy(kPixels, 0) {
        for (uint32_t row = 0; row < kTile; ++row) refresh_row(row);
    }

    bool is_set(uint32_t p) const { return mSet[p] != 0; }
    uint32_t count() const { return mCount; }

    void flip(uint32_t p) {
        const int64_t sign = mSet[p] ? -1 : 1;
        mSet[p] = !mSet[p];
        mCount += mSet[p] ? 1 : -1;
        const int32_t px = int32_t(p % kTile), py = int32_t(p / kTile);
        for (int32_t dy = -kRadius; dy <= kRadius; ++dy) {
            const uint32_t y = uint32_t(py + dy + int32_t(kTile)) % kTile;
            for (int32_t dx = -kRadius; dx <= kRadius; ++dx) {
                const uint32_t x = uint32_t(px + dx + int32_t(kTile)) % kTile;
                mEnergy[y * kTile + x] += sign * mKernel.weights[dy + kRadius][dx + kRadius];
            }
            refresh_row(y);
        }
    }

    // Ties go to the lowest pixel index, so the result depends on nothing
    // but the pattern.
    uint32_t tightest_cluster() const { return best(mRowCluster, true); }
    uint32_t largest_void() const { return best(mRowVoid, false); }

private:
    void refresh_row(uint32_t row) {
        uint32_t cluster = kPixels, voidPixel = kPixels;
        for (uint32_t p = row * kTile; p < (row + 1) * kTile; ++p) {
            if (mSet[p]) {
                if (cluster == kPixels || mEnergy[p] > mEnergy[cluster]) cluster = p;
            } else if (voidPixel == kPixels || mEnergy[p] < mEnergy[voidPixel]) {
                voidPixel = p;
            }
        }
        mRowCluster[row] = cluster;
        mRowVoid[row] = voidPixel;
    }

    uint32_t best(const uint32_t* rows, bool highest) const {
        uint32_t found = kPixels;
        for (uint32_t row = 0; row < kTile; ++row) {
            const uint32_t p = rows[row];
            if (p == kPixels) continue;
            if (found == kPixels || (highest ? mEnergy[p] > mEnergy[found] : mEnergy[p] < mEnergy[found])) found = p;
        }
        return found;
    }

    const Kernel& mKernel;
    std::vector<uint8_t> mSet;
    std::vector<int64_t> mEnergy;
    uint32_t mRowCluster[kTile] = {};
    uint32_t mRowVoid[kTile] = {};
    uint32_t mCount = 0;
};

// The rank of every pixel, a permutation of 0 .. kPixels - 1.
std::vector<uint32_t> void_and_cluster(const Kernel& kernel, std::mt19937& random) {
    // A random tenth of the pixels, relaxed until moving the tightest
    // cluster into the largest void changes nothing.
    Pattern initial(kernel);
    while (initial.count() < kPixels / 10) {
        const uint32_t p = random() % kPixels;
        if (!initial.is_set(p)) initial.flip(p);
    }
    for (uint32_t iteration = 0; iteration < kPixels; ++iteration) {
        const uint32_t cluster = initial.tightest_cluster();
        initial.flip(cluster);
        const uint32_t voidPixel = initial.largest_void();
        initial.flip(voidPixel);
        if (voidPixel == cluster) break;
    }

    std::vector<uint32_t> rank(kPixels, 0);
    const uint32_t ones = initial.count();
    // Below the initial count: take the tightest clusters out, last rank first.
    Pattern shrinking = initial;
    for (uint32_t r = ones; r > 0; --r) {
        const uint32_t p = shrinking.tightest_cluster();
        shrinking.flip(p);
        rank[p] = r - 1;
    }
    // Above it: fill the largest voids. Past half the pixels this is the
    // tightest cluster of the clear minority, so one rule serves to the end.
    Pattern growing = initial;
    for (uint32_t r = ones; r < kPixels; ++r) {
        const uint32_t p = growing.largest_void();
        growing.flip(p);
        rank[p] = r;
    }
    return rank;
}

std::vector<uint32_t> key_table(const Kernel& kernel, uint32_t table) {
    std::vector<uint32_t> keys(kPixels * 2);
    for (uint32_t channel = 0; channel < 2; ++channel) {
        std::mt19937 random(0x1D8A0000u + table * 2 + channel);
        const std::vector<uint32_t> rank = void_and_cluster(kernel, random);
        for (uint32_t p = 0; p < kPixels; ++p) keys[p * 2 + channel] = (rank[p] << 18) | (random() >> 14);
    }
    return keys;
}

// ---------------------------------------------------------------------------

bool write_file(const std::string& path, const void* data, size_t bytes) {
    // The tables are little-endian, which is what this machine stores.
    static_assert(std::endian::native == std::endian::little);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(data, 1, bytes, file) == bytes;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = std::string(argv[1]) + "/noise";
    ::mkdir(argv[1], 0755);
    ::mkdir(directory.c_str(), 0755);

    const std::vector<float> rank1 = rank1_sequence();
    if (!write_file(directory + "/rank1_sequence.bin", rank1.data(), rank1.size() * sizeof(float))) {
        std::fprintf(stderr, "ldbn_generator: cannot write %s/rank1_sequence.bin\n", directory.c_str());
        return 1;
    }

    const Kernel kernel = make_kernel();
    std::vector<std::vector<uint32_t>> tables(kTables);
#pragma omp parallel for schedule(dynamic)
    for (int32_t t = 0; t < int32_t(kTables); ++t) tables[t] = key_table(kernel, uint32_t(t));
    for (uint32_t t = 0; t < kTables; ++t) {
        const std::string path = directory + "/scrambling_key_" + std::to_string(1u << t) + "spp.bin";
        if (!write_file(path, tables[t].data(), tables[t].size() * sizeof(uint32_t))) {
            std::fprintf(stderr, "ldbn_generator: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
