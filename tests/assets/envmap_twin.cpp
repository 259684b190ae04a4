/*
 * Builds CPU reference versions of the environment-map passes on SquareChain, a flat vector of RGB
 * texels with every mip level stored one after another. An environment function goes through
 * twin_radiance_level0, and that level 0 goes through twin_mips. A chain built by either step, or
 * copied from a GPU texture by chain_from_texture, then feeds twin_table for the importance table
 * or twin_sh for the nine SH coefficients. longlat_image and column_image turn an environment into
 * RGBA32F source images. decode_sh reads stored coefficients back so they can be compared with the
 * twin's.
 */
#include "tests/assets/envmap_twin.h"

#include <cmath>
#include <cstring>

#include "core/half.h"
#include "shaders/shared/envmap_shared.h"

namespace vorn::test {

// Counts the texels of every level below this one; width clamps at 1, so with size 8, level 2
// starts at 64 + 16 = 80.
uint64_t SquareChain::offset(uint32_t level) const {
    uint64_t total = 0;
    for (uint32_t i = 0; i < level; ++i) total += uint64_t(width(i)) * width(i);
    return total;
}

// Sums in double so that large levels do not lose precision before the divide by the texel count.
float3 SquareChain::mean(uint32_t level) const {
    double sum[3] = {};
    const uint32_t w = width(level);
    for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 3; ++c) sum[c] += at(level, x, y)[c];
    const double n = double(w) * w;
    return {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
}

// Takes the texture's width as the side of a square chain with its mip count, and reads each texel
// as four halves of which the first three are kept.
SquareChain chain_from_texture(const TextureAsset& texture) {
    SquareChain chain;
    chain.size = texture.mWidth;
    chain.levels = texture.mMips;
    chain.texels.resize(chain.offset(chain.levels));
    const uint16_t* halves = reinterpret_cast<const uint16_t*>(texture.mBytes.data());
    // Stops at the end of the byte buffer, so texels beyond a short texture are not read from it.
    for (size_t i = 0; i < chain.texels.size() && (i + 1) * 8 <= texture.mBytes.size(); ++i)
        chain.texels[i] = {half_to_float(halves[i * 4]), half_to_float(halves[i * 4 + 1]), half_to_float(halves[i * 4 + 2])};
    return chain;
}

// Only level 0 is filled; twin_mips builds the rest.
SquareChain twin_radiance_level0(const Environment& environment, uint32_t size) {
    SquareChain chain;
    chain.size = size;
    chain.levels = 1;
    chain.texels.resize(uint64_t(size) * size);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            float3 sum = {};
            for (uint32_t j = 0; j < 4; ++j)
                for (uint32_t i = 0; i < 4; ++i) {
                    // Places a 4 × 4 grid of points inside the texel at quarter steps offset by
                    // half a step: for x = 0 and i = 0, u = 0.125 / size.
                    const float2 uv = {(float(x) + (float(i) + 0.5f) * 0.25f) / float(size),
                                       (float(y) + (float(j) + 0.5f) * 0.25f) / float(size)};
                    sum += environment(gpu::envmap_square_to_direction(uv));
                }
            chain.at(0, x, y) = sum * (1.0f / 16.0f);
        }
    }
    return chain;
}

// Sets levels to kEnvMapLevels whatever the source has, and reads only the source's level 0.
SquareChain twin_mips(const SquareChain& source) {
    SquareChain chain;
    chain.size = source.size;
    chain.levels = gpu::kEnvMapLevels;
    chain.texels.resize(chain.offset(chain.levels));
    for (uint32_t y = 0; y < chain.size; ++y)
        for (uint32_t x = 0; x < chain.size; ++x) chain.at(0, x, y) = source.at(0, x, y);
    // Each texel is the plain mean of the 2 × 2 block under it one level up, so every level
    // depends on the one just built.
    for (uint32_t level = 1; level < chain.levels; ++level) {
        for (uint32_t y = 0; y < chain.width(level); ++y)
            for (uint32_t x = 0; x < chain.width(level); ++x)
                chain.at(level, x, y) = (chain.at(level - 1, 2 * x, 2 * y) + chain.at(level - 1, 2 * x + 1, 2 * y) +
                                         chain.at(level - 1, 2 * x, 2 * y + 1) + chain.at(level - 1, 2 * x + 1, 2 * y + 1)) *
                                        0.25f;
    }
    return chain;
}

