/*
 * Appends a reader's bytes to an engine vector, bounded by the sink's room and a 32-bit size.
 */
#include "assets/flat_sink.h"

#include <algorithm>
#include <cstring>

namespace vorn {

bool VectorFlatSink::write(const void* bytes, uint64_t size) {
    const uint64_t at = mOut.size();
    // std::min keeps the room left from wrapping below zero.
    if (size > mRoom - std::min(mRoom, at) || at + size > UINT32_MAX) return false;
    if (size == 0) return true;
    mOut.resize(uint32_t(at + size));
    if (mOut.size() != at + size) return false;
    std::memcpy(mOut.data() + at, bytes, size_t(size));
    return true;
}

}  // namespace vorn
