#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

#include "assets/meshlets.h"
#include "core/linear_allocator_scope.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

class Meshlets : public test::MeshTest {
protected:
    // A mesh of the given triangles in the given submeshes (triangle counts),
    // with enough vertices for every index.
    void build(MeshAsset& mesh, const std::vector<std::array<uint32_t, 3>>& triangles, std::vector<uint32_t> counts = {}) {
        if (counts.empty()) counts.push_back(uint32_t(triangles.size()));
        uint32_t top = 0;
        for (const auto& t : triangles) {
            for (uint32_t i : t) {
                mesh.indices.push_back(i);
                top = std::max(top, i + 1);
            }
        }
        mesh.vertices.resize(top);
        uint32_t first = 0;
        for (uint32_t count : counts) {
            mesh.submeshes.push_back({first, first + count, count});
            first += count;
        }
    }

    static std::vector<std::array<uint32_t, 3>> block_triangles(const MeshAsset& mesh, uint32_t block) {
        std::vector<std::array<uint32_t, 3>> triangles;
        for (uint32_t slot = 0; slot < kMeshletTriangles; ++slot) {
            const uint32_t* t = mesh.indices.data() + block * kMeshletIndices + 3 * slot;
            if (t[0] == 0 && t[1] == 0 && t[2] == 0) continue;
            triangles.push_back({t[0], t[1], t[2]});
        }
        return triangles;
    }

    static uint32_t zero_slots(const MeshAsset& mesh, uint32_t block) {
        return kMeshletTriangles - uint32_t(block_triangles(mesh, block).size());
    }
};

TEST_F(Meshlets, OneTriangleFillsOneBlock) {
    MeshAsset mesh(system());
    build(mesh, {{0, 1, 2}});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    ASSERT_EQ(mesh.indices.size(), kMeshletIndices);
    EXPECT_EQ(mesh.indices[0], 0u);
    EXPECT_EQ(mesh.indices[1], 1u);
    EXPECT_EQ(mesh.indices[2], 2u);
    EXPECT_EQ(std::count(mesh.indices.begin() + 3, mesh.indices.end(), 0u), 189);
    ASSERT_EQ(mesh.submeshes.size(), 1u);
    EXPECT_EQ(mesh.submeshes[0].first, 0u);
    EXPECT_EQ(mesh.submeshes[0].end, 64u);
    EXPECT_EQ(mesh.submeshes[0].count, 64u);
}

TEST_F(Meshlets, BlocksCloseAtSixtyFourTriangles) {
    struct Case {
        const char* name;
        std::vector<std::array<uint32_t, 3>> triangles;
        std::vector<uint32_t> firstBlockVertices;  // distinct vertices of each block
    };
    std::vector<std::array<uint32_t, 3>> strip, disjoint;
    for (uint32_t i = 0; i < 100; ++i) {
        strip.push_back({i + 1, i + 2, i + 3});  // over vertices 1..102, none 0
        disjoint.push_back({3 * i + 1, 3 * i + 2, 3 * i + 3});
    }
    const Case cases[] = {
        {"strip", strip, {66, 38}},
        {"disjoint", disjoint, {192, 108}},
    };
    for (const Case& c : cases) {
        MeshAsset mesh(system());
        build(mesh, c.triangles);
        ASSERT_TRUE(mesh.repack_as_meshlets()) << c.name;
        ASSERT_EQ(mesh.indices.size(), 2 * kMeshletIndices) << c.name;
        EXPECT_EQ(zero_slots(mesh, 0), 0u) << c.name;
        EXPECT_EQ(zero_slots(mesh, 1), 28u) << c.name;
        for (uint32_t block = 0; block < 2; ++block) {
            std::set<uint32_t> vertices;
            for (const auto& t : block_triangles(mesh, block)) vertices.insert(t.begin(), t.end());
            EXPECT_EQ(vertices.size(), c.firstBlockVertices[block]) << c.name << " block " << block;
        }
        EXPECT_EQ(mesh.submeshes[0].end, 128u) << c.name;
        EXPECT_EQ(mesh.submeshes[0].count, 128u) << c.name;
    }
}

