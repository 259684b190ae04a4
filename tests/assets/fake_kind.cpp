/*
 * Provides a fake asset kind whose callbacks and loader steps all pass through run. run logs a
 * FakeCall into the single script returned by fake_script, runs any action the test scripted for
 * that name, and returns the scripted result. register_fake_kind attaches these functions to the
 * AssetDB singleton for one kind. The payload helpers allocate and free buffers through the
 * database's allocator, and the fake unload uses them to free a record's data.
 */
#include "tests/assets/fake_kind.h"

#include <cstring>

namespace vorn::test {
namespace {

// The call is logged before the action runs, so the logged flags and status are the ones on entry;
// callbacks pass zero for both flag sets.
EAssetResult run(const std::string& what, const char* uri, AssetRecord* record, uint32_t kindFlags = 0,
                 uint32_t globalFlags = 0) {
    FakeKindScript& script = fake_script();
    script.calls.push_back(
        FakeCall{what, uri != nullptr ? uri : "<null>", record->flags, kindFlags, globalFlags, record->status});
    auto action = script.actions.find(what);
    if (action != script.actions.end()) {
        // Copy: the action may replace the script's actions.
        auto run = action->second;
        run(uri, record);
    }
    // The result is looked up after the action, so an action that changes the results affects its
    // own call.
    auto result = fake_script().results.find(what);
    return result != fake_script().results.end() ? result->second : EAssetResult::Success;
}

EAssetResult fake_create(const char* uri, AssetRecord* record) { return run("create", uri, record); }
EAssetResult fake_pre_load(const char* uri, AssetRecord* record) { return run("pre_load", uri, record); }
EAssetResult fake_complete(const char* uri, AssetRecord* record) { return run("complete", uri, record); }
EAssetResult fake_cache_read(const char* uri, AssetRecord* record) { return run("cache_read", uri, record); }
EAssetResult fake_cache_write(const char* uri, AssetRecord* record) { return run("cache_write", uri, record); }
EAssetResult fake_destroy(const char* uri, AssetRecord* record) { return run("destroy", uri, record); }

EAssetResult fake_unload(const char* uri, AssetRecord* record) {
    EAssetResult result = run("unload", uri, record);
    // The payload is freed only when unload succeeds, so a scripted failure leaves the record's
    // data in place.
    if (result == EAssetResult::Success) free_fake_payload(record);
    return result;
}

// The stamp depends only on flags, so different flag values give different stamps whatever the
// uri.
uint64_t fake_stamp(const char* uri, EAssetKind, uint32_t flags) { return 0x5000u + flags; }

EAssetResult step_first(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return run("first", uri, record, kindFlags, globalFlags);
}
EAssetResult step_second(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return run("second", uri, record, kindFlags, globalFlags);
}
EAssetResult step_third(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return run("third", uri, record, kindFlags, globalFlags);
}

}  // namespace

int FakeKindScript::count(const std::string& what) const {
    int n = 0;
    for (const FakeCall& call : calls) n += call.what == what ? 1 : 0;
    return n;
}

std::vector<std::string> FakeKindScript::names() const {
    std::vector<std::string> out;
    for (const FakeCall& call : calls) out.push_back(call.what + ":" + call.uri);
    return out;
}

FakeKindScript& fake_script() {
    // A function-local static, shared by every fake callback and created on first use.
    static FakeKindScript script;
    return script;
}

void register_fake_kind(EAssetKind kind, bool withCacheCallbacks) {
    AssetDB* db = AssetDB::get_instance();
    // Looks up the kind's callback slots or adds them, so registering again overwrites the same
    // slots.
    AssetKindCallbacks& callbacks = db->find_or_add_kind_callbacks(kind);
    callbacks.create = fake_create;
    callbacks.pre_load = fake_pre_load;
    callbacks.complete = fake_complete;
    callbacks.unload = fake_unload;
    callbacks.destroy = fake_destroy;
    if (withCacheCallbacks) {
        callbacks.cache_read = fake_cache_read;
        callbacks.cache_write = fake_cache_write;
        callbacks.source_stamp = fake_stamp;
    }
    db->register_loader(kind, kFakeSteps[0], step_first);
    db->register_loader(kind, kFakeSteps[1], step_second);
    db->register_loader(kind, kFakeSteps[2], step_third);
}

AssetData fake_payload(uint32_t size) {
    AssetData data;
    data.mBuff.size = size;
    data.mBuff.data = static_cast<uint8_t*>(AssetDB::get_instance()->allocator()->allocate(size, 8));
    // Byte i holds i·7 + 1 wrapped to 8 bits: 1, 8, 15 and so on.
    for (uint32_t i = 0; i < size; ++i) data.mBuff.data[i] = uint8_t(i * 7 + 1);
    return data;
}

void free_fake_payload(AssetRecord* record) {
    if (record->data.mBuff.data != nullptr) AssetDB::get_instance()->allocator()->deallocate(record->data.mBuff.data);
    // Replaces the record's data with an empty AssetData after the buffer is returned.
    record->data = AssetData{};
}

void free_fake_data(AssetData data) {
    // Wraps the data in a temporary record so the same free path is used.
    AssetRecord owner;
    owner.data = data;
    free_fake_payload(&owner);
}

}  // namespace vorn::test
