/*
 * Exercises the asset database's record lifecycle through the fake kind from FakeKindTest, whose
 * script logs every callback by name, uri and flags and lets a test set each callback's result or
 * action. Records are keyed by name, kind and version; create shares a record and counts
 * references, load runs pre_load and then the kind's named steps on a working copy, and unload,
 * complete and release move the record between Created, Loading, Ready, Complete, Failed and
 * Empty. Several tests re-enter the database from inside a step to check that loads of vanished
 * records end without double frees or leaks. The rest covers the not-found record, data accessors,
 * kind tables, the root path and shutdown checking.
 */
#include <gtest/gtest.h>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "tests/assets/fake_kind.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {
namespace {

using Lifecycle = FakeKindTest;

constexpr EAssetKind kPlain = EAssetKind::Animation;  // no callbacks registered

// Interns a step name so a test can compare it with the StringId a record keeps in step.
StringId step_id(const char* name) { return StringCache::get_instance()->intern(name, 0, 0, false); }

// Two creates of one key return one ref; only the release that reaches zero unloads and destroys.
TEST_F(Lifecycle, CreatingTwiceSharesTheRecordAndOnlyTheLastReleaseDestroys) {
    AssetRef first = db().create("a.png", kKind, kNoAssetVersion, AssetData{}, 0, true);
    AssetRef second = db().create("a.png", kKind, kNoAssetVersion, AssetData{}, 0, true);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(db().get_ref_count(first), 2);
    EXPECT_EQ(db().asset_count(), 1u);
    EXPECT_EQ(fake_script().count("first"), 1) << "the second create must not load again";

    // The count drops from 2 to 1, and nothing is unloaded or destroyed.
    AssetRecord afterFirst = db().release(first, true);
    EXPECT_EQ(afterFirst.status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_ref_count(first), 1);
    EXPECT_EQ(fake_script().count("unload"), 0);
    EXPECT_EQ(fake_script().count("destroy"), 0);

    // The returned copy reads Empty but keeps the erased record's kind, format and result.
    AssetRecord afterSecond = db().release(first, true);
    EXPECT_EQ(afterSecond.status, EAssetStatus::Empty);
    EXPECT_EQ(afterSecond.result, EAssetResult::Success);
    EXPECT_EQ(afterSecond.kind, kKind);
    EXPECT_EQ(afterSecond.format, EFileFormat::Png);
    EXPECT_EQ(fake_script().count("unload"), 1);
    EXPECT_EQ(fake_script().count("destroy"), 1);
    EXPECT_EQ(db().asset_count(), 0u);
    // After the erase the ref finds only the not-found record.
    EXPECT_EQ(db().get_asset(first)->result, EAssetResult::AssetNotFound);
}

// The format comes from the last extension, ignoring case and the dot in the directory name:
// "Robot.OBJ" gives Obj.
TEST_F(Lifecycle, ANewRecordKeepsWhatCreateWasGiven) {
    AssetData bytes = fake_payload(12);
    AssetRef ref = db().create("dir.v2/Robot.OBJ", kKind, 7, bytes, 0x21, false);
    const AssetRecord* record = db().get_asset(ref);
    EXPECT_EQ(record->kind, kKind);
    EXPECT_EQ(record->format, EFileFormat::Obj);
    EXPECT_EQ(record->version, 7u);
    EXPECT_EQ(record->flags, 0x21u);
    EXPECT_EQ(record->status, EAssetStatus::Created);
    EXPECT_EQ(record->step, 0u);
    EXPECT_EQ(record->data.mBuff.data, bytes.mBuff.data) << "data is stored as passed, not copied";
    EXPECT_EQ(record->data.mBuff.size, 12u);
    EXPECT_EQ(record->result, EAssetResult::Success);
    // Without loading now, only the create callback runs.
    EXPECT_EQ(fake_script().names(), std::vector<std::string>{"create:dir.v2/Robot.OBJ"});
    // Created, so release destroys without unloading: the bytes stay the creator's.
    db().release(ref, true);
    // The release did not unload, so the test frees its own bytes.
    free_fake_data(bytes);
}

// A null name is keyed as "NO_NAME" followed by the kind part, has no extension and so an Unknown
// format, and reaches the create callback as null, which the fake logs as "<null>".
TEST_F(Lifecycle, ANullNameIsKeyedNoNameAndTheCreateCallbackSeesTheNull) {
    AssetRef ref = db().create(nullptr, kKind, kNoAssetVersion, AssetData{}, 0, false);
    EXPECT_STREQ(StringCache::get_instance()->get(ref), "NO_NAME|tmesh");
    EXPECT_EQ(db().get_asset(ref)->format, EFileFormat::Unknown);
    ASSERT_EQ(fake_script().calls.size(), 1u);
    EXPECT_EQ(fake_script().calls[0].uri, "<null>");
    db().release(ref, true);
}

TEST_F(Lifecycle, TheKeyThatMeansNoAssetIsRefused) {
    CaptureLogger log;
    // An empty name, Unknown kind and no version give key 0, the no-asset ref, so create logs one
    // error and returns 0.
    EXPECT_EQ(db().create("", EAssetKind::Unknown, kNoAssetVersion, AssetData{}, 0, true), 0u);
    EXPECT_EQ(db().asset_count(), 0u);
    EXPECT_EQ(log.error_count(), 1u);
    EXPECT_EQ(log.count_containing("nothing was created"), 1u);
    EXPECT_EQ(db().get_asset(0)->result, EAssetResult::AssetNotFound);
    // An empty name with a kind or a version is a key like any other.
    AssetRef withKind = db().create("", kPlain, kNoAssetVersion, AssetData{}, 0, false);
    // The key string here is the empty name, the separator and the kind part.
    EXPECT_STREQ(StringCache::get_instance()->get(withKind), "|tanimation");
    db().release(withKind, true);
}

// A failed create still holds its one reference, so a later release is needed to erase it.
TEST_F(Lifecycle, AFailingCreateCallbackLeavesAFailedRecordWithOneReference) {
    fake_script().results["create"] = EAssetResult::InvalidData;
    AssetRef ref = db().create("broken.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    const AssetRecord* record = db().get_asset(ref);
    EXPECT_EQ(record->status, EAssetStatus::Failed);
    EXPECT_EQ(record->result, EAssetResult::InvalidData);
    EXPECT_EQ(db().get_ref_count(ref), 1);
    // Even with load now requested, the Failed status stops the load.
    EXPECT_EQ(fake_script().count("first"), 0) << "load now does not run for a Failed record";

    AssetRecord released = db().release(ref, true);
    EXPECT_EQ(released.status, EAssetStatus::Empty);
    // The released copy keeps the result from the failed create.
    EXPECT_EQ(released.result, EAssetResult::InvalidData);
    EXPECT_EQ(fake_script().count("destroy"), 0) << "a Failed record is erased without the destroy callback";
}

// A second create with load now on an existing record only adds a reference; hence the two
// releases at the end.
TEST_F(Lifecycle, LoadNowOnAnExistingCreatedAssetDoesNotLoadIt) {
    AssetRef ref = db().create("a.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    db().create("a.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Created);
    EXPECT_EQ(fake_script().count("pre_load"), 0);
    EXPECT_EQ(db().load(ref, 0).status, EAssetStatus::Ready);
    db().release(ref, true);
    db().release(ref, true);
}

// No callback block: load goes straight to Ready, logs no calls and opens no scope.
TEST_F(Lifecycle, AKindWithoutCallbacksLoadsReadyWithoutTouchingFlagsOrScope) {
    AssetRef ref = db().create("walk", kPlain, kNoAssetVersion, AssetData{}, 3, false);
    AssetRecord loaded = db().load(ref, 0x40);
    EXPECT_EQ(loaded.status, EAssetStatus::Ready);
    EXPECT_EQ(loaded.result, EAssetResult::Success);
    EXPECT_EQ(loaded.flags, 3u) << "no callback block: the extra flags are not ORed in";
    EXPECT_EQ(db().current_scope(), 0u);
    EXPECT_TRUE(fake_script().calls.empty());
    EXPECT_EQ(db().release(ref, true).status, EAssetStatus::Empty);
}

// A pre_load failure fails the record before any step runs, so step stays 0.
TEST_F(Lifecycle, APreLoadFailureFailsBeforeAnyStep) {
    fake_script().results["pre_load"] = EAssetResult::UriNotFound;
    AssetRef ref = db().create("missing.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    AssetRecord loaded = db().load(ref, 0);
    EXPECT_EQ(loaded.status, EAssetStatus::Failed);
    EXPECT_EQ(loaded.result, EAssetResult::UriNotFound);
    EXPECT_EQ(loaded.step, 0u) << "no step had started";
    EXPECT_EQ(fake_script().count("first"), 0);
    EXPECT_EQ(db().current_scope(), 0u);
    db().release(ref, true);
}

// A failing step stops the load, and the record's step names that step.
TEST_F(Lifecycle, AFailingStepStopsTheLoadAndNamesItself) {
    fake_script().results["second"] = EAssetResult::InvalidData;
    AssetRef ref = db().create("bad.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    AssetRecord loaded = db().load(ref, 0);
    EXPECT_EQ(loaded.status, EAssetStatus::Failed);
    EXPECT_EQ(loaded.result, EAssetResult::InvalidData);
    EXPECT_EQ(loaded.step, step_id("second"));
    EXPECT_EQ(fake_script().names(),
              (std::vector<std::string>{"create:bad.obj", "pre_load:bad.obj", "first:bad.obj", "second:bad.obj"}));
    EXPECT_EQ(db().current_scope(), 0u);

    // Failed stays Failed: nothing runs again, the result is kept.
    fake_script().results.clear();
    AssetRecord again = db().load(ref, 0);
    EXPECT_EQ(again.status, EAssetStatus::Failed);
    EXPECT_EQ(again.result, EAssetResult::InvalidData);
    // Still the four calls from the first load.
    EXPECT_EQ(fake_script().calls.size(), 4u);
    EXPECT_EQ(db().complete(ref).status, EAssetStatus::Failed);
    EXPECT_EQ(db().unload(ref, true).status, EAssetStatus::Failed);

    // Released, the key builds a fresh record.
    db().release(ref, true);
    // The key depends only on name, kind and version, so it yields the same ref, now for a new
    // record that loads Ready.
    AssetRef fresh = db().create("bad.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(fresh, ref);
    EXPECT_EQ(db().get_asset(fresh)->status, EAssetStatus::Ready);
    db().release(fresh, true);
}

// During a step both the working copy and the stored record read Loading, and data a step writes
// carries into later steps and the final record.
TEST_F(Lifecycle, StepsSeeTheWorkingCopyAndWhatTheyWriteIsKept) {
    fake_script().actions["first"] = [](const char*, AssetRecord* record) {
        EXPECT_EQ(record->status, EAssetStatus::Loading);
        EXPECT_EQ(AssetDB::get_instance()->get_asset(make_asset_key("m.obj", EAssetKind::Mesh, kNoAssetVersion))->status,
                  EAssetStatus::Loading);
        record->data = fake_payload(32);
    };
    fake_script().actions["third"] = [](const char*, AssetRecord* record) { EXPECT_EQ(record->data.mBuff.size, 32u); };
    AssetRef ref = db().create("m.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_asset(ref)->step, step_id("third"));
    EXPECT_EQ(db().get_data(ref)->mBuff.size, 32u);
    db().release(ref, true);  // the fake unload frees the payload
}

// The step loads its own asset again; that inner load meets a Loading record and returns at once
// instead of recursing.
TEST_F(Lifecycle, ALoadThatReachesAnAssetAlreadyLoadingReturnsAtOnce) {
    AssetRecord inner;
    fake_script().actions["first"] = [&inner](const char* uri, AssetRecord*) {
        inner = AssetDB::get_instance()->load(make_asset_key(uri, EAssetKind::Mesh, kNoAssetVersion), 0);
    };
    AssetRef ref = db().create("loop.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(inner.status, EAssetStatus::Loading);
    EXPECT_EQ(fake_script().count("first"), 1);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    db().release(ref, true);
}

// The step creates a child and then releases the asset being loaded, erasing it mid-load.
TEST_F(Lifecycle, AStepThatReleasesItsOwnAssetEndsTheLoadCleanly) {
    fake_script().actions["first"] = [](const char* uri, AssetRecord*) {
        AssetDB* db = AssetDB::get_instance();
        db->create("child", EAssetKind::Animation, kNoAssetVersion, AssetData{}, 0, true);
        AssetRecord released = db->release(make_asset_key(uri, EAssetKind::Mesh, kNoAssetVersion), true);
        EXPECT_EQ(released.status, EAssetStatus::Empty);
    };
    AssetRef ref = db().create("gone.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    AssetRecord loaded = db().load(ref, 0);
    // The outer load then finds no record and reports Failed with AssetNotFound.
    EXPECT_EQ(loaded.status, EAssetStatus::Failed);
    EXPECT_EQ(loaded.result, EAssetResult::AssetNotFound);
    EXPECT_EQ(fake_script().count("second"), 0) << "no step runs on an erased record";
    EXPECT_EQ(fake_script().count("destroy"), 0) << "a Loading record is erased without the destroy callback";
    EXPECT_EQ(db().current_scope(), 0u) << "the scope is restored";
    EXPECT_EQ(db().asset_count(), 0u) << "the child went with its parent";
}

// Both working copies end up owning payloads that no record holds, so each is unloaded, innermost
// first.
TEST_F(Lifecycle, PayloadsOfLoadsWhoseRecordsVanishedAreUnloaded) {
    // p's step creates q and loads it at once; q's step releases p, which
    // erases both Loading records. Each step still fills its working copy
    // with a payload, which nothing but that copy holds any more.
    fake_script().actions["first"] = [](const char* uri, AssetRecord* record) {
        AssetDB* db = AssetDB::get_instance();
        if (std::string(uri) == "p.obj") {
            db->create("q.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
            record->data = fake_payload(48);
        } else {
            db->release(make_asset_key("p.obj", kKind, kNoAssetVersion), true);
            record->data = fake_payload(32);
        }
    };
    AssetRef p = db().create("p.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    AssetRecord loaded = db().load(p, 0);
    EXPECT_EQ(loaded.result, EAssetResult::AssetNotFound);
    EXPECT_EQ(db().asset_count(), 0u);
    EXPECT_EQ(fake_script().count("second"), 0) << "no step runs on an erased record";
    // unload:q.obj before unload:p.obj: q's load ends inside p's step, before p's own load ends.
    EXPECT_EQ(fake_script().names(), (std::vector<std::string>{"create:p.obj", "pre_load:p.obj", "first:p.obj", "create:q.obj",
                                                               "pre_load:q.obj", "first:q.obj", "unload:q.obj", "unload:p.obj"}));
    EXPECT_EQ(db().current_scope(), 0u);
    // The fixture's leak check finds both payloads returned.
}

// Here the step both erases its record and fails.
TEST_F(Lifecycle, AFailingStepWhoseRecordVanishedIsNotUnloaded) {
    // The kind frees what a failing step allocated; unloading as well would
    // free it twice.
    fake_script().actions["first"] = [](const char* uri, AssetRecord*) {
        AssetDB::get_instance()->release(make_asset_key(uri, kKind, kNoAssetVersion), true);
    };
    fake_script().results["first"] = EAssetResult::InvalidData;
    AssetRef ref = db().create("broken.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    EXPECT_EQ(db().load(ref, 0).result, EAssetResult::AssetNotFound);
    EXPECT_EQ(fake_script().count("unload"), 0);
    EXPECT_EQ(db().asset_count(), 0u);
}

// Load flags are ORed into the record once; kind and global flags reach the callbacks in separate
// fields.
TEST_F(Lifecycle, ExtraFlagsAreOredOnceBeforeAnyCallback) {
    db().set_kind_flags(0x100, kKind);
    db().set_kind_flags(0x200, EAssetKind::Unknown);
    AssetRef ref = db().create("f.obj", kKind, kNoAssetVersion, AssetData{}, 0x1, false);
    db().load(ref, 0x4);
    ASSERT_EQ(fake_script().count("pre_load"), 1);
    for (const FakeCall& call : fake_script().calls) {
        if (call.what == "create") continue;
        // Worked value: record 0x1 | load 0x4 = 0x5; create is skipped because it ran before the
        // load added 0x4.
        EXPECT_EQ(call.flags, 0x5u) << call.what;
        // pre_load is only checked for the merged flags.
        if (call.what == "pre_load") continue;
        EXPECT_EQ(call.kindFlags, 0x100u) << call.what;
        EXPECT_EQ(call.globalFlags, 0x200u) << call.what;
    }
    EXPECT_EQ(db().get_asset(ref)->flags, 0x5u) << "kind and global flags stay out of the record";
    AssetRecord second = db().load(ref, 0x8);
    EXPECT_EQ(second.flags, 0x5u) << "a load of a Ready asset changes nothing";
    EXPECT_EQ(fake_script().count("pre_load"), 1);
    db().release(ref, true);
}

// The payload set in the first step lets unload have data to clear.
TEST_F(Lifecycle, UnloadRunsOnlyWhenUnreferencedOrForced) {
    AssetRef ref = db().create("u.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    fake_script().actions["first"] = [](const char*, AssetRecord* record) { record->data = fake_payload(8); };
    db().load(ref, 0);
    // Unforced unload of a referenced asset returns it unchanged.
    EXPECT_EQ(db().unload(ref, false).status, EAssetStatus::Ready) << "still referenced";
    EXPECT_EQ(fake_script().count("unload"), 0);

    AssetRecord unloaded = db().unload(ref, true);
    // A forced unload takes the record back to Created with no data.
    EXPECT_EQ(unloaded.status, EAssetStatus::Created);
    EXPECT_EQ(unloaded.data.mBuff.data, nullptr);
    EXPECT_EQ(fake_script().count("unload"), 1);
    // A second unload finds it Created and does nothing.
    EXPECT_EQ(db().unload(ref, true).status, EAssetStatus::Created);
    EXPECT_EQ(fake_script().count("unload"), 1);

    // Loaded again, a failing unload callback leaves it Failed.
    db().load(ref, 0);
    fake_script().results["unload"] = EAssetResult::AssetWrongState;
    AssetRecord failed = db().unload(ref, true);
    EXPECT_EQ(failed.status, EAssetStatus::Failed);
    EXPECT_EQ(failed.result, EAssetResult::AssetWrongState);
    // The fake kept its payload when it failed; give it back by hand.
    free_fake_data(failed.data);
    db().release(ref, true);
}

// complete acts only on Ready: a Created record is returned unchanged without the callback.
TEST_F(Lifecycle, CompleteMovesReadyToComplete) {
    AssetRef ref = db().create("c.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    EXPECT_EQ(db().complete(ref).status, EAssetStatus::Created) << "only Ready completes";
    EXPECT_EQ(fake_script().count("complete"), 0);
    db().load(ref, 0);
    EXPECT_EQ(db().complete(ref).status, EAssetStatus::Complete);
    EXPECT_EQ(fake_script().count("complete"), 1);
    EXPECT_EQ(db().get_data(ref), &db().get_asset(ref)->data) << "Complete still hands out its data";

    AssetRef failing = db().create("d.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    fake_script().results["complete"] = EAssetResult::InvalidData;
    AssetRecord failed = db().complete(failing);
    EXPECT_EQ(failed.status, EAssetStatus::Failed);
    EXPECT_EQ(failed.result, EAssetResult::InvalidData);

    // A kind without callbacks completes without any callback.
    AssetRef plain = db().create("idle", kPlain, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().complete(plain).status, EAssetStatus::Complete);
    db().release(ref, true);
    db().release(failing, true);
    db().release(plain, true);
}

// A failing destroy leaves the record Failed at count 0; the next release erases it without
// calling destroy again.
TEST_F(Lifecycle, AFailedDestroyKeepsTheRecordUntilTheNextRelease) {
    AssetRef ref = db().create("stuck.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    fake_script().results["destroy"] = EAssetResult::AssetWrongState;
    AssetRecord first = db().release(ref, true);
    EXPECT_EQ(first.status, EAssetStatus::Failed);
    EXPECT_EQ(first.result, EAssetResult::AssetWrongState);
    EXPECT_EQ(db().get_ref_count(ref), 0);
    EXPECT_EQ(fake_script().count("destroy"), 1);

    AssetRecord second = db().release(ref, true);
    EXPECT_EQ(second.status, EAssetStatus::Empty);
    EXPECT_EQ(fake_script().count("destroy"), 1) << "not called again";
    EXPECT_EQ(db().asset_count(), 0u);
}

// release(false) drops the count to 0 but keeps a loaded asset Ready.
TEST_F(Lifecycle, ReleaseWithoutUnloadLeavesALoadedAssetAtCountZero) {
    AssetRef ref = db().create("keep.obj", kKind, kNoAssetVersion, AssetData{}, 0, true);
    AssetRecord kept = db().release(ref, false);
    EXPECT_EQ(kept.status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_ref_count(ref), 0);
    EXPECT_EQ(fake_script().count("unload"), 0);
    // A release at count 0 is a release to zero again, this time unloading.
    AssetRecord gone = db().release(ref, true);
    EXPECT_EQ(gone.status, EAssetStatus::Empty);
    EXPECT_EQ(fake_script().count("unload"), 1);
    EXPECT_EQ(fake_script().count("destroy"), 1);

    // A Created asset is destroyed even without unload.
    AssetRef created = db().create("idle.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    // A Created record has nothing to unload, so release(false) destroys it.
    EXPECT_EQ(db().release(created, false).status, EAssetStatus::Empty);
}

// An unknown ref gets the shared static not-found record, whose fields are checked one by one.
TEST_F(Lifecycle, RefsWithoutARecordGiveTheNotFoundRecord) {
    AssetRef unknown = make_asset_key("never.obj", kKind, kNoAssetVersion);
    const AssetRecord* record = db().get_asset(unknown);
    EXPECT_EQ(record, &AssetDB::kNotFoundRecord);
    EXPECT_EQ(record->kind, EAssetKind::Unknown);
    EXPECT_EQ(record->format, EFileFormat::Unknown);
    EXPECT_EQ(record->version, 0u);
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->status, EAssetStatus::Failed);
    EXPECT_EQ(record->step, 0u);
    EXPECT_EQ(record->data.mBuff.data, nullptr);
    EXPECT_EQ(record->result, EAssetResult::AssetNotFound);
    // Each of load, complete, unload and release returns a Failed, AssetNotFound copy and calls no
    // callback.
    for (AssetRecord copy : {db().load(unknown, 0), db().complete(unknown), db().unload(unknown, true),
                             db().release(unknown, true)}) {
        EXPECT_EQ(copy.status, EAssetStatus::Failed);
        EXPECT_EQ(copy.result, EAssetResult::AssetNotFound);
    }
    // get_data on an unknown ref returns empty data, not null.
    EXPECT_EQ(db().get_data(unknown)->mBuff.size, 0u);
    EXPECT_EQ(db().get_data(unknown)->mBuff.data, nullptr);
    EXPECT_TRUE(fake_script().calls.empty());
}

// get_loaded_data logs "Failed to load asset:" with the key's name, and on an unknown ref also
// asserts and returns null.
TEST_F(Lifecycle, GetLoadedDataComplainsUnlessExactlyReady) {
    CaptureLogger log;
    AssetRef unknown = make_asset_key("ghost.obj", kKind, kNoAssetVersion);
    EXPECT_EQ(db().get_loaded_data(unknown), nullptr);
    EXPECT_EQ(log.count("Failed to load asset: ghost.obj"), 1u);
    EXPECT_EQ(log.assertion_count(), 1u);
    // 0x1234 has no interned name, so the log uses "INVALID_REF".
    EXPECT_EQ(db().get_loaded_data(0x1234), nullptr);
    EXPECT_EQ(log.count("Failed to load asset: INVALID_REF"), 1u);

    AssetData bytes = fake_payload(4);
    AssetRef ref = db().create("p.obj", kKind, kNoAssetVersion, bytes, 0, false);
    log.clear();
    // A Created record still returns its pointer, but the log entry is written.
    EXPECT_EQ(db().get_loaded_data(ref), bytes.mBuff.data) << "a known ref still hands out its pointer";
    EXPECT_EQ(db().get_data(ref)->mBuff.data, nullptr) << "get_data only for Ready and Complete";
    EXPECT_EQ(log.count("Failed to load asset: p.obj"), 1u);

    log.clear();
    db().load(ref, 0);
    EXPECT_EQ(db().get_loaded_data(ref), bytes.mBuff.data);
    EXPECT_EQ(db().get_data(ref)->mBuff.data, bytes.mBuff.data);
    EXPECT_EQ(log.lines.size(), 0u);

    db().complete(ref);
    EXPECT_EQ(db().get_loaded_data(ref), bytes.mBuff.data);
    EXPECT_EQ(log.count("Failed to load asset: p.obj"), 1u) << "Complete is not exactly Ready";
    db().release(ref, true);  // the fake unload frees the bytes
}

// The failing step frees its own allocation; the creator's bytes are neither unloaded nor freed by
// the database.
TEST_F(Lifecycle, AFailedLoadAndItsReleaseLeaveNothingBehind) {
    // The kind frees what it allocated before it fails; the database never
    // frees a Failed record's data, so the creator's bytes stay the creator's.
    fake_script().actions["second"] = [](const char*, AssetRecord* record) {
        free_fake_data(fake_payload(64));
    };
    fake_script().results["second"] = EAssetResult::OutOfMemory;
    AssetData bytes = fake_payload(16);
    AssetRef ref = db().create("from_memory.obj", kKind, kNoAssetVersion, bytes, 0, true);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
    AssetRecord released = db().release(ref, true);
    EXPECT_EQ(released.status, EAssetStatus::Empty);
    EXPECT_EQ(released.result, EAssetResult::OutOfMemory);
    EXPECT_EQ(fake_script().count("unload"), 0);
    // Byte 3 still holds 3 * 7 + 1 = 22, as fake_payload filled it.
    EXPECT_EQ(bytes.mBuff.data[3], uint8_t(3 * 7 + 1)) << "the creator's bytes are untouched";
    free_fake_data(bytes);
}

// Texture is registered here so its stamp comes from the kind; kKind's comes from the file, and a
// file that does not exist gives 0.
TEST_F(Lifecycle, SourceStampComesFromTheKindOrTheFile) {
    register_fake_kind(EAssetKind::Texture, true);
    EXPECT_EQ(db().get_source_stamp("whatever", EAssetKind::Texture, 3), 0x5003u);
    EXPECT_EQ(db().get_source_stamp("/no/such/file", kKind, 0), 0u);
}

// Kind flags read 0 for untouched kinds, and a later set overwrites an earlier one.
TEST_F(Lifecycle, KindTablesAnswerForKindsNeverTouched) {
    EXPECT_EQ(db().get_kind_flags(EAssetKind::Lut), 0u);
    db().set_kind_flags(1, EAssetKind::Texture);
    db().set_kind_flags(2, EAssetKind::Texture);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::Texture), 2u) << "overwrites";
    EXPECT_EQ(db().find_kind_callbacks(EAssetKind::Lut), nullptr);
    // find_or_add creates an empty block that find then returns.
    AssetKindCallbacks& block = db().find_or_add_kind_callbacks(EAssetKind::Lut);
    EXPECT_EQ(block.unload, nullptr);
    EXPECT_EQ(block.source_stamp, nullptr);
    EXPECT_EQ(db().find_kind_callbacks(EAssetKind::Lut), &block);

    // Each register_loader call appends a step; a null or empty name gets id 0.
    db().register_loader(EAssetKind::Lut, nullptr, nullptr);
    db().register_loader(EAssetKind::Lut, "", nullptr);
    db().register_loader(EAssetKind::Lut, "parse", nullptr);
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::Lut);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->mSize, 3u);
    EXPECT_EQ(steps->mData[0].name, 0u);
    EXPECT_EQ(steps->mData[1].name, 0u);
    EXPECT_EQ(steps->mData[2].name, step_id("parse"));

    AssetRef a = db().create("a.cube", EAssetKind::Lut, kNoAssetVersion, AssetData{}, 0, false);
    AssetRef b = db().create("b.cube", EAssetKind::Lut, kNoAssetVersion, AssetData{}, 0, false);
    AssetRef m = db().create("m.obj", kKind, kNoAssetVersion, AssetData{}, 0, false);
    EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Lut), 2u);
    EXPECT_EQ(db().count_assets_of_kind(kKind), 1u);
    EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Scene), 0u);
    db().release(a, true);
    db().release(b, true);
    db().release(m, true);
}

// The root path is copied: changing the source string afterwards leaves the stored one as it was.
TEST_F(Lifecycle, RootPathIsCopiedAndEmptiedByNullOrEmpty) {
    std::string root = "/opt/vorn/assets";
    db().set_root_path(root.c_str());
    root[1] = 'X';
    EXPECT_STREQ(db().get_root_path(), "/opt/vorn/assets");
    // Both null and "" set the root path to empty.
    db().set_root_path(nullptr);
    EXPECT_STREQ(db().get_root_path(), "");
    db().set_root_path("r");
    db().set_root_path("");
    EXPECT_STREQ(db().get_root_path(), "");
}

// Deleting an initialized database without a shutdown logs once and asserts once.
TEST_F(Lifecycle, DestroyingAnInitialisedDatabaseComplains) {
    CaptureLogger log;
    Allocator* system = memory_globals::get_system_allocator();
    AssetDB* other = make_new<AssetDB>(system, system);
    other->initialize();
    other->set_root_path("somewhere");
    *other->mKindFlags.find_or_insert(2) = 1;
    make_delete(system, other);
    EXPECT_EQ(log.count("Asset DB was not properly shutdown."), 1u);
    EXPECT_EQ(log.assertion_count(), 1u);
}

}  // namespace
}  // namespace vorn::test
