// stb_image and stb_image_write, compiled once with the engine's allocation
// hooks, and the image allocator those hooks read.

#include <cstdlib>

#include "assets/image_decode.h"

#define STBI_MALLOC(size) ::vorn::image_malloc(size)
#define STBI_REALLOC(block, size) ::vorn::image_realloc(block, size)
#define STBI_FREE(block) ::vorn::image_free(block)
#define STBIW_MALLOC(size) ::vorn::image_malloc(size)
#define STBIW_REALLOC(block, size) ::vorn::image_realloc(block, size)
#define STBIW_FREE(block) ::vorn::image_free(block)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

namespace vorn {

namespace {
Allocator* gImageAllocator = nullptr;
}  // namespace

ImageAllocatorScope::ImageAllocatorScope(Allocator* allocator) { gImageAllocator = allocator; }

ImageAllocatorScope::~ImageAllocatorScope() { gImageAllocator = nullptr; }

Allocator* current_image_allocator() { return gImageAllocator; }

void* image_malloc(size_t size) {
    return gImageAllocator != nullptr ? gImageAllocator->allocate(size, 8) : std::malloc(size);
}

void* image_realloc(void* block, size_t size) {
    if (gImageAllocator == nullptr) return std::realloc(block, size);
    return block == nullptr ? gImageAllocator->allocate(size, 8) : gImageAllocator->reallocate(block, size, 8);
}

void image_free(void* block) {
    if (block == nullptr) return;
    if (gImageAllocator != nullptr) {
        gImageAllocator->deallocate(block);
    } else {
        std::free(block);
    }
}

const char* image_failure_reason() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "";
}

}  // namespace vorn
