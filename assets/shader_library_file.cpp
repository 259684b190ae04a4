// Reading and writing the shader library file.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "assets/file_caps.h"
#include "assets/shader_library.h"
#include "core/asset_data.h"
#include "core/file_io.h"
#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"

#define VORN_LIBRARY_CORRUPT(format, ...) VORN_ASSERT_FAIL("Shader Library: Library file is corrupt: " format, __VA_ARGS__)

namespace vorn {

namespace {

// The load reads the whole file into one temporary region. It is at least
// this large and otherwise sized from the file, so a library that outgrows it
// still loads.
constexpr uint32_t kMinimumLoadRegion = 0x400000;
// Room beside the file in that region: the read's alignment and the linear
// allocator's rule that an allocation ends strictly before the region's end.
constexpr uint32_t kLoadRegionSlack = 0x10000;

uint64_t bytes_left(const uint8_t* cursor, const uint8_t* end) { return end > cursor ? uint64_t(end - cursor) : 0; }

bool take_u32(const uint8_t*& cursor, const uint8_t* end, uint32_t& out) { return read_bytes(cursor, end, sizeof(out), &out); }

// Steps over a u32 length and the bytes it counts; false, cursor untouched,
// when either is not there.
bool skip_counted(const uint8_t*& cursor, const uint8_t* end) {
    const uint8_t* at = cursor;
    uint32_t length = 0;
    if (!take_u32(at, end, length) || uint64_t(length) > bytes_left(at, end)) return false;
    cursor = at + length;
    return true;
}

// Steps over one entry without its uuid: the value and the three counted parts.
bool skip_source(const uint8_t*& cursor, const uint8_t* end) {
    const uint8_t* at = cursor;
    uint32_t value = 0;
    if (!take_u32(at, end, value) || !skip_counted(at, end) || !skip_counted(at, end) || !skip_counted(at, end)) return false;
    cursor = at;
    return true;
}

uint64_t entry_size_without_uuid(const ShaderSource& source) {
    return 16ull + source.mEntryPoint.length() + source.mCode.size() + source.mName.length();
}

// Where the parts of a library file lie, once the whole file has been checked.
struct LibraryView {
    uint32_t builtinCount = 0;
    const uint8_t* builtins = nullptr;
    uint32_t sourceCount = 0;
    const uint8_t* sources = nullptr;
    const uint8_t* end = nullptr;
};

// Checks every count and length of the file against its size before anything
// is taken from it; logs what is wrong and where.
bool check_library(const uint8_t* data, uint32_t size, LibraryView& view) {
    const uint8_t* end = data + size;
    const uint8_t* cursor = data;
    if (!take_u32(cursor, end, view.builtinCount)) {
        VORN_LIBRARY_CORRUPT("the built-in count is cut short (%u bytes).", size);
        return false;
    }
    if (uint64_t(view.builtinCount) * sizeof(uint64_t) > bytes_left(cursor, end)) {
        VORN_LIBRARY_CORRUPT("a built-in table of %u entries does not fit in %u bytes.", view.builtinCount, size);
        return false;
    }
    view.builtins = cursor;
    cursor += size_t(view.builtinCount) * sizeof(uint64_t);
    if (!take_u32(cursor, end, view.sourceCount)) {
        VORN_LIBRARY_CORRUPT("the source count is missing (%u bytes).", size);
        return false;
    }
    // Each entry takes at least its fixed part, so an absurd count is refused
    // before it is walked.
    if (uint64_t(view.sourceCount) * kShaderSourceEntryFixedSize > bytes_left(cursor, end)) {
        VORN_LIBRARY_CORRUPT("%u sources do not fit in the %llu bytes left.", view.sourceCount, (unsigned long long)bytes_left(cursor, end));
        return false;
    }
    view.sources = cursor;
    for (uint32_t i = 0; i < view.sourceCount; ++i) {
        const uint8_t* entry = cursor;
        uint64_t uuid = 0;
        if (!read_bytes(cursor, end, sizeof(uuid), &uuid) || !skip_source(cursor, end)) {
            VORN_LIBRARY_CORRUPT("source %u of %u, at byte %llu, runs past the end of the file (%u bytes).", i, view.sourceCount,
                                 (unsigned long long)(entry - data), size);
            return false;
        }
    }
    if (cursor != end) {
        VORN_LIBRARY_CORRUPT("%llu bytes follow the last source.", (unsigned long long)bytes_left(cursor, end));
        return false;
    }
    view.end = end;
    return true;
}

}  // namespace

bool ShaderLibrary::read_source(const uint8_t*& cursor, const uint8_t* end, ShaderSource& source) {
    const uint8_t* at = cursor;
    if (!skip_source(at, end)) return false;

    // Every part is known to be there from here on.
    at = cursor;
    uint32_t value = 0;
    uint32_t codeSize = 0;
    take_u32(at, end, value);
    if (!deserialize_string(at, end, source.mEntryPoint)) return false;
    take_u32(at, end, codeSize);
    source.mCode.resize(codeSize);
    if (source.mCode.size() != codeSize) return false;  // out of memory, already reported
    read_bytes(at, end, codeSize, source.mCode.data());
    if (!deserialize_string(at, end, source.mName)) return false;
    source.mValue = value;
    cursor = at;
    return true;
}

bool ShaderLibrary::write_source(Vector<uint8_t>& bytes, const ShaderSource& source) {
    if (!VORN_ASSERT_MSG(uint64_t(bytes.size()) + entry_size_without_uuid(source) <= 0xFFFFFFFFull,
                         "Shader Library: Shader source does not fit in a library file."))
        return false;
    const uint32_t codeSize = source.mCode.size();
    append_bytes(bytes, sizeof(source.mValue), &source.mValue);
    serialize_string(bytes, source.mEntryPoint);
    append_bytes(bytes, sizeof(codeSize), &codeSize);
    append_bytes(bytes, codeSize, source.mCode.data());
    serialize_string(bytes, source.mName);
    return true;
}

uint32_t ShaderLibrary::source_size(const ShaderSource& source) {
    return uint32_t(std::min<uint64_t>(entry_size_without_uuid(source), 0xFFFFFFFFull));
}

bool ShaderLibrary::load() {
    String path(mAllocator);
    library_path(path);
    if (!path_exists(path.c_str())) VORN_ASSERT_FAIL("Shader Library: Shader library is missing");

    struct stat info;
    uint64_t fileSize = 0;
    if (::stat(path.c_str(), &info) == 0 && info.st_size > 0) fileSize = uint64_t(info.st_size);
    if (fileSize > kShaderLibraryFileCap.bytes) {
        VORN_ASSERT_FAIL("Shader Library: %s is too large to load (%llu bytes, more than the %llu a shader library may hold).",
                         path.c_str(), (unsigned long long)fileSize, (unsigned long long)kShaderLibraryFileCap.bytes);
        return false;
    }
    const uint32_t regionSize = std::max<uint32_t>(kMinimumLoadRegion, uint32_t(fileSize) + kLoadRegionSlack);
    Allocator* parent = memory_globals::get_system_allocator();
    LinearAllocator scratch(parent != nullptr ? parent : mAllocator, regionSize);

    bool loaded = false;
    {
        Vector<uint8_t> data(&scratch);
        const uint32_t status = read_binary_file(path.c_str(), data, kShaderLibraryFileCap.bytes);
        if (status == uint32_t(EFileStatus::OpenFailed)) {
            VORN_ASSERT_FAIL("Shader library was missing.");
        } else if (status != uint32_t(EFileStatus::Ok)) {
            VORN_ASSERT_FAIL("Shader Library: Could not read %s (file status %u).", path.c_str(), status);
        } else {
            loaded = load_from_memory(data.data(), data.size());
        }
    }
    return loaded;
}

bool ShaderLibrary::load_from_memory(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0) return false;
    LibraryView view;
    if (!check_library(data, size, view)) return false;

