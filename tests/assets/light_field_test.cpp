#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "assets/light_field.h"
#include "assets/sparse_grid_kind.h"
#include "core/file_io.h"
#include "core/half.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/math_expect.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

struct TestVoxel {
    uint32_t x, y, z, level;
};

// The code of a voxel: its path from the root in the top triples of the low
// 48 bits, x in the high bit of each triple.
uint64_t morton_of(const TestVoxel& v) {
    uint64_t code = 0;
    for (uint32_t step = 0; step < v.level; ++step) {
        const uint32_t bit = v.level - 1 - step;
        const uint64_t triple = (v.x >> bit & 1) << 2 | (v.y >> bit & 1) << 1 | (v.z >> bit & 1);
        code |= triple << (45 - 3 * step);
    }
    return code;
}

class LightField : public test::AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_sparse_grid_kind();
    }

    // A grid of the voxels with corner values 0, 1, 2, ... (as many as the
    // voxels have distinct corners unless given) and SH coefficient q of
    // voxel i = (i, q, -q) / 16.
    SparseGrid grid(const std::vector<TestVoxel>& voxels, uint32_t degree = 0, int64_t cornerValues = -1) {
        SparseGrid g(memory_globals::get_system_allocator());
        g.shDegree = degree;
        g.center = {1, 2, 3};
        g.auxValue = 77;
        g.extent = 8;
        for (const TestVoxel& v : voxels) {
            g.mortonCodes.push_back(morton_of(v));
            g.levels.push_back(uint8_t(v.level));
            for (uint32_t q = 0; q < light_field_sh_count(degree); ++q)
                g.shCoefficients.push_back({float(g.levels.size() - 1) / 16, float(q) / 16, -float(q) / 16});
        }
        if (cornerValues < 0) {
            Vector<uint32_t> corners(memory_globals::get_system_allocator());
            EXPECT_TRUE(build_corner_indices(g, corners));
            uint32_t distinct = 0;
            for (uint32_t index : corners) distinct = std::max(distinct, index + 1);
            cornerValues = distinct;
        }
        for (int64_t k = 0; k < cornerValues; ++k) g.cornerValues.push_back(float(k));
        return g;
    }

    std::string write(const SparseGrid& g, const char* name = "field.lf") {
        Vector<uint8_t> bytes(memory_globals::get_system_allocator());
        EXPECT_TRUE(append_light_field(bytes, g));
        return mDir.write(name, std::string(bytes.begin(), bytes.end()));
    }

    AssetRef load(const std::string& path) {
        return db().create(path.c_str(), EAssetKind::SparseGrid, kNoAssetVersion, AssetData{}, 0, true);
    }
    const LightFieldOctree& octree(AssetRef ref) {
        return *reinterpret_cast<const LightFieldOctree*>(db().get_data(ref)->mBuff.data);
    }

    test::TempDir mDir;
};

// The voxel record a compacted octree holds at (x, y, z, level), walked by
// the renderer's rule; -1 when the walk ends elsewhere.
int64_t find_voxel(const LightFieldOctree& tree, const TestVoxel& v) {
    uint32_t node = 0;
    for (uint32_t bit = v.level; bit-- > 0;) {
        const OctreeNode& n = tree.nodes[node];
        if ((n.link & kOctreeLeaf) != 0) return -1;
        const uint32_t slot = (v.x >> bit & 1) | (v.y >> bit & 1) << 1 | (v.z >> bit & 1) << 2;
        if ((n.payload >> slot & 1) == 0) return -1;
        node = (n.link >> 1) + uint32_t(std::popcount(n.payload & ((1u << slot) - 1)));
        if (node >= tree.nodes.size()) return -1;
    }
    const OctreeNode& leaf = tree.nodes[node];
    return (leaf.link & kOctreeLeaf) != 0 ? int64_t(leaf.payload) : -1;
}

