/*
 * Tests the database's text report, which writes one Info line per asset under the "ASSETDB" tag
 * and indents each child below its parent. The line helper rebuilds the expected text of one
 * asset: kind, the ref as 16 hex digits, name, reference count, status name and data size. Assets
 * and their children are produced through the fake kind's scripted load steps. A child ref that
 * has no record is reported as an invalid ref rather than skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "tests/assets/fake_kind.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {
namespace {

using Report = FakeKindTest;

// The indent is "--- " repeated once per depth, so depth 2 is "------ ". The ref prints as
// zero-padded upper-case hex, for example ref 0x2A prints as [000000000000002A].
std::string line(const char* indent, const char* kind, AssetRef ref, const char* name, int count, const char* status,
                 size_t size) {
    char text[512];
    std::snprintf(text, sizeof(text), "%s%s [%016llX] = %s, refcnt = %d, status = %s, size = %zu bytes", indent, kind,
                  (unsigned long long)ref, name, count, status, size);
    return text;
}

TEST_F(Report, ListsRootsWithTheirChildrenIndentedAtInfoWhateverTheMask) {
    // Loading parent.obj creates child.obj inside that load, and loading child.obj creates an
    // animation with version 2 and gives itself a 24-byte payload. This builds a three-level tree
    // whose only non-zero size is the child's.
    fake_script().actions["first"] = [](const char* uri, AssetRecord* record) {
        AssetDB* db = AssetDB::get_instance();
        if (std::string(uri) == "parent.obj") {
            db->create("child.obj", EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
        } else if (std::string(uri) == "child.obj") {
            db->create("grandchild", EAssetKind::Animation, 2, AssetData{}, 0, false);
            record->data = fake_payload(24);
        }
    };
    AssetRef parent = db().create("parent.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    AssetRef child = make_asset_key("child.obj", kKind, kNoAssetVersion);
    AssetRef grandchild = make_asset_key("grandchild", EAssetKind::Animation, 2);
    // The create step fails from here on, so failed.obj ends as a root with status Failed.
    fake_script().results["create"] = EAssetResult::InvalidData;
    AssetRef failed = db().create("failed.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);

    // The capture asks only for warnings and errors, and the global mask is changed too, yet all
    // six captured lines are expected at Info. The report must therefore print whatever the mask
    // and then put the mask back.
    CaptureLogger log(uint8_t(ELogLevel::Warning) | uint8_t(ELogLevel::Error));
    log_globals::set_level_mask(12);
    db().report();
    EXPECT_EQ(log_globals::get_level_mask(), 12u) << "the mask is restored";

    std::vector<std::string> lines;
    for (const LogLine& logged : log.lines) {
        EXPECT_EQ(logged.level, uint32_t(ELogLevel::Info));
        EXPECT_EQ(logged.tag, "ASSETDB");
        lines.push_back(logged.message);
    }
    ASSERT_EQ(lines.size(), 6u) << log.dump();
    EXPECT_EQ(lines.front(), "--- Asset DB Report ------------");
    EXPECT_EQ(lines.back(), "---------------------------------");
    // Roots come in table order, which is not part of the contract.
    std::vector<std::string> body(lines.begin() + 1, lines.end() - 1);
    std::string parentLine = line("", "mesh", parent, "parent.obj", 1, "Ready", 0);
    std::string failedLine = line("", "mesh", failed, "failed.obj", 1, "Failed", 0);
    std::vector<std::string> tree = {parentLine, line("--- ", "mesh", child, "child.obj", 1, "Ready", 24),
                                     line("------ ", "animation", grandchild, "grandchild", 1, "Created", 0)};
    // The failed root may be reported before or after the parent's tree, so both orders are
    // accepted, but the tree itself must stay contiguous and in depth order.
    if (body[0] == failedLine) {
        EXPECT_EQ(std::vector<std::string>(body.begin() + 1, body.end()), tree);
    } else {
        EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + 3), tree);
        EXPECT_EQ(body[3], failedLine);
    }
    db().release(parent, true);
    db().release(failed, true);
}

TEST_F(Report, AChildWithoutARecordIsReportedAsInvalid) {
    AssetRef root = db().create("root", EAssetKind::Animation, kNoAssetVersion, AssetData{}, 0, false);
    // 77 is listed as a child but has no record, so the report must print an invalid line at the
    // child's depth instead of an asset line.
    db().add_scope_child(root, 77);
    CaptureLogger log;
    db().report_asset(root, 1);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].message, line("--- ", "animation", root, "root", 1, "Created", 0));
    EXPECT_EQ(log.lines[1].message, "------ INVALID ASSET REF: 77");
    // Ref 0 at depth 0 prints the invalid line with no indent.
    db().report_asset(0, 0);
    EXPECT_EQ(log.lines.back().message, "INVALID ASSET REF: 0");
    db().release(root, true);
}

}  // namespace
}  // namespace vorn::test
