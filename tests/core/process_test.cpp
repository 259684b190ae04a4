#include <gtest/gtest.h>

#include <unistd.h>

#include "core/process.h"

namespace vorn {
namespace {

TEST(ResidentMemory, IsAPositiveWholeNumberOfPages) {
    const int64_t bytes = get_resident_memory_bytes();
    ASSERT_GT(bytes, 0);
    EXPECT_EQ(bytes % ::sysconf(_SC_PAGESIZE), 0);
    // Far below the address space, far above one page for a test executable.
    EXPECT_GT(bytes, int64_t(::sysconf(_SC_PAGESIZE)));
    EXPECT_LT(bytes, int64_t(1) << 40);
}

}  // namespace
}  // namespace vorn
