/*
 * Checks startup_refusal, which logs every refusal at error level under its tag and keeps the
 * printf-formatted message of the first one as the reason until clear() empties it. The reason is
 * held between calls, so each test clears it before and after. A message longer than its room is
 * kept only from the start.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/startup_refusal.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

TEST(StartupRefusal, TheFirstRefusalIsLoggedAndKeptUntilCleared) {
    test::CaptureLogger log;
    // Drops any reason left by another test, so the refusal below counts as the first.
    startup_refusal::clear();
    EXPECT_STREQ(startup_refusal::reason(), "");

    startup_refusal::refuse("Vulkan API", "The device %s lacks %s.", "gpu", "VK_KHR_swapchain");
    // What follows from the first refusal is logged but does not replace it.
    startup_refusal::refuse("RenderingServer", "Failed to create graphics device");
    EXPECT_STREQ(startup_refusal::reason(), "The device gpu lacks VK_KHR_swapchain.");
    // Both refusals reach the log, but only the first one is kept.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].level, uint32_t(ELogLevel::Error));
    EXPECT_EQ(log.lines[0].tag, "Vulkan API");
    EXPECT_EQ(log.lines[0].message, "The device gpu lacks VK_KHR_swapchain.");
    EXPECT_EQ(log.lines[1].message, "Failed to create graphics device");

    startup_refusal::clear();
    EXPECT_STREQ(startup_refusal::reason(), "");
    // After clearing, the next refusal becomes the first one again.
    startup_refusal::refuse("Renderer", "%s", "the next start-up's reason");
    EXPECT_STREQ(startup_refusal::reason(), "the next start-up's reason");
    startup_refusal::clear();
}

TEST(StartupRefusal, AReasonLongerThanItsRoomIsCutShort) {
    test::CaptureLogger log;
    startup_refusal::clear();
    const std::string longName(5000, 'x');
    // 5000 characters overflow the room: the kept reason is shorter than the name alone but over
    // 500 characters, and it still begins with the formatted prefix.
    startup_refusal::refuse("Vulkan API", "The device %s lacks everything.", longName.c_str());
    const std::string kept = startup_refusal::reason();
    EXPECT_GT(kept.size(), 500u);
    EXPECT_LT(kept.size(), longName.size());
    EXPECT_EQ(kept.rfind("The device xxx", 0), 0u);
    startup_refusal::clear();
}

}  // namespace
}  // namespace vorn
