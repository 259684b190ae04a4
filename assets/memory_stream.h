#pragma once
// A standard input stream over bytes that are already in memory, so a file
// format reader can parse an asset's file bytes where they lie instead of
// copying them into a stream buffer of its own.

#include <cstdint>
#include <istream>
#include <streambuf>

namespace vorn {

// The get area always spans the whole block; reading past its end is
// end-of-file. Only seeking is overridden.
class MemoryStreamBuf : public std::streambuf {
public:
    MemoryStreamBuf(const uint8_t* data, uint64_t size);

    // Readers that parse in place look at the bytes directly and tell the
    // stream how far they got.
    const char* data_begin() const { return mBegin; }
    const char* data_end() const { return mEnd; }
    const char* cursor() const { return gptr(); }
    // Positions the stream at p, which must lie in [begin, end].
    void move_to(const char* p);

protected:
    // Offsets from the start, the get pointer or the end (mode ignored). The
    // result is the new position from the start, or -1 for a position
    // outside the block, which leaves the stream where it was.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;

private:
    char* mBegin;
    char* mEnd;
};

class MemoryIStream : public MemoryStreamBuf, public std::istream {
public:
    MemoryIStream(const uint8_t* data, uint64_t size)
        : MemoryStreamBuf(data, size), std::istream(static_cast<MemoryStreamBuf*>(this)) {}
};

}  // namespace vorn
