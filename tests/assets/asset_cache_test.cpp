/*
 * Tests the on-disk asset cache as the asset database uses it. A texture load with caching on
 * writes a blob file named from the asset key, the source's modification stamp and the load flags.
 * A later run, simulated by start_run, reads that file back instead of running the loader steps. A
 * counting step chained onto the texture kind shows whether the steps ran, so an unchanged
 * gStepsRun marks a hit. Other tests call the cache functions directly for path naming, damaged
 * files, misses, logged failures, delete and clear.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/asset_cache.h"
#include "assets/asset_key.h"
#include "assets/asset_paths.h"
#include "assets/texture_blob.h"
#include "core/path.h"
#include "tests/assets/texture_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {
namespace {

// Reset only in SetUp and never in start_run, so it adds up over every simulated run within one
// test.
int gStepsRun = 0;

// Ignores its arguments and always succeeds, so each load that runs the step chain adds exactly
// one.
EAssetResult count_step(const char*, AssetRecord*, uint32_t, uint32_t) {
    ++gStepsRun;
    return EAssetResult::Success;
}

// Reads the whole file as raw bytes; a missing file gives an empty string because nothing is
// streamed.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AssetCacheTest : public TextureKindTest {
protected:
    void SetUp() override {
        TextureKindTest::SetUp();
        gStepsRun = 0;
        // The root sits under the fixture's temporary directory, so every test writes its cache
        // files in a fresh place.
        mRoot = mDir.file("cache");
        start_run();
    }
    void TearDown() override {
        // The cache singleton is destroyed before the base fixture tears down its directory and
        // texture kind.
        if (AssetCache::has_instance()) AssetCache::destroy_instance();
        TextureKindTest::TearDown();
    }

    // What a process start does: a fresh database with the texture kind, a
    // counting step after its own, and the cache on the test's root.
    void start_run(bool enableCache = true) {
        // Destroying both singletons drops every loaded asset, so the next load must come from the
        // cache file or the steps, as in a new process.
        if (AssetCache::has_instance()) AssetCache::destroy_instance();
        if (AssetDB::has_instance()) AssetDB::destroy_instance();
        AssetDB::create_instance(memory_globals::get_system_allocator());
        register_texture_kind();
        db().register_loader(EAssetKind::Texture, "count", count_step);
        AssetCache::create_instance(memory_globals::get_system_allocator());
        // The root is set even when caching stays off; with enableCache false the database gets no
        // hooks, which TheDefaultSetUpTouchesNoFile relies on.
        asset_cache_set_root("__cache");
        if (!enableCache) return;
        asset_cache_set_root(mRoot.c_str());
        db().set_cache_hooks(asset_cache_hooks());
        db().set_cache_enabled(true);
    }

    // The same key the database derives for an unversioned texture load, so cache_file names the
    // file that load wrote.
    AssetRef ref_of(const std::string& path) { return make_asset_key(path.c_str(), EAssetKind::Texture, kNoAssetVersion); }

    // Reads the source's current modification stamp, so after set_mtime it names a different file
    // than the earlier load wrote.
    std::string cache_file(const std::string& path, uint32_t flags) {
        String out(memory_globals::get_system_allocator());
        asset_cache_path(out, ref_of(path), EAssetKind::Texture, get_file_timestamp(path.c_str()), flags);
        return out.c_str();
    }

    // Access and modification times both become whole seconds; a failing ASSERT_EQ here returns
    // only from this helper, not from the test.
    static void set_mtime(const std::string& path, long seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::string mRoot;
};

// Worked example: ref 0x1F is padded to 16 hex digits, stamp 0x1A2B keeps its 4 digits, and flags
// 0x11 are padded to 8; a mesh falls under "other" with ".bin".
TEST_F(AssetCacheTest, PathsAreNamedFromRefStampAndFlags) {
    asset_cache_set_root("__cache");
    String out(memory_globals::get_system_allocator());
    asset_cache_path(out, 0x1F, EAssetKind::Texture, 0x1A2B, 0x11);
    EXPECT_STREQ(out.c_str(), "__cache/textures/000000000000001F_1A2B_00000011.texbin");
    asset_cache_path(out, 0xFEDCBA9876543210ull, EAssetKind::Mesh, 0xFFFFFFFFFFFFFFFFull, 0);
    EXPECT_STREQ(out.c_str(), "__cache/other/FEDCBA9876543210_FFFFFFFFFFFFFFFF_00000000.bin");
    EXPECT_STREQ(asset_cache_subdirectory(EAssetKind::Texture), "textures");
    EXPECT_STREQ(asset_cache_subdirectory(EAssetKind::Binary), "other");
    EXPECT_STREQ(asset_cache_extension(EAssetKind::Texture), ".texbin");
    EXPECT_STREQ(asset_cache_extension(EAssetKind::Unknown), ".bin");
}

TEST_F(AssetCacheTest, TheSecondRunReadsTheFileAndRunsNoTextureStep) {
    const std::string source = write_png("wood.png", 8, 4);
    const uint32_t flags = GenerateMips;
    AssetRef first = load_texture_file(source, flags);
    ASSERT_NE(texture(first), nullptr);
    // One step run for the first load, which is a miss and writes the file.
    EXPECT_EQ(gStepsRun, 1);
    const std::string file = cache_file(source, flags);
    ASSERT_TRUE(is_regular_file(file.c_str())) << file;
    EXPECT_EQ(file.rfind(mRoot + "/textures/", 0), 0u);
    // The file is exactly the blob of the loaded texture.
    const TextureAsset* loaded = texture(first);
    Vector<uint8_t> blob(memory_globals::get_system_allocator());
    ASSERT_TRUE(serialize_texture_to_bytes(blob, *loaded));
    EXPECT_EQ(read_all(file), std::string(blob.begin(), blob.end()));
    const std::string firstTexels(loaded->mBytes.begin(), loaded->mBytes.end());
    blob.deallocate();
    db().release(first, true);

    start_run();
    AssetRef second = load_texture_file(source, flags);
    const TextureAsset* restored = texture(second);
    ASSERT_NE(restored, nullptr);
    // Still one after a fresh run: the hit skipped the steps, and the record is left at step 0.
    EXPECT_EQ(gStepsRun, 1) << "no texture step ran on the hit";
    EXPECT_EQ(db().get_asset(second)->step, 0u);
    // An 8x4 texture with mips has levels 8x4, 4x2, 2x1 and 1x1, so 4.
    EXPECT_EQ(restored->mMips, 4u);
    EXPECT_EQ(restored->mWidth, 8u);
    EXPECT_EQ(std::string(restored->mBytes.begin(), restored->mBytes.end()), firstTexels);
    // The loaded buffer holds the TextureAsset header followed directly by the texels.
    EXPECT_EQ(db().get_asset(second)->data.mBuff.size, sizeof(TextureAsset) + firstTexels.size());
    db().release(second, true);
}

TEST_F(AssetCacheTest, TouchingTheSourceWritesASecondFile) {
    const std::string source = write_png("stone.png", 2, 2);
    // Fixed stamps of 5000 and then 6000 differ whatever the file system's timestamp precision;
    // the file for the old stamp stays on disk.
    set_mtime(source, 5000);
    db().release(load_texture_file(source, 0), true);
    const std::string before = cache_file(source, 0);
    set_mtime(source, 6000);
    start_run();
    db().release(load_texture_file(source, 0), true);
    EXPECT_EQ(gStepsRun, 2);
    const std::string after = cache_file(source, 0);
    EXPECT_NE(before, after);
    EXPECT_TRUE(is_regular_file(before.c_str()));
    EXPECT_TRUE(is_regular_file(after.c_str()));
}

TEST_F(AssetCacheTest, SrgbAndLinearDecodesNeverShareAFile) {
    const std::string source = write_png("paint.png", 2, 2);
    // Each decode misses once, so two step runs; the loop then reloads both in fresh runs, and the
    // count staying at 2 with the right format shows each came from its own file.
    db().release(load_texture_file(source, SRGB), true);
    start_run();
    db().release(load_texture_file(source, 0), true);
    EXPECT_EQ(gStepsRun, 2) << "the linear load did not take the sRGB file";
    EXPECT_NE(cache_file(source, SRGB), cache_file(source, 0));
    for (uint32_t flags : {uint32_t(SRGB), 0u}) {
        start_run();
        AssetRef ref = load_texture_file(source, flags);
        ASSERT_NE(texture(ref), nullptr);
        EXPECT_EQ(texture(ref)->mFormat, flags ? EFormat::RGBA8_SRGB : EFormat::RGBA8_UNORM);
        db().release(ref, true);
    }
    EXPECT_EQ(gStepsRun, 2) << "both came from their own files";
}

TEST_F(AssetCacheTest, ADamagedFileFallsBackToTheSourceAndIsRewritten) {
    const std::string source = write_png("rock.png", 4, 4);
    db().release(load_texture_file(source, GenerateMips), true);
    const std::string file = cache_file(source, GenerateMips);
    const std::string good = read_all(file);
    struct {
        const char* what;
        std::string content;
    } damage[] = {
        {"truncated", good.substr(0, good.size() - 3)},
        {"header only", good.substr(0, 26)},
        {"empty", ""},
        {"format changed", std::string(good).replace(16, 1, "\x2B")},
        {"one level more", std::string(good).replace(12, 1, "\x04")},
        {"trailing byte", good + "x"},
    };
    // Counts the first load that wrote the good file; each damaged variant must add one step run,
    // then leave the exact good bytes on disk again.
    int expectedSteps = 1;
    for (const auto& d : damage) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << d.content;
        start_run();
        CaptureLogger log;
        AssetRef ref = load_texture_file(source, GenerateMips);
        ASSERT_NE(texture(ref), nullptr) << d.what;
        EXPECT_EQ(gStepsRun, ++expectedSteps) << d.what << ": the steps ran";
        // A 4x4 texture with mips has levels 4x4, 2x2 and 1x1.
        EXPECT_EQ(texture(ref)->mMips, 3u);
        EXPECT_EQ(read_all(file), good) << d.what << ": the load wrote the file again";
        db().release(ref, true);
    }
}

TEST_F(AssetCacheTest, UncacheableAssetsAndAnEmptyRootAreMisses) {
    const std::string missing = mDir.file("missing.png");
    AssetData out{};
    const AssetData blob{{4, reinterpret_cast<uint8_t*>(const_cast<char*>("abcd"))}};
    const AssetRef ref = ref_of(missing);
    // Stamp 0 stands for a missing source: exists, read and write all miss, and no directory is
    // created.
    EXPECT_FALSE(asset_cache_exists(missing.c_str(), ref, EAssetKind::Texture, 0));
    EXPECT_EQ(asset_cache_read(missing.c_str(), ref, EAssetKind::Texture, 0, &out), EAssetResult::UriNotFound);
    EXPECT_EQ(asset_cache_write(missing.c_str(), ref, EAssetKind::Texture, 0, &blob), EAssetResult::InvalidData);
    EXPECT_FALSE(path_exists((mRoot + "/textures").c_str())) << "nothing written for stamp 0";

    const std::string source = write_png("real.png", 1, 1);
    asset_cache_set_root("");
    // Sampled first so the later check holds whether or not "/textures" already exists on the
    // machine.
    const bool rootHadTextures = path_exists("/textures");
    EXPECT_FALSE(asset_cache_exists(source.c_str(), ref_of(source), EAssetKind::Texture, 0));
    EXPECT_EQ(asset_cache_read(source.c_str(), ref_of(source), EAssetKind::Texture, 0, &out), EAssetResult::UriNotFound);
    EXPECT_EQ(asset_cache_write(source.c_str(), ref_of(source), EAssetKind::Texture, 0, &blob),
              EAssetResult::InvalidData);
    EXPECT_EQ(path_exists("/textures"), rootHadTextures);
    // A miss leaves the output buffer untouched.
    EXPECT_EQ(out.mBuff.data, nullptr);
    // A load through the database with that root still succeeds.
    AssetRef loaded = load_texture_file(source, 0);
    EXPECT_NE(texture(loaded), nullptr);
    db().release(loaded, true);
}

TEST_F(AssetCacheTest, TheDefaultSetUpTouchesNoFile) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    // Working in the temporary directory makes the relative "__cache" root land there if anything
    // were written.
    ASSERT_EQ(chdir(mDir.path().c_str()), 0);
    start_run(false);
    // Hooks without the enabled flag must neither read nor write, so no directory appears and the
    // steps run.
    db().set_cache_hooks(asset_cache_hooks());  // installed, but caching stays off
    const std::string source = write_png("plain.png", 2, 2);
    AssetRef ref = load_texture_file(source, GenerateMips);
    EXPECT_NE(texture(ref), nullptr);
    db().release(ref, true);
    EXPECT_FALSE(path_exists("__cache"));
    EXPECT_EQ(gStepsRun, 1);
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(AssetCacheTest, ReadAndWriteFailuresAreLoggedAndTheLoadStillSucceeds) {
    const std::string source = write_png("odd.png", 2, 2);
    // A directory where the cache file should be: it exists but cannot be
    // read, and cannot be written either.
    const std::string file = cache_file(source, 0);
    // A directory at the file's path makes the read before the steps fail and the write after them
    // fail too, each logged once.
    std::filesystem::create_directories(file);
    CaptureLogger log;
    AssetRef ref = load_texture_file(source, 0);
    EXPECT_NE(texture(ref), nullptr);
    EXPECT_EQ(log.count("Failed to read cache file: " + file), 1u) << log.dump();
    EXPECT_EQ(log.count("Failed to write cache file: " + file), 1u);
    db().release(ref, true);

    // A root below a regular file cannot be created.
    const std::string blocker = mDir.write("blocker", "x");
    asset_cache_set_root((blocker + "/cache").c_str());
    log.clear();
    // The root now lies under a regular file, so creating the textures directory fails and is
    // logged, yet the load still succeeds from the source.
    ref = load_texture_file(source, SRGB);
    EXPECT_NE(texture(ref), nullptr);
    EXPECT_EQ(log.count_containing("Failed to create cache directory for: " + blocker + "/cache/textures/"), 1u);
    db().release(ref, true);
}

TEST_F(AssetCacheTest, DeleteAndClear) {
    const std::string source = write_png("gone.png", 2, 2);
    db().release(load_texture_file(source, 0), true);
    const std::string file = cache_file(source, 0);
    ASSERT_TRUE(is_regular_file(file.c_str()));
    const AssetRef ref = ref_of(source);
    // Delete reports true only when a file was removed; the second call finds nothing and returns
    // false.
    EXPECT_TRUE(asset_cache_delete(source.c_str(), ref, EAssetKind::Texture, 0));
    EXPECT_FALSE(path_exists(file.c_str()));
    EXPECT_FALSE(asset_cache_delete(source.c_str(), ref, EAssetKind::Texture, 0));

    db().release(load_texture_file(source, 0), true);
    std::filesystem::create_directories(mRoot + "/other");
    mDir.write("cache/other/x.bin", "x");
    CaptureLogger log;
    // Clearing one kind removes only its subdirectory; clearing Unknown removes the whole root,
    // and repeated clears on nothing log nothing.
    asset_cache_clear(EAssetKind::Texture);
    EXPECT_FALSE(path_exists((mRoot + "/textures").c_str()));
    EXPECT_TRUE(path_exists((mRoot + "/other/x.bin").c_str()));
    asset_cache_clear(EAssetKind::Texture);  // nothing left: silent
    asset_cache_clear(EAssetKind::Unknown);
    EXPECT_FALSE(path_exists(mRoot.c_str()));
    asset_cache_clear(EAssetKind::Unknown);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();

    // With no root, delete fails and clear does nothing, each logging one message.
    asset_cache_set_root(nullptr);
    EXPECT_FALSE(asset_cache_delete(source.c_str(), ref, EAssetKind::Texture, 0));
    asset_cache_clear(EAssetKind::Unknown);
    EXPECT_EQ(log.count("Cache root not set, cannot delete from cache"), 1u);
    EXPECT_EQ(log.count("Cache root not set, cannot clear cache"), 1u);
}

}  // namespace
}  // namespace vorn::test
