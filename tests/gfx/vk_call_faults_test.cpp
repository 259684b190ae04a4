// One call of a Vulkan command failing once (the limits layer's
// fail-call=NAME:K, below the validation layer): the wrapper it would have
// made is not handed out, a recording or submission that failed is reported
// as not run, a write that did not land says so, and the same work done
// again succeeds. Each case runs in a child process of its own, where the
// first call of the command after its device is made is the one that fails.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gfx/graphics_api.h"
#include "tests/gfx/device_profile.h"
#include "tests/gfx/gpu_test.h"
#include "tests/support/capture_logger.h"
#include "tests/support/test_child.h"

namespace vorn::test {
namespace {

constexpr uint32_t kCallFaultWords = 64;

// A device, its queue and command buffer, and a buffer pair a recording
// copies between: what every case fails one step of.
struct CallFaultRig {
    GraphicsDevice* device = nullptr;
    CommandQueue* queue = nullptr;
    CommandBuffer* commands = nullptr;
    GraphicsBuffer* upload = nullptr;
    GraphicsBuffer* readback = nullptr;

    ~CallFaultRig() {
        if (upload != nullptr) destroy_buffer(upload);
        if (readback != nullptr) destroy_buffer(readback);
        if (commands != nullptr) destroy_command_buffer(commands);
        if (device != nullptr) destroy_device(device);
    }

    bool make_buffers() {
        upload = create_buffer(device, kCallFaultWords * 4, 4, EBufferUsage::Upload, EBufferFlags::None, "Call Fault Upload");
        readback = create_buffer(device, kCallFaultWords * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "Call Fault Readback");
        return upload != nullptr && readback != nullptr;
    }

    // Writes words starting at first, copies them across and reads them
    // back: whether every step said it ran, and whether the words came back.
    bool copy(uint32_t first, bool* landed) {
        uint32_t words[kCallFaultWords];
        for (uint32_t i = 0; i < kCallFaultWords; ++i) words[i] = first + i;
        *landed = false;
        if (!set_buffer_data(upload, words, sizeof words, 0)) return false;
        cmdb_reset(commands);
        cmdb_copy_buffer(commands, upload, 0, readback, 0, sizeof words);
        const bool recorded = !cmdb_skipped_commands(commands);
        cmdb_close(commands);
        if (!submit_and_wait(queue, commands) || !recorded) return false;
        const void* mapped = map_buffer(readback);
        if (mapped == nullptr) return false;
        *landed = std::memcmp(mapped, words, sizeof words) == 0;
        unmap_buffer(readback);
        return true;
    }
};

// The number the layer gives the first call of the command after a device is
// made, as its trace-calls counts them: a probe device makes every call
// the cases make, and the calls of the command it made while it was created
// are counted apart (a new device makes them again).
uint64_t next_call_after_a_device(const std::string& name) {
    const std::string prefix = "[vorn device limits] call " + name + " ";
    // The layer writes its trace on the process's standard error.
    std::FILE* captured = std::tmpfile();
    if (captured == nullptr) return 0;
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(captured), 2);
    uint64_t duringCreation = 0;
    {
        ScopedDeviceProfile tracing("trace-calls");
        CallFaultRig probe;
        probe.device = create_device(EDeviceSelection::BestDevice, 0);
        std::fprintf(stderr, "probe device made\n");
        if (probe.device != nullptr) {
            probe.queue = get_queue(probe.device, ECommandBufferType::Graphics, 0);
            probe.commands = create_command_buffer(probe.device, ECommandBufferType::Graphics);
            const float4 clear = {0, 0, 0, 0};
            if (Texture* texture = create_texture(probe.device, ETextureType::Texture2D, 16, 16, 1, 1, false, EFormat::RGBA8_UNORM, &clear, "Probe"))
                destroy_texture(texture);
            bool landed = false;
            if (probe.commands != nullptr && probe.make_buffers()) probe.copy(1, &landed);
        }
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string traced;
    std::rewind(captured);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, captured)) > 0;) traced.append(chunk, n);
    std::fclose(captured);
    const size_t made = traced.find("probe device made");
    uint64_t last = 0;
    for (size_t at = traced.find(prefix); at != std::string::npos; at = traced.find(prefix, at + 1)) {
        last = std::strtoull(traced.c_str() + at + prefix.size(), nullptr, 10);
        if (at < made) ++duringCreation;
    }
    return last + duringCreation + 1;
}

