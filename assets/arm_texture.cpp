/*
 * Packs ambient occlusion, roughness and metalness from up to three loaded RGBA8 textures into the
 * red, green and blue bytes of one new texture. parse_arm_key reads three source refs from the
 * asset key through read_arm_key. It then resolves each nonzero ref to a loaded texture with
 * find_ready_texture. build_arm_texture asks arm_texture_size for the output size, allocates 4
 * bytes a texel and fills every texel by nearest sampling of each source, using a fallback byte
 * for a missing source. Alpha is always 255.
 */
#include "assets/arm_texture.h"

#include <algorithm>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/text_decode.h"
#include "assets/texture_size.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
// Each field starts here. After the 5-character prefix and ':' the first field begins at 6, and
// each later one begins 17 characters on (16 digits plus ':'), which gives 6, 23 and 40.
constexpr uint32_t kFieldOffsets[3] = {6, 23, 40};
// These are indexed in step with the sources and used only to name a source in warnings.
constexpr const char* kLabels[3] = {"AO", "Roughness", "Metalness"};
// How many times the texels of all its sources an ARM texture may hold:
// sources of crossed shapes up to 32 : 1 (2048 x 64 with 64 x 2048) combine.
constexpr uint64_t kMaxArmGrowth = 16;

// A source with no texels counts as absent, and so does one whose bytes do
// not cover its level 0 as 4-byte texels: it could not be read in bounds.
const TextureAsset* usable(const TextureAsset* source) {
    if (source == nullptr || source->mBytes.mSize == 0 || source->mWidth == 0 || source->mHeight == 0) return nullptr;
    // The product is taken in 64 bits, so 65535 x 65535 x 4 cannot wrap; a 4 x 4 source needs at
    // least 64 bytes.
    return uint64_t(source->mWidth) * source->mHeight * 4 <= source->mBytes.mSize ? source : nullptr;
}

void assert_rgba8(const TextureAsset* source, const char* message) {
    // A null source passes, because it stands for a channel with no source.
    if (source != nullptr && source->mFormat != EFormat::RGBA8_UNORM) VORN_ASSERT_FAIL("%s", message);
}

EAssetResult find_ready_texture(AssetRef source, TextureAsset*& out, const char* label, const EFormat* requiredFormat) {
    AssetDB* db = AssetDB::get_instance();
    // Without a database the shared not-found record is read instead, so the lookup never
    // dereferences null.
    const AssetRecord* record = db != nullptr ? db->get_asset(source) : &AssetDB::kNotFoundRecord;
    // Statuses are compared by their order: Ready and every status numbered above it pass.
    if (int32_t(record->status) < int32_t(EAssetStatus::Ready)) {
        VORN_LOG_WARNING(kTag, "%s source texture not ready: %s", label, parse_asset_key(source).name);
        return EAssetResult::InvalidData;
    }
    // Only a texture record holds a TextureAsset; anything else under that
    // ref would be read as one.
    auto* texture = record->kind == EAssetKind::Texture && record->data.mBuff.size >= sizeof(TextureAsset)
                        ? reinterpret_cast<TextureAsset*>(record->data.mBuff.data)
                        : nullptr;
    // A null requiredFormat skips the format test; that is all that separates get_ready_texture
    // from check_arm_source.
    if (texture == nullptr || (requiredFormat != nullptr && texture->mFormat != *requiredFormat)) {
        VORN_LOG_WARNING(kTag, "%s source texture is not in the expected format: %s", label,
                         parse_asset_key(source).name);
        return EAssetResult::InvalidData;
    }
    // out is written only on success, so after a failure it keeps whatever the caller had in it.
    out = texture;
    return EAssetResult::Success;
}

}  // namespace

