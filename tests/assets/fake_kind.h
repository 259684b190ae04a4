#pragma once
// A scriptable asset kind for database tests. Its callbacks and loader steps
// record every call and return what the test asks for; a step may run a
// test-provided action (create children, load, release...).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "tests/assets/asset_test_fixture.h"

namespace vorn::test {

struct FakeCall {
    std::string what;  // "create", "pre_load", "step:<name>", "unload", ...
    std::string uri;   // "<null>" for a null uri
    uint32_t flags = 0;
    uint32_t kindFlags = 0;
    uint32_t globalFlags = 0;
    EAssetStatus status = EAssetStatus::Empty;
};

struct FakeKindScript {
    // Results by callback name ("create", "pre_load", "complete", "unload",
    // "destroy") or step name; Success when absent.
    std::map<std::string, EAssetResult> results;
    // Runs inside the callback or step of that name, before it returns.
    std::map<std::string, std::function<void(const char* uri, AssetRecord* record)>> actions;
    std::vector<FakeCall> calls;

    int count(const std::string& what) const;
    std::vector<std::string> names() const;
};

// The script every fake callback reads; reset by FakeKindTest::SetUp.
FakeKindScript& fake_script();

// Step names registered by register_fake_kind, in order.
inline const char* const kFakeSteps[] = {"first", "second", "third"};

// Registers the fake callbacks (every slot but cache and stamp unless asked)
// and the three steps for kind.
void register_fake_kind(EAssetKind kind, bool withCacheCallbacks = false);

// A payload of the given size from the database's allocator, filled with a
// byte pattern; what the fake "unload" frees.
AssetData fake_payload(uint32_t size);
void free_fake_payload(AssetRecord* record);
void free_fake_data(AssetData data);

class FakeKindTest : public AssetTest {
protected:
    // The kind the fake registers as; Mesh for no reason but that it has no
    // other meaning in these tests.
    static constexpr EAssetKind kKind = EAssetKind::Mesh;

    void SetUp() override {
        AssetTest::SetUp();
        fake_script() = FakeKindScript{};
        register_fake_kind(kKind);
    }
    void TearDown() override {
        AssetTest::TearDown();
        fake_script() = FakeKindScript{};
    }
};

}  // namespace vorn::test