    mBuiltinTable.resize(view.builtinCount);
    if (mBuiltinTable.size() != view.builtinCount) return false;  // out of memory, already reported
    if (view.builtinCount > 0) std::memcpy(mBuiltinTable.data(), view.builtins, size_t(view.builtinCount) * sizeof(uint64_t));
    const bool current = view.builtinCount == kBuiltinShaderCount;
    if (!current) VORN_ASSERT_FAIL("Shader Library: Library is stale.");

    const uint8_t* cursor = view.sources;
    for (uint32_t i = 0; i < view.sourceCount; ++i) {
        uint64_t uuid = 0;
        read_bytes(cursor, view.end, sizeof(uuid), &uuid);
        // A uuid that occurs twice keeps the data of its last entry.
        ShaderSource* source = mSources.find_or_insert(uuid);
        if (source == nullptr || !read_source(cursor, view.end, *source)) return false;
    }
    return current;
}

bool ShaderLibrary::export_library() const {
    String path(mAllocator);
    library_path(path);

    uint64_t total = sizeof(uint32_t) * 2 + uint64_t(mBuiltinTable.size()) * sizeof(uint64_t);
    for (const auto& entry : mSources) total += sizeof(uint64_t) + entry_size_without_uuid(entry.value);
    if (total > 0xFFFFFFFFull) {
        VORN_ASSERT_FAIL("Shader Library: A library of %llu bytes does not fit its file format.", (unsigned long long)total);
        VORN_ASSERT_FAIL("Failed to export shader library.");
        return false;
    }

    Vector<uint8_t> bytes(mAllocator);
    bytes.set_capacity(uint32_t(total));
    const uint32_t builtinCount = mBuiltinTable.size();
    const uint32_t sourceCount = mSources.size();
    bool ok = bytes.capacity() == total;
    ok = ok && append_bytes(bytes, sizeof(builtinCount), &builtinCount);
    ok = ok && append_bytes(bytes, builtinCount * uint32_t(sizeof(uint64_t)), mBuiltinTable.data());
    ok = ok && append_bytes(bytes, sizeof(sourceCount), &sourceCount);
    for (const auto& entry : mSources) {
        ok = ok && append_bytes(bytes, sizeof(entry.key), &entry.key);
        ok = ok && write_source(bytes, entry.value);
    }
    if (!ok || write_vector_to_file(path.c_str(), bytes) != EFileStatus::Ok) {
        VORN_ASSERT_FAIL("Failed to export shader library.");
        return false;
    }
    return true;
}

}  // namespace vorn
