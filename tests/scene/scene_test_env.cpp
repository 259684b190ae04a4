/*
 * Exposes a linear allocator's offset and lock flag so TearDown can check that each test leaves
 * its thread scratch empty and unlocked.
 */
#include "tests/scene/scene_test_env.h"

namespace vorn::test {

uint32_t SceneTest::linear_offset(const LinearAllocator& linear) { return linear.mOffset; }
bool SceneTest::linear_locked(const LinearAllocator& linear) { return linear.mLocked; }

}  // namespace vorn::test
