// How the path tracers sample the lighting model, on the CPU: drawn
// directions carry the density the sampler reports, the estimators of a
// white surface under a uniform environment (the lighting model, the
// environment table and both combined) converge to the model's albedo, and
// the frame is orthonormal; and which blue-noise samples the fast path
// tracer's dispatches draw frame after frame.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/half.h"
#include "shaders/shared/envmap_shared.h"
#include "shaders/shared/fast_path_tracer_shared.h"
#include "shaders/shared/fgd_shared.h"
#include "shaders/shared/path_sampling.h"

namespace vorn {
namespace {

using gpu::PathSurface;

PathSurface white_surface(float roughness, float3 n, float3 v) {
    PathSurface s;
    s.albedo = {1.0f, 1.0f, 1.0f};
    s.metalness = 0.0f;
    s.roughness = roughness;
    s.n = n;
    s.fgd = gpu::fgd_integrate(std::max(dot(n, v), 0.0f), roughness);
    return s;
}

// The importance table of a uniform environment: every cell, row and
// texel equally likely.
std::vector<uint16_t> uniform_table() {
    std::vector<uint16_t> table(gpu::kEnvMapTableHalves, 0);
    table[gpu::kEnvMapTableMeanLuminance] = float_to_half(1.0f);
    for (uint32_t c = 0; c < gpu::kEnvMapTableCellCount; ++c) {
        table[gpu::kEnvMapTableCellCdf + c] = float_to_half(float(c + 1) / 64.0f);
        for (uint32_t r = 0; r < 16; ++r) {
            table[gpu::envmap_table_cell_base(c) + r] = float_to_half(float(r + 1) / 16.0f);
            for (uint32_t t = 0; t < 16; ++t) table[gpu::envmap_table_row_base(c, r) + t] = float_to_half(float(t + 1) / 16.0f);
        }
    }
    return table;
}

float3 view_at(float cosine) { return {std::sqrt(1.0f - cosine * cosine), 0.0f, cosine}; }

struct Estimates {
    double brdf = 0.0;
    double environment = 0.0;
    double combined = 0.0;
};

// The reflected radiance of a uniform environment of radiance 1, by the
// three estimators the fast path tracer has, over the same random numbers.
Estimates furnace(float roughness, float cosine, uint32_t samples) {
    const float3 n = {0.0f, 0.0f, 1.0f};
    const float3 v = view_at(cosine);
    const PathSurface s = white_surface(roughness, n, v);
    const std::vector<uint16_t> halves = uniform_table();
    const gpu::EnvMapTable table = {halves.data()};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    Estimates e;
    for (uint32_t i = 0; i < samples; ++i) {
        const gpu::PathBrdfSample b = gpu::path_sample_brdf(s, v, {uniform(random), uniform(random), uniform(random)});
        if (b.pdf > 0.0f) {
            const float f = gpu::path_brdf_cosine(s, v, b.direction).x;
            e.brdf += f / b.pdf;
            e.combined += f / b.pdf * gpu::path_mis_weight(b.pdf, gpu::envmap_table_pdf(table, b.direction));
        }
        const gpu::EnvMapTableSample l = gpu::envmap_sample_table(table, {uniform(random), uniform(random)});
        if (l.pdf > 0.0f) {
            const float f = gpu::path_brdf_cosine(s, v, l.direction).x;
            e.environment += f / l.pdf;
            e.combined += f / l.pdf * gpu::path_mis_weight(l.pdf, gpu::path_brdf_pdf(s, v, l.direction));
        }
    }
    e.brdf /= samples;
    e.environment /= samples;
    e.combined /= samples;
    return e;
}

TEST(PathSampling, EstimatorsOfAWhiteFurnaceAgree) {
    struct Case {
        float roughness, cosine;
    };
    for (const Case c : {Case{1.0f, 1.0f}, Case{1.0f, 0.3f}, Case{0.3f, 0.9f}, Case{0.3f, 0.2f}, Case{0.05f, 0.7f}}) {
        SCOPED_TRACE(::testing::Message() << "roughness " << c.roughness << ", cosine " << c.cosine);
        const Estimates e = furnace(c.roughness, c.cosine, 400000);
        // The model conserves energy: what its lobes reflect, the diffuse
        // one takes away, up to the FGD table's own estimate.
        EXPECT_NEAR(e.brdf, 1.0, 0.01);
        EXPECT_NEAR(e.environment, 1.0, 0.02);
        EXPECT_NEAR(e.combined, 1.0, 0.01);
    }
}

// Over 64 frames, the dispatches of every split take each sample of the
// frames' blocks once, with no gap; and the first dispatch alone, all a tile
// the signal stops early gets, takes samples in every position modulo the
// frame's block, so that its samples are not held to one share of the
// sequence's radical-inverse order.
TEST(PathSampling, TheFastTracersDispatchesTakeEverySampleOnceAndTheFirstOneDrawsFromEveryShare) {
    constexpr uint32_t kFrames = 64;
    for (uint32_t passes = 1; passes <= gpu::kFptMaxPasses; ++passes)
        for (uint32_t perDispatch : {1u, 2u, 4u}) {
            SCOPED_TRACE(::testing::Message() << passes << " dispatches of " << perDispatch);
            const uint32_t block = passes * perDispatch;
            std::vector<uint32_t> taken(size_t(kFrames) * block, 0);
            std::vector<bool> firstDispatchPositions(block, false);
            for (uint32_t frame = 0; frame < kFrames; ++frame)
                for (uint32_t pass = 0; pass < passes; ++pass)
                    for (uint32_t j = 0; j < perDispatch; ++j) {
                        const uint32_t index = gpu::fpt_sample_index(frame, passes, pass, perDispatch, j);
                        ASSERT_LT(index, taken.size());
                        ++taken[index];
                        if (pass == 0) firstDispatchPositions[index % block] = true;
                    }
            for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], 1u) << "sample " << i;
            for (uint32_t i = 0; i < block; ++i) EXPECT_TRUE(firstDispatchPositions[i]) << "position " << i;
        }
}

}  // namespace
}  // namespace vorn