ArmKeyFields read_arm_key(const char* key) {
    ArmKeyFields fields;
    // A null key gives all three refs 0 and metallic false, which parse_arm_key then rejects.
    if (key == nullptr) return fields;
    // The scan stops at 64 characters, so a longer key counts as 64 long and nothing past that is
    // read.
    const uint32_t length = uint32_t(strnlen(key, 64));
    // Only the exact prefix "arm_m" sets metallic; "arm__" or anything else leaves blue at 0 when
    // there is no metalness source.
    fields.metallic = std::strncmp(key, "arm_m", 5) == 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t offset = kFieldOffsets[i];
        // A field is parsed only when its start lies inside the key, and it gets the rest of the
        // key as its length. For example, a 30-character key hands over 24 characters from 6 and 7
        // from 23, and leaves the third ref 0.
        if (offset < length) fields.sources[i] = parse_hex_u64(length - offset, key + offset);
    }
    return fields;
}

EAssetResult parse_arm_key(const char* key, ArmCombinData& out) {
    const ArmKeyFields fields = read_arm_key(key);
    out.metallic = fields.metallic;
    // All three refs being 0 means the key names nothing to pack, so it is refused before any
    // lookup.
    if (fields.sources[0] == 0 && fields.sources[1] == 0 && fields.sources[2] == 0) {
        VORN_LOG_WARNING(kTag, "Invalid ARM texture reference: %s", key != nullptr ? key : "");
        return EAssetResult::InvalidData;
    }
    // Pointers to the output slots let one loop fill ao, roughness and metalness in field order.
    TextureAsset** targets[3] = {&out.ao, &out.roughness, &out.metalness};
    for (uint32_t i = 0; i < 3; ++i) {
        // A zero ref leaves that slot as out already held it.
        if (fields.sources[i] == 0) continue;
        EAssetResult result = check_arm_source(fields.sources[i], *targets[i], kLabels[i], EFormat::RGBA8_UNORM);
        // The first failing source stops the loop; slots filled before it stay filled.
        if (result != EAssetResult::Success) return result;
    }
    return EAssetResult::Success;
}

EAssetResult check_arm_source(AssetRef source, TextureAsset*& out, const char* label, EFormat requiredFormat) {
    return find_ready_texture(source, out, label, &requiredFormat);
}

EAssetResult get_ready_texture(AssetRef source, TextureAsset*& out, const char* label) {
    return find_ready_texture(source, out, label, nullptr);
}

uint8_t sample_texel_nearest(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t x,
                             uint32_t y, uint32_t outputWidth, uint32_t outputHeight, uint32_t channel,
                             uint8_t fallback, uint32_t texelStride) {
    if (source == nullptr) return fallback;
    // The output coordinate is scaled to the source in 64 bits. With a 4-wide source and a 16-wide
    // output, x = 13 gives 13 * 4 / 16 = 3. The min only matters for x at or past the output edge.
    // Output and source sizes must be nonzero; usable() ensures this for the sources.
    const uint64_t column = std::min<uint64_t>(uint64_t(x) * sourceWidth / outputWidth, sourceWidth - 1);
    const uint64_t row = std::min<uint64_t>(uint64_t(y) * sourceHeight / outputHeight, sourceHeight - 1);
    // texelStride is the byte count of one texel, and channel picks a byte inside it.
    return source[(row * sourceWidth + column) * texelStride + channel];
}

