#pragma once
// Shared pieces of the shader-library tests: fresh memory globals with a leak
// check at the end of every test, and library files written by hand, apart
// from the library's own writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/shader_library.h"
#include "core/memory_globals.h"

namespace vorn::test {

class ShaderLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { memory_globals::initialize(ESystemAllocatorType::Track); }
    void TearDown() override {
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }

    static Allocator* system() { return memory_globals::get_system_allocator(); }
};

// Little-endian library bytes, appended field by field.
struct LibraryBytes {
    std::string bytes;

    uint32_t offset() const { return uint32_t(bytes.size()); }
    void u32(uint32_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof(value)); }
    void u64(uint64_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof(value)); }
    void counted(const std::string& text) {
        u32(uint32_t(text.size()));
        bytes += text;
    }
    void table(const std::vector<uint64_t>& uuids) {
        u32(uint32_t(uuids.size()));
        for (uint64_t uuid : uuids) u64(uuid);
    }
    void source(uint64_t uuid, uint32_t value, const std::string& entry, const std::string& code, const std::string& name) {
        u64(uuid);
        u32(value);
        counted(entry);
        counted(code);
        counted(name);
    }
};

// A table of count entries, entry i holding uuid(i).
template <class Fn>
std::vector<uint64_t> make_table(uint32_t count, Fn uuid) {
    std::vector<uint64_t> table(count);
    for (uint32_t i = 0; i < count; ++i) table[i] = uuid(i);
    return table;
}

inline std::string code_of(const ShaderSource& source) { return std::string(reinterpret_cast<const char*>(source.mCode.data()), source.mCode.size()); }

// A library that no load has touched: the full zero table and no sources.
inline void expect_untouched(const ShaderLibrary& library) {
    ASSERT_EQ(library.mBuiltinTable.size(), kBuiltinShaderCount);
    for (uint64_t uuid : library.mBuiltinTable) EXPECT_EQ(uuid, 0u);
    EXPECT_EQ(library.mSources.size(), 0u);
}

}  // namespace vorn::test
