// Small files read ahead of their load: the in-order reads take their bytes
// and their readers' results, read once, and load exactly what they load
// without it; a file changed since is read again, and what a read ahead met
// is reported once, by the in-order read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "assets/file_read_ahead.h"
#include "assets/image_reader_server.h"
#include "assets/stl_import.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::stl_bytes;
using test::StlFacetSpec;

// Whether this process may run on more than one processor: with one, the
// load reads nothing ahead.
bool reads_ahead_here() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

// Counts the reads of each file of a directory that return bytes.
class ReadWatch {
public:
    explicit ReadWatch(const std::string& directory) {
        mFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (mFd >= 0) inotify_add_watch(mFd, directory.c_str(), IN_ACCESS);
    }
    ~ReadWatch() {
        if (mFd >= 0) close(mFd);
    }
    bool watching() const { return mFd >= 0; }

    // The reads counted so far, by file name.
    const std::map<std::string, int>& reads() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(mFd, buffer, sizeof(buffer))) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) ++mReads[event->name];
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return mReads;
    }

    // Waits up to seconds until name has been read; whether it was.
    bool wait_for(const std::string& name, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (reads().count(name) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd waiting{mFd, POLLIN, 0};
            poll(&waiting, 1, 50);
        }
        return true;
    }

private:
    int mFd = -1;
    std::map<std::string, int> mReads;
};

class FileReadAheadTest : public test::MeshTest {
protected:
    void SetUp() override {
        test::MeshTest::SetUp();
        stop_image_reader_server();
    }
    void TearDown() override {
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
        stop_image_reader_server();
        test::MeshTest::TearDown();
    }

    // A file of facets more than a stdio buffer holds (read in order, it
    // takes more than one read), each file's its own.
    std::string write_facets(const std::string& name, uint32_t seed, uint32_t facets = 120) {
        std::vector<StlFacetSpec> specs;
        for (uint32_t i = 0; i < facets; ++i) {
            const float x = float(seed * 1000 + i);
            specs.push_back({{0, 0, 1}, {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, float(seed)}}});
        }
        return mDir.write(name, stl_bytes(specs));
    }

    // The mesh's positions, as the file loads; empty where it does not.
    std::vector<float3> positions(const std::string& path) {
        AssetData payload;
        if (!parse_stl_file(path.c_str(), "", &payload) || !convert_stl_mesh("", false, &payload)) return {};
        MeshAsset* mesh = mesh_from_data(payload);
        std::vector<float3> out;
        for (const Vertex& v : mesh->vertices) out.push_back(v.position);
        destroy_mesh_asset(mesh);
        return out;
    }

    std::vector<const char*> pointers(const std::vector<std::string>& paths) {
        std::vector<const char*> out;
        for (const std::string& path : paths) out.push_back(path.c_str());
        return out;
    }

    test::TempDir mDir;
};

// Each file is read once, by the read ahead: the in-order reads take its
// bytes and its reader's result, running no reader of their own, and load
// what the same files load in order alone.
TEST_F(FileReadAheadTest, FilesReadAheadAreReadOnceAndLoadAsInOrder) {
    if (!reads_ahead_here()) GTEST_SKIP() << "one processor: nothing is read ahead";
    std::vector<std::string> paths;
    for (uint32_t k = 0; k < 10; ++k) paths.push_back(write_facets("part" + std::to_string(k) + ".stl", k + 1));
    std::vector<std::vector<float3>> alone;
    for (const std::string& path : paths) alone.push_back(positions(path));
    stop_image_reader_server();

    ReadWatch watch(mDir.path());
    ASSERT_TRUE(watch.watching());
    const std::vector<const char*> named = pointers(paths);
    {
        const FileReadAhead ahead(system(), named.data(), uint32_t(named.size()), stl_read_ahead_job);
        // Each read ahead has begun: one the load met first it would read
        // itself, and no read ahead would start it then.
        for (uint32_t k = 0; k < paths.size(); ++k)
            ASSERT_TRUE(watch.wait_for("part" + std::to_string(k) + ".stl", 30)) << k;
        for (size_t k = 0; k < paths.size(); ++k) {
            SCOPED_TRACE(paths[k]);
            const std::vector<float3> loaded = positions(paths[k]);
            ASSERT_FALSE(loaded.empty());
            EXPECT_EQ(loaded, alone[k]);
        }
    }
    EXPECT_EQ(reader_server_process(image_reader_program(), 0), -1) << "an in-order read ran a reader of its own";
    const std::map<std::string, int>& reads = watch.reads();
    for (uint32_t k = 0; k < paths.size(); ++k) {
        const std::string name = "part" + std::to_string(k) + ".stl";
        EXPECT_EQ(reads.count(name) != 0 ? reads.at(name) : 0, 1) << name << " is read once";
    }
}

// A file changed after it was read ahead is read again, as it is now.
TEST_F(FileReadAheadTest, AFileChangedAfterItWasReadAheadIsReadAgain) {
    if (!reads_ahead_here()) GTEST_SKIP() << "one processor: nothing is read ahead";
    const std::vector<std::string> paths = {write_facets("a.stl", 1), write_facets("b.stl", 2)};
    ReadWatch watch(mDir.path());
    ASSERT_TRUE(watch.watching());
    const std::vector<const char*> named = pointers(paths);
    const FileReadAhead ahead(system(), named.data(), uint32_t(named.size()), stl_read_ahead_job);
    ASSERT_TRUE(watch.wait_for("a.stl", 30)) << "a.stl was never read ahead";
    write_facets("a.stl", 7, 90);
    const std::vector<float3> loaded = positions(paths[0]);
    ASSERT_EQ(loaded.size(), 90u * 3u) << "the file as it is now";
    EXPECT_EQ(loaded[2].x, -7.0f);
    EXPECT_EQ(positions(paths[1]).size(), 120u * 3u);
}

// What a read ahead meets (a reader that crashes, bytes refused before any
// reader runs) is met again in order and reported once, by the in-order
// read; the read ahead logs nothing.
TEST_F(FileReadAheadTest, WhatAReadAheadMeetsIsReportedOnceInOrder) {
    if (!reads_ahead_here()) GTEST_SKIP() << "one processor: nothing is read ahead";
    const std::string good = write_facets("good.stl", 1);
    const std::string other = write_facets("other.stl", 2);
    const std::string padded = mDir.write("padded.stl", stl_bytes({{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}) +
                                                         std::string(50, '\0'));
    struct Case {
        const char* what;
        EImageReaderKind kind;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"a reader that crashes", EImageReaderKind::TestCrash, good, "File " + good + " could not be read: its reader process"},
        {"bytes refused first", EImageReaderKind::ReadFile, padded, "STL file size unexpected (184 instead of 134)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_file_reader_test_kind(c.kind);
        const std::vector<const char*> named = {c.path.c_str(), other.c_str()};
        test::CaptureLogger log;
        {
            const FileReadAhead ahead(system(), named.data(), uint32_t(named.size()), stl_read_ahead_job);
            // Given its time to read both ahead.
            usleep(300 * 1000);
            EXPECT_EQ(log.count_containing(c.message), 0u) << "the read ahead logs nothing\n" << log.dump();
            EXPECT_TRUE(positions(c.path).empty());
        }
        EXPECT_EQ(log.count_containing(c.message), 1u) << log.dump();
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
    }
}

}  // namespace
}  // namespace vorn
