// The CPU mip chain of 8-bit textures: each level a clamped 2 × 2 box filter
// of the one before, built in place in the texture's byte vector.

#include "assets/texture_mips.h"

#include <algorithm>
#include <cstring>

#include "assets/texture_size.h"
#include "core/colour.h"

namespace vorn {

namespace {

uint32_t texel_at(const uint8_t* level, uint32_t width, uint32_t x, uint32_t y) {
    uint32_t word;
    std::memcpy(&word, level + (uint64_t(y) * width + x) * 4, 4);
    return word;
}

}  // namespace

void downsample_level(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* destination,
                      uint32_t destinationWidth, uint32_t destinationHeight, bool srgb) {
    const int64_t rows = destinationHeight;
    // Each thread writes its own contiguous range of destination rows and only
    // reads the source level.
#pragma omp parallel for schedule(static)
    for (int64_t row = 0; row < rows; ++row) {
        const uint32_t y = uint32_t(row);
        const uint32_t y0 = std::min(2 * y, sourceHeight - 1);
        const uint32_t y1 = std::min(2 * y + 1, sourceHeight - 1);
        uint8_t* out = destination + uint64_t(y) * destinationWidth * 4;
        for (uint32_t x = 0; x < destinationWidth; ++x) {
            const uint32_t x0 = std::min(2 * x, sourceWidth - 1);
            const uint32_t x1 = std::min(2 * x + 1, sourceWidth - 1);
            const uint32_t a = texel_at(source, sourceWidth, x0, y0);
            const uint32_t b = texel_at(source, sourceWidth, x1, y0);
            const uint32_t c = texel_at(source, sourceWidth, x0, y1);
            const uint32_t d = texel_at(source, sourceWidth, x1, y1);
            const uint32_t average = srgb ? rgba8_srgb_average4(a, b, c, d) : rgba8_average4(a, b, c, d);
            std::memcpy(out + uint64_t(x) * 4, &average, 4);
        }
    }
}

bool TextureAsset::generate_mips() {
    const bool srgb = mFormat == EFormat::RGBA8_SRGB;
    if ((mFormat != EFormat::RGBA8_UNORM && !srgb) || mType != ETextureType::Texture2D || mMips != 1 ||
        mWidth <= 1 || mHeight <= 1) {
        return false;
    }
    const uint64_t baseBytes = uint64_t(mWidth) * mHeight * 4;
    // A record whose bytes disagree with its size would be read past its end;
    // a chain that cannot double inside 32 bits cannot be held at all.
    if (mBytes.mSize != baseBytes || 2 * baseBytes > kMaxTextureBytes) return false;

    // Every chain of a base level of n bytes fits in 2n, so no level moves.
    mBytes.resize(uint32_t(2 * baseBytes));
    if (mBytes.mSize != 2 * baseBytes) {  // refused storage, already reported
        mBytes.resize(uint32_t(baseBytes));
        return false;
    }

    uint32_t levels = 1;
    uint64_t sourceOffset = 0;
    uint64_t destinationOffset = baseBytes;
    uint32_t w = mWidth, h = mHeight;
    while (w > 1 || h > 1) {
        const uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
        downsample_level(mBytes.mData + sourceOffset, w, h, mBytes.mData + destinationOffset, nw, nh,
                         srgb);
        ++levels;
        sourceOffset = destinationOffset;
        destinationOffset += uint64_t(nw) * nh * 4;
        w = nw;
        h = nh;
    }
    mMips = levels;
    mBytes.resize(uint32_t(destinationOffset));
    return true;
}

}  // namespace vorn
