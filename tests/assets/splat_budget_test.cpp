// The splats a file declares are counted from its header and taken from the
// load's budget before anything is inflated or read: the splats of a load
// share one buffer and one storage binding of the device, so they add up
// over the load, and a file past it costs its header alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/gaussian_field_kind.h"
#include "assets/gaussian_splat.h"
#include "assets/load_budget.h"
#include "tests/assets/gaussian_field_fixture.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// An SPZ header declaring points splats, followed by zeros for their blocks
// (withBlocks) or by nothing.
std::string spz_declaring(uint32_t points, uint32_t version, uint8_t degree, bool withBlocks) {
    test::SpzSpec spec;
    spec.version = version;
    spec.shDegree = degree;
    spec.pointCount = points;
    static const uint64_t kSh[4] = {0, 9, 24, 45};
    const uint64_t perPoint = 16 + (version == 3 ? 4 : 3) + kSh[degree];
    return test::gzip_with_zeros(test::spz_content(spec), withBlocks ? points * perPoint : 0);
}

class SplatFileCostTest : public test::AssetTest {};

TEST_F(SplatFileCostTest, ComesFromTheHeaderAlone) {
    const std::string ply45 = test::ply_bytes("binary_little_endian",
                                              {test::ply_splat_element(std::vector<test::PlySplat>(7), test::first_indices(45))});
    const std::string ply0 = test::ply_bytes("ascii", {test::ply_splat_element(std::vector<test::PlySplat>(5), {})});
    struct Case {
        const char* what;
        std::string file;
        bool spz;
        uint64_t splats, reading;
    };
    const Case cases[] = {
        {"SPZ 2 of degree 0", spz_declaring(1000, 2, 0, true), true, 1000, 16 + 1000 * 19},
        {"SPZ 3 of degree 3", spz_declaring(1000, 3, 3, true), true, 1000, 16 + 1000 * 65},
        // Nothing past the header is inflated: its blocks need not be there.
        {"SPZ header of 16,000,000 points alone", spz_declaring(16000000, 2, 0, false), true, 16000000, 16 + 16000000ull * 19},
        {"PLY of degree 3", ply45, false, 7, 7 * 4 * (14 + 45)},
        {"PLY of degree 0", ply0, false, 5, 5 * 4 * 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplatFileCost cost;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.file.data());
        ASSERT_TRUE(c.spz ? read_spz_cost(bytes, uint32_t(c.file.size()), &cost) : read_ply_cost(bytes, uint32_t(c.file.size()), &cost));
        EXPECT_EQ(cost.splats, c.splats);
        EXPECT_EQ(cost.reading, c.reading);
    }
    // A header the readers refuse costs nothing: reading it says why.
    SplatFileCost cost;
    test::SpzSpec wrongMagic;
    wrongMagic.magic = 1;
    const std::string refused = test::gzip(test::spz_content(wrongMagic));
    EXPECT_FALSE(read_spz_cost(reinterpret_cast<const uint8_t*>(refused.data()), uint32_t(refused.size()), &cost));
    EXPECT_FALSE(read_ply_cost(reinterpret_cast<const uint8_t*>("ply\nformat"), 10, &cost));
}

class SplatBudget : public test::GaussianFieldTest {};

// Fields of one load add up against the splat buffer (here 1,000 splats):
// the first past it is refused from its header, named, and never inflated.
TEST_F(SplatBudget, FieldsOfOneLoadAddUpAndTheFirstPastTheBufferIsRefusedFromItsHeader) {
    const std::string a = mDir.write("a.spz", spz_declaring(400, 2, 0, true));
    const std::string b = mDir.write("b.ply", test::ply_bytes("binary_little_endian",
                                                              {test::ply_splat_element(std::vector<test::PlySplat>(400), {})}));
    const std::string c = mDir.write("c.spz", spz_declaring(400, 3, 1, true));
    const std::string huge = mDir.write("huge.spz", spz_declaring(16000000, 2, 0, false));
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string refused;  // "" when all load
    };
    const Case cases[] = {
        {"two fields of 400", {a, b}, ""},
        {"three fields of 400", {a, b, c}, c},
        {"a header of 16,000,000 points", {huge}, huge},
    };
    LoadCeilings ceilings = load_ceilings_for(DeviceLimits{});
    ceilings[ELoadCount::Splats] = 1000;
    db().set_load_ceilings(ceilings);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::CaptureLogger log;
        std::vector<AssetRef> refs;
        {
            ScopedLoadBudget budget;
            for (const std::string& file : k.files) refs.push_back(load(file));
            EXPECT_EQ(budget->refused(), !k.refused.empty());
        }
        for (size_t i = 0; i < refs.size(); ++i)
            EXPECT_EQ(db().get_asset(refs[i])->status, k.files[i] == k.refused ? EAssetStatus::Failed : EAssetStatus::Ready) << k.files[i];
        if (!k.refused.empty()) {
            EXPECT_EQ(log.count("Load of " + k.refused +
                                " refused: it would make more than 1000 Gaussian splats, the most one splat buffer of the device holds."),
                      1u)
                << log.dump();
            EXPECT_EQ(log.count_containing("SPZ Importer"), 0u) << log.dump();
        }
        for (AssetRef ref : refs) db().release(ref, true);
    }
}

// What a field keeps, 144 bytes a splat, and the inflated blocks beside it
// while it is read, count against the load's bytes too.
TEST_F(SplatBudget, ASplatFilesBytesCountAgainstTheLoad) {
    const std::string a = mDir.write("a.spz", spz_declaring(1000, 2, 0, true));
    LoadCeilings ceilings = load_ceilings_for(DeviceLimits{});
    ceilings[ELoadCount::Bytes] = 1000 * sizeof(GaussianSplat) + 16 + 1000 * 19;
    db().set_load_ceilings(ceilings);
    {
        ScopedLoadBudget budget;
        const AssetRef ref = load(a);
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
        EXPECT_EQ(budget->total(ELoadCount::Bytes), 1000 * sizeof(GaussianSplat));
        db().release(ref, true);
    }
    ceilings[ELoadCount::Bytes] -= 1;
    db().set_load_ceilings(ceilings);
    test::CaptureLogger log;
    const AssetRef ref = load(a);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
    EXPECT_EQ(log.count_containing("Load of " + a + " refused: it would make more than 163015 bytes"), 1u) << log.dump();
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn
