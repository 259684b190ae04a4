/*
 * Tests how the asset database records which assets were created during another asset's load.
 * Those are the scope children, and the parent releases them when it is released or when the
 * database shuts down. A fake kind runs scripted load steps that create children, and
 * current_scope is checked to name the asset being loaded while its load is running and 0 after
 * it. Other tests cover repeated and released children, nested and mutually recursive loads,
 * failed loads, the warnings logged at shutdown, and the split between initialize, which keeps
 * kind registrations, and shutdown, which clears them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "tests/assets/fake_kind.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {
namespace {

using Scopes = FakeKindTest;

// Children are created with a kind that has no callbacks, so creating one neither starts a nested
// load nor opens a scope of its own.
constexpr EAssetKind kChildKind = EAssetKind::Animation;  // no callbacks

AssetRef create_child(const char* name) {
    return AssetDB::get_instance()->create(name, kChildKind, kNoAssetVersion, AssetData{}, 0, true);
}

// Returns an empty vector when the ref has no child list, so tests can compare it directly with an
// expected list.
std::vector<AssetRef> children_of(AssetRef ref) {
    std::vector<AssetRef> out;
    if (Vector<AssetRef>* children = AssetDB::get_instance()->find_scope_children(ref)) {
        for (AssetRef child : *children) out.push_back(child);
    }
    return out;
}

TEST_F(Scopes, AChildCreatedTwiceInOneLoadIsHeldOnceAndReleasedOnceWithItsParent) {
    AssetRef childRefs[2] = {};
    fake_script().actions["first"] = [&childRefs](const char*, AssetRecord*) {
        EXPECT_EQ(AssetDB::get_instance()->current_scope(),
                  make_asset_key("parent.obj", EAssetKind::Mesh, kNoAssetVersion));
        childRefs[0] = create_child("child");
        childRefs[1] = create_child("child");
    };
    // Created before the parent with no load flag, this asset already exists when the parent's
    // load asks for the same key.
    AssetRef outside = db().create("child", kChildKind, kNoAssetVersion, AssetData{}, 0, false);
    AssetRef parent = db().create("parent.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().current_scope(), 0u) << "the scope closes with the load";
    EXPECT_EQ(childRefs[0], outside);
    EXPECT_EQ(childRefs[1], outside);
    // Both creates inside the load returned the existing asset, yet the count is 2 rather than 3,
    // so the parent holds a single reference however often the child is created during its load.
    EXPECT_EQ(db().get_ref_count(outside), 2) << "one reference from outside, one for the parent";
    EXPECT_EQ(children_of(parent), std::vector<AssetRef>{outside});

    db().release(parent, true);
    EXPECT_EQ(db().get_ref_count(outside), 1) << "the parent gave back exactly its one reference";
    // The child list goes away with the parent, so a later asset at the same key does not inherit
    // stale children.
    EXPECT_EQ(db().find_scope_children(parent), nullptr);
    db().release(outside, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(Scopes, NestedLoadsGiveEachChildToTheInnermostLoadingAsset) {
    AssetRef inner = 0;
    AssetRef leaf = 0;
    fake_script().actions["first"] = [&](const char* uri, AssetRecord*) {
        AssetDB* db = AssetDB::get_instance();
        if (std::string(uri) == "outer.obj") {
            inner = db->create("inner.obj", EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
            // The nested create of inner.obj opened its own scope; after it returns, the outer
            // asset must be the current scope again.
            EXPECT_EQ(db->current_scope(), make_asset_key("outer.obj", EAssetKind::Mesh, kNoAssetVersion))
                << "restored after the nested load";
        } else {
            leaf = create_child("leaf");
        }
    };
    AssetRef outer = db().create("outer.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(children_of(outer), std::vector<AssetRef>{inner});
    EXPECT_EQ(children_of(inner), std::vector<AssetRef>{leaf});
    EXPECT_EQ(db().get_asset(inner)->status, EAssetStatus::Ready);

    // One release of the root tears down all three levels, and the returned copy of the record
    // shows status Empty.
    AssetRecord released = db().release(outer, true);
    EXPECT_EQ(released.status, EAssetStatus::Empty);
    EXPECT_EQ(db().asset_count(), 0u) << "grandchildren go with their parent";
}

TEST_F(Scopes, TheScopeIsRestoredWhenALoadFails) {
    fake_script().actions["first"] = [](const char*, AssetRecord*) { create_child("orphan?"); };
    // The first step creates a child and the second step fails, so the parent ends in failure with
    // one child already listed.
    fake_script().results["second"] = EAssetResult::InvalidData;
    AssetRef ref = db().create("f.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().current_scope(), 0u);
    EXPECT_EQ(children_of(ref).size(), 1u);
    db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u) << "a failed parent still gives its children back";
}

TEST_F(Scopes, AChildReleasedDuringTheLoadIsBuiltAgainWhenCreatedAgain) {
    AssetRef again = 0;
    fake_script().actions["first"] = [&again](const char*, AssetRecord*) {
        AssetDB* db = AssetDB::get_instance();
        AssetRef child = create_child("temp");
        // Released during the load, the child's record disappears, and get_asset then reports
        // AssetNotFound for it.
        db->release(child, true);
        EXPECT_EQ(db->get_asset(child)->result, EAssetResult::AssetNotFound);
        again = create_child("temp");
    };
    AssetRef parent = db().create("p.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    ASSERT_NE(again, 0u);
    const AssetRecord* record = db().get_asset(again);
    // The parent's list still names the ref, so the second create must rebuild a record for it
    // rather than reuse the released one.
    EXPECT_EQ(record->status, EAssetStatus::Ready) << "a listed ref must still have a record";
    EXPECT_EQ(db().get_ref_count(again), 1);
    EXPECT_EQ(children_of(parent), std::vector<AssetRef>{again}) << "listed once";
    db().release(parent, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(Scopes, AddScopeChildListsEachChildOnce) {
    // The refs here are plain numbers with no records; add_scope_child keeps the first-added order
    // and ignores the repeated 20.
    db().add_scope_child(10, 20);
    db().add_scope_child(10, 21);
    db().add_scope_child(10, 20);
    EXPECT_EQ(children_of(10), (std::vector<AssetRef>{20, 21}));
    // Being listed as a child does not give an asset a child list of its own.
    EXPECT_EQ(db().find_scope_children(20), nullptr);
}

TEST_F(Scopes, AssetsThatLoadEachOtherAreAllGoneAfterShutdown) {
    // a's load creates b, whose load creates a again while a is loading: each
    // lists the other, and neither is anybody's root.
    fake_script().actions["first"] = [](const char* uri, AssetRecord*) {
        // a's load creates b, and b's load creates a while a is still loading, so each ends up
        // holding a reference on the other.
        const char* other = std::string(uri) == "a.obj" ? "b.obj" : "a.obj";
        AssetDB::get_instance()->create(other, EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
    };
    AssetRef a = db().create("a.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    AssetRef b = make_asset_key("b.obj", kKind, kNoAssetVersion);
    EXPECT_EQ(children_of(a), std::vector<AssetRef>{b});
    EXPECT_EQ(children_of(b), std::vector<AssetRef>{a});
    // One reference comes from the caller and one from b's list; after the release, only b's
    // reference keeps a alive.
    EXPECT_EQ(db().get_ref_count(a), 2);
    db().release(a, true);
    EXPECT_EQ(db().get_ref_count(a), 1);

    CaptureLogger log;
    db().report_asset(a, 0);  // must not recurse for ever
    ASSERT_EQ(log.lines.size(), 3u) << log.dump();
    // Expected output: a at depth 0, b at depth 1, then a again at depth 2, where the repeated
    // asset stops the recursion.
    EXPECT_EQ(log.lines[2].message.rfind("------ mesh [", 0), 0u) << "a again, under b, and no deeper";
    log.clear();
    AssetDB::destroy_instance();
    // After the release, a is not held from outside, so only one auto-destroy warning is expected,
    // while both a and b still reach the kind's destroy step.
    EXPECT_EQ(log.count_containing("Auto-destroying asset"), 1u) << log.dump();
    EXPECT_EQ(fake_script().count("destroy"), 2);
}

TEST_F(Scopes, ShutdownNamesEachRootOnceAndEachOutsideReference) {
    fake_script().actions["first"] = [](const char* uri, AssetRecord*) {
        if (std::string(uri) != "A.obj") return;
        create_child("B");
        create_child("C");
    };
    AssetRef a = db().create("A.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    // D is created twice from outside any load, so it holds two outside references; B and C are
    // owned only through A.
    db().create("D", kChildKind, kNoAssetVersion, AssetData{}, 0, true);
    db().create("D", kChildKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().asset_count(), 4u);

    CaptureLogger log;
    AssetDB::destroy_instance();
    std::vector<std::string> warnings;
    for (const LogLine& line : log.lines) {
        EXPECT_EQ(line.tag, "ASSETDB");
        if (line.level == uint32_t(ELogLevel::Warning)) warnings.push_back(line.message);
    }
    // In these warnings the ref is written in decimal, unlike the hex used in the report.
    std::string aLine = "Auto-destroying asset [" + std::to_string(a) + "] during shutdown: A.obj";
    AssetRef d = make_asset_key("D", kChildKind, kNoAssetVersion);
    std::string dLine = "Auto-destroying asset [" + std::to_string(d) + "] during shutdown: D";
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), aLine), 1) << log.dump();
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), dLine), 2) << log.dump();
    // Three warnings in total: one for the root A and one for each outside reference to D.
    EXPECT_EQ(warnings.size(), 3u) << "B and C go with A without a line of their own";
}

TEST_F(Scopes, ShutdownClearsRegistrationsAndInitializeKeepsThem) {
    AssetRef ref = db().create("x.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    db().set_kind_flags(4, kKind);
    db().initialize();
    // After initialize the old ref finds no record, while the kind callbacks and flags registered
    // before it remain.
    EXPECT_EQ(db().get_asset(ref)->result, EAssetResult::AssetNotFound) << "initialize empties the assets";
    EXPECT_NE(db().find_kind_callbacks(kKind), nullptr) << "but keeps the kinds";
    EXPECT_EQ(db().get_kind_flags(kKind), 4u);

    db().shutdown();
    EXPECT_FALSE(db().is_initialized());
    EXPECT_EQ(db().find_kind_callbacks(kKind), nullptr);
    EXPECT_EQ(db().find_loaders(kKind), nullptr);
    EXPECT_EQ(db().get_kind_flags(kKind), 0u);
    db().shutdown();  // harmless when no longer initialised
}

}  // namespace
}  // namespace vorn::test
