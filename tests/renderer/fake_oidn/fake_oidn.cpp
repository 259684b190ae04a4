// A stand-in for OpenImageDenoise 2 that the denoiser's tests load in its
// place (soname libOpenImageDenoise.so.2): the library's entry points as
// documented, on any machine. Devices of every type open; a shared buffer
// maps the exported descriptor as the CUDA emulation does, so the bytes the
// GPU wrote are the bytes the filter reads; the "RT" filter copies its
// "color" image into its "output" image, each channel times a gain a test
// may set (1 unless told). Every call is logged for the test
// (fake_oidn_control.h), and so is every call the real library would refuse.
//
// Built a second time without oidnExecuteFilter, for the tests of a library
// that lacks an entry point.

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/half.h"
#include "emulators/cuda/exported_memory_file.h"
#include "renderer/oidn_api.h"
#include "tests/renderer/fake_oidn/fake_oidn_control.h"

// extern "C" keeps the names unmangled and default visibility exports them, so they can be looked
// up by their plain C names.
#define FAKE_OIDN_EXPORT extern "C" __attribute__((visibility("default")))

using vorn::oidn::Buffer;
using vorn::oidn::Device;
using vorn::oidn::Filter;

// committed is set by oidnCommitDevice and checked when a buffer is imported.
struct vorn::oidn::DeviceImpl {
    int32_t type = 0;
    bool committed = false;
};

// The descriptor is closed and the mapping unmapped by oidnReleaseBuffer; size is the byte count
// the caller asked for.
struct vorn::oidn::BufferImpl {
    int fd = -1;  // owned
    vorn::cuda_emulation::FileMapping mapping;
    size_t size = 0;
};

// Any setter clears committed and oidnCommitFilter sets it; execute runs only on a committed
// filter, and a later setting of the same image name replaces the earlier one.
struct vorn::oidn::FilterImpl {
    struct Image {
        Buffer buffer = nullptr;
        int32_t format = 0;
        size_t width = 0, height = 0, offset = 0, pixelStride = 0, rowStride = 0;
    };
    std::string type;
    std::map<std::string, Image> images;
    bool committed = false;
};

namespace {

// One shared record behind the mutex: the call log, one-shot failure flags, the gain, and a count
// of devices, buffers and filters made and not yet released.
struct FakeState {
    std::mutex mutex;
    std::vector<std::string> calls;
    bool failNextDevice = false;
    bool failNextImport = false;
    size_t liveObjects = 0;
    float gain = 1.0f;
};

// A function-local static, built on its first use.
FakeState& state() {
    static FakeState s;
    return s;
}

// The format attribute lets the compiler check the arguments against the format string.
void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Must be called with the mutex held, since it appends to the shared log without locking; a line
// longer than 511 characters is cut short.
void log_call(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    state().calls.emplace_back(line);
}

// Three 16-bit half floats, one pixel of the only format execute handles.
constexpr size_t kHalf3Bytes = 6;

// Where an image's pixel starts in its buffer, the strides 0 standing for
// packed pixels and rows as the library documents.
size_t pixel_offset(const vorn::oidn::FilterImpl::Image& image, size_t x, size_t y) {
    // For example, a packed image 4 wide at offset 0 puts pixel (1, 2) at 2 * 24 + 1 * 6 = 54.
    const size_t pixelStride = image.pixelStride != 0 ? image.pixelStride : kHalf3Bytes;
    const size_t rowStride = image.rowStride != 0 ? image.rowStride : pixelStride * image.width;
    return image.offset + y * rowStride + x * pixelStride;
}

// Checks that the last pixel ends within the buffer, which bounds every other pixel when the
// strides are positive; a packed 4 by 4 image needs 96 bytes.
bool inside(const vorn::oidn::FilterImpl::Image& image) {
    if (image.buffer == nullptr || image.width == 0 || image.height == 0) return false;
    return pixel_offset(image, image.width - 1, image.height - 1) + kHalf3Bytes <= image.buffer->size;
}

}  // namespace

