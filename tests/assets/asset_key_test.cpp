/*
 * Tests asset keys, the text that names one asset and whose StringCache id is the asset's ref. A
 * key is the name (or "NO_NAME" when the name is null), then "|v" and the version when one is
 * given, then "|t" and the kind name when the kind is not Unknown. parse_asset_key reads an
 * interned key back into its name, version and kind. Fields it cannot read are reported as absent
 * rather than rejecting the whole key. Key making must not use the thread's scratch allocator.
 */
#include <gtest/gtest.h>

#include <string>

#include "assets/asset_key.h"
#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "tests/assets/asset_test_fixture.h"

namespace vorn::test {
namespace {

using Keys = AssetTest;

std::string key_text(AssetRef ref) {
    const char* text = StringCache::get_instance()->get(ref);
    return text != nullptr ? text : "<none>";
}

TEST_F(Keys, KeyTextsCarryNameVersionAndKind) {
    struct {
        const char* name;
        EAssetKind kind;
        uint32_t version;
        const char* key;
    } cases[] = {{"albedo.png", EAssetKind::Texture, kNoAssetVersion, "albedo.png|ttexture"},
                 {"robot.obj", EAssetKind::Mesh, 3, "robot.obj|v3|tmesh"},
                 {"robot.obj", EAssetKind::Unknown, 3, "robot.obj|v3"},
                 {"robot.obj", EAssetKind::Unknown, 0, "robot.obj|v0"},
                 {"big", EAssetKind::Scene, 4294967294u, "big|v4294967294|tscene"},
                 {nullptr, EAssetKind::Unknown, kNoAssetVersion, "NO_NAME"},
                 {nullptr, EAssetKind::Binary, kNoAssetVersion, "NO_NAME|tbinary"},
                 {"", EAssetKind::Lut, kNoAssetVersion, "|tlut"},
                 {"x", EAssetKind(99), kNoAssetVersion, "x|tinvalid"}};
    // Each case is checked twice: for the exact key text, and for the ref being the cache's hash
    // of that text.
    for (const auto& c : cases) {
        AssetRef ref = make_asset_key(c.name, c.kind, c.version);
        EXPECT_EQ(key_text(ref), c.key);
        EXPECT_EQ(ref, StringCache::hash(c.key, 0, false)) << "the ref is the id of the key text";
    }
    // An empty name with neither version nor kind leaves an empty key, and make_asset_key returns
    // 0 for it, which is the value used here for no asset.
    EXPECT_EQ(make_asset_key("", EAssetKind::Unknown, kNoAssetVersion), 0u) << "nothing to key: no asset";
}

// Keys are made apart from the thread's scratch: a load makes its assets
// inside one locking scope that rewinds only when it ends, and a file that
// makes hundreds of thousands of them (a material for every material of an
// MTL library) must not fill the scratch with their keys.
TEST_F(Keys, KeysAreMadeWhateverTheScratchHolds) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    {
        LinearAllocatorScope scope(linear);
        // Fills the scratch until only 16 bytes are left, so a 5000-character key could not fit in
        // it.
        ASSERT_NE(linear->allocate(linear->mMemory.mSize - linear->mOffset - 16, 1), nullptr);
        const uint32_t full = linear->mOffset;
        for (const std::string& name : {std::string("m.mtl#A"), std::string(300, 'n'), std::string(5000, 'l')}) {
            const AssetRef ref = make_asset_key(name.c_str(), EAssetKind::Material, kNoAssetVersion);
            EXPECT_EQ(key_text(ref), name + "|tmaterial");
        }
        // The offset is unchanged after making three keys, so none of their text came from the
        // scratch.
        EXPECT_EQ(linear->mOffset, full);
    }
    // Leaving the scope rewinds the scratch to its start.
    EXPECT_EQ(linear->mOffset, 0u);
}

TEST_F(Keys, ParsingGivesThePartsBack) {
    AssetKeyInfo info = parse_asset_key(make_asset_key("robot.obj", EAssetKind::Mesh, 3));
    EXPECT_STREQ(info.name, "robot.obj");
    EXPECT_EQ(info.version, 3u);
    EXPECT_EQ(info.kind, EAssetKind::Mesh);
    EXPECT_TRUE(info.hasVersion);
    EXPECT_TRUE(info.hasKind);

    info = parse_asset_key(make_asset_key("albedo.png", EAssetKind::Texture, kNoAssetVersion));
    EXPECT_STREQ(info.name, "albedo.png");
    EXPECT_EQ(info.version, kNoAssetVersion);
    EXPECT_FALSE(info.hasVersion);
    EXPECT_EQ(info.kind, EAssetKind::Texture);

    info = parse_asset_key(make_asset_key("plain", EAssetKind::Unknown, kNoAssetVersion));
    EXPECT_STREQ(info.name, "plain");
    EXPECT_FALSE(info.hasKind);

    info = parse_asset_key(make_asset_key("", EAssetKind::Lut, 2));
    EXPECT_STREQ(info.name, "");
    EXPECT_EQ(info.version, 2u);
    EXPECT_EQ(info.kind, EAssetKind::Lut);

    // The name outlives the call and is its own NUL-terminated text.
    const char* name = parse_asset_key(make_asset_key("stay.png", EAssetKind::Texture, 1)).name;
    // Making 200 more keys after this one must not overwrite or move the text that name points to.
    for (int i = 0; i < 200; ++i) make_asset_key(std::to_string(i).c_str(), EAssetKind::Mesh, kNoAssetVersion);
    EXPECT_STREQ(name, "stay.png");
}

TEST_F(Keys, UnknownIdsAndOddFieldsParseSafely) {
    // Both 0 and an id that was never interned parse to the same placeholder, with every field
    // absent.
    for (AssetRef ref : {AssetRef(0), AssetRef(0x1234567)}) {
        AssetKeyInfo info = parse_asset_key(ref);
        EXPECT_STREQ(info.name, "INVALID_REF");
        EXPECT_EQ(info.version, kNoAssetVersion);
        EXPECT_EQ(info.kind, EAssetKind::Unknown);
        EXPECT_FALSE(info.hasVersion);
        EXPECT_FALSE(info.hasKind);
    }
    StringCache* cache = StringCache::get_instance();
    struct {
        const char* key;
        const char* name;
        bool hasVersion;
        uint32_t version;
        bool hasKind;
        EAssetKind kind;
    } cases[] = {
        {"a|vx|tmesh", "a", false, kNoAssetVersion, true, EAssetKind::Mesh},
        {"a|v4294967296", "a", false, kNoAssetVersion, false, EAssetKind::Unknown},
        {"a|v4294967295", "a", true, 4294967295u, false, EAssetKind::Unknown},
        {"a|v|t", "a", false, kNoAssetVersion, true, EAssetKind::Unknown},
        {"a|x7|tTexture", "a", false, kNoAssetVersion, true, EAssetKind::Unknown},
        {"a||v5", "a", true, 5, false, EAssetKind::Unknown},
        {"a|v-1", "a", false, kNoAssetVersion, false, EAssetKind::Unknown},
        {"a|t", "a", false, kNoAssetVersion, true, EAssetKind::Unknown},
        {"a|taaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "a", false, kNoAssetVersion, true, EAssetKind::Unknown},
        {"pipe|name|ttexture", "pipe", false, kNoAssetVersion, true, EAssetKind::Texture},
    };
    for (const auto& c : cases) {
        AssetKeyInfo info = parse_asset_key(cache->intern(c.key, 0, 0, false));
        EXPECT_STREQ(info.name, c.name) << c.key;
        EXPECT_EQ(info.hasVersion, c.hasVersion) << c.key;
        EXPECT_EQ(info.version, c.version) << c.key;
        EXPECT_EQ(info.hasKind, c.hasKind) << c.key;
        EXPECT_EQ(info.kind, c.kind) << c.key;
    }
}

}  // namespace
}  // namespace vorn::test
