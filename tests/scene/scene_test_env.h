#pragma once
// Shared set-up of the scene suites: every test runs between a tracking
// memory-globals start-up and a leak check, with a registered thread and a
// string cache, and feeds the readers exact-size buffers (no terminator, so
// reading past the end is caught by the sanitizers).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/asset_data.h"
#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "core/vector.h"
#include "scene/scene_asset.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {

// The bytes of a file as a reader sees them: exactly size bytes on the heap.
class FileBytes {
public:
    explicit FileBytes(const std::string& text) : mBytes(new uint8_t[text.size() > 0 ? text.size() : 1]), mSize(uint32_t(text.size())) {
        if (!text.empty()) std::memcpy(mBytes.get(), text.data(), text.size());
    }
    AssetData data() const {
        AssetData data;
        data.mBuff.size = mSize;
        data.mBuff.data = mSize > 0 ? mBytes.get() : nullptr;
        return data;
    }
    operator AssetData() const { return data(); }

private:
    std::unique_ptr<uint8_t[]> mBytes;
    uint32_t mSize;
};

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
        StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
    }

    void TearDown() override {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        EXPECT_EQ(linear_offset(*linear), 0u) << "scratch memory left behind";
        EXPECT_FALSE(linear_locked(*linear)) << "scratch allocator left locked";
        StringCache::destroy_instance();
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }

    static Allocator* system() { return memory_globals::get_system_allocator(); }

    static uint64_t id(const char* text) { return StringCache::get_instance()->intern(text, 0, 0, false); }
    static std::string text(uint64_t stringId) {
        const char* s = stringId != 0 ? StringCache::get_instance()->get(stringId) : nullptr;
        return s != nullptr ? s : "";
    }
    static std::string as_string(const PodArray<char>& chars) {
        return chars.size() > 0 ? std::string(chars.data(), chars.size() - 1) : std::string();
    }

    static uint32_t linear_offset(const LinearAllocator& linear);
    static bool linear_locked(const LinearAllocator& linear);
};

}  // namespace vorn::test
