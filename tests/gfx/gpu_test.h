#pragma once
// Set-up shared by the graphics tests: the memory globals, the Vulkan backend
// with the validation layer, and a fixture that makes a device on the
// machine's driver and fails the test on any validation error it reports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics_api.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {

// Validation messages the installed layer produces only because it predates
// the structures of the device's newer API; each entry says why it is allowed.
struct AllowedValidationMessage {
    const char* fragment;
    const char* reason;
};
const std::vector<AllowedValidationMessage>& allowed_validation_messages();

// Validation errors among the captured lines, the allowed ones left out.
std::vector<std::string> validation_errors(const CaptureLogger& logger);

// Whether a refusal (get_pipeline_refusal and the messages built on it)
// names a feature or limit the device lacks, in the graphics layer's words.
bool names_what_the_device_lacks(const std::string& refusal);

// Lines of the engine's device leak report.
inline constexpr const char* kLeakReport = "Vulkan API: Vulkan Device has still active resources, memory leak detected.";

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Submits a closed command buffer to graphics queue 0 and waits for it.
    void submit_and_wait(CommandBuffer* commandBuffer);
    // Copies bytes into a fresh upload buffer (the caller destroys it).
    GraphicsBuffer* make_upload_buffer(const void* data, uint64_t size);
    // Reads a host-visible buffer back.
    std::vector<uint8_t> read_buffer(GraphicsBuffer* buffer, uint64_t size);

    std::unique_ptr<CaptureLogger> mLog;
    GraphicsDevice* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;
    // Set by tests that leave resources alive on purpose.
    bool mExpectLeakReport = false;
};

}  // namespace vorn::test
