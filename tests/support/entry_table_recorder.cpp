#include "tests/support/entry_table_recorder.h"

#include <gtest/gtest.h>

#include <tuple>
#include <type_traits>
#include <utility>

namespace vorn::test {

namespace {

EntryTableRecorder* gActive = nullptr;

template <class U>
concept Complete = requires { sizeof(U); };

template <class T>
RecordedArgument capture(const T& value) {
    RecordedArgument argument;
    if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>) {
        argument.kind = RecordedArgument::EKind::Text;
        argument.integer = uint64_t(uintptr_t(value));
        if (value != nullptr) argument.text = value;
    } else if constexpr (std::is_floating_point_v<T>) {
        argument.kind = RecordedArgument::EKind::Real;
        argument.real = double(value);
    } else if constexpr (std::is_enum_v<T>) {
        argument.integer = uint64_t(std::underlying_type_t<T>(value));
    } else if constexpr (std::is_integral_v<T>) {
        argument.integer = std::is_signed_v<T> ? uint64_t(int64_t(value)) : uint64_t(value);
    } else if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        argument.kind = RecordedArgument::EKind::Pointer;
        argument.integer = uint64_t(uintptr_t(value));
        if constexpr (!std::is_void_v<Pointee> && !std::is_pointer_v<Pointee> && Complete<Pointee>) {
            if constexpr (std::is_trivially_copyable_v<Pointee>) {
                if (value != nullptr) {
                    argument.bytes.resize(sizeof(Pointee));
                    std::memcpy(argument.bytes.data(), static_cast<const void*>(value), sizeof(Pointee));
                }
            }
        }
    } else if constexpr (std::is_trivially_copyable_v<T>) {
        argument.kind = RecordedArgument::EKind::Bytes;
        argument.bytes.resize(sizeof(T));
        std::memcpy(argument.bytes.data(), static_cast<const void*>(&value), sizeof(T));
    }
    return argument;
}

// A pointer to pointers directly followed by a u32 is an array and its count.
template <class Tuple, size_t I>
void capture_elements(const Tuple& arguments, RecordedArgument& argument) {
    if constexpr (I + 1 < std::tuple_size_v<Tuple>) {
        using Array = std::tuple_element_t<I, Tuple>;
        using Count = std::tuple_element_t<I + 1, Tuple>;
        if constexpr (std::is_pointer_v<Array> && std::is_pointer_v<std::remove_cv_t<std::remove_pointer_t<Array>>> &&
                      std::is_same_v<Count, uint32_t>) {
            const Array array = std::get<I>(arguments);
            const uint32_t count = std::get<I + 1>(arguments);
            for (uint32_t i = 0; array != nullptr && i < count; ++i) argument.elements.push_back(uint64_t(uintptr_t(array[i])));
        }
    }
}

template <class Tuple, size_t... I>
std::vector<RecordedArgument> capture_all(const Tuple& arguments, std::index_sequence<I...>) {
    std::vector<RecordedArgument> captured;
    captured.reserve(sizeof...(I));
    (
        [&] {
            captured.push_back(capture(std::get<I>(arguments)));
            capture_elements<Tuple, I>(arguments, captured.back());
        }(),
        ...);
    return captured;
}

template <class R>
uint64_t result_bits(const R& result) {
    if constexpr (std::is_pointer_v<R>)
        return uint64_t(uintptr_t(result));
    else if constexpr (std::is_enum_v<R>)
        return uint64_t(std::underlying_type_t<R>(result));
    else if constexpr (std::is_integral_v<R>)
        return std::is_signed_v<R> ? uint64_t(int64_t(result)) : uint64_t(result);
    else
        return 0;
}

template <class... A>
RecordedCall make_call(uint32_t slot, const char* name, const std::tuple<A...>& arguments) {
    RecordedCall call;
    call.slot = slot;
    call.name = name;
    call.arguments = capture_all(arguments, std::index_sequence_for<A...>{});
    return call;
}

// The slot number of each entry point, from the table's layout.
#define VORN_RECORDER_SLOT_OF(name) uint32_t(offsetof(GraphicsEntryTable, name) / sizeof(void*))

// Forwards the call, then records it with what it returned.
template <class Result, class Forward>
Result record_and_forward(RecordedCall&& call, Forward&& forward) {
    EntryTableRecorder* recorder = EntryTableRecorder::active();
    if constexpr (std::is_void_v<Result>) {
        forward();
        recorder->record(std::move(call));
    } else {
        Result returned = forward();
        call.result = result_bits(returned);
        recorder->record(std::move(call));
        return returned;
    }
}

#define VORN_RECORDER_FUNCTION(Result, name, params, args)                                                        \
    Result recorded_##name params {                                                                               \
        return record_and_forward<Result>(make_call(VORN_RECORDER_SLOT_OF(name), #name, std::make_tuple args),    \
                                          [&] { return EntryTableRecorder::active()->forward().name args; });     \
    }
VORN_GRAPHICS_ENTRY_POINTS(VORN_RECORDER_FUNCTION)
#undef VORN_RECORDER_FUNCTION

}  // namespace

EntryTableRecorder::EntryTableRecorder() : mForward(detail::gGraphicsAPI.mSlots) {
    EXPECT_EQ(gActive, nullptr) << "one entry-table recorder at a time";
    gActive = this;
#define VORN_RECORDER_INSTALL(Result, name, params, args) detail::gGraphicsAPI.mSlots.name = recorded_##name;
    VORN_GRAPHICS_ENTRY_POINTS(VORN_RECORDER_INSTALL)
#undef VORN_RECORDER_INSTALL
}

EntryTableRecorder::~EntryTableRecorder() {
    detail::gGraphicsAPI.mSlots = mForward;
    gActive = nullptr;
}

EntryTableRecorder* EntryTableRecorder::active() { return gActive; }

std::vector<const RecordedCall*> EntryTableRecorder::calls_of(const char* name) const {
    std::vector<const RecordedCall*> found;
    for (const RecordedCall& call : mCalls)
        if (std::strcmp(call.name, name) == 0) found.push_back(&call);
    return found;
}

size_t EntryTableRecorder::count(const char* name) const { return calls_of(name).size(); }

size_t EntryTableRecorder::count_prefix(const char* prefix) const {
    size_t n = 0;
    const size_t length = std::strlen(prefix);
    for (const RecordedCall& call : mCalls) n += std::strncmp(call.name, prefix, length) == 0 ? 1 : 0;
    return n;
}

}  // namespace vorn::test
