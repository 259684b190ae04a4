#include <gtest/gtest.h>

#include <string>

#include "scene/sampler_factory.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

class SamplerNames : public test::SceneTest {};

constexpr auto kRepeat = ESamplerAddressMode::Repeat;
constexpr auto kClamp = ESamplerAddressMode::ClampToEdge;

TEST_F(SamplerNames, Keywords) {
    struct Case {
        const char* name;
        ESamplerFilter filter;
        ESamplerAddressMode address;
        uint8_t maxAnisotropy;
        std::string log;
    } cases[] = {
        {"default_sampler", ESamplerFilter::Linear, kRepeat, 1, ""},
        {"sampler", ESamplerFilter::Linear, kRepeat, 1, ""},
        {"", ESamplerFilter::Linear, kRepeat, 1, ""},
        {nullptr, ESamplerFilter::Linear, kRepeat, 1, ""},
        {"linear_clamp_sampler", ESamplerFilter::Linear, kClamp, 1, ""},
        {"point", ESamplerFilter::Point, kRepeat, 1, ""},
        {"nearest_mirror", ESamplerFilter::Point, ESamplerAddressMode::MirroredRepeat, 1, ""},
        {"aniso4", ESamplerFilter::Anisotropic, kRepeat, 4, ""},
        {"aniso16_wrap", ESamplerFilter::Anisotropic, kRepeat, 16, ""},
        {"aniso8_linear", ESamplerFilter::Linear, kRepeat, 8, ""},  // the limit stays
        {"clamp_mirror", ESamplerFilter::Linear, ESamplerAddressMode::MirroredRepeat, 1, ""},  // later word wins
        {"border_repeat_mirror-once", ESamplerFilter::Linear, ESamplerAddressMode::MirrorClampToEdge, 1, ""},
        {"point_border", ESamplerFilter::Point, ESamplerAddressMode::ClampToBorder, 1, ""},
        {"Linear_clamp", ESamplerFilter::Linear, kClamp, 1, "[WARNING][Sampler Factory] Unknown sampler keyword Linear.\n"},
        {"trilinear_clamp_x", ESamplerFilter::Linear, kClamp, 1,
         "[WARNING][Sampler Factory] Unknown sampler keyword trilinear.\n"
         "[WARNING][Sampler Factory] Unknown sampler keyword x.\n"},
        // Collection stops at the first empty word.
        {"point__clamp", ESamplerFilter::Point, kRepeat, 1, ""},
        {"point_clamp_", ESamplerFilter::Point, kClamp, 1, ""},
        {"_point_clamp", ESamplerFilter::Linear, kRepeat, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        SamplerDesc desc;
        desc.filter = ESamplerFilter::Point;  // stale values must not survive
        desc.maxLod = 3;
        desc.borderColor = {1, 1, 1, 1};
        test::CaptureLogger log;
        parse_sampler_name(c.name, desc);
        EXPECT_EQ(log.dump(), c.log);
        EXPECT_EQ(desc.filter, c.filter);
        EXPECT_EQ(desc.addressU, c.address);
        EXPECT_EQ(desc.addressV, c.address);
        EXPECT_EQ(desc.addressW, c.address);
        EXPECT_EQ(desc.maxAnisotropy, c.maxAnisotropy);
        EXPECT_EQ(desc.minLod, 0u);
        EXPECT_EQ(desc.maxLod, 15u);
        EXPECT_EQ(desc.borderColor, (float4{0, 0, 0, 1}));
    }
}

TEST_F(SamplerNames, LongNamesUseOnlyScratch) {
    const std::string name = std::string(5000, 'w') + "_clamp";
    SamplerDesc desc;
    test::CaptureLogger log;
    parse_sampler_name(name.c_str(), desc);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(desc.addressU, kClamp);
}

}  // namespace
}  // namespace vorn