// Run by TheNextCallOfEachCommandFailsAndTheWorkDoneAgainSucceeds in a child
// of its own: VORN_TEST_FAILING_COMMAND names the command
// whose first call after the device is made fails.
TEST(CallFaultProfileTest, OneFailedCallInAFreshProcess) {
    const char* failing = std::getenv("VORN_TEST_FAILING_COMMAND");
    if (failing == nullptr) GTEST_SKIP() << "run by TheNextCallOfEachCommandFailsAndTheWorkDoneAgainSucceeds";
    expect_limits_layer_stacked();
    const std::string name = failing;
    CaptureLogger log;
    // Whatever the case, the validation layer above the failure saw only valid use.
    struct ValidationCheck {
        CaptureLogger& log;
        ~ValidationCheck() {
            for (const std::string& error : validation_errors(log)) ADD_FAILURE() << "validation error: " << error;
        }
    } validationCheck{log};
    const uint64_t call = next_call_after_a_device(name);
    ASSERT_GT(call, 1u) << "the probe made no call of " << name;
    ScopedDeviceProfile profile(("fail-call=" + name + ":" + std::to_string(call) + ",trace-calls").c_str());
    CallFaultRig rig;
    rig.device = create_device(EDeviceSelection::BestDevice, 0);
    ASSERT_NE(rig.device, nullptr) << log.dump();
    rig.queue = get_queue(rig.device, ECommandBufferType::Graphics, 0);
    ASSERT_NE(rig.queue, nullptr);
    rig.commands = create_command_buffer(rig.device, ECommandBufferType::Graphics);
    if (name == "vkCreateCommandPool" || name == "vkAllocateCommandBuffers") {
        // Not handed out half made; the next one is whole.
        EXPECT_EQ(rig.commands, nullptr);
        EXPECT_GE(log.count_containing("could not be"), 1u) << log.dump();
        rig.commands = create_command_buffer(rig.device, ECommandBufferType::Graphics);
    }
    ASSERT_NE(rig.commands, nullptr) << log.dump();
    if (name == "vkCreateImageView") {
        const float4 clear = {0, 0, 0, 0};
        Texture* texture = create_texture(rig.device, ETextureType::Texture2D, 16, 16, 1, 1, false, EFormat::RGBA8_UNORM, &clear, "Faulted");
        EXPECT_EQ(texture, nullptr);
        EXPECT_GE(log.count_containing("The image view of"), 1u) << log.dump();
        texture = create_texture(rig.device, ETextureType::Texture2D, 16, 16, 1, 1, false, EFormat::RGBA8_UNORM, &clear, "Whole");
        EXPECT_NE(texture, nullptr);
        if (texture != nullptr) destroy_texture(texture);
        return;
    }
    ASSERT_TRUE(rig.make_buffers());
    bool landed = true;
    const bool failsInCopy = name != "vkCreateCommandPool" && name != "vkAllocateCommandBuffers";
    if (failsInCopy) {
        // The failed step: nothing is reported as done, and no words came back.
        EXPECT_FALSE(rig.copy(100, &landed)) << name;
        EXPECT_FALSE(landed);
        EXPECT_GE(log.count_containing("(VkResult -"), 1u) << log.dump();
    }
    // The same work again: it runs, and its words arrive.
    EXPECT_TRUE(rig.copy(200, &landed)) << log.dump();
    EXPECT_TRUE(landed);
}

TEST(CallFaultProfileTest, TheNextCallOfEachCommandFailsAndTheWorkDoneAgainSucceeds) {
    if (std::getenv("VORN_TEST_FAILING_COMMAND") != nullptr) GTEST_SKIP() << "the child's own run";
    for (const char* command : {"vkCreateCommandPool", "vkAllocateCommandBuffers",
                                "vkCreateImageView", "vkMapMemory", "vkBeginCommandBuffer", "vkEndCommandBuffer", "vkQueueSubmit"}) {
        SCOPED_TRACE(command);
        const int status = run_test_child("CallFaultProfileTest.OneFailedCallInAFreshProcess",
                                          {std::string("VORN_TEST_FAILING_COMMAND=") + command});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
}

}  // namespace
}  // namespace vorn::test
