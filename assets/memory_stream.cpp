#include "assets/memory_stream.h"

namespace vorn {

MemoryStreamBuf::MemoryStreamBuf(const uint8_t* data, uint64_t size)
    // The stream never writes through these: there is no put area.
    : mBegin(const_cast<char*>(reinterpret_cast<const char*>(data))), mEnd(mBegin + (data != nullptr ? size : 0)) {
    setg(mBegin, mBegin, mEnd);
}

void MemoryStreamBuf::move_to(const char* p) {
    if (p < mBegin || p > mEnd) return;
    setg(mBegin, mBegin + (p - mBegin), mEnd);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode) {
    const off_type size = mEnd - mBegin;
    off_type target;
    if (direction == std::ios_base::beg)
        target = offset;
    else if (direction == std::ios_base::cur)
        target = (gptr() - mBegin) + offset;
    else if (direction == std::ios_base::end)
        target = size + offset;
    else
        return pos_type(gptr() - mBegin);
    if (target < 0 || target > size) return pos_type(off_type(-1));
    setg(mBegin, mBegin + target, mEnd);
    return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode) {
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

}  // namespace vorn
