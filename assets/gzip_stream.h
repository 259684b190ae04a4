#pragma once
// One gzip member inflated piece by piece, so that a reader can look at a
// header before it decides how much of the rest to keep: a few megabytes of
// gzip can stand for gigabytes.

#include <cstdint>

#include <zlib.h>

#include "core/vector.h"

namespace vorn {

class GzipStream {
public:
    // zlib's own state comes from the allocator too.
    explicit GzipStream(Allocator* allocator) : mAllocator(allocator) {}
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Starts on size bytes that must begin with a gzip header (a raw zlib
    // stream is refused). False when zlib cannot start.
    bool open(const uint8_t* data, uint32_t size);

    // Appends to out, in windows of at most 1 MiB, until it holds target
    // bytes or the member ends; out's storage never grows past target. False
    // when the data is damaged or ends before the member does.
    bool read_to(Vector<uint8_t>& out, uint32_t target);

    // Inflates whatever is left of the member through one fixed window and
    // keeps none of it, so damage past the part that was kept is still
    // found. False as read_to.
    bool drain();

    static constexpr uint32_t kWindow = 1u << 20;

private:
    Allocator* mAllocator;
    z_stream mStream{};
    bool mOpen = false;
    bool mEnded = false;
};

}  // namespace vorn
