// The ibl kind's registration, loader steps and unload.

#include "assets/ibl_kind.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_payload.h"
#include "assets/image_decode.h"
#include "assets/image_shape.h"
#include "assets/load_budget.h"
#include "assets/texture_blob.h"
#include "assets/texture_halves.h"
#include "assets/texture_kind.h"
#include "assets/texture_processor.h"
#include "shaders/shared/envmap_shared.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

void destroy_ibl(IblAsset* ibl) {
    if (ibl == nullptr) return;
    Allocator* allocator = ibl->mAllocator;
    ibl->~IblAsset();
    allocator->deallocate(ibl);
}

// The record's data as what a step before left there; null when it is not.
template <class T>
T* payload(const AssetRecord* record) {
    if (record->data.mBuff.data == nullptr || record->data.mBuff.size < sizeof(T)) return nullptr;
    return reinterpret_cast<T*>(record->data.mBuff.data);
}

uint32_t saturated_size(uint64_t size) { return size < 0xFFFFFFFFull ? uint32_t(size) : 0xFFFFFFFFu; }

uint64_t ibl_size(const IblAsset& ibl, const TextureAsset* radiance, const TextureAsset* prefiltered) {
    uint64_t size = sizeof(IblAsset) + ibl.mCdf.size();
    if (radiance != nullptr) size += texture_serialized_size(*radiance);
    if (prefiltered != nullptr) size += texture_serialized_size(*prefiltered);
    return size;
}

// Whether the radiance map can be built from the decoded image in this
// layout, saying why not. Checked before anything is created for it.
bool source_fits(const char* uri, const TextureAsset& source, uint32_t layout) {
    if (layout == kIblLayoutColumn) {
        if (source.mType != ETextureType::Texture2D || source.mDepth != 1 || uint64_t(source.mWidth) * 6 != source.mHeight) {
            VORN_LOG_ERROR(kTag, "IBL source %s is %ux%u; a Column image stacks six square faces (height = 6 x width).", uri,
                           source.mWidth, source.mHeight);
            return false;
        }
    } else if (!(source.mType == ETextureType::Texture2D && source.mDepth == 1) &&
               !(source.mType == ETextureType::TextureCube && source.mDepth == 6)) {
        VORN_LOG_ERROR(kTag, "IBL source %s is not a 2D image or a cube; arrays and volumes cannot be environment maps.", uri);
        return false;
    }
    if (source.mWidth < gpu::kEnvMapMinimumSize) {
        VORN_LOG_ERROR(kTag, "IBL source %s is %u texels wide; environment maps need at least %u.", uri, source.mWidth,
                       gpu::kEnvMapMinimumSize);
        return false;
    }
    return true;
}

// Whether the device makes what the source becomes, judged from the file's
// header before decoding spends the memory: a Column image of six square
// faces goes up as a cube, so its faces meet the cube limit (not the 2D
// limit its height of six faces would); any other image is judged as the
// texture it decodes to.
bool source_within_ceilings(const char* uri, EFileFormat format, const uint8_t* data, uint32_t size, uint32_t layout,
                            const TextureCeilings& ceilings) {
    TextureShape shape;
    if (layout == kIblLayoutColumn && read_image_shape(format, data, size, true, &shape) && shape.type == ETextureType::Texture2D &&
        shape.depth == 1 && uint64_t(shape.width) * 6 == shape.height) {
        shape.type = ETextureType::TextureCube;
        shape.height = shape.width;
        shape.depth = 6;
        return texture_within_ceilings(kTag, uri, shape, ceilings);
    }
    return decoded_image_within_ceilings(kTag, uri, format, data, size, true, false, ceilings);
}

// What building a map this wide from a source of sourceBytes holds at its
// most beside the source: the radiance pass's upload (a part of the source
// at a time), its readback and the chain it keeps; then the convolution's
// two kept chains, an upload and a readback. Where the device's memory is
// the host's, the device's copies too: the source's texture and a chain's
// buffer in the first pass, a chain's texture and buffer in the second.
uint64_t building_bytes(uint64_t width, uint64_t sourceBytes, bool onHost) {
    const uint64_t chain = rgba16f_chain_size(uint32_t(width), gpu::kEnvMapLevels);
    const uint64_t radiance = std::min(sourceBytes, kUploadPartBytes) + 2 * chain + (onHost ? sourceBytes + chain : 0);
    const uint64_t convolution = 4 * chain + (onHost ? 2 * chain : 0);
    return std::max(radiance, convolution);
}

