/*
 * Tests the path helpers on Linux paths and real temporary files. File-type queries follow
 * symbolic links. normalize_path rewrites text lexically and is checked against std::filesystem's
 * lexically_normal, while normalize_file_name consults the filesystem and accepts a shorter
 * spelling only when it names the same file. relative_path_offset and is_path_inside_directory
 * compare normalised text by whole components, and list_files_recursive walks a tree into a
 * Vector<String>. Strings are built on a CountingAllocator, which counts calls and can refuse one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/memory_globals.h"
#include "core/path.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Normalises in place on the given allocator and copies the result out by its length, so
// comparisons work on std::string.
std::string normalized(test::CountingAllocator& allocator, const char* text) {
    String path(&allocator, text);
    normalize_path(path);
    return std::string(path.c_str(), path.length());
}

TEST(PathTests, ExistsRegularDirectory) {
    test::TempDir dir;
    const std::string file = dir.write("f.txt", "x");
    const std::string missing = dir.file("missing");
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);

    struct Case {
        std::string path;
        bool exists, regular, directory;
    } cases[] = {
        {file, true, true, false},
        {dir.path(), true, false, true},
        {missing, false, false, false},
        {link, true, true, false},        // links are followed
        {dangling, false, false, false},  // a dangling link is nothing
        {"/dev/null", true, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_exists(c.path.c_str()), c.exists);
        EXPECT_EQ(is_regular_file(c.path.c_str()), c.regular);
        EXPECT_EQ(is_directory(c.path.c_str()), c.directory);
    }
    // Like the empty string, null is answered false by all three.
    EXPECT_FALSE(path_exists(nullptr));
    EXPECT_FALSE(is_regular_file(nullptr));
    EXPECT_FALSE(is_directory(nullptr));
}

TEST(PathTests, IsRelativePath) {
    // Null and the empty string count as relative; both absolute cases start with '/'.
    EXPECT_TRUE(is_relative_path(nullptr));
    EXPECT_TRUE(is_relative_path("assets/x"));
    EXPECT_TRUE(is_relative_path(""));
    EXPECT_TRUE(is_relative_path("./x"));
    EXPECT_FALSE(is_relative_path("/tmp/x"));
    EXPECT_FALSE(is_relative_path("/"));
}

// Worked case: 'a//b/./c/../d' collapses '//', drops '.', and cancels 'c/..', leaving 'a/b/d'. A
// path that empties becomes '.', and a dropped last component leaves its trailing '/'. A '..'
// above the root of an absolute path vanishes, while a leading '..' of a relative path is kept;
// '...' is an ordinary name.
TEST(NormalizePath, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a//b/./c/../d", "a/b/d"},
        {"/", "/"},
        {"//", "/"},
        {"///a///b", "/a/b"},
        {".", "."},
        {"./", "."},
        {"a/..", "."},
        {"a/../", "."},
        {"a/.", "a/"},
        {"a/./", "a/"},
        {"a/b/", "a/b/"},
        {"a/b/..", "a/"},
        {"a/b/../", "a/"},
        {"/a/..", "/"},
        {"/..", "/"},
        {"/../../a", "/a"},
        {"..", ".."},
        {"../", ".."},
        {"../.", ".."},
        {"../a/..", ".."},
        {"../../a", "../../a"},
        {"a/../../b", "../b"},
        {"a/b/../../..", ".."},
        {"./a/./b/.", "a/b/"},
        {"...", "..."},
        {"a/.../..", "a/"},
        {".hidden/x", ".hidden/x"},
        {"a/b/c/../../d", "a/d"},
        {"/a/./b/../../c/", "/c/"},
    };
    test::CountingAllocator allocator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalized(allocator, c.in), c.out);
        // The same rules as the standard library's lexical normalisation, whose
        // one quirk is to keep a lone "//" as it is.
        if (std::string(c.in) != "//") {
            EXPECT_EQ(std::filesystem::path(c.in).lexically_normal().string(), c.out);
        }
    }
}

TEST(NormalizePath, EmptyStaysEmptyAndKeepsTheAllocator) {
    test::CountingAllocator allocator;
    String path(&allocator);
    normalize_path(path);
    EXPECT_EQ(path.length(), 0u);
    EXPECT_STREQ(path.c_str(), "");
    // Normalising an empty String does not allocate.
    EXPECT_EQ(allocator.allocateCalls, 0u);

    String longPath(&allocator);
    std::string text;
    // Two hundred components, each followed by '//./', then '..', which cancels 'dir199'; the long
    // result must still match lexically_normal.
    for (int i = 0; i < 200; ++i) text += "dir" + std::to_string(i) + "//./";
    text += "../file.txt";
    longPath.assign(text.c_str());
    normalize_path(longPath);
    EXPECT_EQ(std::string(longPath.c_str()), std::filesystem::path(text).lexically_normal().string());
    // Rewriting a long path keeps the String on the allocator it was given.
    EXPECT_EQ(longPath.mAllocator, &allocator);
}

// A file's name is shortened to its normalised text only when that reaches
// the very same file: "l/.." through a linked directory climbs out of where
// the link leads, not back to where the link lies.
TEST(NormalizeFileName, ShortensOnlyToTheSameFile) {
    test::TempDir dir;
    const std::string file = dir.write("t.png", "x");
    dir.write("elsewhere/deep/t.png", "y");
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
    // l points at elsewhere/deep, so d/l/.. resolves to elsewhere, not to d.
    ASSERT_EQ(::symlink(dir.file("elsewhere/deep").c_str(), dir.file("l").c_str()), 0);
    const std::string d = dir.path();
    struct Case {
        std::string name, expected;
    } cases[] = {
        {d + "/t.png", d + "/t.png"},
        {d + "/./t.png", file},
        {d + "//t.png", file},
        {d + "/a/../t.png", file},
        {d + "/l/../t.png", d + "/l/../t.png"},    // elsewhere/t.png, which does not exist
        {d + "/l/./t.png", d + "/l/t.png"},        // the same file through the link
        {d + "/a/../missing.png", d + "/a/../missing.png"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CountingAllocator allocator;
        String name(&allocator, c.name.c_str());
        normalize_file_name(name);
        EXPECT_EQ(std::string(name.c_str()), c.expected);
    }
    // Compares the files reached, not the text: the second t.png has the same name but is another
    // file, and a null name matches nothing.
    EXPECT_TRUE(is_same_file(file.c_str(), (d + "/a/../t.png").c_str()));
    EXPECT_FALSE(is_same_file(file.c_str(), (d + "/elsewhere/deep/t.png").c_str()));
    EXPECT_FALSE(is_same_file(file.c_str(), nullptr));
}

// Gives the index where the remainder starts after base, both taken in normalised form, or -1 when
// path is not strictly below base on a component boundary. Worked case: '/a/./b' becomes '/a/b',
// so the offset is 5, the length of '/a/b/'. An empty base gives 0, and the last case gives 13,
// the length of '/lib/shaders/'.
TEST(RelativePathOffset, Table) {
    struct Case {
        const char* base;
        const char* path;
        int32_t expected;
    } cases[] = {
        {"/a/./b", "/a/b/c/../d.txt", 5},
        {"/a/b", "/a/b/c", 5},
        {"/a/b", "/a/b", -1},
        {"/a/b/c", "/a/b", -1},
        {"/a/b", "/x/y/z", -1},
        // Whole components only.
        {"/a/b", "/a/bc", -1},
        {"/a/b", "/a/bc/d", -1},
        {"/a/b/", "/a/bc/d", -1},
        {"/a/b/", "/a/b/c", 5},
        {"/a/b", "/a/b/", 5},
        {"/", "/a", 1},
        {"/", "/", -1},
        {"shaders", "shaders/pbr/lit.glsl", 8},
        {"shaders", "shadersx/lit.glsl", -1},
        {"./shaders/", "shaders/x", 8},
        {"", "a/b", 0},
        {"/lib//shaders/", "/lib/shaders//x/../y", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " | " + c.path);
        EXPECT_EQ(relative_path_offset(c.base, c.path), c.expected);
    }
}

TEST(RelativePathOffset, LongPathsAndNull) {
    std::string base = "/root";
    for (int i = 0; i < 100; ++i) base += "/component" + std::to_string(i);
    const std::string path = base + "/leaf.txt";
    // The offset is one past the base, its separating '/' included.
    EXPECT_EQ(relative_path_offset(base.c_str(), path.c_str()), int32_t(base.size() + 1));
    // A null base acts like the empty one and gives 0, while a null path gives -1.
    EXPECT_EQ(relative_path_offset(nullptr, "a"), 0);
    EXPECT_EQ(relative_path_offset("a", nullptr), -1);
}

// Decided on normalised text only, without looking at the filesystem: the path must lie strictly
// below the directory by whole components. The directory itself, an escape through '..', a sibling
// such as 'modelx', or a mix of absolute and relative all answer false. '.' and '' accept relative
// paths that stay below, and '/' accepts an absolute one.
TEST(IsPathInsideDirectory, ByTheNormalisedText) {
    struct Case {
        const char* directory;
        const char* path;
        bool inside;
    } cases[] = {
        {"/data/model", "/data/model/a.bin", true},
        {"/data/model", "/data/model/sub/../a.bin", true},
        {"/data/model/", "/data/model//sub/a.bin", true},
        {"/data/model", "/data/model", false},
        {"/data/model", "/data/model/..", false},
        {"/data/model", "/data/model/../../dev/zero", false},
        {"/data/model", "/data/modelx/a.bin", false},
        {"/data/model", "/dev/zero", false},
        {"/data/model", "./a.bin", false},
        {"models", "models/a.bin", true},
        {"models", "./models/a.bin", true},
        {"models", "a.bin", false},
        {".", "a.bin", true},
        {"./", "sub/a.bin", true},
        {"", "a.bin", true},
        {".", "sub/../../a.bin", false},
        {".", "..", false},
        {".", ".", false},
        {".", "/dev/zero", false},
        {"", "", false},
        {"/", "/etc/passwd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " | " + c.path);
        EXPECT_EQ(is_path_inside_directory(c.directory, c.path), c.inside);
    }
    EXPECT_FALSE(is_path_inside_directory("/a", nullptr));
}

// Paths longer than PATH_MAX are normalised in scratch memory: the thread's
// linear allocator when it has one, the process allocator otherwise, and
// without the engine's memory they are refused with an error line.
TEST(RelativePathOffset, PathsPastPathMax) {
    std::string base = "/root";
    while (base.size() < 6000) base += "/a_rather_long_directory_name";
    const std::string path = base + "/./sub/../leaf.txt";
    const int32_t expected = int32_t(base.size() + 1);

    {
        test::CaptureLogger log;
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        const uint64_t bytes = memory_globals::get_allocated_bytes();
        // Occupies 24 bytes first, so the check below shows the scratch copies were rewound to
        // exactly that offset rather than to zero.
        linear->allocate(24, 8);
        EXPECT_EQ(relative_path_offset(base.c_str(), path.c_str()), expected);
        EXPECT_EQ(linear->mOffset, 24u);  // the copies are rewound at once
        linear->reset(0);
        // After rewinding, the byte count matches the one read before, so the call left no system
        // allocation behind.
        EXPECT_EQ(memory_globals::get_allocated_bytes(), bytes);
        memory_globals::unregister_thread();

        // With no thread linear allocator the copies come from the process allocator, and
        // is_leak_free below shows they were returned.
        EXPECT_EQ(relative_path_offset(base.c_str(), path.c_str()), expected);
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
        EXPECT_EQ(log.lines.size(), 0u) << log.dump();
    }

    test::CaptureLogger log;
    // After shutdown there is no engine memory, so the call gives -1 and logs an error, not an
    // assertion.
    EXPECT_EQ(relative_path_offset(base.c_str(), path.c_str()), -1);
    EXPECT_EQ(log.error_count(), 1u) << log.dump();
    EXPECT_EQ(log.assertion_count(), 0u) << log.dump();
}

class ListFilesRecursive : public ::testing::Test {
protected:
    void SetUp() override {
        mDir.write("b.png", "1");
        // Differs from '.png' only in case, so the case-sensitive filter must tell them apart.
        mDir.write("a.PNG", "2");
        mDir.write("b.png.bak", "3");
        mDir.write("sub/c.png", "4");
        mDir.write("sub/deeper/d.txt", "5");
        mDir.write("outside/e.png", "6");
        ASSERT_EQ(::symlink(mDir.file("b.png").c_str(), mDir.file("sub/link.png").c_str()), 0);
        // Links to directories are not followed: e.png is listed once, through outside/.
        ASSERT_EQ(::symlink(mDir.file("outside").c_str(), mDir.file("sub/dirlink").c_str()), 0);
        // A dangling link is not a file, and not an error either.
        ASSERT_EQ(::symlink(mDir.file("nowhere.png").c_str(), mDir.file("dangling.png").c_str()), 0);
    }

    // Lists into out on the fixture's allocator and returns the names relative to the directory.
    // It checks that each entry keeps that allocator, starts with the directory and a '/', and
    // appears once.
    std::set<std::string> listed(const char* extension, bool* result = nullptr) {
        Vector<String> out(&mAllocator);
        bool ok = list_files_recursive(mDir.path().c_str(), out, extension);
        if (result) *result = ok;
        std::set<std::string> names;
        for (const String& s : out) {
            EXPECT_EQ(s.mAllocator, &mAllocator);
            std::string full = s.c_str();
            EXPECT_EQ(full.rfind(mDir.path() + "/", 0), 0u) << full;
            names.insert(full.substr(mDir.path().size() + 1));
        }
        EXPECT_EQ(names.size(), out.mSize);
        return names;
    }

    test::TempDir mDir;
    test::CountingAllocator mAllocator;
};

TEST_F(ListFilesRecursive, ExtensionFilterIsExactAndCaseSensitive) {
    bool ok = false;
    // Neither a.PNG, b.png.bak nor the dangling link matches; the link to b.png does.
    EXPECT_EQ(listed(".png", &ok), (std::set<std::string>{"b.png", "sub/c.png", "sub/link.png", "outside/e.png"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(listed(".PNG"), (std::set<std::string>{"a.PNG"}));
    EXPECT_EQ(listed(".txt"), (std::set<std::string>{"sub/deeper/d.txt"}));
}

TEST_F(ListFilesRecursive, WithoutExtensionListsEveryRegularFile) {
    EXPECT_EQ(listed(nullptr), (std::set<std::string>{"b.png", "a.PNG", "b.png.bak", "sub/c.png", "sub/deeper/d.txt",
                                                      "outside/e.png", "sub/link.png"}));
}

TEST_F(ListFilesRecursive, MissingDirectoryOrFileLeavesOutAlone) {
    // A missing directory and a regular file both fail and leave out's existing entry untouched.
    for (std::string path : {mDir.file("missing"), mDir.file("b.png")}) {
        Vector<String> out(&mAllocator);
        out.push_default().assign("kept");
        EXPECT_FALSE(list_files_recursive(path.c_str(), out, nullptr));
        ASSERT_EQ(out.mSize, 1u);
        EXPECT_STREQ(out[0].c_str(), "kept");
    }
    Vector<String> out(&mAllocator);
    EXPECT_FALSE(list_files_recursive(nullptr, out, nullptr));
}

TEST_F(ListFilesRecursive, AppendsBehindExistingEntriesAndKeepsTheGivenSpelling) {
    Vector<String> out(&mAllocator);
    out.push_default().assign("first");
    // Given with a trailing '/', which the entries keep as written, adding no second separator.
    const std::string withSlash = mDir.path() + "/sub/deeper/";
    ASSERT_TRUE(list_files_recursive(withSlash.c_str(), out, nullptr));
    ASSERT_EQ(out.mSize, 2u);
    EXPECT_STREQ(out[0].c_str(), "first");
    EXPECT_EQ(std::string(out[1].c_str()), withSlash + "d.txt");
}

TEST_F(ListFilesRecursive, RefusedStorageStopsTheWalkAndKeepsWhatWasThere) {
    test::CaptureLogger log;
    Vector<String> out(&mAllocator);
    // Refuses the next allocation, the first storage the walk asks for; the walk then returns
    // false with nothing added, and the Vector logs the failure once.
    mAllocator.failNext = 1;
    EXPECT_FALSE(list_files_recursive(mDir.path().c_str(), out, nullptr));
    EXPECT_EQ(out.mSize, 0u);
    EXPECT_EQ(log.count("Vector: storage allocation failed."), 1u) << log.dump();
}

TEST_F(ListFilesRecursive, UnreadableSubdirectoryStopsTheWalk) {
    // Root reads the directory regardless of its mode, so the test means nothing there.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const std::string locked = mDir.file("sub/deeper");
    // Mode 0 makes sub/deeper unreadable, and an unreadable subdirectory fails the whole walk.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    Vector<String> out(&mAllocator);
    EXPECT_FALSE(list_files_recursive(mDir.path().c_str(), out, nullptr));
    ::chmod(locked.c_str(), 0755);
}

// The directory is everything before the last '/': a name without one gives '.', and a name
// directly under the root gives the empty string. Null or empty give '.', and any previous
// contents of out are replaced.
TEST(ModuleDirectory, FromFileName) {
    struct Case {
        const char* file;
        const char* directory;
    } cases[] = {
        {"/opt/lib/m.so", "/opt/lib"}, {"m.so", "."}, {"/m.so", ""}, {"lib/m.so", "lib"}, {"", "."}, {nullptr, "."},
    };
    test::CountingAllocator allocator;
    for (const Case& c : cases) {
        String out(&allocator, "previous");
        module_directory_from_file(c.file, out);
        EXPECT_STREQ(out.c_str(), c.directory) << (c.file ? c.file : "(null)");
    }
}

TEST(ModuleDirectory, IsTheDirectoryOfThisExecutable) {
    test::CountingAllocator allocator;
    String out(&allocator);
    get_module_directory(out);
    ASSERT_GT(out.length(), 0u);
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    // equivalent compares the directories themselves, so a different spelling of the same
    // directory still passes.
    EXPECT_TRUE(std::filesystem::equivalent(out.c_str(), exe.parent_path())) << out.c_str() << " vs " << exe;
    EXPECT_TRUE(is_directory(out.c_str()));
}

}  // namespace
}  // namespace vorn
