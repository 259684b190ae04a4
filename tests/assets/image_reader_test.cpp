// Image decodes in reader processes: the texels are the decoder's own, a
// reader that crashes or passes a limit ends its file with an error naming
// the file and the limit while the engine goes on, and the server ends with
// the engine and leaves no zombie.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/image_decode.h"
#include "assets/image_reader_decode.h"
#include "assets/image_reader_server.h"
#include "assets/openmp_registration.h"
#include "assets/reader_handoff.h"
#include "tests/assets/image_fixtures.h"
#include "tests/assets/reader_failure_cases.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_child.h"

namespace vorn::test {
namespace {

// A process that is gone: reaped, neither running nor a zombie (a zombie
// still answers to its number).
bool reader_process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Waits until pid is gone, up to seconds; whether it went.
bool reader_process_goes(pid_t pid, int seconds) {
    for (int tick = 0; tick < seconds * 100; ++tick) {
        if (reader_process_gone(pid)) return true;
        usleep(10 * 1000);
    }
    return reader_process_gone(pid);
}

class ImageReader : public ::testing::Test {
protected:
    void TearDown() override {
        set_image_reader_limits(mSaved);
        for (TextureAsset* t : mMade) destroy_texture_asset(t);
    }

    TextureAsset* made() {
        mMade.push_back(create_texture_asset(&mRecords));
        return mMade.back();
    }

    // A read that waits without end, its server killed while it waits: the
    // read ends naming its file, the next decode works, and the server is let go.
    void expect_a_waiting_read_ends_with_its_killed_server(pid_t server) {
        std::thread killer([server] {
            usleep(300 * 1000);
            kill(server, SIGKILL);
        });
        const Bytes bytes(16, 0);
        TextureAsset* out = made();
        CaptureLogger log;
        EXPECT_EQ(run_image_reader_request(EImageReaderKind::TestSleep, EFileFormat::Png, bytes.data(), int32_t(bytes.size()),
                                           false, out, out->allocator(), "waiting.png"),
                  EAssetResult::InvalidData);
        killer.join();
        EXPECT_EQ(log.count_containing("Image waiting.png could not be decoded"), 1u) << log.dump();
        EXPECT_TRUE(a_png_decodes());
        stop_image_reader_server();
    }

    bool a_png_decodes() {
        const Bytes texels = gradient_rgba8(7, 5);
        const Bytes png = encode_png(7, 5, 4, texels.data());
        TextureAsset* out = made();
        return decode_image(EFileFormat::Png, png.data(), int32_t(png.size()), false, out, out->allocator(), "after.png") ==
                   EAssetResult::Success &&
               out->mBytes.size() == 7u * 5u * 4u && std::memcmp(out->mBytes.data(), texels.data(), texels.size()) == 0;
    }

    struct DecodeCase {
        const char* what;
        EFileFormat format;
        Bytes file;
        bool srgb;
    };

    // Each file decodes through its reader process to the record the
    // decoder makes in this process.
    void expect_decoded_as_in_process(const std::vector<DecodeCase>& cases) {
        for (const DecodeCase& c : cases) {
            SCOPED_TRACE(c.what);
            TextureAsset* here = made();
            TextureAsset* there = made();
            ASSERT_EQ(decode_image_in_process(c.format, c.file.data(), int32_t(c.file.size()), c.srgb, here, here->allocator()),
                      EAssetResult::Success);
            ASSERT_EQ(decode_image(c.format, c.file.data(), int32_t(c.file.size()), c.srgb, there, there->allocator(), c.what),
                      EAssetResult::Success)
                << image_failure_reason();
            EXPECT_EQ(there->mFormat, here->mFormat);
            EXPECT_EQ(there->mType, here->mType);
            EXPECT_EQ(there->mWidth, here->mWidth);
            EXPECT_EQ(there->mHeight, here->mHeight);
            EXPECT_EQ(there->mDepth, here->mDepth);
            EXPECT_EQ(there->mMips, here->mMips);
            ASSERT_EQ(there->mBytes.size(), here->mBytes.size());
            EXPECT_EQ(std::memcmp(there->mBytes.data(), here->mBytes.data(), here->mBytes.size()), 0);
            EXPECT_EQ(there->mBytes.allocator(), there->allocator()) << "the texels belong to the record";
        }
    }