// The widest radiance map the load's budget still takes from a source this
// wide, halving as the map is built: its level 0 within the environment-map
// texels left, and what building it holds within the bytes left. 0 when not
// even the narrowest fits.
uint32_t widest_within(const LoadBudget& budget, uint32_t width, uint64_t sourceBytes) {
    const uint64_t texels = budget.room(ELoadCount::EnvironmentTexels);
    const uint64_t bytes = budget.room(ELoadCount::Bytes);
    const bool onHost = budget.ceilings().deviceMemoryOnHost;
    auto fits = [&](uint64_t w) { return w * w <= texels && building_bytes(w, sourceBytes, onHost) <= bytes; };
    uint64_t w = width;
    while (w >= 2 * gpu::kEnvMapMinimumSize && !fits(w)) w /= 2;
    return fits(w) && w >= gpu::kEnvMapMinimumSize ? uint32_t(w) : 0;
}

// Takes the narrowest map from the budget, so that the refusal says which
// bound the load passed.
void refuse_narrowest(LoadBudget& budget, const char* uri, uint64_t sourceBytes) {
    const uint64_t side = gpu::kEnvMapMinimumSize;
    if (budget.take(ELoadCount::EnvironmentTexels, side * side, uri))
        budget.take(ELoadCount::Bytes, building_bytes(side, sourceBytes, budget.ceilings().deviceMemoryOnHost), uri);
}

}  // namespace

void register_ibl_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Ibl, "read_ibl", read_ibl);
    db->register_loader(EAssetKind::Ibl, "load_ibl", load_ibl);
    db->register_loader(EAssetKind::Ibl, "convert_ibl", convert_ibl);
    db->register_loader(EAssetKind::Ibl, "process_ibl", process_ibl);
    db->find_or_add_kind_callbacks(EAssetKind::Ibl).unload = ibl_unload;
}

EAssetResult read_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return read_record_file(uri, record, kTextureFileCap);
}

EAssetResult load_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    Allocator* allocator = db->allocator();
    TextureAsset* texture = create_texture_asset(allocator);
    if (texture == nullptr) {
        free_record_data(record, allocator);
        return EAssetResult::OutOfMemory;
    }
    const uint32_t size = record->data.mBuff.size;
    const int32_t length = size <= uint32_t(INT32_MAX) ? int32_t(size) : 0;
    // The source is decoded whole before the map is built from it: one the
    // engine could not make as a texture is refused from its header, and so
    // is one whose decode, or even the narrowest map, the load cannot take.
    bool fits =
        source_within_ceilings(uri, record->format, record->data.mBuff.data, size, ibl_layout(record->flags), db->texture_ceilings());
    DecodedImageCost cost;
    ScopedLoadBudget budget;
    if (fits && decoded_image_cost(record->format, record->data.mBuff.data, size, true, false, &cost)) {
        if (budget->room(ELoadCount::EnvironmentTexels) < uint64_t(gpu::kEnvMapMinimumSize) * gpu::kEnvMapMinimumSize)
            refuse_narrowest(*budget, uri, 0);
        // Given back once the maps are made of it.
        fits = !budget->refused() && budget->take_for_a_while(ELoadCount::Bytes, cost.kept, cost.peak, uri);
    }
    const EAssetResult result =
        fits ? decode_image(record->format, record->data.mBuff.data, length, true, texture, allocator, uri)
             : EAssetResult::InvalidData;
    // The file's bytes were read for this load alone, and go whatever the decode gave.
    free_record_data(record, allocator);
    if (result != EAssetResult::Success) {
        destroy_texture_asset(texture);
        return result;
    }
    // The maps are made of halves: a float source whose values halves hold
    // is kept as halves, and half of it goes back to the load.
    const uint64_t floatBytes = texture->mBytes.size();
    if (narrow_to_halves(texture)) budget->give_back(ELoadCount::Bytes, floatBytes - texture->mBytes.size());
    record->data.mBuff.data = reinterpret_cast<uint8_t*>(texture);
    record->data.mBuff.size = saturated_size(uint64_t(sizeof(TextureAsset)) + texture->mBytes.size());
    return EAssetResult::Success;
}

