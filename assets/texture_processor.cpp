#include "assets/texture_processor.h"

namespace vorn {

TextureProcessor::TextureProcessor(Allocator* allocator) : AllocatorAware(allocator) {}

TextureProcessor::~TextureProcessor() = default;

void TextureProcessor::shutdown() {
    if (mDevice == nullptr) return;
    if (mReleaseGpu != nullptr) mReleaseGpu(*this);
    mDevice = nullptr;
    mQueue = nullptr;
}

bool TextureProcessor::generate_mips(TextureAsset* texture) { return texture != nullptr && texture->generate_mips(); }

}  // namespace vorn
