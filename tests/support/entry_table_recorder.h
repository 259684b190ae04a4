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
// One recorder at a time, on the thread that drives the graphics layer. A
// test can also put a function of its own into a slot (replace) to stage an
// answer the driver would not give.

#include <cstdint>
#include <cstring>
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

class EntryTableRecorder {
public:
    // Installs over whatever table is installed now (the backend's).
    EntryTableRecorder();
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

private:
    GraphicsEntryTable mForward;
    std::vector<RecordedCall> mCalls;
};

}  // namespace vorn::test
