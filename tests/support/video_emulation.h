#pragma once
// The video-encode emulation's diagnostics, reached by opening the platform
// layer's library by its full path: the copy the Vulkan loader loaded.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <vector>

#include "emulators/vulkan_layer/video/video_emulation_exports.h"

namespace vorn::test {

class VideoEmulation {
public:
    explicit VideoEmulation(const char* libraryPath) : mLibrary(dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL)) {
        if (mLibrary == nullptr) return;
        mSetControls = reinterpret_cast<decltype(mSetControls)>(dlsym(mLibrary, "vorn_video_emulation_set_controls"));
        mGetStats = reinterpret_cast<decltype(mGetStats)>(dlsym(mLibrary, "vorn_video_emulation_get_stats"));
        mControls = reinterpret_cast<decltype(mControls)>(dlsym(mLibrary, "vorn_video_emulation_controls"));
        mEncodes = reinterpret_cast<decltype(mEncodes)>(dlsym(mLibrary, "vorn_video_emulation_encodes"));
        mClearLogs = reinterpret_cast<decltype(mClearLogs)>(dlsym(mLibrary, "vorn_video_emulation_clear_logs"));
        mSharedResources =
            reinterpret_cast<decltype(mSharedResources)>(dlsym(mLibrary, "vorn_video_emulation_shared_resources"));
    }
    ~VideoEmulation() {
        if (mLibrary != nullptr) dlclose(mLibrary);
    }
    VideoEmulation(const VideoEmulation&) = delete;
    VideoEmulation& operator=(const VideoEmulation&) = delete;

    bool loaded() const {
        return mSetControls != nullptr && mGetStats != nullptr && mControls != nullptr && mEncodes != nullptr && mClearLogs != nullptr &&
               mSharedResources != nullptr;
    }
    void set_controls(uint32_t controls) const { mSetControls(controls); }
    VideoEmulationStats stats() const {
        VideoEmulationStats stats = {};
        mGetStats(&stats);
        return stats;
    }
    std::vector<VideoEmulationControl> controls() const {
        std::vector<VideoEmulationControl> records(mControls(nullptr, 0));
        records.resize(mControls(records.data(), uint32_t(records.size())));
        return records;
    }
    std::vector<VideoEmulationEncode> encodes() const {
        std::vector<VideoEmulationEncode> records(mEncodes(nullptr, 0));
        records.resize(mEncodes(records.data(), uint32_t(records.size())));
        return records;
    }
    std::vector<VideoEmulationSharedResource> shared_resources() const {
        std::vector<VideoEmulationSharedResource> records(mSharedResources(nullptr, 0));
        records.resize(mSharedResources(records.data(), uint32_t(records.size())));
        return records;
    }
    void clear_logs() const { mClearLogs(); }
    // Fails the running test for every object of the emulation still alive.
    void expect_nothing_live() const {
        const VideoEmulationStats live = stats();
        EXPECT_EQ(live.liveSessions, 0u);
        EXPECT_EQ(live.liveSessionParameters, 0u);
        EXPECT_EQ(live.liveQueryPools, 0u);
        EXPECT_EQ(live.livePictureViews, 0u);
        EXPECT_EQ(live.liveEncodeCommands, 0u);
    }

private:
    void* mLibrary;
    decltype(&vorn_video_emulation_set_controls) mSetControls = nullptr;
    decltype(&vorn_video_emulation_get_stats) mGetStats = nullptr;
    decltype(&vorn_video_emulation_controls) mControls = nullptr;
    decltype(&vorn_video_emulation_encodes) mEncodes = nullptr;
    decltype(&vorn_video_emulation_clear_logs) mClearLogs = nullptr;
    decltype(&vorn_video_emulation_shared_resources) mSharedResources = nullptr;
};

}  // namespace vorn::test
