// The joint forest against plain parent pointers walked to the root: random
// joints, each taken unless it would close a loop, with the chain query
// asked for random pairs after every one.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "importers/urdf_joint_forest.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

bool walks_to(const std::vector<int>& parent, int upper, int link) {
    for (int at = link; at >= 0; at = parent[size_t(at)]) {
        if (at == upper) return true;
    }
    return false;
}

TEST(UrdfJointForest, AnswersAsTheChainsWalkedToTheRoot) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Few links and many joints: re-parenting and refused loops are common.
        const uint32_t links = 40 + seed * 30;
        test::CountingAllocator memory;
        UrdfJointForest forest(&memory);
        ASSERT_TRUE(forest.init(links));
        std::vector<int> parent(links, -1);
        std::uniform_int_distribution<uint32_t> pick(0, links - 1);
        uint32_t taken = 0, refused = 0;
        for (int step = 0; step < 4000; ++step) {
            const uint32_t p = pick(random), c = pick(random);
            const bool loops = walks_to(parent, int(c), int(p));
            ASSERT_EQ(forest.on_chain(c, p), loops) << step;
            if (loops) {
                ++refused;
            } else {
                forest.attach(c, p);
                parent[c] = int(p);
                ++taken;
            }
            for (int probe = 0; probe < 4; ++probe) {
                const uint32_t a = pick(random), b = pick(random);
                ASSERT_EQ(forest.on_chain(a, b), walks_to(parent, int(a), int(b))) << step;
            }
        }
        EXPECT_GT(taken, 1000u);
        EXPECT_GT(refused, 100u);
    }
}

TEST(UrdfJointForest, AChainOfEveryLink) {
    // Attached leaf first: each link hangs a whole chain below the next.
    const uint32_t links = 2000;
    test::CountingAllocator memory;
    UrdfJointForest forest(&memory);
    ASSERT_TRUE(forest.init(links));
    for (uint32_t i = links - 1; i > 0; --i) {
        ASSERT_FALSE(forest.on_chain(i, i - 1));
        forest.attach(i, i - 1);
    }
    EXPECT_TRUE(forest.on_chain(0, links - 1));
    EXPECT_TRUE(forest.on_chain(links / 2, links - 1));
    EXPECT_FALSE(forest.on_chain(links - 1, 0));
    EXPECT_FALSE(forest.on_chain(links / 2, links / 2 - 1));
    // Moving the middle under the root cuts the chain in two.
    forest.attach(links / 2, 0);
    EXPECT_TRUE(forest.on_chain(0, links - 1));
    EXPECT_FALSE(forest.on_chain(1, links - 1));
}

}  // namespace
}  // namespace vorn