EAssetResult arm_texture_size(const ArmCombinData* sources, uint32_t* width, uint32_t* height) {
    if (sources == nullptr) return EAssetResult::InvalidData;
    // Sources that fail usable() count as absent and do not shape the size.
    const TextureAsset* inputs[3] = {usable(sources->ao), usable(sources->roughness), usable(sources->metalness)};
    // Starting at 1 x 1 keeps an ARM texture with no usable source at one texel.
    uint32_t w = 1, h = 1;
    if (inputs[0] != nullptr) {
        w = std::max(1u, inputs[0]->mWidth);
        h = std::max(1u, inputs[0]->mHeight);
    }
    for (const TextureAsset* input : {inputs[1], inputs[2]}) {
        if (input == nullptr) continue;
        // Width and height are maxed separately, so 2048 x 64 and 64 x 2048 give 2048 x 2048.
        w = std::max(w, input->mWidth);
        h = std::max(h, input->mHeight);
    }
    // Sources of very different shapes span more than any of them: 32767 x 1
    // and 1 x 32767 would make four gigabytes from a few hundred bytes. Like
    // every texture, this one holds no more than its sources can fill, give
    // or take shapes that differ by the usual factors.
    uint64_t sourceTexels = 0;
    for (const TextureAsset* input : inputs) {
        if (input != nullptr) sourceTexels += uint64_t(input->mWidth) * input->mHeight;
    }
    const uint64_t texelCount = uint64_t(w) * h;
    // With those two sources the sum is 262144 texels and the output is 4194304, exactly 16 times,
    // so it passes. Taking the max with 1 keeps the limit nonzero when no source is usable, and
    // the 1 x 1 output then passes.
    if (texelCount > kMaxArmGrowth * std::max<uint64_t>(sourceTexels, 1)) {
        VORN_LOG_WARNING(kTag, "ARM texture of %u x %u texels is out of proportion to its sources (%llu texels in all).",
                         w, h, (unsigned long long)sourceTexels);
        return EAssetResult::InvalidData;
    }
    // This refusal logs nothing, unlike the proportion test above.
    if (texelCount * 4 > kMaxTextureBytes) return EAssetResult::InvalidData;
    *width = w;
    *height = h;
    return EAssetResult::Success;
}

EAssetResult build_arm_texture(const ArmCombinData* sources, TextureAsset* out) {
    if (!VORN_ASSERT_MSG(sources != nullptr, "NULL ArmCombinData pointer")) return EAssetResult::Success;
    assert_rgba8(sources->ao, "AO texture is not in RGBA8 format");
    assert_rgba8(sources->roughness, "Roughness texture is not in RGBA8 format");
    assert_rgba8(sources->metalness, "Metalness texture is not in RGBA8 format");

    // This uses the same usable() filter as arm_texture_size, so sampling reads exactly the
    // sources the size was taken from.
    const TextureAsset* inputs[3] = {usable(sources->ao), usable(sources->roughness), usable(sources->metalness)};
    uint32_t width = 1, height = 1;
    if (EAssetResult sized = arm_texture_size(sources, &width, &height); sized != EAssetResult::Success) return sized;
    out->mFormat = EFormat::RGBA8_UNORM;
    out->mType = ETextureType::Texture2D;
    out->mWidth = width;
    out->mHeight = height;
    out->mDepth = 1;
    out->mMips = 1;
    const uint64_t texelCount = uint64_t(width) * height;
    const uint64_t byteCount = texelCount * 4;
    // The size is checked again before it is narrowed to the 32-bit size resize takes.
    if (byteCount > kMaxTextureBytes) return EAssetResult::InvalidData;
    out->mBytes.resize(uint32_t(byteCount));
    // A size left short after resize shows the allocation was refused; the header fields above are
    // already set.
    if (out->mBytes.mSize != byteCount) return EAssetResult::OutOfMemory;  // already reported

    // AO and roughness default to 255; blue defaults to 255 only for a metallic key.
    const uint8_t blueDefault = sources->metallic ? 255 : 0;
    const uint8_t fallbacks[3] = {255, 255, blueDefault};
    uint8_t* texels = out->mBytes.mData;
    // Rows are split among OpenMP threads. Each row writes only its own bytes and the sources are
    // only read, so no two threads touch the same output byte.
    const int64_t rows = height;
#pragma omp parallel for schedule(static)
    for (int64_t row = 0; row < rows; ++row) {
        const uint32_t y = uint32_t(row);
        uint8_t* texel = texels + uint64_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, texel += 4) {
            for (uint32_t c = 0; c < 3; ++c) {
                const TextureAsset* input = inputs[c];
                // Output channel c reads channel c of its own source: red from the AO texture's
                // red, green from roughness's green, blue from metalness's blue.
                texel[c] = input == nullptr ? fallbacks[c]
                                            : sample_texel_nearest(input->mBytes.mData, input->mWidth,
                                                                   input->mHeight, x, y, width, height, c,
                                                                   fallbacks[c], 4);
            }
            texel[3] = 255;
        }
    }
    return EAssetResult::Success;
}

}  // namespace vorn
