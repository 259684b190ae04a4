#include "tests/gfx/gpu_test.h"

#include <cstdlib>
#include <cstring>
#include <regex>

#include "core/memory_globals.h"

namespace vorn::test {

namespace {

// The process-wide state every graphics test runs in.
class GfxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The layer also checks the barriers the command buffers record: a
        // missing or too narrow one is a hazard lavapipe would forgive and a
        // GPU would not. Read when the first instance is made; a setting of
        // the caller's own wins.
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
        // Where the environment stacks layers of its own (the emulations, a
        // device profile), it names the place the validation layer takes
        // among them; the loader puts the layers the application names below
        // them all.
        if (const char* validated = std::getenv("VORN_VALIDATED_INSTANCE_LAYERS")) setenv("VK_INSTANCE_LAYERS", validated, 1);
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
        ASSERT_TRUE(GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan)));
        enable_debug_layer();
    }
    void TearDown() override {
        GraphicsAPI::reset_backend();
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new GfxEnvironment);

}  // namespace

const std::vector<AllowedValidationMessage>& allowed_validation_messages() {
    // Layers before 1.3.240 compare the attachments' sample count with the
    // pipeline's static one even when the pipeline sets it dynamically
    // (extended dynamic state 3), which every pipeline of the engine does.
    static const std::vector<AllowedValidationMessage> allowed = {
        {"colorAttachmentCount-06188", "the sample count is dynamic state; older layers check the static one"},
        {"pDepthAttachment-06189", "the sample count is dynamic state; older layers check the static one"},
    };
    return allowed;
}

std::vector<std::string> validation_errors(const CaptureLogger& logger) {
    std::vector<std::string> errors;
    for (const LogLine& line : logger.lines) {
        if (line.tag != "VulkanDebugLayer" || (line.level & 0xFF) != uint32_t(ELogLevel::Error)) continue;
        bool allowed = false;
        for (const AllowedValidationMessage& entry : allowed_validation_messages())
            allowed = allowed || line.message.find(entry.fragment) != std::string::npos;
        if (!allowed) errors.push_back(line.message);
    }
    return errors;
}

bool names_what_the_device_lacks(const std::string& refusal) {
    static const std::regex kLacks(
        "needs \\w+, which the device does not offer"
        "|runs groups of \\d+ invocations, more than the device runs \\(\\d+"
        "|declares \\d+ bytes of shared memory, more than the device has \\(\\d+\\)"
        "|binds \\d+ [\\w ]+, more than the device allows a stage \\(\\d+\\)"
        "|uses \\d+ descriptor sets, more than the device binds \\(\\d+\\)"
        "|more than one storage binding of the device covers \\(\\d+\\)"
        "|The device has no ray tracing");
    return std::regex_search(refusal, kLacks);
}

void GpuTest::SetUp() {
    mLog = std::make_unique<CaptureLogger>();
    mDevice = create_device(EDeviceSelection::BestDevice, 0);
    ASSERT_NE(mDevice, nullptr) << mLog->dump();
    mQueue = get_queue(mDevice, ECommandBufferType::Graphics, 0);
    ASSERT_NE(mQueue, nullptr);
}

void GpuTest::TearDown() {
    if (mDevice != nullptr) destroy_device(mDevice);
    mDevice = nullptr;
    for (const std::string& error : validation_errors(*mLog)) ADD_FAILURE() << "validation error: " << error;
    if (!mExpectLeakReport) {
        EXPECT_EQ(mLog->count(kLeakReport), 0u) << mLog->dump();
    }
    mLog.reset();
}

void GpuTest::submit_and_wait(CommandBuffer* commandBuffer) {
    submit_command_buffer(mQueue, commandBuffer);
    wait_for_queue(mQueue);
}

GraphicsBuffer* GpuTest::make_upload_buffer(const void* data, uint64_t size) {
    GraphicsBuffer* buffer = create_buffer(mDevice, size, 1, EBufferUsage::Upload, EBufferFlags::None, "upload");
    if (buffer != nullptr) set_buffer_data(buffer, data, size, 0);
    return buffer;
}

std::vector<uint8_t> GpuTest::read_buffer(GraphicsBuffer* buffer, uint64_t size) {
    std::vector<uint8_t> bytes(size);
    void* mapped = map_buffer(buffer);
    if (mapped == nullptr) return {};
    std::memcpy(bytes.data(), mapped, size);
    unmap_buffer(buffer);
    return bytes;
}

}  // namespace vorn::test