TEST_F(LightField, RegistersThreeStepsAndTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::SparseGrid);
    ASSERT_NE(steps, nullptr);
    const char* names[] = {"load_sparse_grid", "convert_sparse_grid_to_octree", "repack_octree"};
    ASSERT_EQ(steps->size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_STREQ(StringCache::get_instance()->get((*steps)[i].name), names[i]);
    EXPECT_EQ(db().find_kind_callbacks(EAssetKind::SparseGrid)->unload, &unload_sparse_grid);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::SparseGrid), 0u);
}

TEST_F(LightField, AnEmptyGridLoadsAsTheRootAlone) {
    const AssetRef ref = load(write(grid({})));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_data(ref)->mBuff.size, 8u);
    const LightFieldOctree& tree = octree(ref);
    EXPECT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.voxels.size(), 0u);
    EXPECT_EQ(tree.valueMin, 3.4028235e38f);
    EXPECT_EQ(tree.valueMax, -3.4028235e38f);
    EXPECT_EQ(tree.extent, 8.0f);
    EXPECT_EQ(tree.auxValue, 77u);
    EXPECT_EQ(tree.center, (float3{1, 2, 3}));
    db().release(ref, true);
}

TEST_F(LightField, OneVoxelAtLevelOne) {
    // Triple 0b101 in bits 47-45: x = 1, y = 0, z = 1, child slot 1 | 4.
    const SparseGrid g = grid({{1, 0, 1, 1}});
    ASSERT_EQ(g.mortonCodes[0], 5ull << 45);
    EXPECT_EQ(decode_voxel_morton(g, 0), (uint3{1, 0, 1}));
    const AssetRef ref = load(write(g));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    const LightFieldOctree& tree = octree(ref);
    ASSERT_EQ(tree.nodes.size(), 2u);
    EXPECT_EQ(tree.nodes[0].link, 1u << 1);
    EXPECT_EQ(tree.nodes[0].payload, 0x20u);
    EXPECT_EQ(tree.nodes[1].link, kOctreeLeaf);
    EXPECT_EQ(tree.nodes[1].payload, 0u);
    ASSERT_EQ(tree.voxels.size(), 1u);
    // Eight distinct corners, in lattice order k = 0 ... 7, valued 0 ... 7.
    EXPECT_EQ(tree.valueMin, 0.0f);
    EXPECT_EQ(tree.valueMax, 7.0f);
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(tree.voxels[0].corners >> (8 * k) & 0xFF, uint64_t(std::floor(float(k) / 7.0f * 255.0f))) << k;
    db().release(ref, true);
}

TEST_F(LightField, OverlappingVoxelsAreSkippedWithAnError) {
    struct Case {
        const char* what;
        std::vector<TestVoxel> voxels;
        const char* message;
        uint32_t kept;
    };
    const Case cases[] = {
        {"the same voxel twice", {{1, 0, 1, 1}, {1, 0, 1, 1}}, "Trying to overwrite an existing octree node.", 1},
        {"a voxel on an inner node", {{2, 0, 2, 2}, {1, 0, 1, 1}}, "Trying to overwrite an existing octree node.", 1},
        {"a voxel below a leaf", {{1, 0, 1, 1}, {2, 1, 3, 2}}, "Trying to traverse a leaf node in the octree.", 1},
        {"a voxel below the root as a leaf", {{0, 0, 0, 0}, {1, 1, 1, 1}}, "Trying to traverse a leaf node in the octree.",
         1},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const AssetRef ref = load(write(grid(c.voxels)));
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << c.what;
        EXPECT_EQ(octree(ref).voxels.size(), c.kept) << c.what;
        EXPECT_EQ(log.count(c.message), 1u) << c.what << "\n" << log.dump();
        EXPECT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(find_voxel(octree(ref), c.voxels[0]), 0) << c.what;
        db().release(ref, true);
    }
}