namespace {

// Inclusive CDF of weights into out, uniform when they sum to zero, the last
// entry exactly 1, small values flushed as the table stores them.
void write_cdf(const double* weights, uint32_t count, float* out) {
    double total = 0.0;
    for (uint32_t i = 0; i < count; ++i) total += weights[i];
    double running = 0.0;
    for (uint32_t i = 0; i < count; ++i) {
        running += weights[i];
        // The last entry is set to exactly 1 so that rounding in the running sum cannot leave it
        // below 1; with a zero total, count 4 gives 0.25, 0.5, 0.75, 1.
        const double cdf = i + 1 == count ? 1.0 : (total > 0.0 ? running / total : double(i + 1) / count);
        out[i] = gpu::envmap_table_value(float(cdf));
    }
}

}  // namespace

// Box-filters the level's luminance onto the G × G grid, then writes three layers of CDFs: within
// each 16-texel row of a cell, over a cell's 16 row totals, and over the 64 cell totals, followed
// by the mean luminance.
std::vector<float> twin_table(const SquareChain& chain, uint32_t level) {
    constexpr uint32_t G = gpu::kEnvMapTableGrid;
    const uint32_t w = chain.width(level);
    const double scale = double(w) / G;
    std::vector<double> grid(G * G);
    for (uint32_t gy = 0; gy < G; ++gy) {
        for (uint32_t gx = 0; gx < G; ++gx) {
            // The area-weighted mean luminance under the grid texel.
            const double x0 = gx * scale, y0 = gy * scale;
            double sum = 0.0;
            for (uint32_t y = uint32_t(y0); y < std::min<double>(std::ceil(y0 + scale), w); ++y) {
                // Overlap length between texel [y, y+1) and the grid texel's span: with scale 1.5,
                // the span starting at 1.5 gives texel 1 weight 0.5 and texel 2 weight 1.
                const double wy = std::max(0.0, std::min(y0 + scale, y + 1.0) - std::max(y0, double(y)));
                for (uint32_t x = uint32_t(x0); x < std::min<double>(std::ceil(x0 + scale), w); ++x) {
                    const double wx = std::max(0.0, std::min(x0 + scale, x + 1.0) - std::max(x0, double(x)));
                    sum += wx * wy * gpu::envmap_luminance(chain.at(level, x, y));
                }
            }
            // The weights cover an area of scale², so dividing by it turns the sum into a mean.
            grid[gy * G + gx] = sum / (scale * scale);
        }
    }

    // Slots that write_cdf never reaches stay 0.
    std::vector<float> table(gpu::kEnvMapTableHalves, 0.0f);
    double cellTotals[64] = {};
    for (uint32_t cell = 0; cell < 64; ++cell) {
        // Cells are numbered row-major in an 8 × 8 layout, each covering 16 × 16 grid texels.
        const uint32_t cx = cell % 8, cy = cell / 8;
        double rowTotals[16] = {};
        for (uint32_t r = 0; r < 16; ++r) {
            double row[16];
            for (uint32_t c = 0; c < 16; ++c) row[c] = grid[(cy * 16 + r) * G + cx * 16 + c];
            for (uint32_t c = 0; c < 16; ++c) rowTotals[r] += row[c];
            write_cdf(row, 16, &table[gpu::envmap_table_row_base(cell, r)]);
        }
        write_cdf(rowTotals, 16, &table[gpu::envmap_table_cell_base(cell)]);
        for (double t : rowTotals) cellTotals[cell] += t;
    }
    write_cdf(cellTotals, 64, &table[gpu::kEnvMapTableCellCdf]);
    double total = 0.0;
    for (double t : cellTotals) total += t;
    // Each grid value is a mean, so the total over G × G of them is the mean luminance of the
    // level.
    table[gpu::kEnvMapTableMeanLuminance] = gpu::envmap_table_value(float(total / (G * G)));
    return table;
}

