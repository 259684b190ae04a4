/*
 * Records each call made through the graphics entry table. The constructor saves the installed
 * slots and picks the table that calls are forwarded to: the saved one, or stubs when there is no
 * backend. It then points every slot at a generated recorded_ wrapper. A wrapper captures its
 * arguments into a RecordedCall, forwards the call, stores the result and appends the call through
 * the single active recorder. The destructor puts the saved table back. The query methods search
 * the recorded calls by name and walk back from draw and dispatch calls to the bindings that
 * preceded them.
 */
#include "tests/support/entry_table_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

// Pipeline descriptions are kept by value like other records.
#include "gfx/graphics_pipeline_desc.h"

namespace vorn::test {

namespace {

// The wrappers are plain function pointers with no context, so they reach the recorder through
// this global.
EntryTableRecorder* gActive = nullptr;

// Holds only when sizeof applies, so a pointer to an incomplete type records its address but not
// the bytes it points at.
template <class U>
concept Complete = requires { sizeof(U); };

template <class T>
RecordedArgument capture(const T& value) {
    // Enum and integer arguments leave kind at its default and store only widened bits in integer.
    RecordedArgument argument;
    if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>) {
        argument.kind = RecordedArgument::EKind::Text;
        // The address is kept alongside the text, so a null string stays distinct from an empty
        // one.
        argument.integer = uint64_t(uintptr_t(value));
        if (value != nullptr) argument.text = value;
    } else if constexpr (std::is_floating_point_v<T>) {
        argument.kind = RecordedArgument::EKind::Real;
        argument.real = double(value);
    } else if constexpr (std::is_enum_v<T>) {
        argument.integer = uint64_t(std::underlying_type_t<T>(value));
    } else if constexpr (std::is_integral_v<T>) {
        // Signed values widen through int64_t, so -1 records as all ones.
        argument.integer = std::is_signed_v<T> ? uint64_t(int64_t(value)) : uint64_t(value);
    } else if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        argument.kind = RecordedArgument::EKind::Pointer;
        argument.integer = uint64_t(uintptr_t(value));
        if constexpr (!std::is_void_v<Pointee> && !std::is_pointer_v<Pointee> && Complete<Pointee>) {
            // The pointee is copied when the call is captured, before it is forwarded, so the
            // bytes show what the caller passed.
            if constexpr (std::is_trivially_copyable_v<Pointee>) {
                if (value != nullptr) {
                    argument.bytes.resize(sizeof(Pointee));
                    std::memcpy(argument.bytes.data(), static_cast<const void*>(value), sizeof(Pointee));
                }
            }
        }
    } else if constexpr (std::is_trivially_copyable_v<T>) {
        // Other trivially copyable values are copied byte for byte. Anything else yields an
        // argument with only default fields.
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
        // For example, a T** followed by a uint32_t count records the address held in each of the
        // count elements. A null array records none.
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
    // The fold runs in parameter order, and capture_elements runs right after each push, so back()
    // is that same argument.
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
    // Results that are not pointers, enums or integers record 0.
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

// A push-constant block as the graphics layer pushes it: the caller's bytes
// (no more than the 64 it takes), zero after them.
constexpr size_t kPushBlockBytes = 64;
void keep_push_block(RecordedCall& call) {
    // Applies only to names containing "_push_constants" with at least four arguments: the third
    // is the data pointer and the fourth its size.
    if (std::strstr(call.name, "_push_constants") == nullptr || call.arguments.size() < 4) return;
    RecordedArgument& data = call.arguments[2];
    if (data.integer == 0) return;
    data.bytes.assign(kPushBlockBytes, 0);
    // The copy is capped at 64 bytes and the rest stays zero: a size of 16 copies 16 bytes
    // followed by 48 zeros, and a size of 100 copies only 64.
    const size_t size = std::min<size_t>(call.arguments[3].integer, kPushBlockBytes);
    std::memcpy(data.bytes.data(), reinterpret_cast<const void*>(uintptr_t(data.integer)), size);
}

// Defines recorded_<name> for each entry point. Its slot number is the field's offset in
// GraphicsEntryTable divided by the pointer size.
#define VORN_RECORDER_FUNCTION(Result, name, params, args)                                                         \
    Result recorded_##name params {                                                                                \
        RecordedCall call = make_call(VORN_RECORDER_SLOT_OF(name), #name, std::make_tuple args);                  \
        keep_push_block(call);                                                                                     \
        return record_and_forward<Result>(std::move(call), [&] { return EntryTableRecorder::active()->forward().name args; }); \
    }
VORN_GRAPHICS_ENTRY_POINTS(VORN_RECORDER_FUNCTION)
#undef VORN_RECORDER_FUNCTION

// What the entry points answer when there is no device underneath.
template <class R>
R stub_result() {
    // Pointers get a fresh fake handle, and other results are value-initialized, which gives zero
    // or false.
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return static_cast<R>(EntryTableRecorder::active()->fake_handle());
    else
        return R{};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define VORN_RECORDER_STUB(Result, name, params, args) \
    Result stub_##name params { return stub_result<Result>(); }
VORN_GRAPHICS_ENTRY_POINTS(VORN_RECORDER_STUB)
#undef VORN_RECORDER_STUB
#pragma GCC diagnostic pop

GraphicsEntryTable stub_table() {
    // Every slot starts as its stub, and the three overrides below replace the generic answers.
    GraphicsEntryTable table;
#define VORN_RECORDER_STUB_SLOT(Result, name, params, args) table.name = stub_##name;
    VORN_GRAPHICS_ENTRY_POINTS(VORN_RECORDER_STUB_SLOT)
#undef VORN_RECORDER_STUB_SLOT
    // No memory stands behind a handle: callers see a failed mapping.
    table.map_buffer = [](GraphicsBuffer*) -> void* { return nullptr; };
    // Writes land as far as the recording is concerned: the calls after them are what is checked.
    table.set_buffer_data = [](GraphicsBuffer*, const void*, uint64_t, uint64_t) { return true; };
    table.set_constant_buffer_data = [](ConstantBuffer*, const void*, uint32_t) { return true; };
    return table;
}

// The calls that do work: dispatches, draws and ray tracing.
bool is_work(const char* name) {
    for (const char* work : {"cmdb_dispatch", "cmdb_dispatch_indirect", "cmdb_draw", "cmdb_draw_indirect", "cmdb_trace_rays"})
        if (std::strcmp(name, work) == 0) return true;
    return false;
}

// A binding call starts with "cmdb_set_" (9 characters), is not a push-constant call and names a
// compute, graphics or ray-tracing pipeline.
bool is_binding(const char* name) {
    return std::strncmp(name, "cmdb_set_", 9) == 0 && std::strstr(name, "_push_constants") == nullptr &&
           (std::strstr(name, "compute_shader_") != nullptr || std::strstr(name, "graphics_pipeline_") != nullptr ||
            std::strstr(name, "rt_pipeline_") != nullptr);
}

}  // namespace

EntryTableRecorder::EntryTableRecorder(ERecorderBackend backend)
    : mInstalled(detail::gGraphicsAPI.mSlots), mForward(backend == ERecorderBackend::None ? stub_table() : mInstalled) {
    // EXPECT lets the test go on; this recorder then takes over gActive.
    EXPECT_EQ(gActive, nullptr) << "one entry-table recorder at a time";
    gActive = this;
#define VORN_RECORDER_INSTALL(Result, name, params, args) detail::gGraphicsAPI.mSlots.name = recorded_##name;
    VORN_GRAPHICS_ENTRY_POINTS(VORN_RECORDER_INSTALL)
#undef VORN_RECORDER_INSTALL
}

EntryTableRecorder::~EntryTableRecorder() {
    // The whole saved table is restored before gActive is cleared.
    detail::gGraphicsAPI.mSlots = mInstalled;
    gActive = nullptr;
}

EntryTableRecorder* EntryTableRecorder::active() { return gActive; }

// Each handle is 32 zeroed 64-bit words (256 bytes), owned by the recorder and freed with it, so
// every handle has its own address.
void* EntryTableRecorder::fake_handle() {
    constexpr size_t kWords = 32;
    mFakeHandles.push_back(std::make_unique<uint64_t[]>(kWords));
    return mFakeHandles.back().get();
}

std::vector<const RecordedCall*> EntryTableRecorder::work() const {
    std::vector<const RecordedCall*> found;
    for (const RecordedCall& call : mCalls)
        if (is_work(call.name)) found.push_back(&call);
    return found;
}

// Walks back from the call's own index, looking only at calls whose second argument matches it,
// and stops at the previous work call on that value. Binding calls that have a third argument are
// inserted at the front, so the result stays in recorded order. A call with fewer than two
// arguments yields an empty result.
std::vector<const RecordedCall*> EntryTableRecorder::binding_calls_of(const RecordedCall& call) const {
    std::vector<const RecordedCall*> bindings;
    if (call.arguments.size() < 2) return bindings;
    const uint64_t pipeline = call.arguments[1].integer;
    for (size_t i = index_of(call); i > 0; --i) {
        const RecordedCall& earlier = mCalls[i - 1];
        if (earlier.arguments.size() < 2 || earlier.arguments[1].integer != pipeline) continue;
        if (is_work(earlier.name)) break;
        if (is_binding(earlier.name) && earlier.arguments.size() > 2) bindings.insert(bindings.begin(), &earlier);
    }
    return bindings;
}

std::vector<std::string> EntryTableRecorder::bindings_of(const RecordedCall& call) const {
    std::vector<std::string> names;
    // The third argument's text is taken as the binding's name.
    for (const RecordedCall* binding : binding_calls_of(call)) names.push_back(binding->arguments[2].text);
    return names;
}

const RecordedCall* EntryTableRecorder::binding_of(const RecordedCall& call, const char* name) const {
    const std::vector<const RecordedCall*> bindings = binding_calls_of(call);
    // Searches from the newest binding, so when a name was bound twice the later binding wins.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
        if ((*it)->arguments[2].text == name) return *it;
    return nullptr;
}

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
    // Counts the calls whose name begins with the prefix.
    for (const RecordedCall& call : mCalls) n += std::strncmp(call.name, prefix, length) == 0 ? 1 : 0;
    return n;
}

}  // namespace vorn::test