TEST_F(LightField, VoxelsOfDifferentLevelsShareCornersOnOneLattice) {
    // The level-1 corner (1, 0, 0) and the level-2 corner (2, 0, 0) are both
    // lattice point (32768, 0, 0).
    const SparseGrid g = grid({{0, 0, 0, 1}, {2, 0, 0, 2}});
    Vector<uint32_t> corners(memory_globals::get_system_allocator());
    ASSERT_TRUE(build_corner_indices(g, corners));
    ASSERT_EQ(corners.size(), 16u);
    EXPECT_EQ(corners[8 * 0 + 4], corners[8 * 1 + 0]);
    EXPECT_EQ(g.cornerValues.size(), 15u);  // sixteen corners, one shared
    // The lattice is ordered by x, then y, then z: the level-1 voxel's
    // corners at x = 0 come first.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(corners[k], k);
}

TEST_F(LightField, ALatticeTooLargeForItsScratchIsRefusedCleanly) {
    // 288 bytes of scratch per voxel: fifteen million voxels need more than
    // a 32-bit size can say.
    SparseGrid huge(memory_globals::get_system_allocator());
    huge.mortonCodes.resize(15000000);
    huge.levels.resize(15000000);
    Vector<uint32_t> corners(memory_globals::get_system_allocator());
    corners.push_back(42);
    test::CaptureLogger log;
    EXPECT_FALSE(build_corner_indices(huge, corners));
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
    ASSERT_EQ(corners.size(), 1u);
    EXPECT_EQ(corners[0], 42u);
}

TEST_F(LightField, EqualCornerValuesQuantiseToZero) {
    SparseGrid g = grid({{1, 0, 1, 1}, {0, 1, 0, 1}});
    for (float& value : g.cornerValues) value = 2.5f;
    const AssetRef ref = load(write(g));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    for (const VoxelData& voxel : octree(ref).voxels) EXPECT_EQ(voxel.corners, 0u);
    db().release(ref, true);
}

TEST_F(LightField, VoxelRecordsHoldTheirDegreesCoefficientsAndZerosAfter) {
    for (uint32_t degree = 0; degree <= 3; ++degree) {
        const AssetRef ref = load(write(grid({{3, 0, 1, 2}, {0, 0, 0, 1}}, degree)));
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << degree;
        const LightFieldOctree& tree = octree(ref);
        ASSERT_EQ(tree.voxels.size(), 2u);
        const uint32_t count = light_field_sh_count(degree);
        for (uint32_t i = 0; i < 2; ++i) {
            for (uint32_t q = 0; q < 16; ++q) {
                const float3 want = q < count ? float3{float(i) / 16, float(q) / 16, -float(q) / 16} : float3{};
                EXPECT_EQ(tree.voxels[i].sh[3 * q + 0], float_to_half(want.x)) << degree << " " << i << " " << q;
                EXPECT_EQ(tree.voxels[i].sh[3 * q + 1], float_to_half(want.y));
                EXPECT_EQ(tree.voxels[i].sh[3 * q + 2], float_to_half(want.z));
            }
        }
        db().release(ref, true);
    }
}

TEST_F(LightField, CompactionKeepsEveryVoxelReachableByTheChildRule) {
    std::mt19937 random(5);
    std::vector<TestVoxel> voxels;
    while (voxels.size() < 300) {
        const uint32_t level = 3 + random() % 4;  // levels 3 to 6, so paths branch and rarely collide
        const uint32_t size = 1u << level;
        const TestVoxel v{uint32_t(random() % size), uint32_t(random() % size), uint32_t(random() % size), level};
        bool again = false;
        for (const TestVoxel& w : voxels) again = again || (w.x == v.x && w.y == v.y && w.z == v.z && w.level == v.level);
        if (!again) voxels.push_back(v);
    }
    test::CaptureLogger log;  // colliding voxels are reported and skipped
    const AssetRef ref = load(write(grid(voxels)));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    const LightFieldOctree& tree = octree(ref);
    // Every kept voxel is found where its code says, with its own record.
    uint32_t found = 0;
    for (const TestVoxel& v : voxels) found += find_voxel(tree, v) >= 0 ? 1 : 0;
    EXPECT_EQ(found + log.lines.size(), voxels.size());
    EXPECT_EQ(found, tree.voxels.size());
    std::vector<bool> seen(tree.voxels.size());
    for (const TestVoxel& v : voxels) {
        const int64_t record = find_voxel(tree, v);
        if (record < 0) continue;
        ASSERT_LT(uint64_t(record), seen.size());
        EXPECT_FALSE(seen[record]);
        seen[record] = true;
    }
    // No empty slot is stored: every node other than the root is some
    // node's child through its mask.
    uint64_t children = 0;
    for (const OctreeNode& node : tree.nodes)
        if ((node.link & kOctreeLeaf) == 0) children += std::popcount(node.payload & 0xFF);
    EXPECT_EQ(children + 1, tree.nodes.size());
    db().release(ref, true);
}