// Uses the first level no wider than 64, or the last level if none is that narrow.
std::array<float3, 9> twin_sh(const SquareChain& chain) {
    uint32_t level = 0;
    while (level + 1 < chain.levels && chain.width(level) > 64) ++level;
    const uint32_t w = chain.width(level);
    double sums[9][3] = {};
    for (uint32_t y = 0; y < w; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const float3 d = gpu::envmap_square_to_direction({(x + 0.5f) / w, (y + 0.5f) / w});
            const float3 radiance = chain.at(level, x, y);
            for (uint32_t k = 0; k < 9; ++k)
                for (uint32_t c = 0; c < 3; ++c) sums[k][c] += double(radiance[c]) * gpu::envmap_sh_basis(k, d);
        }
    }
    // Every texel is given the same solid angle, the sphere's 4π split evenly: for w = 64 that is
    // 4π / 4096.
    const double texelSolidAngle = 4.0 * M_PI / (double(w) * w);
    std::array<float3, 9> coefficients;
    for (uint32_t k = 0; k < 9; ++k)
        coefficients[k] = {float(sums[k][0] * texelSolidAngle), float(sums[k][1] * texelSolidAngle),
                           float(sums[k][2] * texelSolidAngle)};
    return coefficients;
}

namespace {

TextureAsset* rgba32f_image(uint32_t width, uint32_t height, Allocator* allocator) {
    TextureAsset* image = create_texture_asset(allocator);
    image->mFormat = EFormat::RGBA32_Float;
    image->mType = ETextureType::Texture2D;
    image->mWidth = width;
    image->mHeight = height;
    image->mDepth = 1;
    image->mMips = 1;
    // Sixteen bytes per texel hold four 32-bit floats.
    image->mBytes.resize(width * height * 16);
    return image;
}

}  // namespace

TextureAsset* longlat_image(const Environment& environment, uint32_t width, uint32_t height, Allocator* allocator) {
    TextureAsset* image = rgba32f_image(width, height, allocator);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float3 c = environment(gpu::envmap_longlat_to_direction({(x + 0.5f) / width, (y + 0.5f) / height}));
            // Alpha is written as 1.
            image->store({c.x, c.y, c.z, 1.0f}, x, y, 0);
        }
    return image;
}

TextureAsset* column_image(const Environment& environment, uint32_t faceSize, Allocator* allocator) {
    // The six faces are stacked vertically; face f fills rows f·faceSize onward.
    TextureAsset* image = rgba32f_image(faceSize, faceSize * 6, allocator);
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t t = 0; t < faceSize; ++t)
            for (uint32_t s = 0; s < faceSize; ++s) {
                const float3 c = environment(gpu::envmap_cube_face_direction(face, {(s + 0.5f) / faceSize, (t + 0.5f) / faceSize}));
                image->store({c.x, c.y, c.z, 1.0f}, s, face * faceSize + t, 0);
            }
    return image;
}

std::array<float3, 9> decode_sh(const std::vector<uint8_t>& bytes) {
    std::array<float3, 9> coefficients{};
    // 54 bytes are 9 coefficients × 3 halves × 2 bytes; any other size yields all zeros.
    if (bytes.size() != 54) return coefficients;
    for (uint32_t k = 0; k < 9; ++k) {
        uint16_t h[3];
        // memcpy reads the halves without assuming the bytes are aligned.
        std::memcpy(h, bytes.data() + k * 6, 6);
        coefficients[k] = {half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2])};
    }
    return coefficients;
}

}  // namespace vorn::test
