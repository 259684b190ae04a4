#include "assets/file_reader_request.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "assets/image_reader_decode.h"
#include "assets/image_reader_server.h"
#include "assets/load_budget.h"
#include "assets/reader_handoff.h"
#include "core/log.h"
#include "core/prefault.h"
#include "core/sanitizers.h"
#include "core/server_spawn.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMostSeconds = 3600.0;
constexpr uint64_t kNoAddressSpaceLimit = 1ull << 47;
// A flat result lands in an engine vector, whose count is 32 bits.
constexpr uint64_t kMostResultBytes = UINT32_MAX;

std::atomic<uint32_t> gTestKind{uint32_t(EImageReaderKind::ReadFile)};
thread_local char tReason[256];

void set_reason(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_reason(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(tReason, sizeof(tReason), format, args);
    va_end(args);
}

// The process's end, as a WARNING naming the file; InvalidData.
EAssetResult fail(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
EAssetResult fail(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(tReason, sizeof(tReason), format, args);
    va_end(args);
    VORN_LOG_WARNING(kTag, "File %s could not be read: %s.", name, tReason);
    return EAssetResult::InvalidData;
}

struct Sizing {
    uint64_t room = 0;
    uint64_t addressSpace = 0;
    uint64_t processorSeconds = 0;
    double wallSeconds = 0.0;
};

// The limits of the job's reader where the load has left bytes of room.
Sizing size_reader(const FileReaderJob& job, uint64_t left) {
    const ImageReaderLimits& limits = image_reader_limits();
    Sizing sizing;
    sizing.room = std::min(job.resultRoom != 0 ? job.resultRoom : left, kMostResultBytes);
    // The bytes, the result twice (the reader's and what it writes), the
    // work the engine took for it and what the load has left beside them.
    uint64_t space = load_count_add(limits.fixedOverheadBytes, job.size);
    space = load_count_add(space, load_count_mul(std::min(sizing.room, left), 2));
    space = load_count_add(space, job.expectedPeak);
    space = load_count_add(space, left);
    if (limits.mostAddressSpaceBytes != 0) space = std::min(space, limits.mostAddressSpaceBytes);
    sizing.addressSpace = std::min(space, kNoAddressSpaceLimit);
    const double seconds = std::min(kMostSeconds, limits.baseSeconds + limits.secondsPerInputMiB * double(job.size) / kMiB +
                                                      limits.secondsPerOutputMiB * double(job.expectedResultBytes) / kMiB);
    sizing.processorSeconds = std::max<uint64_t>(1, uint64_t(std::ceil(seconds)));
    sizing.wallSeconds = limits.wallFactor * double(sizing.processorSeconds) + limits.wallSlackSeconds;
    return sizing;
}

// The reader's end as a failure naming the file; Success when it ended on
// its own.
EAssetResult ending(const char* name, const ImageReaderOutcome& outcome, const Sizing& sizing) {
    char words[200];
    const ReaderBounds bounds{sizing.processorSeconds, sizing.addressSpace, sizing.wallSeconds};
    return reader_ending_words(outcome, bounds, words, sizeof(words)) ? fail(name, "%s", words) : EAssetResult::Success;
}

const ReaderProgram& program_of(const FileReaderJob& job) {
    return job.program != nullptr ? *job.program : image_reader_program();
}

// The job's reader, by its number in its program.
uint32_t reader_of(const FileReaderJob& job) { return job.program != nullptr ? job.programReader : uint32_t(job.reader); }

// An output sized for the job's result under sizing, and the request that
// names it; -1, with errno saying why, when it cannot be made.
int make_output(const FileReaderJob& job, const Sizing& sizing, ImageReaderRequest& request) {
    request = ImageReaderRequest{};
    request.kind = gTestKind.load();
    request.format = reader_of(job);
    request.inputBytes = job.size;
    request.outputBytes = kImageReaderHeaderBytes + sizing.room;
    request.addressSpaceBytes = sizing.addressSpace;
    request.processorSeconds = sizing.processorSeconds;
    const int output = high_descriptor(memfd_create("vorn-file-result", MFD_CLOEXEC));
    if (output >= 0 && ftruncate(output, off_t(request.outputBytes)) != 0) {
        const int error = errno;
        close(output);
        errno = error;
        return -1;
    }
    return output;
}

// The job's input (its bytes, sealed, or those its read ahead sealed) and
// its output and request. False, with the failure logged, when they cannot
// be made.
bool prepare_request(const FileReaderJob& job, const Sizing& sizing, const char* name, int& input, int& output,
                     ImageReaderRequest& request) {
    char why[160];
    input = job.ahead != nullptr && job.ahead->input >= 0 ? std::exchange(job.ahead->input, -1)
                                                         : seal_reader_bytes("vorn-file-bytes", job.bytes, job.size, why, sizeof(why));
    if (input < 0) {
        fail(name, "its bytes could not be handed to a reader process (%s)", why);
        return false;
    }
    output = make_output(job, sizing, request);
    if (output < 0) {
        char reason[160];
        fail(name, "no room could be made for its reader's result (%s)", descriptor_error(errno, reason, sizeof(reason)));
        close(input);
        return false;
    }
    return true;
}

// Whether the reader run ahead is the one the in-order read would run: the
// same request under limits no larger than sizing's (a reader that stayed
// within the smaller ones runs alike within the larger), which ended on its
// own. Its result's header is read into header.
bool run_ahead_holds(const FileReaderJob& job, const Sizing& sizing, ImageReaderResult& header) {
    const ReaderRunAhead* ahead = job.ahead;
    if (ahead == nullptr || !ahead->ran || ahead->output < 0 || ahead->program != &program_of(job)) return false;
    const ImageReaderRequest& asked = ahead->request;
    if (asked.kind != gTestKind.load() || asked.format != reader_of(job) ||
        asked.inputBytes != job.size || asked.outputBytes > kImageReaderHeaderBytes + sizing.room ||
        asked.addressSpaceBytes > sizing.addressSpace || asked.processorSeconds > sizing.processorSeconds ||
        ahead->wallSeconds > sizing.wallSeconds)
        return false;
    char words[200], why[160];
    const ReaderBounds bounds{asked.processorSeconds, asked.addressSpaceBytes, ahead->wallSeconds};
    if (reader_ending_words(ahead->outcome, bounds, words, sizeof(words))) return false;
    if (!read_reader_header(ahead->output, header, why, sizeof(why), ahead->headerOffset)) return false;
    const auto state = EImageReaderState(header.state);
    return state == EImageReaderState::Decoded || state == EImageReaderState::Failed;
}

EAssetResult take_result(const char* name, const ImageReaderResult& header, int output, uint64_t offset,
                         const Sizing& sizing, Vector<uint8_t>& result) {
    if (header.byteCount > sizing.room)
        return fail(name, "its reader process handed back %llu bytes, past the %llu it was given",
                    (unsigned long long)header.byteCount, (unsigned long long)sizing.room);
    result.clear();
    result.set_capacity(uint32_t(header.byteCount));
    if (result.capacity() < header.byteCount) {
        set_reason("no memory for the %llu bytes its reader handed back", (unsigned long long)header.byteCount);
        return EAssetResult::OutOfMemory;
    }
    // Its pages made in one call, then filled: read into page by page,
    // each was made as it was filled.
    prefault_for_writing(result.data(), header.byteCount);
    char why[160];
    if (!read_reader_result(output, result.data(), header.byteCount, why, sizeof(why), offset))
        return fail(name, "its reader's result could not be read (%s)", why);
    result.mSize = uint32_t(header.byteCount);
    return EAssetResult::Success;
}

EAssetResult run_in_this_process(const FileReaderJob& job, uint64_t room, Vector<uint8_t>& result) {
    result.clear();
    VectorFlatSink sink(result, room);
    FileReaderRefusal refusal;
    const bool read = job.program != nullptr ? job.program->readFile(job.programReader, job.bytes, job.size, sink, refusal)
                                             : run_file_reader(job.reader, job.bytes, job.size, sink, refusal);
    if (read) return EAssetResult::Success;
    set_reason("%s", refusal.reason);
    result.clear();
    return EAssetResult::InvalidData;
}

}  // namespace

const char* file_reader_failure() { return tReason; }

void ReaderRunAhead::release() {
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    input = output = -1;
    headerOffset = resultOffset = 0;
    ran = false;
}

void run_file_reader_ahead(const FileReaderJob& job, uint32_t lane, ReaderRunAhead& ahead) {
    ahead.release();
    if (images_decoded_in_this_process()) return;
    // What the in-order read gives its reader at the least: the room of a
    // load that has none left.
    const Sizing sizing = size_reader(job, 0);
    char why[160];
    const int input = seal_reader_bytes("vorn-file-bytes", job.bytes, job.size, why, sizeof(why));
    if (input < 0) return;
    ImageReaderRequest request;
    const int output = make_output(job, sizing, request);
    if (output < 0) {
        close(input);
        return;
    }
    ahead.program = &program_of(job);
    ahead.request = request;
    ahead.wallSeconds = sizing.wallSeconds;
    ahead.input = input;
    ahead.output = output;
    ahead.ran = run_reader_program_in_lane(*ahead.program, lane, request, input, output, sizing.wallSeconds, ahead.outcome);
}

void run_file_readers_ahead(const FileReaderJob* jobs, uint32_t count, uint32_t lane, ReaderRunAhead* const* aheads) {
    if (count == 1) run_file_reader_ahead(jobs[0], lane, *aheads[0]);
    if (count <= 1) return;
    for (uint32_t i = 0; i < count; ++i) aheads[i]->release();
    if (count > kMostReaderBatchFiles || images_decoded_in_this_process()) return;
    const ReaderProgram& program = program_of(jobs[0]);
    for (uint32_t i = 1; i < count; ++i)
        if (&program_of(jobs[i]) != &program) return;
    // Each file with the room a load with none left gives it; the child
    // under the smallest of their limits (a file whose reader passes them
    // would pass its own), with the address space of all their bytes.
    const ImageReaderLimits& limits = image_reader_limits();
    const uint32_t kind = gTestKind.load();
    ImageReaderRequest batch;
    batch.kind = kind == uint32_t(EImageReaderKind::ReadFile) ? uint32_t(EImageReaderKind::ReadFiles) : kind;
    batch.fileCount = count;
    uint64_t space = limits.fixedOverheadBytes, room = 0;
    uint64_t seconds = UINT64_MAX;
    double wallSeconds = HUGE_VAL;
    for (uint32_t i = 0; i < count; ++i) {
        const Sizing sizing = size_reader(jobs[i], 0);
        batch.files[i] = ImageReaderBatchFile{reader_of(jobs[i]), 0, jobs[i].size, sizing.room};
        space = load_count_add(space, load_count_add(jobs[i].size, jobs[i].expectedPeak));
        room = load_count_add(room, sizing.room);
        seconds = std::min(seconds, sizing.processorSeconds);
        wallSeconds = std::min(wallSeconds, sizing.wallSeconds);
    }
    if (limits.mostAddressSpaceBytes != 0) space = std::min(space, limits.mostAddressSpaceBytes);
    batch.inputBytes = reader_batch_input_offset(batch, count);
    batch.outputBytes = load_count_add(kImageReaderHeaderBytes, room);
    batch.addressSpaceBytes = std::min(space, kNoAddressSpaceLimit);
    batch.processorSeconds = seconds;

    // The files' bytes, each at its boundary, sealed in one in-memory file.
    ReaderBytesPiece pieces[kMostReaderBatchFiles];
    for (uint32_t i = 0; i < count; ++i) pieces[i] = {jobs[i].bytes, jobs[i].size, reader_batch_input_offset(batch, i)};
    char why[160];
    const int input = seal_reader_pieces("vorn-file-bytes", pieces, count, batch.inputBytes, why, sizeof(why));
    if (input < 0) return;
    const int output = high_descriptor(memfd_create("vorn-file-result", MFD_CLOEXEC));
    if (output < 0 || ftruncate(output, off_t(batch.outputBytes)) != 0) {
        if (output >= 0) close(output);
        close(input);
        return;
    }
    ImageReaderOutcome outcome;
    const bool ran = run_reader_program_in_lane(program, lane, batch, input, output, wallSeconds, outcome);
    close(input);
    // Each job's run ahead as the request it would have sent alone, under
    // the child's limits, which the in-order read compares with its own.
    for (uint32_t i = 0; i < count && ran; ++i) {
        ReaderRunAhead& ahead = *aheads[i];
        ahead.output = fcntl(output, F_DUPFD_CLOEXEC, 10);
        if (ahead.output < 0) break;
        ahead.program = &program;
        ahead.request = ImageReaderRequest{};
        ahead.request.kind = kind;
        ahead.request.format = batch.files[i].reader;
        ahead.request.inputBytes = batch.files[i].bytes;
        ahead.request.outputBytes = kImageReaderHeaderBytes + batch.files[i].room;
        ahead.request.addressSpaceBytes = batch.addressSpaceBytes;
        ahead.request.processorSeconds = batch.processorSeconds;
        ahead.wallSeconds = wallSeconds;
        ahead.headerOffset = uint64_t(i) * sizeof(ImageReaderResult);
        ahead.resultOffset = reader_batch_result_offset(batch, i);
        ahead.outcome = outcome;
        ahead.ran = true;
    }
    close(output);
}

void set_file_reader_test_kind(EImageReaderKind kind) { gTestKind.store(uint32_t(kind)); }

void FileReaderResult::deallocate() {
    if (mCharged != 0) mBudget->give_back(ELoadCount::Bytes, mCharged);
    mCharged = 0;
    mBytes.deallocate();
}

Vector<uint8_t>& FileReaderResult::taken() {
    if (mCharged != 0) mBudget->give_back(ELoadCount::Bytes, mCharged);
    mCharged = 0;
    return mBytes;
}

EAssetResult read_in_file_reader(const FileReaderJob& job, FileReaderResult& held) {
    tReason[0] = '\0';
    held.deallocate();
    const char* name = job.name != nullptr ? job.name : "(in memory)";
    ScopedLoadBudget budget;
    const Sizing sizing = size_reader(job, budget->room(ELoadCount::Bytes));
    Vector<uint8_t>& result = held.mBytes;
    if (images_decoded_in_this_process()) {
        const EAssetResult read = run_in_this_process(job, sizing.room, result);
        if (read != EAssetResult::Success || !job.chargeResult) return read;
        if (!budget->take(ELoadCount::Bytes, result.size(), name)) {
            result.clear();
            set_reason("its reader's result of %llu bytes passes what its load has left", (unsigned long long)result.size());
            return EAssetResult::InvalidData;
        }
        held.mCharged = result.size();
        return EAssetResult::Success;
    }

    char why[160];
    // The header is read, not mapped: in the engine's many-threaded process
    // each unmapping costs every processor that ran one of its threads.
    ImageReaderResult header;
    ImageReaderOutcome outcome;
    int output = -1;
    uint64_t resultOffset = 0;
    bool ran = false, headerRead = false;
    if (run_ahead_holds(job, sizing, header)) {
        // Run ahead of the load as it would have run here.
        output = std::exchange(job.ahead->output, -1);
        resultOffset = job.ahead->resultOffset;
        outcome = job.ahead->outcome;
        ran = headerRead = true;
    } else {
        int input = -1;
        ImageReaderRequest request;
        if (!prepare_request(job, sizing, name, input, output, request)) return EAssetResult::InvalidData;
        ran = run_reader_program(program_of(job), request, input, output, sizing.wallSeconds, outcome);
        close(input);
    }
    EAssetResult read = EAssetResult::InvalidData;
    if (!ran) {
        fail(name, "%s", outcome.problem);
    } else if (!headerRead && !read_reader_header(output, header, why, sizeof(why))) {
        fail(name, "its reader's result could not be read (%s)", why);
    } else {
        relay_reader_log(header);
        const auto state = EImageReaderState(header.state);
        if (ending(name, outcome, sizing) != EAssetResult::Success) {
        } else if (state == EImageReaderState::OutOfMemory) {
            fail(name, "its reader passed its process's address-space limit of %llu MiB, what its load has left",
                 (unsigned long long)(sizing.addressSpace >> 20));
        } else if (state == EImageReaderState::TooLarge) {
            fail(name, "its reader's result passes the %llu bytes its load has left", (unsigned long long)sizing.room);
        } else if (state == EImageReaderState::Failed) {
            set_reason("%.*s", int(sizeof(header.reason)), header.reason);
        } else if (state != EImageReaderState::Decoded) {
            fail(name, "its reader process ended without a result");
        } else {
            read = take_result(name, header, output, resultOffset, sizing, result);
        }
    }
    close(output);
    if (read != EAssetResult::Success) {
        result.clear();
        return read;
    }
#if !defined(VORN_ADDRESS_SANITIZER)
    // The load is charged with what the reader held past the work the
    // engine took for it and the result it handed back.
    const uint64_t expected = load_count_add(job.expectedPeak, load_count_add(job.size, result.size()));
    const uint64_t extra = outcome.peakBytes > expected ? outcome.peakBytes - expected : 0;
    if (extra != 0 && !budget->take_with_peak(ELoadCount::Bytes, 0, extra, name)) {
        result.clear();
        set_reason("its reader held more than its load has left");
        return EAssetResult::InvalidData;
    }
#endif
    // Then with the result, for as long as the engine holds it.
    const uint64_t kept = result.size();
    if (!job.chargeResult) return EAssetResult::Success;
    if (!budget->take(ELoadCount::Bytes, kept, name)) {
        result.clear();
        set_reason("its reader's result of %llu bytes passes what its load has left", (unsigned long long)kept);
        return EAssetResult::InvalidData;
    }
    held.mCharged = kept;
    return EAssetResult::Success;
}

}  // namespace vorn
