#pragma once
// A recording layer over the installed graphics entry table: while a recorder
// lives, every entry point of the table records its call (name, arguments,
// result) and forwards to the backend underneath unchanged, so a test sees
// what the engine asked of the graphics layer, in order, on a real device.
//
// Arguments are kept by value: integers, enumerations and booleans as
// integers, floats as reals, C strings as text, pointers as their address
// plus, for a pointer to plain data the recorder can see (a matrix, a
// vector, a sampler description), a copy of the bytes it points at. A pointer
// array followed by its count (the batched builds, the bindless lists) keeps
// its elements.
//
// A push-constant block is kept as its 64 bytes.
//
// Without a device (ERecorderBackend::None) nothing is forwarded: every
// entry point only records, creation and look-up calls hand out distinct
// opaque handles (pointers to zeroed blocks the recorder owns, never to be
// used as the real records), map_buffer gives null and everything else zero.
// Engine code then runs through its whole recording path, which is how
// configurations the machine's driver cannot run are checked.
//
// One recorder at a time, on the thread that drives the graphics layer. A
// test can also put a function of its own into a slot (replace) to stage an
// answer the driver would not give.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics_api.h"

namespace vorn::test {

struct RecordedArgument {
    enum class EKind { Integer, Real, Text, Pointer, Bytes };
    EKind kind = EKind::Integer;
    // Integers (sign-extended), enumerations, booleans; a pointer's address.
    uint64_t integer = 0;
    double real = 0.0;
    std::string text;
    // What a pointer to plain data pointed at, or a by-value record.
    std::vector<uint8_t> bytes;
    // The entries of a pointer array that comes with its count.
    std::vector<uint64_t> elements;

    template <class T>
    T as() const {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<T>(uintptr_t(integer));
        else
            return T(integer);
    }
    // The pointed-at (or by-value) record; zero when none was copied.
    template <class T>
    T pointee() const {
        T value{};
        if (bytes.size() == sizeof(T)) std::memcpy(static_cast<void*>(&value), bytes.data(), sizeof(T));
        return value;
    }
    template <class T>
    std::vector<T> elements_as() const {
        std::vector<T> out;
        for (uint64_t e : elements) out.push_back(reinterpret_cast<T>(uintptr_t(e)));
        return out;
    }
};

struct RecordedCall {
    uint32_t slot = 0;
    const char* name = "";
    std::vector<RecordedArgument> arguments;
    // A returned handle's address or a returned integer; 0 for void.
    uint64_t result = 0;

    const RecordedArgument& argument(uint32_t i) const { return arguments.at(i); }
    template <class T>
    T result_as() const {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<T>(uintptr_t(result));
        else
            return T(result);
    }
};

enum class ERecorderBackend {
    // Forward every call to the installed backend.
    Device,
    // Forward nothing; see above.
    None,
};

class EntryTableRecorder {
public:
    // Installs over whatever table is installed now (the backend's, or with
    // ERecorderBackend::None none at all).
    explicit EntryTableRecorder(ERecorderBackend backend = ERecorderBackend::Device);
    // Puts the table back as it was.
    ~EntryTableRecorder();
    EntryTableRecorder(const EntryTableRecorder&) = delete;
    EntryTableRecorder& operator=(const EntryTableRecorder&) = delete;

    const std::vector<RecordedCall>& calls() const { return mCalls; }
    // The calls of one entry point, in order.
    std::vector<const RecordedCall*> calls_of(const char* name) const;
    size_t count(const char* name) const;
    // Calls whose entry-point name starts with prefix ("create_", "cmdb_").
    size_t count_prefix(const char* prefix) const;
    void clear() { mCalls.clear(); }

    // The binding names a draw, dispatch or trace call used: the names of
    // the binding calls on its pipeline since the previous draw, dispatch or
    // trace on that pipeline, in order.
    std::vector<std::string> bindings_of(const RecordedCall& call) const;
    // The recorded call of one binding name before a draw, dispatch or
    // trace, or null.
    const RecordedCall* binding_of(const RecordedCall& call, const char* name) const;
    // Calls whose name is one of cmdb_dispatch, cmdb_dispatch_indirect,
    // cmdb_draw, cmdb_draw_indirect and cmdb_trace_rays, in order.
    std::vector<const RecordedCall*> work() const;

    // The table the recorder forwards to.
    const GraphicsEntryTable& forward() const { return mForward; }
    // Points one slot of the recording table at another function; the call
    // is then no longer recorded. The slot is a member of GraphicsEntryTable
    // (for example &GraphicsEntryTable::create_buffer).
    template <class F>
    void replace(F GraphicsEntryTable::*slot, F function) {
        detail::gGraphicsAPI.mSlots.*slot = function;
    }

    // Used by the recording functions.
    static EntryTableRecorder* active();
    void record(RecordedCall&& call) { mCalls.push_back(std::move(call)); }
    // A fresh zeroed block, the handle the stubs hand out.
    void* fake_handle();

private:
    // Where a call sits in mCalls.
    size_t index_of(const RecordedCall& call) const { return size_t(&call - mCalls.data()); }
    std::vector<const RecordedCall*> binding_calls_of(const RecordedCall& call) const;

    GraphicsEntryTable mInstalled;
    GraphicsEntryTable mForward;
    std::vector<RecordedCall> mCalls;
    std::vector<std::unique_ptr<uint64_t[]>> mFakeHandles;
};

}  // namespace vorn::test
