#pragma once
// Where a file reader writes its flat result: the result's in-memory file
// in a reader process, an engine vector when the reader runs in the
// engine's own process (the fuzz drivers). Readers append; the sink refuses
// what passes its room.

#include <cstdint>

#include "core/vector.h"

namespace vorn {

class FlatSink {
public:
    virtual ~FlatSink() = default;
    // Appends the bytes; false when they pass the room or cannot be written.
    virtual bool write(const void* bytes, uint64_t size) = 0;
    // The bytes written so far.
    virtual uint64_t written() const = 0;

    template <class T>
    bool write_record(const T& record) {
        return write(&record, sizeof(T));
    }
};

// A sink over an engine vector, bounded by room and by what a vector holds.
class VectorFlatSink final : public FlatSink {
public:
    VectorFlatSink(Vector<uint8_t>& out, uint64_t room) : mOut(out), mRoom(room) {}

    bool write(const void* bytes, uint64_t size) override;
    uint64_t written() const override { return mOut.size(); }

private:
    Vector<uint8_t>& mOut;
    uint64_t mRoom;
};

}  // namespace vorn