TEST_F(LightField, TheBlobRoundTripsAtItsExactSize) {
    const SparseGrid g = grid({{1, 0, 1, 1}, {5, 6, 7, 3}, {0, 0, 0, 0}}, 2);
    const uint64_t size = light_field_blob_size(g);
    EXPECT_EQ(size, 40 + 8 * 3 + 3 + 4 * g.cornerValues.size() + 12 * 27);

    Vector<uint8_t> appended(memory_globals::get_system_allocator());
    ASSERT_TRUE(append_light_field(appended, g));
    EXPECT_EQ(appended.size(), size);

    Vector<uint8_t> storage(memory_globals::get_system_allocator());
    storage.resize(uint32_t(size));
    AssetData blob{{uint32_t(size), storage.data()}};
    uint32_t offset = 0;
    ASSERT_TRUE(serialize_light_field(blob, offset, g));
    EXPECT_EQ(offset, size);
    EXPECT_EQ(std::memcmp(storage.data(), appended.data(), size_t(size)), 0);
    {
        test::CaptureLogger log;  // one byte short: refused, reported
        AssetData shorter{{uint32_t(size - 1), storage.data()}};
        uint32_t at = 0;
        EXPECT_FALSE(serialize_light_field(shorter, at, g));
        EXPECT_GT(log.assertion_count(), 0u);
    }

    auto same = [&](const SparseGrid& other) {
        EXPECT_EQ(other.shDegree, g.shDegree);
        EXPECT_EQ(other.center, g.center);
        EXPECT_EQ(other.auxValue, g.auxValue);
        EXPECT_EQ(other.extent, g.extent);
        EXPECT_EQ(std::vector<uint64_t>(other.mortonCodes.begin(), other.mortonCodes.end()),
                  std::vector<uint64_t>(g.mortonCodes.begin(), g.mortonCodes.end()));
        EXPECT_EQ(std::vector<uint8_t>(other.levels.begin(), other.levels.end()),
                  std::vector<uint8_t>(g.levels.begin(), g.levels.end()));
        EXPECT_EQ(std::vector<float>(other.cornerValues.begin(), other.cornerValues.end()),
                  std::vector<float>(g.cornerValues.begin(), g.cornerValues.end()));
        ASSERT_EQ(other.shCoefficients.size(), g.shCoefficients.size());
        for (uint32_t i = 0; i < g.shCoefficients.size(); ++i) EXPECT_EQ(other.shCoefficients[i], g.shCoefficients[i]);
    };
    SparseGrid read(memory_globals::get_system_allocator());
    offset = 0;
    ASSERT_TRUE(deserialize_light_field(blob, offset, read));
    EXPECT_EQ(offset, size);
    same(read);

    SparseGrid raw(memory_globals::get_system_allocator());
    const uint8_t* cursor = storage.data();
    ASSERT_TRUE(deserialize_light_field_raw(cursor, storage.data() + size, raw));
    EXPECT_EQ(cursor, storage.data() + size);
    same(raw);
    SparseGrid cut(memory_globals::get_system_allocator());
    cursor = storage.data();
    EXPECT_FALSE(deserialize_light_field_raw(cursor, storage.data() + size - 1, cut));
}