// A refused device is still logged but is not counted as live, and the flag clears so only one
// request fails.
FAKE_OIDN_EXPORT Device oidnNewDevice(int32_t type) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnNewDevice(%d)", type);
    if (state().failNextDevice) {
        state().failNextDevice = false;
        return nullptr;
    }
    ++state().liveObjects;
    return new vorn::oidn::DeviceImpl{type, false};
}

FAKE_OIDN_EXPORT void oidnCommitDevice(Device device) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnCommitDevice");
    if (device != nullptr) device->committed = true;
}

// The import failure flag is checked before anything else; a device that is not committed is
// logged as an error but does not stop the import.
FAKE_OIDN_EXPORT Buffer oidnNewSharedBufferFromFD(Device device, int32_t fdType, int fd, size_t byteSize) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnNewSharedBufferFromFD(0x%x, %zu)", unsigned(fdType), byteSize);
    if (state().failNextImport) {
        state().failNextImport = false;
        return nullptr;
    }
    if (device == nullptr || !device->committed) log_call("error: import on a device that is not committed");
    struct stat info;
    // The exported memory must be a regular file, so the descriptor must be an opaque one and
    // fstat must succeed.
    if (fdType != vorn::oidn::kExternalMemoryOpaqueFd || fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        log_call("error: not an opaque descriptor");
        return nullptr;
    }
    const uint64_t fileSize = uint64_t(info.st_size);
    const uint64_t dataOffset = vorn::cuda_emulation::exported_data_offset(fd, fileSize);
    // The usable size is what follows the data offset, so a request of 0 bytes or more than that
    // is refused.
    if (byteSize == 0 || byteSize > fileSize - dataOffset) {
        log_call("error: %zu bytes do not fit the descriptor's %" PRIu64, byteSize, fileSize - dataOffset);
        return nullptr;
    }
    vorn::oidn::BufferImpl* buffer = new vorn::oidn::BufferImpl;
    buffer->mapping = vorn::cuda_emulation::map_file_range(fd, dataOffset, byteSize);
    if (buffer->mapping.address == nullptr) {
        log_call("error: the descriptor does not map");
        delete buffer;
        return nullptr;
    }
    buffer->fd = fd;
    buffer->size = byteSize;
    ++state().liveObjects;
    return buffer;
}

// The request is logged even when it is refused, with an empty name when type is null.
FAKE_OIDN_EXPORT Filter oidnNewFilter(Device device, const char* type) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnNewFilter(%s)", type != nullptr ? type : "");
    if (device == nullptr || type == nullptr) return nullptr;
    ++state().liveObjects;
    vorn::oidn::FilterImpl* filter = new vorn::oidn::FilterImpl;
    filter->type = type;
    return filter;
}

FAKE_OIDN_EXPORT void oidnSetFilterImage(Filter filter, const char* name, Buffer buffer, int32_t format, size_t width, size_t height,
                                         size_t byteOffset, size_t pixelByteStride, size_t rowByteStride) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnSetFilterImage(%s, %d, %zu, %zu, %zu, %zu, %zu)", name, format, width, height, byteOffset, pixelByteStride,
             rowByteStride);
    if (filter == nullptr) return;
    vorn::oidn::FilterImpl::Image image = {buffer, format, width, height, byteOffset, pixelByteStride, rowByteStride};
    // The image is stored even when it is logged as outside its buffer; execute checks it again
    // with inside.
    if (format != vorn::oidn::kFormatHalf3 || !inside(image)) log_call("error: image %s outside its buffer", name);
    filter->images[name] = image;
    filter->committed = false;
}

// The value is only logged, never stored, yet it still uncommits the filter.
FAKE_OIDN_EXPORT void oidnSetFilterInt(Filter filter, const char* name, int value) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnSetFilterInt(%s, %d)", name, value);
    if (filter != nullptr) filter->committed = false;
}

