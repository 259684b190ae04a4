#include "assets/texture_processor.h"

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
        const uint64_t width = level < 32 && (size >> level) > 1 ? size >> level : 1;
        bytes += width * width * 8;
    }
    return bytes;
}

}  // namespace vorn