TEST_F(Meshlets, SubmeshesOwnWholeBlocksInOrder) {
    std::vector<std::array<uint32_t, 3>> triangles;
    for (uint32_t i = 0; i < 20; ++i) triangles.push_back({3 * i + 1, 3 * i + 2, 3 * i + 3});
    MeshAsset mesh(system());
    build(mesh, triangles, {10, 10});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    ASSERT_EQ(mesh.submeshes.size(), 2u);
    EXPECT_EQ(mesh.submeshes[0].first, 0u);
    EXPECT_EQ(mesh.submeshes[0].end, 64u);
    EXPECT_EQ(mesh.submeshes[1].first, 64u);
    EXPECT_EQ(mesh.submeshes[1].end, 128u);
    EXPECT_EQ(mesh.submeshes[1].count, 64u);
    EXPECT_EQ(block_triangles(mesh, 1).front(), (std::array<uint32_t, 3>{31, 32, 33}));

    MeshAsset empty(system());
    build(empty, triangles, {});
    empty.submeshes.clear();
    ASSERT_TRUE(empty.repack_as_meshlets());
    EXPECT_EQ(empty.indices.size(), 0u) << "no submesh, no blocks";
}

// A triangle with a repeated index draws nothing and no ray hits it: it
// vanishes and takes no slot, wherever it stands, so thousands of them cost
// no block (each once cost a block of 64 slots of its own).
TEST_F(Meshlets, TrianglesWithARepeatedIndexVanishWithoutASlot) {
    std::vector<std::array<uint32_t, 3>> strip, mixed, degenerate;
    for (uint32_t i = 0; i < 100; ++i) strip.push_back({i + 1, i + 2, i + 3});
    for (uint32_t i = 0; i < 100; ++i) {
        mixed.push_back({i + 1, i + 2, i + 3});
        for (uint32_t k = 0; k < 50; ++k) mixed.push_back({i + 1, i + 1, i + 2 + k % 2});
    }
    for (uint32_t i = 0; i < 5000; ++i) degenerate.push_back({i % 3, i % 3, i % 7 == 0 ? 4u : i % 3});
    struct Case {
        const char* name;
        std::vector<std::array<uint32_t, 3>> triangles;
        uint32_t blocks;
        std::vector<std::array<uint32_t, 3>> firstBlock;  // its leading triangles
    };
    const Case cases[] = {
        {"at the start", {{5, 5, 7}, {1, 2, 3}, {2, 3, 4}}, 1, {{1, 2, 3}, {2, 3, 4}}},
        {"in the middle", {{1, 2, 3}, {2, 2, 3}, {2, 3, 4}}, 1, {{1, 2, 3}, {2, 3, 4}}},
        {"5,000 between a strip's 100", mixed, 2, {}},
        {"5,000 alone", degenerate, 0, {}},
    };
    for (const Case& c : cases) {
        MeshAsset mesh(system());
        build(mesh, c.triangles);
        ASSERT_TRUE(mesh.repack_as_meshlets()) << c.name;
        ASSERT_EQ(mesh.indices.size(), c.blocks * kMeshletIndices) << c.name;
        ASSERT_EQ(mesh.submeshes.size(), 1u) << c.name;
        EXPECT_EQ(mesh.submeshes[0].count, c.blocks * kMeshletTriangles) << c.name;
        if (!c.firstBlock.empty()) {
            EXPECT_EQ(block_triangles(mesh, 0), c.firstBlock) << c.name;
        }
        std::multiset<std::array<uint32_t, 3>> kept;
        for (uint32_t block = 0; block < c.blocks; ++block) {
            for (const auto& t : block_triangles(mesh, block)) {
                EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << c.name;
                kept.insert(t);
            }
        }
        if (c.triangles.size() == mixed.size()) {
            const std::multiset<std::array<uint32_t, 3>> expected(strip.begin(), strip.end());
            EXPECT_EQ(kept, expected) << c.name;
            EXPECT_EQ(zero_slots(mesh, 0), 0u) << c.name << ": every block but the last is full";
        }
    }
}