FAKE_OIDN_EXPORT void oidnSetFilterBool(Filter filter, const char* name, bool value) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnSetFilterBool(%s, %d)", name, value ? 1 : 0);
    if (filter != nullptr) filter->committed = false;
}

FAKE_OIDN_EXPORT void oidnCommitFilter(Filter filter) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnCommitFilter");
    if (filter != nullptr) filter->committed = true;
}

#ifndef VORN_FAKE_OIDN_WITHOUT_EXECUTE
// A filter other than "RT", or one lacking a "color" or "output" image, returns without writing or
// logging an error.
FAKE_OIDN_EXPORT void oidnExecuteFilter(Filter filter) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnExecuteFilter");
    if (filter == nullptr || !filter->committed) {
        log_call("error: execute of a filter that is not committed");
        return;
    }
    auto color = filter->images.find("color");
    auto output = filter->images.find("output");
    if (filter->type != "RT" || color == filter->images.end() || output == filter->images.end()) return;
    const vorn::oidn::FilterImpl::Image& in = color->second;
    const vorn::oidn::FilterImpl::Image& out = output->second;
    if (!inside(in) || !inside(out) || in.width != out.width || in.height != out.height) {
        log_call("error: execute with images that do not fit");
        return;
    }
    const float gain = state().gain;
    for (size_t y = 0; y < in.height; ++y)
        for (size_t x = 0; x < in.width; ++x) {
            uint16_t pixel[3];
            std::memcpy(pixel, in.buffer->mapping.address + pixel_offset(in, x, y), kHalf3Bytes);
            // A gain of 1 copies the bits, subnormal halves included.
            if (gain != 1.0f)
                for (uint16_t& channel : pixel) channel = vorn::float_to_half(vorn::half_to_float(channel) * gain);
            std::memcpy(out.buffer->mapping.address + pixel_offset(out, x, y), pixel, kHalf3Bytes);
        }
}
#endif

// Unmaps the whole mapping block and closes the owned descriptor before freeing.
FAKE_OIDN_EXPORT void oidnReleaseBuffer(Buffer buffer) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnReleaseBuffer");
    if (buffer == nullptr) return;
    munmap(buffer->mapping.block, buffer->mapping.length);
    close(buffer->fd);
    delete buffer;
    --state().liveObjects;
}

FAKE_OIDN_EXPORT void oidnReleaseFilter(Filter filter) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnReleaseFilter");
    if (filter == nullptr) return;
    delete filter;
    --state().liveObjects;
}

FAKE_OIDN_EXPORT void oidnReleaseDevice(Device device) {
    std::lock_guard<std::mutex> lock(state().mutex);
    log_call("oidnReleaseDevice");
    if (device == nullptr) return;
    delete device;
    --state().liveObjects;
}

// The live-object count is not reset, so objects left unreleased by an earlier test still show.
FAKE_OIDN_EXPORT void fake_oidn_reset() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().calls.clear();
    state().failNextDevice = false;
    state().failNextImport = false;
    state().gain = 1.0f;
}

FAKE_OIDN_EXPORT size_t fake_oidn_call_count() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().calls.size();
}

// An index past the end gives an empty string rather than null.
FAKE_OIDN_EXPORT const char* fake_oidn_call(size_t index) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return index < state().calls.size() ? state().calls[index].c_str() : "";
}

FAKE_OIDN_EXPORT void fake_oidn_fail_next_device() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().failNextDevice = true;
}

FAKE_OIDN_EXPORT void fake_oidn_fail_next_import() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().failNextImport = true;
}

// Zero once every object made has been released.
FAKE_OIDN_EXPORT size_t fake_oidn_live_objects() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().liveObjects;
}

// Takes effect on the next oidnExecuteFilter; fake_oidn_reset sets it back to 1.
FAKE_OIDN_EXPORT void fake_oidn_set_gain(float gain) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().gain = gain;
}
