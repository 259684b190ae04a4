#include "assets/image_reader_decode.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>

#include "assets/image_decode.h"
#include "assets/image_reader_server.h"
#include "assets/image_shape.h"
#include "assets/image_stb.h"
#include "assets/load_budget.h"
#include "assets/reader_handoff.h"
#include "assets/texture_size.h"
#include "core/log.h"
#include "core/prefault.h"
#include "core/sanitizers.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ImageLoader";
constexpr double kMiB = 1024.0 * 1024.0;
// Whatever the bytes earn, no decode runs longer than an hour.
constexpr double kMostSeconds = 3600.0;
constexpr uint64_t kNoAddressSpaceLimit = 1ull << 47;

ImageReaderLimits gLimits;
std::atomic<bool> gInProcess{false};
// The failure reason of a decode that ended in its reader process, for
// image_failure_reason, which takes text that outlives the call.
thread_local char tReason[256];

const char* fail(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Logs a WARNING naming the file, and makes the same words the failure
// reason; returns them.
const char* fail(const char* name, const char* format, ...) {
    char what[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof(what), format, args);
    va_end(args);
    std::snprintf(tReason, sizeof(tReason), "%s", what);
    VORN_LOG_WARNING(kTag, "Image %s could not be decoded: %s.", name, what);
    set_image_failure_reason(tReason);
    return tReason;
}

struct Sizing {
    uint64_t addressSpace = 0;
    uint64_t processorSeconds = 0;
    double wallSeconds = 0.0;
    uint64_t expectedPeak = 0;  // what the header says the decode holds at most
    uint64_t expectedKept = 0;
};

Sizing size_reader(EFileFormat format, const uint8_t* data, uint64_t size, bool srgb, LoadBudget& budget) {
    Sizing sizing;
    DecodedImageCost cost;
    if (decoded_image_cost(format, data, size, srgb, false, &cost)) {
        sizing.expectedPeak = cost.peak;
        sizing.expectedKept = cost.kept;
    }
    // The texels twice (the decoder's and the copy handed back), the
    // decoder's working memory, and what the load has left beside them.
    uint64_t space = load_count_add(gLimits.fixedOverheadBytes, size);
    space = load_count_add(space, load_count_mul(sizing.expectedKept, 2));
    space = load_count_add(space, sizing.expectedPeak);
    space = load_count_add(space, budget.room(ELoadCount::Bytes));
    if (gLimits.mostAddressSpaceBytes != 0) space = std::min(space, gLimits.mostAddressSpaceBytes);
    // Past what any host maps, it is no limit.
    space = std::min(space, kNoAddressSpaceLimit);
    sizing.addressSpace = space;
    const double seconds = std::min(kMostSeconds, gLimits.baseSeconds + gLimits.secondsPerInputMiB * double(size) / kMiB +
                                                      gLimits.secondsPerOutputMiB * double(sizing.expectedKept) / kMiB);
    sizing.processorSeconds = std::max<uint64_t>(1, uint64_t(std::ceil(seconds)));
    sizing.wallSeconds = gLimits.wallFactor * double(sizing.processorSeconds) + gLimits.wallSlackSeconds;
    return sizing;
}

// What the reader's end says, as a failure naming the file; null when it
// ended on its own after writing its result.
const char* ending_problem(const char* name, const ImageReaderOutcome& outcome, const Sizing& sizing) {
    char words[200];
    const ReaderBounds bounds{sizing.processorSeconds, sizing.addressSpace, sizing.wallSeconds};
    return reader_ending_words(outcome, bounds, words, sizeof(words)) ? fail(name, "%s", words) : nullptr;
}

// Takes the texels the reader handed back into out, after checking that
// they are the texture the header says. pagesMade: out's storage was made
// for exactly these bytes while the reader ran, its pages with it.
EAssetResult take_texels(const char* name, const ImageReaderResult& result, int output, TextureAsset* out,
                         bool pagesMade) {
    const uint64_t expected = texture_byte_size(EFormat(result.format), ETextureType(result.type), result.width,
                                                result.height, result.depth, result.mips);
    if (expected == 0 || expected != result.byteCount || result.byteCount > kMaxTextureBytes) {
        fail(name, "its reader process handed back %llu bytes for a texture of %u x %u x %u", (unsigned long long)result.byteCount,
             result.width, result.height, result.depth);
        return EAssetResult::InvalidData;
    }
    // Read, not mapped: the in-memory file's pages are the reader's, freed
    // once it closes, and never become part of this process's own memory.
    // Copied into the record's own storage, which its allocator owns.
    // Sized, not resized: every byte is read over, and clearing them
    // first cost as much as the read.
    out->mBytes.clear();
    pagesMade = pagesMade && out->mBytes.capacity() == result.byteCount;
    out->mBytes.set_capacity(uint32_t(result.byteCount));
    const bool stored = out->mBytes.capacity() >= result.byteCount;
    if (stored && !pagesMade) prefault_for_writing(out->mBytes.mData, result.byteCount);
    char why[160];
    if (stored && !read_reader_result(output, out->mBytes.mData, result.byteCount, why, sizeof(why))) {
        fail(name, "its texels could not be read (%s)", why);
        return EAssetResult::InvalidData;
    }
    if (stored) out->mBytes.mSize = uint32_t(result.byteCount);
    if (!stored) return EAssetResult::OutOfMemory;
    out->mFormat = EFormat(result.format);
    out->mType = ETextureType(result.type);
    out->mWidth = result.width;
    out->mHeight = result.height;
    out->mDepth = result.depth;
    out->mMips = result.mips;
    return EAssetResult::Success;
}

// What the engine makes ready for a decode's texels while its reader runs:
// the result file's pages the reader decodes into, and the record's storage
// they are read into, each faulted in here rather than on the way back.
struct TexelsAhead {
    int output = -1;
    uint64_t bytes = 0;
    TextureAsset* out = nullptr;
    bool stored = false;
};

// Below this the pages cost less than the calls.
constexpr uint64_t kLeastAheadBytes = uint64_t(1) << 20;

void make_texels_ahead(void* context) {
    auto& ahead = *static_cast<TexelsAhead*>(context);
    (void)fallocate(ahead.output, 0, off_t(kImageReaderHeaderBytes), off_t(ahead.bytes));
    ahead.out->mBytes.set_capacity(uint32_t(ahead.bytes));
    ahead.stored = ahead.out->mBytes.capacity() == ahead.bytes;
    if (ahead.stored) prefault_for_writing(ahead.out->mBytes.mData, ahead.bytes);
}

}  // namespace