    ImageReaderLimits mSaved = image_reader_limits();
    CountingAllocator mRecords;
    std::vector<TextureAsset*> mMade;
};

TEST_F(ImageReader, DecodesTheSameTexelsAsTheDecoderInProcess) {
    const uint32_t w = 37, h = 23;
    const Bytes texels = gradient_rgba8(w, h);
    std::vector<uint16_t> wide(size_t(w) * h * 4);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(i * 97u);
    std::vector<float> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(i % 251) / 8.0f;
    GifSpec gif;
    gif.indices.assign(size_t(16) * 12, 1);
    gif.width = 16;
    gif.height = 12;
    DdsSpec dds;
    dds.width = 8;
    dds.height = 8;
    dds.mips = 1;
    dds.fourCC = four_cc("DXT1");
    dds.payloadBytes = 32;
    expect_decoded_as_in_process({
        {"PNG RGBA8", EFileFormat::Png, encode_png(w, h, 4, texels.data()), false},
        {"PNG RGBA8 as sRGB", EFileFormat::Png, encode_png(w, h, 4, texels.data()), true},
        {"PNG RGBA16 interlaced", EFileFormat::Png, encode_png16(w, h, wide.data(), true), false},
        {"PNG palette", EFileFormat::Png, encode_png_layout(w, h, 3, 4, false, false), false},
        {"JPEG", EFileFormat::Jpg, encode_jpg(w, h, texels.data()), false},
        {"BMP", EFileFormat::Bmp, encode_bmp(w, h, texels.data()), false},
        {"TGA", EFileFormat::Tga, encode_tga(w, h, texels.data()), false},
        {"GIF", EFileFormat::Png, encode_gif(gif), false},
        {"PIC", EFileFormat::Png, encode_pic(w, h, texels.data()), false},
        {"PPM of 16 bits", EFileFormat::Png, encode_pnm16(w, h, 3, 65535, wide.data()), false},
        {"PPM of 16 bits as floats", EFileFormat::Hdr, encode_pnm16(w, h, 3, 65535, wide.data()), false},
        {"Radiance HDR", EFileFormat::Hdr, encode_hdr(w, h, rgb.data()), false},
        {"PNG as floats", EFileFormat::Hdr, encode_png16(w, h, wide.data(), false), false},
        {"DDS of BC1 blocks", EFileFormat::Dds, make_dds(dds), false},
        {"EXR of ZIP halves", EFileFormat::Exr, encode_exr(w, h, {{"B", 1}, {"G", 1}, {"R", 1}}), false},
        {"EXR of floats with alpha", EFileFormat::Exr, encode_exr(w, h, {{"A", 2}, {"B", 2}, {"G", 2}, {"R", 2}}, true, 16, 0),
         false},
    });
}

// Images of a megabyte of texels or more are decoded straight into the
// result file the engine reads them from: the texels are the decoder's.
TEST_F(ImageReader, ImagesDecodedIntoTheResultFileAreTheDecodersTexels) {
    const uint32_t w = 640, h = 480;
    const Bytes texels = gradient_rgba8(w, h);
    std::vector<uint16_t> wide(size_t(w) * h * 4);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(i * 97u);
    std::vector<float> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(i % 251) / 8.0f;
    expect_decoded_as_in_process({
        {"PNG RGBA8", EFileFormat::Png, encode_png(w, h, 4, texels.data()), false},
        {"PNG palette as sRGB", EFileFormat::Png, encode_png_layout(w, h, 3, 4, false, false), true},
        {"JPEG", EFileFormat::Jpg, encode_jpg(w, h, texels.data()), false},
        {"Radiance HDR", EFileFormat::Hdr, encode_hdr(w, h, rgb.data()), false},
        {"PNG as floats", EFileFormat::Hdr, encode_png16(w, h, wide.data(), false), false},
        {"EXR of ZIP halves", EFileFormat::Exr, encode_exr(w, h, {{"B", 1}, {"G", 1}, {"R", 1}}), false},
    });
}

// A refusal is the decoder's own, in its own words, as in the engine's process.
TEST_F(ImageReader, ARefusalKeepsTheDecodersReason) {
    const Bytes notAnImage(64, 'x');
    TextureAsset* out = made();
    EXPECT_EQ(decode_image(EFileFormat::Bmp, notAnImage.data(), int32_t(notAnImage.size()), false, out, out->allocator(),
                           "x.bmp"),
              EAssetResult::AssetNotFound);
    EXPECT_STREQ(image_failure_reason(), "not BMP");
    EXPECT_TRUE(a_png_decodes());
}

// The engine makes an image's storage while its reader decodes: a decode
// that fails there gives it back, leaving the record as it was.
TEST_F(ImageReader, AFailedDecodeGivesBackTheStorageMadeWhileItRan) {
    const Bytes texels = gradient_rgba8(1024, 512);
    Bytes png = encode_png(1024, 512, 4, texels.data());
    // The compressed rows damaged past the header: only inflating finds it.
    for (size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] = uint8_t(png[i] ^ 0x5A);
    TextureAsset* out = made();
    const uint64_t liveBefore = mRecords.liveBytes;
    EXPECT_NE(decode_image(EFileFormat::Png, png.data(), int32_t(png.size()), false, out, out->allocator(), "damaged.png"),
              EAssetResult::Success);
    EXPECT_EQ(out->mBytes.size(), 0u);
    EXPECT_EQ(out->mBytes.capacity(), 0u) << "the storage made while it ran is given back";
    EXPECT_EQ(mRecords.liveBytes, liveBefore);
    EXPECT_TRUE(a_png_decodes()) << "the engine goes on";
}

TEST_F(ImageReader, AReaderThatFailsEndsItsFileNamingWhatItPassedAndTheNextDecodeWorks) {
    for (const ReaderFailureCase& c : reader_failure_cases()) {
        SCOPED_TRACE(c.what);
        if (VORN_TEST_ASAN && !c.underAsan) continue;
        set_image_reader_limits(reader_failure_limits(c));
        const Bytes bytes(16, 0);
        TextureAsset* out = made();
        CaptureLogger log;
        EXPECT_EQ(run_image_reader_request(c.kind, EFileFormat::Png, bytes.data(), int32_t(bytes.size()), false, out,
                                           out->allocator(), "hostile.png"),
                  EAssetResult::InvalidData);
        EXPECT_EQ(log.count_containing("Image hostile.png could not be decoded"), 1u) << log.dump();
        EXPECT_EQ(log.count_containing(c.words), 1u) << log.dump();
        EXPECT_NE(std::string(image_failure_reason()).find(c.words), std::string::npos) << image_failure_reason();
        EXPECT_EQ(out->mBytes.size(), 0u);
        set_image_reader_limits(mSaved);
        EXPECT_TRUE(a_png_decodes()) << "the engine goes on";
    }
}

TEST_F(ImageReader, TheServerEndsWhenTheEngineLetsItGoAndLeavesNoZombie) {
    ASSERT_TRUE(a_png_decodes());
    const pid_t server = image_reader_server_process();
    ASSERT_GT(server, 0);
    EXPECT_TRUE(a_png_decodes());
    EXPECT_EQ(image_reader_server_process(), server) << "one server serves every decode";
    stop_image_reader_server();
    EXPECT_EQ(image_reader_server_process(), -1);
    EXPECT_TRUE(reader_process_gone(server)) << "stopped and reaped at once";
    EXPECT_TRUE(a_png_decodes()) << "a new server starts";
    EXPECT_NE(image_reader_server_process(), -1);
}

// The children of pid, those that have ended and wait to be reaped or
// those that run.
std::vector<pid_t> children_of_reader_process(pid_t pid, bool ended) {
    std::vector<pid_t> found;
    if (DIR* listing = opendir("/proc")) {
        while (dirent* entry = readdir(listing)) {
            const pid_t child = pid_t(std::atoi(entry->d_name));
            char state = '\0';
            if (child > 0 && test::process_parent(child, state) == pid && (state == 'Z') == ended) found.push_back(child);
        }
        closedir(listing);
    }
    return found;
}

// The one reader the server forked ahead, once it has; -1 when there is
// none, or more than one, after a few seconds.
pid_t reader_forked_ahead(pid_t server) {
    for (int tick = 0; tick < 500; ++tick) {
        const std::vector<pid_t> children = children_of_reader_process(server, false);
        if (children.size() == 1) return children[0];
        usleep(10 * 1000);
    }
    return -1;
}

// Whether LLVM's OpenMP runtime left the registration file of process pid
// in the shared-memory folder.
bool openmp_registration_left(pid_t pid) {
    char name[64];
    for (bool withUser : {true, false}) {
        openmp_registration_name(pid, withUser, name);
        if (access((std::string("/dev/shm") + name).c_str(), F_OK) == 0) return true;
    }
    return false;
}

// Readers end by _exit or are killed, so OpenMP's runtime never removes its
// registration: a stale one can stop a later reader given the same process
// id as it starts. None is left behind by the readers this test sees the
// server fork, whether they decode, crash or still wait when the server
// stops. Only their files are looked at: the folder is shared with the
// processes of other tests, and of other systems on the machine, whose ids
// mean nothing here.
TEST_F(ImageReader, ReadersLeaveNoOpenMpRegistrationBehind) {
    stop_image_reader_server();
    ASSERT_TRUE(a_png_decodes());
    std::vector<pid_t> readers;
    auto watch_next_reader = [&] {
        const pid_t reader = reader_forked_ahead(image_reader_server_process());
        ASSERT_GT(reader, 0);
        readers.push_back(reader);
    };
    for (int k = 0; k < 4; ++k) {
        ASSERT_NO_FATAL_FAILURE(watch_next_reader());
        ASSERT_TRUE(a_png_decodes());
    }
    ASSERT_NO_FATAL_FAILURE(watch_next_reader());
    TextureAsset* out = made();
    const Bytes bytes(16, 0);
    EXPECT_EQ(run_image_reader_request(EImageReaderKind::TestCrash, EFileFormat::Png, bytes.data(), int32_t(bytes.size()),
                                       false, out, out->allocator(), "hostile.png"),
              EAssetResult::InvalidData);
    // The one forked ahead of the next request ends with the server.
    ASSERT_NO_FATAL_FAILURE(watch_next_reader());
    const pid_t server = image_reader_server_process();
    stop_image_reader_server();
    ASSERT_TRUE(reader_process_gone(server));
    for (pid_t reader : readers) {
        EXPECT_TRUE(reader_process_goes(reader, 5)) << reader;
        EXPECT_FALSE(openmp_registration_left(reader)) << "the registration of ended reader " << reader << " is left";
    }
}

// What each of the process's descriptors names.
std::vector<std::string> reader_descriptors(pid_t pid) {
    std::vector<std::string> names;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (entry->d_name[0] == '.') continue;
            char target[256] = {};
            const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
            names.push_back(std::string(entry->d_name) + " " + (n > 0 ? std::string(target, size_t(n)) : "?"));
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The next request's reader is forked ahead of it. Waiting, it holds only
// the standard descriptors and the socket its request comes by: none of the
// server's (its control socket, the engine's process descriptor). One
// killed before its request is reaped, and the request runs in a reader
// forked for it.
TEST_F(ImageReader, TheNextReaderWaitsForkedAheadHoldingNoneOfTheServersDescriptors) {
    stop_image_reader_server();
    ASSERT_TRUE(a_png_decodes());
    const pid_t server = image_reader_server_process();
    ASSERT_GT(server, 0);
    const pid_t ahead = reader_forked_ahead(server);
    ASSERT_GT(ahead, 0);
    // Just forked, it still holds what it closes before it waits.
    std::vector<std::string> held = reader_descriptors(ahead);
    for (int tick = 0; tick < 200 && held.size() > 4; ++tick) {
        usleep(10 * 1000);
        held = reader_descriptors(ahead);
    }
    std::string names;
    for (const std::string& name : held) names += " [" + name + "]";
    ASSERT_EQ(held.size(), 4u) << names;
    EXPECT_EQ(held[0].rfind("0 ", 0), 0u) << names;
    EXPECT_EQ(held[1].rfind("1 ", 0), 0u) << names;
    EXPECT_EQ(held[2].rfind("2 ", 0), 0u) << names;
    EXPECT_NE(held[3].find("socket:"), std::string::npos) << names;
    const std::vector<std::string> servers = reader_descriptors(server);
    for (const std::string& name : servers) {
        if (name.find("socket:") == std::string::npos) continue;
        const std::string socket = name.substr(name.find(' ') + 1);
        EXPECT_EQ(held[3].find(socket), std::string::npos) << "it holds the server's " << name;
    }

    ASSERT_EQ(kill(ahead, SIGKILL), 0);
    for (int tick = 0; tick < 500 && test::process_state(ahead) != 'Z'; ++tick) usleep(10 * 1000);
    ASSERT_EQ(test::process_state(ahead), 'Z') << "killed, it waits to be reaped";
    EXPECT_TRUE(a_png_decodes()) << "a reader is forked for the request";
    EXPECT_TRUE(reader_process_goes(ahead, 5)) << "the killed reader was reaped";
    EXPECT_EQ(image_reader_server_process(), server) << "the same server";
    const pid_t next = reader_forked_ahead(server);
    EXPECT_GT(next, 0);
    EXPECT_NE(next, ahead);
    stop_image_reader_server();
    EXPECT_TRUE(reader_process_goes(next, 5)) << "the server's end ends the reader waiting";
}

// While a request runs, the next request's reader is forked already, off
// that request's path. It holds none of the running request's descriptors
// (its bytes, its result).
TEST_F(ImageReader, WhileARequestRunsTheNextReaderIsForkedHoldingNoneOfItsDescriptors) {
    stop_image_reader_server();
    ASSERT_TRUE(a_png_decodes());
    const pid_t server = image_reader_server_process();
    ASSERT_GT(server, 0);
    std::vector<std::vector<std::string>> held;
    // Both readers are seen once the running one has taken the request's
    // result: the next may be forked before that, and a loaded machine
    // shows the two meanwhile. Should the next one ever hold the result too,
    // the wait ends with both holding it.
    auto holding_texels = [](const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (name.find("vorn-image-texels") != std::string::npos) return true;
        return false;
    };
    std::thread watcher([&] {
        for (int tick = 0; tick < 500; ++tick) {
            usleep(10 * 1000);
            const std::vector<pid_t> running = children_of_reader_process(server, false);
            if (running.size() != 2) continue;
            held.clear();
            for (pid_t pid : running) held.push_back(reader_descriptors(pid));
            if (holding_texels(held[0]) || holding_texels(held[1])) break;
        }
        kill(server, SIGKILL);
    });
    const Bytes bytes(16, 0);
    TextureAsset* out = made();
    EXPECT_EQ(run_image_reader_request(EImageReaderKind::TestSleep, EFileFormat::Png, bytes.data(), int32_t(bytes.size()),
                                       false, out, out->allocator(), "waiting.png"),
              EAssetResult::InvalidData);
    watcher.join();
    ASSERT_EQ(held.size(), 2u) << "the running reader and the next one";
    int holdingTexels = 0;
    for (const std::vector<std::string>& names : held) {
        std::string all;
        for (const std::string& name : names) all += " [" + name + "]";
        const bool texels = holding_texels(names);
        holdingTexels += texels ? 1 : 0;
        if (!texels) {
            EXPECT_EQ(all.find("vorn-image-bytes"), std::string::npos) << all;
        }
    }
    EXPECT_EQ(holdingTexels, 1) << "only the running reader holds the request's result";
    EXPECT_TRUE(a_png_decodes());
    stop_image_reader_server();
}

// A reader that has written its result says so and is answered for at
// once, with the most memory it held; it is then killed and reaped, so that
// none is left waiting or unreaped however many files are read.
TEST_F(ImageReader, AFinishedReaderIsAnsweredWithItsPeakThenEndedAndReaped) {
    stop_image_reader_server();
    const uint32_t w = 1024, h = 1024;
    const Bytes texels = gradient_rgba8(w, h);
    const Bytes png = encode_png(w, h, 4, texels.data());
    const uint64_t texelBytes = uint64_t(w) * h * 4;
    char why[160] = "";
    pid_t server = -1;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const int input = seal_reader_bytes("test-bytes", png.data(), png.size(), why, sizeof(why));
        ASSERT_GE(input, 0) << why;
        const int output = memfd_create("test-texels", MFD_CLOEXEC);
        ASSERT_GE(output, 0);
        ImageReaderRequest request;
        request.kind = uint32_t(EImageReaderKind::Decode);
        request.format = uint32_t(EFileFormat::Png);
        request.inputBytes = png.size();
        request.outputBytes = kImageReaderHeaderBytes + 2 * texelBytes;
        request.processorSeconds = 30;
        ASSERT_EQ(ftruncate(output, off_t(request.outputBytes)), 0);
        ImageReaderOutcome outcome;
        const bool ran = run_image_reader(request, input, output, 60.0, outcome);
        ImageReaderResult header{};
        const ssize_t n = pread(output, &header, sizeof(header), 0);
        close(input);
        close(output);
        ASSERT_TRUE(ran) << outcome.problem;
        EXPECT_EQ(outcome.status, 0) << "it ended on its own";
        EXPECT_FALSE(outcome.timedOut);
        ASSERT_EQ(n, ssize_t(sizeof(header)));
        EXPECT_EQ(header.state, uint32_t(EImageReaderState::Decoded));
        EXPECT_EQ(header.byteCount, texelBytes);
        // It held the texels it decoded at the least.
        EXPECT_GE(outcome.peakBytes, texelBytes);
        EXPECT_LT(outcome.peakBytes, uint64_t(1) << 30);
        server = image_reader_server_process();
    }
    ASSERT_GT(server, 0);
    // Left: the reader forked ahead for the next request, nothing else.
    std::vector<pid_t> running, ended;
    for (int tick = 0; tick < 500; ++tick) {
        running = children_of_reader_process(server, false);
        ended = children_of_reader_process(server, true);
        if (running.size() == 1 && ended.empty()) break;
        usleep(10 * 1000);
    }
    EXPECT_EQ(running.size(), 1u) << "readers left waiting";
    EXPECT_TRUE(ended.empty()) << ended.size() << " readers left unreaped";
    stop_image_reader_server();
}

// Run as the child of the next test: it becomes a subreaper after its
// server started, so that the reader forked ahead before then was never
// named to it. Its server killed while that reader runs, the reader comes
// back here, and is reaped.
TEST_F(ImageReader, ChildBecomesASubreaperWithItsServerRunning) {
    if (std::getenv("VORN_IMAGE_READER_SUBREAPER") == nullptr)
        GTEST_SKIP() << "runs as the child of AnEngineThatBecomesASubreaperLeavesNoZombie";
    ASSERT_TRUE(a_png_decodes());
    const pid_t server = image_reader_server_process();
    ASSERT_GT(server, 0);
    ASSERT_EQ(reader_forked_ahead(server) > 0, true);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    expect_a_waiting_read_ends_with_its_killed_server(server);
    std::string left;
    for (pid_t pid : children_of_reader_process(getpid(), true)) left += " " + std::to_string(pid);
    EXPECT_TRUE(left.empty()) << "unreaped:" << left;
}

TEST_F(ImageReader, AnEngineThatBecomesASubreaperLeavesNoZombie) {
    const int status = run_test_child("ImageReader.ChildBecomesASubreaperWithItsServerRunning", {"VORN_IMAGE_READER_SUBREAPER=1"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's wait status " << status;
}

// A descriptor limit the caller set low either leaves decodes working or
// refuses them naming it.
TEST_F(ImageReader, ALowDescriptorLimitWorksOrIsRefusedNamingIt) {
    stop_image_reader_server();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (rlim_t most : {rlim_t(8), rlim_t(12), rlim_t(16), rlim_t(64)}) {
        SCOPED_TRACE(most);
        rlimit low = saved;
        low.rlim_cur = most;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        const bool decoded = a_png_decodes();
        const std::string reason = image_failure_reason();
        stop_image_reader_server();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        if (!decoded) {
            EXPECT_NE(reason.find("RLIMIT_NOFILE, is " + std::to_string(most)), std::string::npos) << reason;
        }
        if (most == 64) {
            EXPECT_TRUE(decoded) << reason;
        }
    }
    EXPECT_TRUE(a_png_decodes());
}

// Run as the child of the next test: starts a server, leaves a forked child
// of its own holding the server's socket, and ends.
TEST_F(ImageReader, ChildStartsAServerAndLeavesASocketHolder) {
    const char* results = std::getenv("VORN_IMAGE_READER_PIDS");
    if (results == nullptr) GTEST_SKIP() << "runs as the child of TheServerEndsWithTheEnginesProcess";
    ASSERT_TRUE(a_png_decodes());
    const pid_t holder = fork();
    if (holder == 0) {
        // Holds every descriptor of its parent, the control socket among them.
        for (int i = 0; i < 600; ++i) usleep(100 * 1000);
        _exit(0);
    }
    std::ofstream out(results);
    out << image_reader_server_process() << " " << holder << std::endl;
}

TEST_F(ImageReader, TheServerEndsWithTheEnginesProcessWhateverHoldsItsSocket) {
    TempDir dir;
    const std::string results = dir.file("pids.txt");
    const int status = run_test_child("ImageReader.ChildStartsAServerAndLeavesASocketHolder", {"VORN_IMAGE_READER_PIDS=" + results});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::ifstream in(results);
    pid_t server = 0, holder = 0;
    ASSERT_TRUE(bool(in >> server >> holder));
    ASSERT_GT(server, 0);
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(reader_process_goes(server, 20)) << "the server outlived its engine";
    kill(holder, SIGKILL);
}

// Run as PID 1 of a namespace by the next test: every process a server
// leaves comes back here. A server killed between decodes, and one killed
// while its reader runs, are reaped with that reader: no zombie is left.
TEST_F(ImageReader, ChildAsPidOneOfItsNamespace) {
    if (std::getenv("VORN_IMAGE_READER_PID_ONE") == nullptr) GTEST_SKIP() << "runs as the child of AsPidOneItLeavesNoZombie";
    ASSERT_EQ(getpid(), 1) << "the launcher did not start a PID namespace";
    ASSERT_TRUE(a_png_decodes());
    const pid_t first = image_reader_server_process();
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
    EXPECT_TRUE(a_png_decodes()) << "a new server starts";
    EXPECT_TRUE(reader_process_gone(first)) << "the killed server was reaped";
    const pid_t second = image_reader_server_process();
    ASSERT_GT(second, 0);
    expect_a_waiting_read_ends_with_its_killed_server(second);
    const std::vector<std::string> left = zombie_processes();
    std::string names;
    for (const std::string& pid : left) names += " " + pid;
    EXPECT_TRUE(left.empty()) << "zombies left:" << names;
}

TEST_F(ImageReader, AsPidOneItLeavesNoZombie) {
    std::string why;
    const std::vector<std::string> launcher = pid_namespace_launcher(why);
    if (launcher.empty()) GTEST_SKIP() << "no PID namespace can be made here:" << why;
    const int child = start_test_child("ImageReader.ChildAsPidOneOfItsNamespace", {"VORN_IMAGE_READER_PID_ONE=1"}, false,
                                       launcher);
    ASSERT_GT(child, 0);
    const int status = wait_test_child(child, 120);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's wait status " << status;
}

}  // namespace
}  // namespace vorn::test
