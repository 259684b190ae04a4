#pragma once
// Image bytes already in memory to a TextureAsset, by file format: PNG, JPEG,
// BMP and TGA as RGBA8 (sRGB on request), Radiance HDR and 16-bit images as
// float, DDS and EXR through their own readers.
//
// stb_image allocates through the hooks below, which use the image allocator:
// one process-wide pointer, set for the length of each decode. Images are
// therefore decoded one at a time, from one thread.

#include <cstddef>
#include <cstdint>

#include "assets/asset_types.h"
#include "assets/texture_asset.h"

namespace vorn {

// Decodes the bytes in an image reader process (image_reader_decode.cpp):
// third-party decoders never run over a file's bytes in the engine's
// process. Fills out, which must be in the unset state, and returns Success.
// - Invalid Data: no bytes, a format outside PNG/JPEG/BMP/TGA/HDR/DDS/EXR, a
//   refused DDS or EXR file, or an image whose texels would not fit a record;
// - Asset Not Found: stb_image could not decode the bytes, or check_stb_image
//   refused them.
// On failure out keeps whatever was set; the caller destroys it. The
// allocator serves stb_image's working memory; the texels go to out's bytes.
// - Invalid Data as well when the reader process crashed or passed one of
//   its limits (address space, processor time, wall-clock time): a WARNING
//   names the file (name, or "an image" without one) and what it passed,
//   and image_failure_reason says the same.
// The load's budget (load_budget.h) sizes the reader's address space and is
// charged with what the reader held past what it was given.
EAssetResult decode_image(EFileFormat format, const uint8_t* data, int32_t size, bool srgb, TextureAsset* out,
                          Allocator* allocator, const char* name = nullptr);

// The same decode in the calling process: what the reader process runs, and
// what the fuzz drivers run in-process.
EAssetResult decode_image_in_process(EFileFormat format, const uint8_t* data, int32_t size, bool srgb, TextureAsset* out,
                                     Allocator* allocator);

// Whether stb_image may be handed the bytes of a file of this format: Success
// when one of its decoders takes them, the decoded texels (decodedTexelBytes
// each) fit a record, and the header promises no more than the bytes can hold
// (image_bounds.h), with *requestLimit the largest block the decode may ask
// for (for an ImageRequestLimit around it). Otherwise Invalid Data (too large
// for a record, with a WARNING) or Asset Not Found, and stb_image's failure
// reason on this thread says why in the manner of the decoder that was tried,
// or of the format's own decoder when none took them. decode_image and
// tinygltf's image loading both check through here.
EAssetResult check_stb_image(EFileFormat format, const uint8_t* data, int32_t size, uint32_t decodedTexelBytes,
                             uint64_t* requestLimit);

// The bytes as stbi_load_from_memory gives them (8-bit texels of
// requestedChannels channels, 0 keeping the file's), in a block from
// image_malloc; a binary PNM of 16-bit samples through pnm16_decode.h, as
// stb_image cannot take one. Null on failure, the failure reason set. For
// bytes check_stb_image passed.
uint8_t* load_8bit_texels(const uint8_t* data, int32_t size, int32_t requestedChannels, int32_t* width,
                          int32_t* height, int32_t* channelsInFile);

// stb_image's reason for the last failure on this thread, "" when it has none.
const char* image_failure_reason();

// The allocation hooks stb_image and stb_image_write are built with: the image
// allocator when one is set (alignment 8), the C heap otherwise.
void* image_malloc(size_t size);
void* image_realloc(void* block, size_t size);
void image_free(void* block);
// How many of those requests the allocator (or the C heap) refused since
// the process started, the request limit's refusals aside: a decode that
// failed with some is one its memory ran out for.
uint64_t image_allocations_refused();

// Sets the image allocator for the life of the scope and clears it after.
class ImageAllocatorScope {
public:
    explicit ImageAllocatorScope(Allocator* allocator);
    ~ImageAllocatorScope();
    ImageAllocatorScope(const ImageAllocatorScope&) = delete;
    ImageAllocatorScope& operator=(const ImageAllocatorScope&) = delete;
};

// The image allocator of the decode under way; null between decodes.
Allocator* current_image_allocator();

}  // namespace vorn