const ImageReaderLimits& image_reader_limits() { return gLimits; }

void set_image_reader_limits(const ImageReaderLimits& limits) { gLimits = limits; }

void decode_images_in_this_process(bool inProcess) { gInProcess.store(inProcess); }

bool images_decoded_in_this_process() { return gInProcess.load(); }

EAssetResult run_image_reader_request(EImageReaderKind kind, EFileFormat format, const uint8_t* data, int32_t size,
                                      bool srgb, TextureAsset* out, Allocator* allocator, const char* name) {
    set_image_failure_reason(nullptr);
    if (name == nullptr) name = "(in memory)";
    if (kind == EImageReaderKind::Decode && (data == nullptr || size <= 0)) return EAssetResult::InvalidData;
    ScopedLoadBudget budget;
    const Sizing sizing = size_reader(format, data, size > 0 ? uint64_t(size) : 0, srgb, *budget);
    char why[160];
    const int input = seal_reader_bytes("vorn-image-bytes", data, size > 0 ? uint64_t(size) : 0, why, sizeof(why));
    if (input < 0) {
        fail(name, "its bytes could not be handed to a reader process (%s)", why);
        return EAssetResult::InvalidData;
    }
    char reason[160];
    const int output = high_descriptor(memfd_create("vorn-image-texels", MFD_CLOEXEC));
    // Sparse: only the pages the reader writes take memory.
    const uint64_t outputBytes = kImageReaderHeaderBytes + kMaxTextureBytes;
    if (output < 0 || ftruncate(output, off_t(outputBytes)) != 0) {
        fail(name, "no room could be made for its texels (%s)", descriptor_error(errno, reason, sizeof(reason)));
        close(input);
        if (output >= 0) close(output);
        return EAssetResult::InvalidData;
    }
    ImageReaderRequest request;
    request.kind = uint32_t(kind);
    request.format = uint32_t(format);
    request.srgb = srgb ? 1 : 0;
    request.inputBytes = size > 0 ? uint64_t(size) : 0;
    request.outputBytes = outputBytes;
    request.addressSpaceBytes = sizing.addressSpace;
    request.processorSeconds = sizing.processorSeconds;
    ImageReaderOutcome outcome;
    // Only for texels the load has room for, into a record that holds
    // nothing yet: a failed decode gives the storage back as it was.
    TexelsAhead ahead{output, sizing.expectedKept, out, false};
    const bool aheadWorthIt = kind == EImageReaderKind::Decode && sizing.expectedKept >= kLeastAheadBytes &&
                              sizing.expectedKept <= kMaxTextureBytes && out->mBytes.capacity() == 0 &&
                              sizing.expectedKept <= budget->room(ELoadCount::Bytes);
    const ReaderWhileRunning whileRunning{make_texels_ahead, &ahead};
    const bool ran = run_image_reader(request, input, output, sizing.wallSeconds, outcome, aheadWorthIt ? &whileRunning : nullptr);
    close(input);
    EAssetResult decoded = EAssetResult::InvalidData;
    // The header is read, not mapped: in the engine's many-threaded process
    // each unmapping costs every processor that ran one of its threads.
    ImageReaderResult result;
    if (!ran) {
        fail(name, "%s", outcome.problem);
    } else if (!read_reader_header(output, result, why, sizeof(why))) {
        fail(name, "its reader's result could not be read (%s)", why);
    } else {
        relay_reader_log(result);
        const auto state = EImageReaderState(result.state);
        if (ending_problem(name, outcome, sizing) != nullptr) {
        } else if (state == EImageReaderState::OutOfMemory) {
            fail(name, "its decoder passed its reader process's address-space limit of %llu MiB, what its load has left",
                 (unsigned long long)(sizing.addressSpace >> 20));
        } else if (state == EImageReaderState::TooLarge) {
            fail(name, "its texels pass the most a texture may hold");
        } else if (state == EImageReaderState::Failed) {
            // The decoder's own refusal, in its own words, as in the engine.
            std::snprintf(tReason, sizeof(tReason), "%.*s", int(sizeof(result.reason)), result.reason);
            set_image_failure_reason(tReason);
            const int32_t code = result.result;
            decoded = code > 0 && code <= int32_t(EAssetResult::AssetWrongState) ? EAssetResult(code) : EAssetResult::InvalidData;
        } else if (state != EImageReaderState::Decoded) {
            fail(name, "its reader process ended without a result");
        } else {
            decoded = take_texels(name, result, output, out, ahead.stored && ahead.bytes == result.byteCount);
        }
    }
    close(output);
    (void)allocator;
    if (decoded != EAssetResult::Success) {
        if (ahead.stored) out->mBytes.deallocate();
        return decoded;
    }
    // The load is charged with what the reader held past what its header
    // promised, and with texels past what was taken for them.
    const uint64_t kept = out->mBytes.size();
    const uint64_t extraKept = kept > sizing.expectedKept ? kept - sizing.expectedKept : 0;
    const uint64_t expectedHeld = load_count_add(sizing.expectedPeak, sizing.expectedKept);
#if defined(VORN_ADDRESS_SANITIZER)
    // The sanitizer's shadow and quarantine fill the reader's peak: it says
    // nothing of the decoder.
    const uint64_t extraPeak = 0;
    (void)expectedHeld;
#else
    const uint64_t extraPeak = outcome.peakBytes > expectedHeld ? outcome.peakBytes - expectedHeld : 0;
#endif
    if ((extraKept != 0 || extraPeak != 0) &&
        !budget->take_with_peak(ELoadCount::Bytes, extraKept, std::max(extraKept, extraPeak), name)) {
        out->mBytes.clear();
        set_image_failure_reason("its decode held more than its load has left");
        return EAssetResult::InvalidData;
    }
    return EAssetResult::Success;
}

EAssetResult decode_image(EFileFormat format, const uint8_t* data, int32_t size, bool srgb, TextureAsset* out,
                          Allocator* allocator, const char* name) {
    if (gInProcess.load()) return decode_image_in_process(format, data, size, srgb, out, allocator);
    set_image_failure_reason(nullptr);
    if (data == nullptr || size <= 0) return EAssetResult::InvalidData;
    return run_image_reader_request(EImageReaderKind::Decode, format, data, size, srgb, out, allocator, name);
}

}  // namespace vorn
