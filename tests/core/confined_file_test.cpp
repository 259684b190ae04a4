/*
 * Checks open_file_inside_directory and check_file_inside_directory against a temporary tree of
 * two sibling directories joined by relative, absolute and chained symbolic links, plus a plain
 * directory and a FIFO. Each table case runs both functions under a watchdog told about the FIFO,
 * so a call that blocks on it fails the test. Both functions must give the same verdict: Inside,
 * Outside or Unreadable. On Inside, the returned descriptor and size are used to read the file and
 * compare its bytes. Otherwise the descriptor must be -1 and the size 0. Null directory or path
 * arguments give Outside.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/confined_file.h"
#include "core/file_io.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// A model's directory beside another one, with links of every kind between
// them: a name is judged by the file the kernel reaches, not by its text.
TEST(OpenFileInsideDirectory, ByTheFileTheKernelReaches) {
    test::TempDir root;
    const std::string model = root.file("model"), outside = root.file("outside");
    root.write("model/inside.bin", "inside");
    root.write("model/sub/deep.bin", "deep");
    root.write("outside/deep/x.bin", "x");
    root.write("outside/tri.bin", "tri");
    // "s" resolves into the sibling directory, so any name passing through it ends outside the
    // model.
    ASSERT_EQ(::symlink("../outside/deep", (model + "/s").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (model + "/in").c_str()), 0);
    // An absolute link whose target still lies inside the model must be accepted.
    ASSERT_EQ(::symlink((model + "/sub").c_str(), (model + "/abs").c_str()), 0);
    // A file link whose text looks local but whose target lies outside the model.
    ASSERT_EQ(::symlink("../outside/tri.bin", (model + "/away.bin").c_str()), 0);
    ASSERT_EQ(::symlink("sub/deep.bin", (model + "/near.bin").c_str()), 0);
    // "linked" is a second name for the model directory, so a directory given through it must
    // still confine.
    ASSERT_EQ(::symlink("model", root.file("linked").c_str()), 0);
    ASSERT_EQ(::mkdir((model + "/dir").c_str(), 0755), 0);
    // A FIFO with no writer would block a plain open; it must be rejected as Unreadable without
    // waiting.
    ASSERT_TRUE(test::make_fifo(model + "/pipe"));
    struct Case {
        std::string directory, name;
        EConfinedFile result;
        const char* bytes;
    };
    // Verdicts follow the resolved path, not the text. For "s/../tri.bin", s resolves to
    // outside/deep, then .. climbs to outside, so the result is outside/tri.bin and the verdict is
    // Outside. With directory model/sub, "../inside.bin" lands in model itself, which lies above
    // the given directory, so that case is Outside.
    const Case cases[] = {
        {model, "inside.bin", EConfinedFile::Inside, "inside"},
        {model, "sub/deep.bin", EConfinedFile::Inside, "deep"},
        {model, "in/deep.bin", EConfinedFile::Inside, "deep"},
        {model, "abs/deep.bin", EConfinedFile::Inside, "deep"},
        {model, "near.bin", EConfinedFile::Inside, "deep"},
        {model, "sub/../inside.bin", EConfinedFile::Inside, "inside"},
        {root.file("linked"), "inside.bin", EConfinedFile::Inside, "inside"},
        {model + "/", "in/../inside.bin", EConfinedFile::Inside, "inside"},
        {model, "s/../tri.bin", EConfinedFile::Outside, nullptr},
        {model, "s/x.bin", EConfinedFile::Outside, nullptr},
        {model, "away.bin", EConfinedFile::Outside, nullptr},
        {model, "../outside/tri.bin", EConfinedFile::Outside, nullptr},
        {model, "../model/inside.bin", EConfinedFile::Inside, "inside"},
        {model + "/sub", "../inside.bin", EConfinedFile::Outside, nullptr},
        {model, "missing.bin", EConfinedFile::Unreadable, nullptr},
        {model, "s/../missing.bin", EConfinedFile::Unreadable, nullptr},
        {model, "dir", EConfinedFile::Unreadable, nullptr},
        {model, "pipe", EConfinedFile::Unreadable, nullptr},
    };
    for (const Case& c : cases) {
        // Joins directory and name with one slash; the model + "/" case already ends with one and
        // gets none added.
        const std::string path = c.directory + (c.directory.back() == '/' ? "" : "/") + c.name;
        SCOPED_TRACE(path);
        // These starting values differ from what failure must write (-1, 0) and from each expected
        // verdict, so each call must overwrite them.
        int descriptor = 0;
        uint64_t size = 1;
        EConfinedFile result = EConfinedFile::Outside;
        EXPECT_TRUE(test::runs_without_waiting(
            [&] { result = open_file_inside_directory(c.directory.c_str(), path.c_str(), &descriptor, &size); },
            {model + "/pipe"}));
        EXPECT_EQ(result, c.result);
        // The same verdict for a reader that opens the file again itself.
        EXPECT_TRUE(test::runs_without_waiting(
            [&] { EXPECT_EQ(check_file_inside_directory(c.directory.c_str(), path.c_str()), c.result); }, {model + "/pipe"}));
        if (c.bytes == nullptr) {
            EXPECT_EQ(descriptor, -1);
            EXPECT_EQ(size, 0u);
            continue;
        }
        ASSERT_GE(descriptor, 0);
        // The buffer is sized from the size the open reported, so a wrong size fails the byte
        // comparison.
        std::string read(size, '\0');
        EXPECT_TRUE(read_fully(descriptor, read.data(), size));
        EXPECT_EQ(read, c.bytes);
        ::close(descriptor);
    }
    int descriptor = 0;
    uint64_t size = 0;
    // A null name or a null directory is reported as Outside, not Unreadable.
    EXPECT_EQ(open_file_inside_directory(model.c_str(), nullptr, &descriptor, &size), EConfinedFile::Outside);
    EXPECT_EQ(open_file_inside_directory(nullptr, (model + "/inside.bin").c_str(), &descriptor, &size), EConfinedFile::Outside);
}

}  // namespace
}  // namespace vorn
