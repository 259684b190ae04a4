#pragma once
// Image decodes in reader processes (image_reader_server.h): the limits that
// size each one, the request kinds only tests send, and the in-process
// switch of the fuzz drivers. decode_image (image_decode.h) runs here.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/image_reader_protocol.h"
#include "assets/texture_asset.h"

namespace vorn {

// How a reader's limits are sized. Its address space: the fixed overhead
// (the decoder's threads, their stacks, the heap's own reserve), the file's
// bytes, the texels it hands back, and what the load's budget has left
// (load_budget.h), up to mostAddressSpaceBytes when that is set. Its
// processor time, which the kernel holds: base seconds plus seconds per MiB
// of the file's bytes and per MiB of the texels its header says it holds
// (what the engine's pre-checks bounded by those bytes). Its wall-clock
// time, which the engine holds: wallFactor times that, plus the slack.
struct ImageReaderLimits {
    uint64_t fixedOverheadBytes = 256ull << 20;
    uint64_t mostAddressSpaceBytes = 0;
    double baseSeconds = 2.0;
    double secondsPerInputMiB = 1.0;
    double secondsPerOutputMiB = 0.05;
    double wallFactor = 4.0;
    double wallSlackSeconds = 5.0;
};

const ImageReaderLimits& image_reader_limits();
void set_image_reader_limits(const ImageReaderLimits& limits);

// One request of kind over the bytes, handled as decode_image handles an
// image's: tests send the kinds that misbehave on purpose through here.
EAssetResult run_image_reader_request(EImageReaderKind kind, EFileFormat format, const uint8_t* data, int32_t size,
                                      bool srgb, TextureAsset* out, Allocator* allocator, const char* name);

// With inProcess set, decode_image runs decode_image_in_process in the
// calling process: for the fuzz drivers, whose coverage and sanitizers must
// see the decoders. Nothing else sets it.
void decode_images_in_this_process(bool inProcess);
// Whether that switch is set: the file readers (file_reader_request.h)
// follow it too.
bool images_decoded_in_this_process();

}  // namespace vorn
