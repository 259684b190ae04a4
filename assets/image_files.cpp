/*
 * Loads 8-bit images from disk and writes PNG, JPEG, HDR, BMP and TGA files through stb_image and
 * stb_image_write. Loading reads the whole file into the caller's allocator, has check_stb_image
 * bound the decode from the file's format and bytes, then decodes under that bound with the image
 * allocator scoped to the caller's allocator. Each writer validates its request and hands
 * write_file an encoder lambda. write_file streams the encoder's output into a FileReplacement and
 * commits only after success. The flip settings are stb's process-wide state.
 */
#include "assets/image_files.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include "assets/asset_names.h"
#include "assets/file_caps.h"
#include "assets/image_decode.h"
#include "assets/image_stb.h"
#include "core/file_io.h"
#include "core/file_replace.h"
#include "core/memory_globals.h"

// Defined with the rest of stb_image_write but left out of its header.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int strideBytes, int width, int height,
                                                int channels, int* length);

namespace vorn {

namespace {

// Sink for stb's *_to_func writers: context must be the FileReplacement passed beside this
// callback, and each chunk arrives with stb's int length.
void write_to_file(void* context, void* data, int size) {
    static_cast<FileReplacement*>(context)->write(data, uint64_t(size));
}

bool valid_request(const char* path, const void* pixels, int32_t width, int32_t height, int32_t channels) {
    return path != nullptr && pixels != nullptr && width > 0 && height > 0 && channels > 0;
}

// Runs one encoding into the file, which replaces what the path held only
// once it is complete, with the encoder's working memory on the process
// allocator; false when the file cannot be made or the encoder or the file
// fails.
template <class Encode>
bool write_file(const char* path, Encode&& encode) {
    FileReplacement file;
    if (file.begin(path) != EFileStatus::Ok) return false;
    bool ok;
    {
        // The braces end this scope before commit, so only the encoder's own allocations and frees
        // use the process allocator; before memory_globals is initialized the scope gets null.
        ImageAllocatorScope scope(memory_globals::is_initialized() ? memory_globals::get_system_allocator() : nullptr);
        ok = encode(file);
    }
    // A failed encoding leaves the previous file as it was.
    if (!ok) return false;
    return file.commit() == EFileStatus::Ok;
}

}  // namespace

uint8_t* load_image_file(const char* path, int32_t* width, int32_t* height, int32_t* channelsInFile,
                         int32_t requestedChannels, Allocator* allocator) {
    if (path == nullptr || width == nullptr || height == nullptr || channelsInFile == nullptr) return nullptr;
    ImageAllocatorScope scope(allocator);
    // The whole file, as a regular file, so that its size bounds the decode.
    AssetData file;
    // Reads are capped at kTextureFileCap.bytes, and any failed read, including one over the cap,
    // is reported as "can't fopen".
    if (read_whole_file(path, file, allocator, kTextureFileCap.bytes) != EFileStatus::Ok) {
        set_image_failure_reason("can't fopen");
        return nullptr;
    }
    // stb takes an int length, so a buffer past INT32_MAX bytes is passed as 0 rather than
    // wrapping to a negative count.
    const int32_t size = file.mBuff.size <= uint32_t(INT32_MAX) ? int32_t(file.mBuff.size) : 0;
    uint8_t* pixels = nullptr;
    uint64_t limit = 0;
    if (check_stb_image(file_format_from_path(path), file.mBuff.data, size, 4, &limit) == EAssetResult::Success) {
        // The bound holds only within this block, covering just this one decode.
        const ImageRequestLimit bound(limit);
        pixels = load_8bit_texels(file.mBuff.data, size, requestedChannels, width, height, channelsInFile);
    }
    // The file buffer goes back to the allocator whether or not decoding succeeded; the returned
    // pixels stay the caller's until free_image.
    allocator->deallocate(file.mBuff.data);
    return pixels;
}

void free_image(uint8_t* pixels, Allocator* allocator) {
    if (pixels == nullptr) return;
    // Frees under the given allocator, so it must be the one the pixels were loaded with.
    ImageAllocatorScope scope(allocator);
    image_free(pixels);
}

bool write_png_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels,
                    int32_t stride) {
    if (!valid_request(path, pixels, width, height, channels)) return false;
    return write_file(path, [&](FileReplacement& file) {
        int length = 0;
        // The whole PNG is built in memory and written in one call; its buffer is freed within
        // write_file's allocator scope, the one it was made under.
        unsigned char* png = stbi_write_png_to_mem(static_cast<const unsigned char*>(pixels), stride, width,
                                                   height, channels, &length);
        if (png == nullptr) return false;
        const bool written = file.write(png, uint64_t(length));
        image_free(png);
        return written;
    });
}

bool write_jpg_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels,
                    int32_t quality) {
    if (!valid_request(path, pixels, width, height, channels)) return false;
    // For example, 0 becomes 1, 150 becomes 100, and 75 stays 75.
    quality = quality <= 0 ? 1 : quality > 100 ? 100 : quality;
    return write_file(path, [&](FileReplacement& file) {
        // More than 4 channels fails before stb runs, so the file at path is left as it was.
        return channels <= 4 &&
               stbi_write_jpg_to_func(write_to_file, &file, width, height, channels, pixels, quality) != 0;
    });
}

bool write_hdr_file(const char* path, int32_t width, int32_t height, int32_t channels, const float* pixels) {
    if (!valid_request(path, pixels, width, height, channels)) return false;
    return write_file(path, [&](FileReplacement& file) {
        return stbi_write_hdr_to_func(write_to_file, &file, width, height, channels, pixels) != 0;
    });
}

bool write_bmp_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels) {
    if (!valid_request(path, pixels, width, height, channels)) return false;
    return write_file(path, [&](FileReplacement& file) {
        return stbi_write_bmp_to_func(write_to_file, &file, width, height, channels, pixels) != 0;
    });
}

bool write_tga_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels) {
    if (!valid_request(path, pixels, width, height, channels)) return false;
    return write_file(path, [&](FileReplacement& file) {
        return stbi_write_tga_to_func(write_to_file, &file, width, height, channels, pixels) != 0;
    });
}

// Sets stb's global flag, which every later load in the process sees.
void set_flip_vertically_on_load(bool flip) { stbi_set_flip_vertically_on_load(flip ? 1 : 0); }

void set_flip_vertically_on_write(bool flip) { stbi_flip_vertically_on_write(flip ? 1 : 0); }

}  // namespace vorn