TEST_F(Meshlets, TheBuilderTestsFitAndStartsEmpty) {
    MeshletBuilder builder;
    builder.reset();
    EXPECT_TRUE(builder.is_empty());
    EXPECT_EQ(builder.vertexList[0], 0xFFFFFFFFu);
    EXPECT_EQ(builder.localTriangles[63][2], 0xFF);
    EXPECT_FALSE(builder.can_add_triangle(1, 2, 1));
    for (uint32_t t = 0; t < 64; ++t) {
        ASSERT_TRUE(builder.can_add_triangle(3 * t, 3 * t + 1, 3 * t + 2));
        builder.add_triangle(3 * t, 3 * t + 1, 3 * t + 2);
    }
    EXPECT_EQ(builder.vertexCount, 192u);
    EXPECT_FALSE(builder.can_add_triangle(0, 1, 2)) << "a 65th triangle never fits";
    builder.reset();
    builder.vertexCount = 255;
    for (uint32_t i = 0; i < 255; ++i) builder.vertexList[i] = i;
    EXPECT_TRUE(builder.can_add_triangle(0, 1, 300));
    EXPECT_FALSE(builder.can_add_triangle(0, 300, 301)) << "257 vertices";
}

TEST_F(Meshlets, RandomMeshesKeepEveryTriangleOnce) {
    std::mt19937 random(1234);
    for (int round = 0; round < 30; ++round) {
        const uint32_t vertexCount = 3 + uint32_t(random() % 400);
        std::vector<uint32_t> counts;
        std::vector<std::array<uint32_t, 3>> triangles;
        const uint32_t submeshCount = 1 + uint32_t(random() % 4);
        for (uint32_t s = 0; s < submeshCount; ++s) {
            counts.push_back(uint32_t(random() % 300));
            for (uint32_t t = 0; t < counts.back(); ++t) {
                // Nearby vertices, so blocks share them, and now and then a
                // repeated index.
                const uint32_t base = uint32_t(random() % vertexCount);
                triangles.push_back({base, uint32_t((base + 1 + random() % 5) % vertexCount),
                                     uint32_t((base + random() % 7) % vertexCount)});
            }
        }
        MeshAsset mesh(system());
        build(mesh, triangles, counts);
        mesh.vertices.resize(vertexCount);
        ASSERT_TRUE(mesh.repack_as_meshlets());
        ASSERT_EQ(mesh.indices.size() % kMeshletIndices, 0u);
        ASSERT_EQ(mesh.submeshes.size(), submeshCount);

        uint32_t next = 0, sourceFirst = 0;
        for (uint32_t s = 0; s < submeshCount; ++s) {
            const Submesh& packed = mesh.submeshes[s];
            ASSERT_EQ(packed.first, next);
            ASSERT_EQ(packed.count % kMeshletTriangles, 0u);
            ASSERT_EQ(packed.end, packed.first + packed.count);
            next = packed.end;
            std::multiset<std::array<uint32_t, 3>> expected, found;
            for (uint32_t t = sourceFirst; t < sourceFirst + counts[s]; ++t) {
                const auto& tri = triangles[t];
                if (tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2]) expected.insert(tri);
            }
            sourceFirst += counts[s];
            for (uint32_t block = packed.first / kMeshletTriangles; block < packed.end / kMeshletTriangles; ++block) {
                std::set<uint32_t> distinct;
                for (uint32_t slot = 0; slot < kMeshletTriangles; ++slot) {
                    const uint32_t* t = mesh.indices.data() + block * kMeshletIndices + 3 * slot;
                    if (t[0] == t[1] && t[1] == t[2]) continue;  // an unused slot
                    found.insert({t[0], t[1], t[2]});
                    distinct.insert(t, t + 3);
                }
                EXPECT_LE(distinct.size(), kMeshletVertices);
            }
            EXPECT_EQ(found, expected) << "round " << round << " submesh " << s;
        }
        EXPECT_EQ(next * 3, mesh.indices.size());
    }
}

TEST_F(Meshlets, ABigSubmeshFindsRoomOutsideTheScratchBlock) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope hold(linear);
    ASSERT_NE(linear->allocate(linear->mMemory.mSize - linear->mOffset - 8192, 8), nullptr);
    test::CaptureLogger log;
    MeshAsset mesh(system());
    ASSERT_TRUE(mesh.make_sphere(32, 1.0f));
    mesh.submeshes.push_back({0, mesh.indices.size() / 3, mesh.indices.size() / 3});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    EXPECT_EQ(mesh.submeshes[0].count % kMeshletTriangles, 0u);
    EXPECT_EQ(log.error_count(), 0u) << log.dump();
}

}  // namespace
}  // namespace vorn
