#pragma once
// Image files on disk through stb_image and stb_image_write: 8-bit loading
// into an allocator's memory and PNG, JPEG, HDR, BMP and TGA writing. The
// engine's own loads go through decode_image; these serve tools and tests.

#include <cstdint>

#include "core/allocator.h"

namespace vorn {

// 8-bit pixels decoded from the file, with requestedChannels per texel (0
// keeps the file's own count), from the allocator; free them with free_image.
// Null when the path or an out pointer is null, when the path names no regular
// file that can be read (the failure reason becomes "can't fopen"), or when
// it cannot be decoded, check_stb_image's refusals included. The whole file is
// read into the allocator's memory first and given back.
uint8_t* load_image_file(const char* path, int32_t* width, int32_t* height, int32_t* channelsInFile,
                         int32_t requestedChannels, Allocator* allocator);
void free_image(uint8_t* pixels, Allocator* allocator);

// Each returns false for a null path or pixels, a width, height or channel
// count of 0 or less, a file that cannot be created, or a failed encoding;
// the file at path is replaced only by a complete new one (FileReplacement).
// stride 0 means width × channels bytes per row.
bool write_png_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels,
                    int32_t stride);
// At most 4 channels; quality is clamped into 1-100.
bool write_jpg_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels,
                    int32_t quality);
bool write_hdr_file(const char* path, int32_t width, int32_t height, int32_t channels, const float* pixels);
// 4 channels give a 32-bit BMP with alpha, other counts a 24-bit one.
bool write_bmp_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels);
bool write_tga_file(const char* path, int32_t width, int32_t height, int32_t channels, const void* pixels);

// Process-wide; both default to off.
void set_flip_vertically_on_load(bool flip);
void set_flip_vertically_on_write(bool flip);

}  // namespace vorn
