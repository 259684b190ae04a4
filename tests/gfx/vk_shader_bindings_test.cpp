#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory_globals.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_shader_bindings.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

using test::PipelineTest;

ShaderBinding binding(EBindingType type, uint8_t set, uint8_t number, bool array, uint32_t size) {
    return {type, number, set, uint8_t(array ? 1 : 0), size};
}

TEST_F(PipelineTest, ReflectionKeysEveryResourceKindByItsName) {
    BindingTable table(memory_globals::get_system_allocator());
    ASSERT_TRUE(vk_reflect_shader_bindings(shader(test::kTestShaderReflectionCases)->mCode, table));
    struct Case {
        const char* name;
        ShaderBinding expected;
    } cases[] = {
        {"_EntityBuffer", binding(EBindingType::StorageBuffer, 0, 3, false, 1)},
        {"_GlobalCB", binding(EBindingType::ConstantBuffer, 2, 0, false, 1)},
        {"", binding(EBindingType::ConstantBuffer, 2, 1, false, 1)},  // a block name of five characters
        {"_OutputImage", binding(EBindingType::StorageImage, 2, 2, false, 1)},
        {"_BindlessTextures", binding(EBindingType::SampledImage, 2, 3, true, kBindlessArraySize)},
        {"_MaterialTextures", binding(EBindingType::SampledImage, 2, 4, true, 4)},
        {"_LinearSampler", binding(EBindingType::Sampler, 2, 5, false, 1)},
    };
    EXPECT_EQ(table.size(), std::size(cases));
    for (const Case& c : cases) {
        const ShaderBinding* found = table.find_value(c.name);
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(*found, c.expected) << c.name;
    }

    // The layout: three sets, the middle one empty; arrays count 512 descriptors.
    Vector<DescriptorSetBindings> sets(memory_globals::get_system_allocator());
    vk_group_bindings_by_set(table, sets);
    ASSERT_EQ(sets.size(), 3u);
    ASSERT_EQ(sets[0].mBindings.size(), 4u);
    EXPECT_EQ(sets[0].mBindings[0], kEmptyShaderBinding);
    EXPECT_EQ(sets[0].mBindings[3].mType, EBindingType::StorageBuffer);
    EXPECT_EQ(sets[0].mDescriptorCounts[uint32_t(EBindingType::StorageBuffer)], 1u);
    EXPECT_TRUE(sets[1].mBindings.empty());
    ASSERT_EQ(sets[2].mBindings.size(), 6u);
    EXPECT_EQ(sets[2].mDescriptorCounts[uint32_t(EBindingType::SampledImage)], 2 * kBindlessArraySize);
    EXPECT_EQ(sets[2].mDescriptorCounts[uint32_t(EBindingType::ConstantBuffer)], 2u);
    EXPECT_EQ(sets[2].mDescriptorCounts[uint32_t(EBindingType::AccelerationStructure)], 0u);

    // A compute shader over it has one group of three sets.
    ComputeShader* compute = create_compute_shader(mDevice, shader(test::kTestShaderReflectionCases));
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(compute->mLayout->mSetLayouts.size(), 3u);
    ASSERT_EQ(compute->mRing.mGroups.size(), 1u);
    EXPECT_EQ(compute->mRing.mGroups[0]->mSets.size(), 3u);
    destroy_compute_shader(compute);
}

TEST_F(PipelineTest, LaterStagesOverwriteAndMalformedCodeIsRefused) {
    BindingTable table(memory_globals::get_system_allocator());
    ASSERT_TRUE(vk_reflect_shader_bindings(shader(test::kTestShaderTriangleVertex)->mCode, table));
    table.find_or_insert("_DrawCB")->mBinding = 9;
    ASSERT_TRUE(vk_reflect_shader_bindings(shader(test::kTestShaderTriangleFragment)->mCode, table));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find_value("_DrawCB")->mBinding, 0u);

    uint8_t garbage[64] = {1, 2, 3, 4};
    EXPECT_FALSE(vk_reflect_shader_bindings(garbage, sizeof(garbage), table));
    EXPECT_FALSE(vk_reflect_shader_bindings(garbage, 6, table));
    EXPECT_EQ(mLog->count_containing("Vulkan API: Failed to reflect the shader bindings"), 1u);
    EXPECT_EQ(mLog->count("Vulkan API: The shader code is not a SPIR-V module (6 bytes)."), 1u);
    EXPECT_EQ(table.size(), 2u);
}

// The module without its debug names (OpName and OpMemberName), as an
// optimiser that strips them leaves it: every resource then has the same
// empty name.
void strip_names(const ShaderSource& source, ShaderSource& stripped) {
    stripped.mName.assign("stripped");
    const uint8_t* bytes = source.mCode.data();
    const size_t words = source.mCode.size() / 4;
    auto word = [&](size_t i) {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        return w;
    };
    auto keep = [&](size_t first, size_t count) {
        for (size_t b = 4 * first; b < 4 * (first + count); ++b) stripped.mCode.push_back(bytes[b]);
    };
    // The five-word header, then instructions whose first word holds their
    // length above the opcode.
    keep(0, 5);
    for (size_t i = 5; i < words;) {
        const uint32_t length = word(i) >> 16, opcode = word(i) & 0xFFFF;
        if (length == 0 || i + length > words) break;
        constexpr uint32_t kOpName = 5, kOpMemberName = 6;
        if (opcode != kOpName && opcode != kOpMemberName) keep(i, length);
        i += length;
    }
}

// Resources are bound by name, so two of one module under one name would
// leave the layout without a binding the shader uses: such a module is
// refused before a pipeline is asked of the driver, which may fail on it in
// any way (lavapipe crashes).
TEST_F(PipelineTest, AModuleWithTwoResourcesOfOneNameIsRefusedBeforeTheDriverSeesIt) {
    ShaderSource stripped(memory_globals::get_system_allocator());
    strip_names(*shader(test::kTestShaderReflectionCases), stripped);
    ASSERT_LT(stripped.mCode.size(), shader(test::kTestShaderReflectionCases)->mCode.size());
    BindingTable table(memory_globals::get_system_allocator());
    table.find_or_insert("_Kept")->mBinding = 7;
    EXPECT_FALSE(vk_reflect_shader_bindings(stripped.mCode, table));
    EXPECT_EQ(mLog->count_containing("Vulkan API: The shader declares two resources under the name \"\" (set "), 1u) << mLog->dump();
    EXPECT_EQ(table.size(), 1u) << "the table keeps what it had";

    ComputeShader* compute = create_compute_shader(mDevice, &stripped);
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(compute->mPipeline, VkPipeline(VK_NULL_HANDLE));
    const char* refusal = get_pipeline_refusal(compute);
    ASSERT_NE(refusal, nullptr);
    EXPECT_NE(std::string(refusal).find("The bindings of the shader stripped could not be reflected"), std::string::npos) << refusal;
    destroy_compute_shader(compute);

    // The same module with its names is reflected and created.
    ComputeShader* named = create_compute_shader(mDevice, shader(test::kTestShaderReflectionCases));
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named->mPipeline, VkPipeline(VK_NULL_HANDLE));
    destroy_compute_shader(named);
}

}  // namespace
}  // namespace vorn