EAssetResult convert_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    Allocator* allocator = db->allocator();
    TextureAsset* source = payload<TextureAsset>(record);
    TextureProcessor* processor = TextureProcessor::get_instance();
    if (source == nullptr || processor == nullptr) {
        if (source != nullptr) destroy_texture_asset(source);
        record->data = AssetData{};
        return EAssetResult::InvalidData;
    }

    const uint32_t layout = ibl_layout(record->flags);
    bool fits = false;
    if (layout != kIblLayoutLongLat && layout != kIblLayoutColumn)
        VORN_LOG_ERROR(kTag, "IBL conversion only supports longlat layout for now.");
    else
        fits = source_fits(uri, *source, layout);
    IblAsset* ibl = fits ? make_new<IblAsset>(allocator, allocator) : nullptr;
    if (ibl == nullptr) {
        destroy_texture_asset(source);
        record->data = AssetData{};
        return fits ? EAssetResult::OutOfMemory : EAssetResult::InvalidData;
    }

    const AssetRef self = make_asset_key(uri, EAssetKind::Ibl, kNoAssetVersion);
    TextureAsset* radiance = nullptr;
    TextureAsset* prefiltered = nullptr;
    ibl->mRadiance = create_generated_texture("ibl_rad", self, &radiance);
    ibl->mPrefiltered = create_generated_texture("ibl_pre", self, &prefiltered);
    if (layout == kIblLayoutColumn) {
        source->mType = ETextureType::TextureCube;
        source->mDepth = 6;
        source->mHeight /= 6;
    }
    // The map is built no wider than the load still takes, nor than it
    // shared out to this map where it did; the decoded source goes back to
    // the budget once the map is made of it.
    ScopedLoadBudget budget;
    const uint32_t shared = ibl_shared_width(record->flags);
    const uint64_t sourceBytes = source->mBytes.size();
    const uint32_t widest = widest_within(*budget, shared != 0 ? std::min(shared, source->mWidth) : source->mWidth, sourceBytes);
    if (widest == 0) refuse_narrowest(*budget, uri, sourceBytes);
    const bool built = widest != 0 && radiance != nullptr && prefiltered != nullptr &&
                       processor->build_radiance_map(*source, radiance, widest);
    budget->give_back(ELoadCount::Bytes, texture_shape_bytes({source->mFormat, source->mType, source->mWidth, source->mHeight,
                                                              source->mDepth, source->mMips}));
    destroy_texture_asset(source);
    const uint64_t d = built ? radiance->mWidth : 0;
    if (!built || !budget->take(ELoadCount::EnvironmentTexels, d * d, uri) ||
        !budget->take(ELoadCount::Bytes, rgba16f_chain_size(uint32_t(d), gpu::kEnvMapLevels), uri) ||
        !budget->take(ELoadCount::Bytes, rgba16f_chain_size(uint32_t(d), gpu::kEnvMapLevels), uri)) {
        // The scene goes on without the map: say which it is (a refusal of
        // the budget has said so already).
        if (!built && widest != 0) VORN_LOG_ERROR(kTag, "IBL radiance map failed for: %s", uri);
        db->release(ibl->mPrefiltered, true);
        db->release(ibl->mRadiance, true);
        destroy_ibl(ibl);
        record->data = AssetData{};
        return EAssetResult::InvalidData;
    }
    record->data.mBuff.data = reinterpret_cast<uint8_t*>(ibl);
    record->data.mBuff.size = saturated_size(ibl_size(*ibl, radiance, prefiltered));
    return EAssetResult::Success;
}

EAssetResult process_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    IblAsset* ibl = payload<IblAsset>(record);
    TextureProcessor* processor = TextureProcessor::get_instance();
    if (db == nullptr || ibl == nullptr || processor == nullptr) return EAssetResult::InvalidData;
    auto* radiance = reinterpret_cast<TextureAsset*>(db->get_loaded_data(ibl->mRadiance));
    auto* prefiltered = reinterpret_cast<TextureAsset*>(db->get_loaded_data(ibl->mPrefiltered));

    const char* failure = nullptr;
    if (radiance == nullptr || prefiltered == nullptr || !processor->build_cdf(*radiance, &ibl->mCdf, &ibl->mCdfLevel))
        failure = "IBL CDF generation failed for: %s";
    else if (!processor->convolve_radiance(*radiance, ibl->mCdf, prefiltered))
        failure = "IBL convolution failed for: %s";
    else if (!processor->project_sh(*radiance, ibl->mCdf, &ibl->mSh))
        failure = "IBL diffuse SH projection failed for: %s";
    if (failure != nullptr) {
        VORN_LOG_ERROR(kTag, failure, uri);
        destroy_ibl(ibl);
        record->data = AssetData{};
        return EAssetResult::InvalidData;
    }
    record->data.mBuff.size = saturated_size(ibl_size(*ibl, radiance, prefiltered));
    return EAssetResult::Success;
}

const char* ibl_texture_source(AssetRef texture, const char** map) {
    const AssetKeyInfo key = parse_asset_key(texture);
    const char* name = key.name;
    const char* which = std::strncmp(name, "ibl_rad:", 8) == 0   ? "radiance map"
                        : std::strncmp(name, "ibl_pre:", 8) == 0 ? "prefiltered map"
                                                                 : nullptr;
    if (which == nullptr || key.kind != EAssetKind::Texture || std::strlen(name) != 8 + 16) return nullptr;
    char* end = nullptr;
    const AssetRef owner = std::strtoull(name + 8, &end, 16);
    if (end != name + 24) return nullptr;
    const AssetKeyInfo source = parse_asset_key(owner);
    if (source.kind != EAssetKind::Ibl) return nullptr;
    if (map != nullptr) *map = which;
    return source.name;
}

EAssetResult ibl_unload(const char* uri, AssetRecord* record) {
    if (int32_t(record->status) >= int32_t(EAssetStatus::Ready)) {
        if (IblAsset* ibl = payload<IblAsset>(record)) {
            destroy_ibl(ibl);
            record->data = AssetData{};
        }
    }
    return EAssetResult::Success;
}

}  // namespace vorn
