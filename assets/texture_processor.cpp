/*
 * The texture processor's CPU half: construction, a shutdown that leaves GPU release to the hook
 * the GPU half installs, the CPU mip chain handed to TextureAsset itself, and the sizing of square
 * RGBA16F radiance chains against a storage limit.
 */
#include "assets/texture_processor.h"

#include <algorithm>

#include "assets/texture_size.h"
#include "shaders/shared/envmap_shared.h"

namespace vorn {

TextureProcessor::TextureProcessor(Allocator* allocator) : AllocatorAware(allocator), mLdbn(allocator) {}

TextureProcessor::~TextureProcessor() = default;

void TextureProcessor::shutdown() {
    if (mDevice == nullptr) return;
    if (mReleaseGpu != nullptr) mReleaseGpu(*this);
    mDevice = nullptr;
    mQueue = nullptr;
}

bool TextureProcessor::generate_mips(TextureAsset* texture) { return texture != nullptr && texture->generate_mips(); }

uint64_t rgba16f_chain_size(uint32_t size, uint32_t count) {
    uint64_t bytes = 0;
    for (uint32_t level = 0; level < count; ++level) {
        // Stops halving at 1 wide, and from level 32 on, where the shift could not be made: size
        // 64, count 7 gives 64, 32, 16, 8, 4, 2, 1, that is 43688 bytes.
        const uint64_t width = level < 32 && (size >> level) > 1 ? size >> level : 1;
        bytes += width * width * 8;
    }
    return bytes;
}

uint32_t radiance_map_size(uint32_t sourceWidth, uint64_t storageRange) {
    const uint64_t limit = std::min<uint64_t>(storageRange, kMaxTextureBytes);
    uint32_t size = sourceWidth;
    while (size >= 2 * gpu::kEnvMapMinimumSize && rgba16f_chain_size(size, gpu::kEnvMapLevels) > limit) size /= 2;
    return rgba16f_chain_size(size, gpu::kEnvMapLevels) <= limit ? size : 0;
}

}  // namespace vorn
