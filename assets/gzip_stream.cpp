/*
 * Inflates one gzip member into caller-owned vectors with zlib, which also takes its own state
 * from the stream's allocator. read_to and drain do nothing but return false unless open
 * succeeded; once inflate reports Z_STREAM_END, mEnded stops both from inflating again.
 */
#include "assets/gzip_stream.h"

#include <algorithm>

namespace vorn {

namespace {

voidpf zlib_allocate(voidpf opaque, uInt items, uInt size) {
    // The product is taken in 64 bits so that items times size cannot wrap in uInt.
    return static_cast<Allocator*>(opaque)->allocate(uint64_t(items) * size, 16);
}

void zlib_free(voidpf opaque, voidpf block) { static_cast<Allocator*>(opaque)->deallocate(block); }

// windowBits 15 with 16 added: a gzip wrapper and nothing else.
constexpr int kGzipWindowBits = 31;

}  // namespace

GzipStream::~GzipStream() {
    if (mOpen) inflateEnd(&mStream);
}

bool GzipStream::open(const uint8_t* data, uint32_t size) {
    mStream = z_stream{};
    mStream.zalloc = zlib_allocate;
    mStream.zfree = zlib_free;
    mStream.opaque = mAllocator;
    mStream.next_in = const_cast<Bytef*>(data);
    // Null data gives zlib no input at all.
    mStream.avail_in = data != nullptr ? size : 0;
    mEnded = false;
    mOpen = inflateInit2(&mStream, kGzipWindowBits) == Z_OK;
    return mOpen;
}

bool GzipStream::read_to(Vector<uint8_t>& out, uint32_t target) {
    if (!mOpen) return false;
    while (!mEnded && out.size() < target) {
        const uint32_t held = out.size();
        const uint32_t window = std::min(kWindow, target - held);
        if (out.capacity() < held + window) {
            const uint64_t doubled = uint64_t(out.capacity()) * 2;
            // Capacity doubles, capped at target: held 2 MiB, capacity 2 MiB, window 1 MiB, target
            // 3 MiB gives max(3, 4) = 4, capped to 3 MiB.
            out.set_capacity(uint32_t(std::min<uint64_t>(std::max<uint64_t>(held + window, doubled), target)));
            if (out.capacity() < held + window) return false;  // refused; already reported
        }
        out.resize(held + window);
        mStream.next_out = out.data() + held;
        mStream.avail_out = window;
        const int status = inflate(&mStream, Z_NO_FLUSH);
        // Trims out to the bytes inflate actually wrote.
        out.resize(held + window - mStream.avail_out);
        // A truncated member ends with Z_BUF_ERROR once the input is used up.
        if (status == Z_STREAM_END)
            mEnded = true;
        else if (status != Z_OK)
            return false;
    }
    return true;
}

bool GzipStream::drain() {
    if (!mOpen) return false;
    uint8_t window[32768];
    while (!mEnded) {
        mStream.next_out = window;
        mStream.avail_out = sizeof(window);
        const int status = inflate(&mStream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            mEnded = true;
        else if (status != Z_OK)
            return false;
    }
    return true;
}

}  // namespace vorn
