// The CPU mip chain of 8-bit textures: each level a clamped 2 × 2 box filter
// of the one before, built in place in the texture's byte vector.

#include "assets/texture_mips.h"

#include <algorithm>
#include <cstring>

#include "assets/texture_size.h"
#include "core/colour.h"
#include "core/prefault.h"

namespace vorn {

void downsample_level(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* destination,
                      uint32_t destinationWidth, uint32_t destinationHeight, bool srgb) {
    // Each destination level is max(1, half) the source, so the second column
    // (row) of a box is clamped only when the source is a single texel wide
    // (high): one step, 0 or 1, serves every texel.
    const uint32_t columnStep = sourceWidth >= 2 ? 1 : 0;
    const uint64_t rowStep = sourceHeight >= 2 ? uint64_t(sourceWidth) : 0;
    const int64_t rows = destinationHeight;
    // Each thread writes its own contiguous range of destination rows and only
    // reads the source level; small levels are not worth the threads.
#pragma omp parallel for schedule(static) if (uint64_t(destinationWidth) * destinationHeight >= 16384)
    for (int64_t row = 0; row < rows; ++row) {
        const uint32_t* top = reinterpret_cast<const uint32_t*>(source) + uint64_t(row) * 2 * sourceWidth;
        const uint32_t* bottom = top + rowStep;
        uint32_t* out = reinterpret_cast<uint32_t*>(destination) + uint64_t(row) * destinationWidth;
        if (srgb) {
            for (uint32_t x = 0; x < destinationWidth; ++x) {
                out[x] = rgba8_srgb_average4(top[2 * x], top[2 * x + columnStep], bottom[2 * x],
                                             bottom[2 * x + columnStep]);
            }
        } else {
            for (uint32_t x = 0; x < destinationWidth; ++x) {
                out[x] = rgba8_average4(top[2 * x], top[2 * x + columnStep], bottom[2 * x], bottom[2 * x + columnStep]);
            }
        }
    }
}

bool gets_cpu_mip_chain(const TextureShape& shape) {
    return (shape.format == EFormat::RGBA8_UNORM || shape.format == EFormat::RGBA8_SRGB) &&
           shape.type == ETextureType::Texture2D && shape.mips == 1 && shape.width > 1 && shape.height > 1;
}

TextureShape with_cpu_mip_chain(TextureShape shape, bool mips) {
    if (mips && gets_cpu_mip_chain(shape)) shape.mips = full_mip_count(shape.width, shape.height, 1);
    return shape;
}

bool TextureAsset::generate_mips() {
    if (!gets_cpu_mip_chain({mFormat, mType, mWidth, mHeight, mDepth, mMips})) return false;
    const bool srgb = mFormat == EFormat::RGBA8_SRGB;
    const uint64_t baseBytes = uint64_t(mWidth) * mHeight * 4;
    // A record whose bytes disagree with its size would be read past its end.
    if (mBytes.mSize != baseBytes) return false;
    const uint64_t chainBytes = texture_byte_size(mFormat, mType, mWidth, mHeight, 1, full_mip_count(mWidth, mHeight, 1));
    if (chainBytes == 0) return false;  // more than a record holds

    // The chain follows level 0 in the same storage, grown once to the
    // chain's exact size rather than by the vector's doubling, level 0's
    // pages taken along rather than copied. Every byte past level 0 is
    // written below: nothing is cleared first.
    if (!mBytes.grow_storage(uint32_t(chainBytes))) return false;  // refused storage, already reported
    mBytes.mSize = uint32_t(chainBytes);
    prefault_for_writing(mBytes.mData + baseBytes, chainBytes - baseBytes);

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
    return true;
}

}  // namespace vorn
