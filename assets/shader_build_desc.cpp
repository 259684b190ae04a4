#include "assets/shader_build_desc.h"

#include <cstring>

#include "core/hash.h"

namespace vorn {

namespace {

struct StageInfo {
    const char* name;
    uint32_t flag;
};

constexpr StageInfo kStages[kShaderStageCount] = {
    {"vert", 0x00000001u},  {"frag", 0x00000010u}, {"comp", 0x00000020u}, {"rgen", 0x00000100u},
    {"rmiss", 0x00000800u}, {"rchit", 0x00000400u}, {"rahit", 0x00000200u}, {"rint", 0x00001000u},
};

constexpr uint64_t kGoldenRatio = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kDefineSeed = 0xc70f6907ull;

uint64_t fold(uint64_t seed, uint64_t value) {
    const uint64_t t = seed + kGoldenRatio;
    return t ^ (value + kGoldenRatio + (t << 6) + (t >> 2));
}

uint64_t hash_text(const String& text, uint64_t seed) { return murmur_hash64a(text.c_str(), text.length(), seed); }

}  // namespace

uint32_t shader_stage_flag(EShaderStage stage) {
    const uint32_t index = uint32_t(stage);
    return index < kShaderStageCount ? kStages[index].flag : 0;
}

const char* shader_stage_name(EShaderStage stage) {
    const uint32_t index = uint32_t(stage);
    return index < kShaderStageCount ? kStages[index].name : "";
}

bool shader_stage_from_name(const char* name, EShaderStage& out) {
    if (name == nullptr) return false;
    for (uint32_t i = 0; i < kShaderStageCount; ++i) {
        if (std::strcmp(name, kStages[i].name) == 0) {
            out = EShaderStage(i);
            return true;
        }
    }
    return false;
}

uint64_t shader_description_hash(const ShaderBuildDesc& desc) {
    uint64_t s = 0;
    s = fold(s, hash_text(desc.mSourcePath, 0));
    s = fold(s, hash_text(desc.mEntryPoint, 0));
    s = fold(s, desc.mDefines.size());
    for (const String& define : desc.mDefines) s = fold(s, hash_text(define, kDefineSeed));
    s = fold(s, uint64_t(uint8_t(desc.mStage)));
    return s;
}

}  // namespace vorn
