#include "assets/image_reader_child.h"

#include <fcntl.h>
#include <malloc.h>
#include <omp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file_reader_child.h"
#include "assets/image_decode.h"
#include "assets/image_shape.h"
#include "assets/reader_child_end.h"
#include "assets/reader_result_area.h"
#include "assets/reader_result_log.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/prefault.h"
#include "core/sanitizers.h"

namespace vorn {

namespace {

void lower(int resource, uint64_t soft, uint64_t hard) {
    rlimit now{};
    if (getrlimit(resource, &now) != 0) return;
    // Only ever lowered: a limit the caller set lower stays.
    rlimit next{rlim_t(soft), rlim_t(hard)};
    if (now.rlim_max != RLIM_INFINITY && next.rlim_max > now.rlim_max) next.rlim_max = now.rlim_max;
    if (now.rlim_cur != RLIM_INFINITY && next.rlim_cur > now.rlim_cur) next.rlim_cur = now.rlim_cur;
    if (next.rlim_cur > next.rlim_max) next.rlim_cur = next.rlim_max;
    setrlimit(resource, &next);
}

[[noreturn]] void misbehave(EImageReaderKind kind, ImageReaderResult* result) {
    switch (kind) {
        case EImageReaderKind::TestCrash:
            raise(SIGSEGV);
            break;
        case EImageReaderKind::TestAllocate:
            for (;;) {
                void* block = std::malloc(16 << 20);
                if (block == nullptr) {
                    result->state = uint32_t(EImageReaderState::OutOfMemory);
                    _exit(0);
                }
                std::memset(block, 1, 16 << 20);
            }
        case EImageReaderKind::TestSpin: {
            volatile uint64_t turns = 0;
            for (;;) turns = turns + 1;
        }
        case EImageReaderKind::TestSleep:
            for (;;) pause();
        default:
            break;
    }
    _exit(2);
}

// Below this the decoder's own block and a write cost less than mapping.
constexpr uint64_t kLeastAreaBytes = uint64_t(1) << 20;

}  // namespace

void run_image_reader_child(const ImageReaderRequest& request, int input, int output, uint64_t mappedBytes,
                            const ReaderDispatch& dispatch) {
    // Ends with the server, which ends with the engine.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct stat inputStat {};
    if (fstat(input, &inputStat) != 0 || uint64_t(inputStat.st_size) != request.inputBytes) _exit(3);
    const uint8_t* bytes = nullptr;
    if (request.inputBytes > 0) {
        void* mapped = mmap(nullptr, request.inputBytes, PROT_READ, MAP_SHARED | MAP_POPULATE, input, 0);
        if (mapped == MAP_FAILED) _exit(3);
        bytes = static_cast<const uint8_t*>(mapped);
    }
    void* header = mmap(nullptr, kImageReaderHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, output, 0);
    if (header == MAP_FAILED) _exit(3);
    auto* result = static_cast<ImageReaderResult*>(header);
    std::memset(result, 0, sizeof(ImageReaderResult));
    close(input);
    // The output stays open until the texels' size is known: it is mapped
    // then, for exactly that.

    // The limits: nothing written, no core, no descriptor opened past the
    // one held, the address space the engine sized, the processor time the
    // bytes earned. One malloc arena: each further one reserves 64 MiB of
    // address space the decode never uses.
    mallopt(M_ARENA_MAX, 1);
    // OpenMP's runtime starts before the limits: LLVM's registers itself in
    // a shared-memory file as it starts, which no file size allows. Only the
    // image decoders use it; a program that decodes none leaves it unstarted
    // (a stale registration of a killed reader of the same process id can end
    // a reader as it starts).
    if (dispatch.decodesImages) (void)omp_get_max_threads();
    lower(RLIMIT_CORE, 0, 0);
    // The one file it may write is the result, within the size the engine
    // gave it: it holds no other descriptor and may open none.
    lower(RLIMIT_FSIZE, request.outputBytes, request.outputBytes);
#if !defined(VORN_ADDRESS_SANITIZER)
    // The sanitizers' runtime opens files to report, and reserves terabytes
    // of shadow: under them the other limits hold alone.
    lower(RLIMIT_NOFILE, uint64_t(output) + 1, uint64_t(output) + 1);
    if (request.addressSpaceBytes != 0) {
        const uint64_t limit = mappedBytes > UINT64_MAX - request.addressSpaceBytes ? UINT64_MAX
                                                                                   : mappedBytes + request.addressSpaceBytes;
        lower(RLIMIT_AS, limit, limit);
    }
#else
    (void)mappedBytes;
#endif
    if (request.processorSeconds != 0) lower(RLIMIT_CPU, request.processorSeconds, request.processorSeconds + 1);

    // Blocks the decoder fills (its inflated stream, the texels) have their
    // pages made on another processor while it works.
    prefault_in_background();
    ReaderResultLogger logger(result);
    log_globals::override_logger(&logger);
    const auto kind = EImageReaderKind(request.kind);
    if (kind == EImageReaderKind::ReadFile) run_file_reader_child(request, bytes, output, result, dispatch.readFile);
    if (kind == EImageReaderKind::ReadFiles) run_file_readers_child(request, bytes, output, result, dispatch.readFile);
    if (kind != EImageReaderKind::Decode || !dispatch.decodesImages) misbehave(kind, result);

    const int32_t size = request.inputBytes <= uint64_t(INT32_MAX) ? int32_t(request.inputBytes) : 0;
    // The texels the header promises are decoded straight into the result
    // file where it has room for them; mapped under the limits, like any
    // block of the decoder's.
    DecodedImageCost cost;
    uint8_t* area = nullptr;
    if (decoded_image_cost(EFileFormat(request.format), bytes, uint64_t(size), request.srgb != 0, false, &cost) &&
        cost.kept >= kLeastAreaBytes && cost.kept <= request.outputBytes - kImageReaderHeaderBytes)
        area = map_result_area(output, kImageReaderHeaderBytes, cost.kept);
    ResultAreaAllocator allocator(memory_globals::get_system_allocator(), area, area != nullptr ? cost.kept : 0);
    TextureAsset texture(&allocator);
    const EAssetResult decoded =
        decode_image_in_process(EFileFormat(request.format), bytes, size, request.srgb != 0, &texture, &allocator);
    result->result = int32_t(decoded);
    std::snprintf(result->reason, sizeof(result->reason), "%s", image_failure_reason());
    if (decoded != EAssetResult::Success) {
        const bool memory = decoded == EAssetResult::OutOfMemory || image_allocations_refused() != 0;
        __atomic_store_n(&result->state, uint32_t(memory ? EImageReaderState::OutOfMemory : EImageReaderState::Failed),
                         __ATOMIC_RELEASE);
        end_reader_child();
    }
    const uint64_t count = texture.mBytes.size();
    if (count > request.outputBytes - kImageReaderHeaderBytes) {
        __atomic_store_n(&result->state, uint32_t(EImageReaderState::TooLarge), __ATOMIC_RELEASE);
        end_reader_child();
    }
    // Texels decoded elsewhere are written, not mapped and copied, into
    // pages made in one call first (written one page at a time, each was
    // made as it was filled). Where that is refused the write makes them.
    const bool inPlace = allocator.holds(texture.mBytes.data());
    if (!inPlace) (void)fallocate(output, 0, off_t(kImageReaderHeaderBytes), off_t(count));
    for (uint64_t done = inPlace ? count : 0; done < count;) {
        const ssize_t n = pwrite(output, texture.mBytes.data() + done, size_t(std::min<uint64_t>(count - done, 1u << 30)),
                                 off_t(kImageReaderHeaderBytes + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            __atomic_store_n(&result->state, uint32_t(EImageReaderState::OutOfMemory), __ATOMIC_RELEASE);
            end_reader_child();
        }
        done += uint64_t(n);
    }
    result->format = uint32_t(texture.mFormat);
    result->type = uint32_t(texture.mType);
    result->width = texture.mWidth;
    result->height = texture.mHeight;
    result->depth = texture.mDepth;
    result->mips = texture.mMips;
    result->byteCount = count;
    __atomic_store_n(&result->state, uint32_t(EImageReaderState::Decoded), __ATOMIC_RELEASE);
    end_reader_child();
}

}  // namespace vorn
