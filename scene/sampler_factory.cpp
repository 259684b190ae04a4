/*
 * Turns a sampler asset's name into a SamplerDesc. parse_sampler_name resets the description,
 * copies each underscore-separated word into a buffer on the thread's linear allocator, and hands
 * it to apply_word, which sets either the filter or all three address modes. Words apply left to
 * right, so a later word of the same group overrides an earlier one.
 */
#include "scene/sampler_factory.h"

#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Sampler Factory";

// One word sets U, V and W together, so a name cannot give the axes different modes.
void set_address_mode(SamplerDesc& desc, ESamplerAddressMode mode) {
    desc.addressU = mode;
    desc.addressV = mode;
    desc.addressW = mode;
}

void apply_word(const char* word, SamplerDesc& desc) {
    auto is = [word](const char* keyword) { return std::strcmp(word, keyword) == 0; };
    if (is("linear")) {
        desc.filter = ESamplerFilter::Linear;
    } else if (is("point") || is("nearest")) {
        desc.filter = ESamplerFilter::Point;
    } else if (is("aniso4") || is("aniso8") || is("aniso16")) {
        desc.filter = ESamplerFilter::Anisotropic;
        // This branch is entered only for the three anisotropic words, so whatever is not aniso4
        // or aniso8 here is aniso16.
        desc.maxAnisotropy = is("aniso4") ? 4 : is("aniso8") ? 8 : 16;
    } else if (is("clamp")) {
        set_address_mode(desc, ESamplerAddressMode::ClampToEdge);
    } else if (is("wrap") || is("repeat")) {
        set_address_mode(desc, ESamplerAddressMode::Repeat);
    } else if (is("mirror")) {
        set_address_mode(desc, ESamplerAddressMode::MirroredRepeat);
    } else if (is("mirror-once")) {
        set_address_mode(desc, ESamplerAddressMode::MirrorClampToEdge);
    } else if (is("border")) {
        set_address_mode(desc, ESamplerAddressMode::ClampToBorder);
    } else if (!is("sampler")) {
        VORN_LOG_WARNING(kTag, "Unknown sampler keyword %s.", word);
    }
}

}  // namespace

void parse_sampler_name(const char* name, SamplerDesc& desc) {
    desc = SamplerDesc{};
    // A null name and "default_sampler" both leave the defaults just restored.
    if (name == nullptr || std::strcmp(name, "default_sampler") == 0) return;

    const size_t length = std::strlen(name);
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    if (!VORN_ASSERT_MSG(linear != nullptr, "parse_sampler_name: the calling thread has no linear allocator.")) return;
    // The scope gives the word buffer back to the linear allocator on return.
    LinearAllocatorScope scope(linear);
    // Each word is copied out with its terminator so it can be compared and logged.
    char* word = static_cast<char*>(linear->allocate(length + 1, 1));
    // A refused buffer leaves desc at its defaults, with no word applied.
    if (word == nullptr) return;
    const char* cursor = name;
    while (true) {
        // For "linear_clamp_sampler" the loop copies "linear", then "clamp", then "sampler", which
        // has no "_" after it and ends the loop at the check below.
        const char* end = std::strchr(cursor, '_');
        const size_t wordLength = end != nullptr ? size_t(end - cursor) : std::strlen(cursor);
        if (wordLength == 0) break;  // "__", a trailing "_" or a leading "_" ends the name
        std::memcpy(word, cursor, wordLength);
        word[wordLength] = '\0';
        apply_word(word, desc);
        if (end == nullptr) break;
        cursor = end + 1;
    }
}

}  // namespace vorn