TEST_F(LightField, InconsistentFilesFailWithoutLeavingAGrid) {
    auto blob_of = [&](auto change) {
        SparseGrid g = grid({{1, 0, 1, 1}, {0, 1, 0, 1}}, 1);
        change(g);
        Vector<uint8_t> bytes(memory_globals::get_system_allocator());
        EXPECT_TRUE(append_light_field(bytes, g));
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string good = blob_of([](SparseGrid&) {});
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
        const char* step;
    };
    const Case cases[] = {
        {"fewer levels than voxels", blob_of([](SparseGrid& g) { g.levels.resize(1); }),
         "its level count differs from its voxel count", "load_sparse_grid"},
        {"too few SH coefficients", blob_of([](SparseGrid& g) { g.shCoefficients.resize(7); }),
         "its SH coefficient count does not match its voxels and degree", "load_sparse_grid"},
        {"a level above 16", blob_of([](SparseGrid& g) { g.levels[1] = 17; }), "a voxel lies deeper than level 16",
         "load_sparse_grid"},
        {"SH degree 4", blob_of([](SparseGrid& g) { g.shDegree = 4; }), "its SH degree is above 3", "load_sparse_grid"},
        {"a truncated file", good.substr(0, good.size() - 5), "it ends before its counts do", "load_sparse_grid"},
        {"fewer corner values than corners", blob_of([](SparseGrid& g) { g.cornerValues.resize(14); }),
         "a voxel corner has no value", "convert_sparse_grid_to_octree"},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const std::string path = mDir.write("bad.lf", c.bytes);
        const AssetRef ref = load(path);
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << c.what;
        EXPECT_EQ(record->result, EAssetResult::InvalidData) << c.what;
        EXPECT_STREQ(StringCache::get_instance()->get(record->step), c.step) << c.what;
        EXPECT_EQ(record->data.mBuff.data, nullptr) << c.what;
        EXPECT_EQ(log.count("Invalid light field file " + path + ": " + c.reason + "."), 1u) << c.what << "\n" << log.dump();
        db().release(ref, true);
    }
    const AssetRef missing = load(mDir.file("absent.lf"));
    EXPECT_EQ(db().get_asset(missing)->result, EAssetResult::UriNotFound);
    db().release(missing, true);
}

TEST_F(LightField, UnloadingFreesTheOctreeAndALaterLoadReadsTheFileAgain) {
    const std::string path = write(grid({{1, 0, 1, 1}}));
    const AssetRef ref = load(path);
    ASSERT_EQ(octree(ref).voxels.size(), 1u);
    const AssetRecord unloaded = db().unload(ref, true);
    EXPECT_EQ(unloaded.status, EAssetStatus::Created);
    EXPECT_EQ(unloaded.data.mBuff.data, nullptr);
    write(grid({{1, 0, 1, 1}, {0, 0, 0, 1}}));
    ASSERT_EQ(db().load(ref, 0).status, EAssetStatus::Ready);
    EXPECT_EQ(octree(ref).voxels.size(), 2u);
    db().release(ref, true);
}

TEST_F(LightField, VoxelGeometryAndRadiance) {
    const SparseGrid g = grid({{1, 0, 1, 1}, {3, 2, 0, 2}});
    float3 centre;
    float edge = 0;
    voxel_bounds(g, 0, centre, edge);
    EXPECT_EQ(edge, 4.0f);
    EXPECT_EQ(centre, (float3{1 - 4 + 1.5f * 4, 2 - 4 + 0.5f * 4, 3 - 4 + 1.5f * 4}));
    voxel_bounds(g, 1, centre, edge);
    EXPECT_EQ(edge, 2.0f);
    EXPECT_EQ(centre, (float3{1 - 4 + 3.5f * 2, 2 - 4 + 2.5f * 2, 3 - 4 + 0.5f * 2}));
    // Degree 0: 0.5 + 0.2820948 × (i / 16, 0, 0), clamped.
    EXPECT_TRUE(test::near(voxel_radiance(g, 1, {0, 1, 0}), float3{0.5f + 0.2820948f / 16, 0.5f, 0.5f}, 1e-6f));
    SparseGrid bright = grid({{0, 0, 0, 0}});
    bright.shCoefficients[0] = {10, -10, 0};
    EXPECT_EQ(voxel_radiance(bright, 0, {0, 0, 1}), (float3{1, 0, 0.5f}));
}

