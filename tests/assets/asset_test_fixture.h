#pragma once
// What every asset test stands on: memory globals with the tracking allocator,
// a registered thread, the StringCache and an AssetDB, torn down again with a
// leak check at the end of each test.

#include <gtest/gtest.h>

#include "assets/asset_db.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"

namespace vorn::test {

class AssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
        StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
        AssetDB::create_instance(database_allocator());
    }

    void TearDown() override {
        if (AssetDB::has_instance()) AssetDB::destroy_instance();
        StringCache::destroy_instance();
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::is_leak_free()) << memory_globals::get_allocated_bytes() << " bytes still held";
        memory_globals::shutdown();
    }

    // Tests that need to watch the database's own allocations override this.
    virtual Allocator* database_allocator() { return memory_globals::get_system_allocator(); }

    AssetDB& db() { return *AssetDB::get_instance(); }
};

}  // namespace vorn::test