TEST_F(LightField, DamagedFilesLoadOrFailButNeverCrash) {
    std::vector<TestVoxel> voxels = {{1, 0, 1, 1}, {2, 3, 0, 2}, {0, 0, 0, 1}, {7, 7, 7, 3}};
    Vector<uint8_t> bytes(memory_globals::get_system_allocator());
    ASSERT_TRUE(append_light_field(bytes, grid(voxels, 1)));
    const std::string good(bytes.begin(), bytes.end());
    std::mt19937 random(17);
    test::CaptureLogger log;  // quiet: the failures are expected
    uint32_t failed = 0;
    for (int round = 0; round < 600; ++round) {
        std::string damaged = good;
        if (round % 3 == 0) {
            damaged.resize(random() % good.size());
        } else {
            for (int c = 0, n = 1 + int(random() % 4); c < n; ++c) damaged[random() % damaged.size()] = char(random());
        }
        const AssetRef ref = load(mDir.write("damaged.lf", damaged));
        const EAssetStatus status = db().get_asset(ref)->status;
        EXPECT_TRUE(status == EAssetStatus::Ready || status == EAssetStatus::Failed);
        if (status == EAssetStatus::Failed) ++failed;
        db().release(ref, true);
    }
    EXPECT_GT(failed, 0u);
}

// The octree and its voxel list live on the database's allocator; a refusal
// anywhere in the build must fail the load, never give a Ready octree that
// lacks voxels or points past its voxel list.
class LightFieldMemory : public LightField {
protected:
    Allocator* database_allocator() override { return &mCounting; }
    test::CountingAllocator mCounting;
};

TEST_F(LightFieldMemory, RefusedMemoryNeverLeavesVoxelsOut) {
    // Deep voxels far apart: every insertion adds nodes past the estimate.
    std::vector<TestVoxel> voxels;
    for (uint32_t i = 0; i < 48; ++i) voxels.push_back({(i * 37) % 256, (i * 101) % 256, (i * 53) % 256, 8});
    const std::string path = write(grid(voxels));
    test::CaptureLogger log;  // refusals are reported; they are the point
    uint32_t refused = 0, ready = 0;
    for (uint64_t room = 0; room < 160000; room += 512) {
        mCounting.byteLimit = UINT64_MAX;
        const uint64_t base = mCounting.liveBytes;
        mCounting.byteLimit = base + 4096 + room;  // the record's own table entries fit
        const AssetRef ref = load(path);
        mCounting.byteLimit = UINT64_MAX;
        if (ref == 0) continue;
        const AssetRecord* record = db().get_asset(ref);
        if (record->status == EAssetStatus::Ready) {
            ++ready;
            const LightFieldOctree& tree = octree(ref);
            ASSERT_EQ(tree.voxels.size(), voxels.size()) << "room " << room;
            for (const TestVoxel& v : voxels) {
                const int64_t index = find_voxel(tree, v);
                ASSERT_GE(index, 0) << "room " << room;
                ASSERT_LT(uint64_t(index), tree.voxels.size()) << "room " << room;
            }
        } else {
            ++refused;
            EXPECT_EQ(record->status, EAssetStatus::Failed) << "room " << room;
            EXPECT_EQ(record->result, EAssetResult::OutOfMemory) << "room " << room;
            EXPECT_EQ(record->data.mBuff.data, nullptr) << "room " << room;
        }
        db().release(ref, true);
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(ready, 0u);
}

}  // namespace
}  // namespace vorn
