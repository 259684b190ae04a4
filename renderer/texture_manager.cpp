#include "renderer/texture_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/ibl_kind.h"
#include "assets/texture_asset.h"
#include "assets/texture_kind.h"
#include "assets/texture_processor.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"

namespace vorn {

namespace {

// Placeholders: one white texel, a 2 x 2 x 2 lookup table that maps every
// colour to itself, a black cube.
constexpr uint32_t kPlaceholderLutTexels = 8;
constexpr uint64_t kPlaceholderBytes = kPlaceholderLutTexels * 16;

bool is_loaded(const AssetRecord& record) {
    return record.status == EAssetStatus::Ready || record.status == EAssetStatus::Complete;
}

const char* name_of(AssetRef ref) { return parse_asset_key(ref).name; }

// What a message calls a texture: "texture <name>", or for a map built from
// an environment map, "<map> of the environment map <file>" (its asset's
// name is an internal id).
template <size_t N>
const char* texture_title(AssetRef ref, char (&text)[N]) {
    const char* map = nullptr;
    if (const char* file = ibl_texture_source(ref, &map))
        std::snprintf(text, N, "%s of the environment map %s", map, file);
    else
        std::snprintf(text, N, "texture %s", name_of(ref));
    return text;
}

void fill_placeholder(TextureAsset& texture, ETextureType type) {
    texture.mMips = 1;
    if (type == ETextureType::Texture3D) {
        texture.mType = ETextureType::Texture3D;
        texture.mFormat = EFormat::RGBA32_Float;
        texture.mWidth = texture.mHeight = texture.mDepth = 2;
        texture.mBytes.resize(uint32_t(kPlaceholderBytes));
        for (uint32_t z = 0; z < 2; ++z)
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x) texture.store({float(x), float(y), float(z), 1.0f}, x, y, z);
        return;
    }
    texture.mType = type;
    texture.mFormat = EFormat::RGBA8_UNORM;
    texture.mWidth = texture.mHeight = 1;
    texture.mDepth = type == ETextureType::TextureCube ? 6 : 1;
    texture.mBytes.resize(4 * texture.mDepth);
    const uint8_t value = type == ETextureType::TextureCube ? 0 : 255;
    std::memset(texture.mBytes.data(), value, texture.mBytes.size());
}

}  // namespace

TextureManager::TextureManager(Allocator* allocator)
    : AllocatorAware(allocator),
      mTexture2DIndices(allocator),
      mLutIndices(allocator),
      mCubeIndices(allocator),
      mSamplerIndices(allocator),
      mCdfIndices(allocator),
      mSamplers(allocator),
      mTextures2D(allocator),
      mLuts(allocator),
      mCubes(allocator) {}

TextureManager::~TextureManager() = default;

uint32_t TextureManager::capacity() const { return std::max(get_device_limits(mDevice).bindlessArraySize, 1u); }

uint32_t TextureManager::slots(const IndexMap& map) const { return std::min(map.size(), capacity()); }

bool TextureManager::shares_last_slot(const IndexMap& map, uint32_t index) const {
    return map.size() > capacity() && index + 1 >= capacity();
}

int32_t TextureManager::index_of(IndexMap& map, AssetRef ref, int32_t afterUpload) const {
    if (ref == 0) return -1;
    uint32_t index = 0;
    if (const uint32_t* known = map.find_value(ref)) {
        index = *known;
    } else {
        // Nothing is bound for it until the next upload.
        if (mUploaded) return afterUpload;
        index = map.size();
        uint32_t* slot = map.find_or_insert(ref);
        if (slot == nullptr) return -1;  // the map has reported the refusal
        *slot = index;
    }
    // CDFs share one buffer, not a bindless array.
    if (&map == &mCdfIndices) return int32_t(index);
    return int32_t(std::min(index, capacity() - 1));
}

int32_t TextureManager::get_texture2d_index(AssetRef texture) { return index_of(mTexture2DIndices, texture, -1); }
int32_t TextureManager::get_lut_index(AssetRef lut) { return index_of(mLutIndices, lut, -1); }
int32_t TextureManager::get_cube_index(AssetRef cube) { return index_of(mCubeIndices, cube, -1); }
int32_t TextureManager::get_sampler_index(AssetRef sampler) { return index_of(mSamplerIndices, sampler, 0); }
int32_t TextureManager::get_cdf_index(AssetRef ibl) { return index_of(mCdfIndices, ibl, -1); }

void TextureManager::report_overflow(const IndexMap& map, const char* what) const {
    if (map.size() <= capacity()) return;
    VORN_LOG_WARNING("Texture Manager", "%u %s are more than the %u the device binds at once: the last %u of them render with a placeholder.",
                     map.size(), what, capacity(), map.size() - capacity() + 1);
}

const TextureAsset* TextureManager::fetch_texture(AssetRef ref) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return nullptr;
    // Textures an earlier upload unloaded come back this way.
    if (db->get_asset(ref)->status == EAssetStatus::Created) db->load(ref, 0);
    const AssetRecord& record = *db->get_asset(ref);
    if (!is_loaded(record) || record.data.mBuff.data == nullptr || record.data.mBuff.size < sizeof(TextureAsset)) {
        const char* map = nullptr;
        if (const char* file = ibl_texture_source(ref, &map))
            VORN_ASSERT_FAIL("Failed to load the %s of the environment map %s", map, file);
        else
            VORN_ASSERT_FAIL("Failed to load texture: %s", name_of(ref));
        return nullptr;
    }
    return reinterpret_cast<const TextureAsset*>(record.data.mBuff.data);
}

Texture* TextureManager::make_placeholder(EList kind, CommandQueue* queue, CommandBuffer* commandBuffer,
                                          GraphicsBuffer* staging) {
    TextureAsset texture(memory_globals::get_system_allocator());
    const ETextureType type = kind == EList::Lut    ? ETextureType::Texture3D
                              : kind == EList::Cube ? ETextureType::TextureCube
                                                    : ETextureType::Texture2D;
    fill_placeholder(texture, type);
    return upload_texture_to_gpu(mDevice, queue, commandBuffer, staging, &texture, true);
}

void TextureManager::upload_list(EList kind, const IndexMap& map, Vector<Texture*>& list, CommandQueue* queue,
                                 CommandBuffer* commandBuffer, GraphicsBuffer* staging) {
    list.resize(slots(map));
    if (map.size() > capacity()) {
        list[capacity() - 1] = make_placeholder(kind, queue, commandBuffer, staging);
        if (list[capacity() - 1] == nullptr) note_missing("a placeholder texture");
    }
    for (const auto& entry : map) {
        if (shares_last_slot(map, entry.value)) continue;
        const TextureAsset* texture = fetch_texture(entry.key);
        Texture* uploaded = texture != nullptr ? upload_texture_to_gpu(mDevice, queue, commandBuffer, staging, texture, true) : nullptr;
        char title[1024];
        if (texture != nullptr && uploaded == nullptr)
            VORN_LOG_ERROR("Texture Manager", "The %s could not be made on the device; its placeholder is drawn instead.",
                           texture_title(entry.key, title));
        // Its CPU copy goes at once: the next texture's image is made beside
        // the records still waiting, not beside every one already uploaded.
        unload_cpu_copy(entry.key);
        if (uploaded == nullptr) uploaded = make_placeholder(kind, queue, commandBuffer, staging);
        if (entry.value < list.size()) list[entry.value] = uploaded;
        if (uploaded == nullptr) note_missing("a placeholder texture");
    }
}

void TextureManager::upload_cdfs(CommandQueue* queue, CommandBuffer* commandBuffer, GraphicsBuffer* staging) {
    const uint32_t count = mCdfIndices.size();
    mCdfBuffer = create_buffer(mDevice, std::max<uint64_t>(uint64_t(count) * kEnvMapCdfBytes, 1), 2, EBufferUsage::DeviceLocal,
                               EBufferFlags::None, nullptr);
    if (mCdfBuffer == nullptr) note_missing("the environment maps' importance tables");
    if (count == 0 || mCdfBuffer == nullptr) return;
    Vector<uint8_t> block(memory_globals::get_system_allocator());
    block.resize(count * kEnvMapCdfBytes);
    if (block.size() != count * kEnvMapCdfBytes) {
        note_missing("the environment maps' importance tables");
        return;
    }
    AssetDB* db = AssetDB::get_instance();
    for (const auto& entry : mCdfIndices) {
        const AssetData* data = db->get_data(entry.key);
        const IblAsset* ibl = data->mBuff.data != nullptr && data->mBuff.size >= sizeof(IblAsset)
                                  ? reinterpret_cast<const IblAsset*>(data->mBuff.data)
                                  : nullptr;
        if (ibl == nullptr || ibl->mCdf.size() != kEnvMapCdfBytes) {
            // The slot stays zero: an environment light reads no importance from it.
            VORN_ASSERT_FAIL("Texture Manager: The CDF has the wrong size.");
            continue;
        }
        std::memcpy(block.data() + uint64_t(entry.value) * kEnvMapCdfBytes, ibl->mCdf.data(), kEnvMapCdfBytes);
    }
    // Tables that never reached the device would steer the sky's samples
    // by whatever the buffer held: the load fails instead.
    if (!set_buffer_data(staging, block.data(), block.size(), 0)) {
        note_missing("the environment maps' importance tables");
        return;
    }
    cmdb_reset(commandBuffer);
    cmdb_copy_buffer(commandBuffer, staging, 0, mCdfBuffer, 0, block.size());
    cmdb_close(commandBuffer);
    if (!submit_and_wait(queue, commandBuffer)) note_missing("the environment maps' importance tables");
}

void TextureManager::unload_cpu_copy(AssetRef ref) {
    AssetDB* db = AssetDB::get_instance();
    // Textures decoded from bytes the creator has since let go of (images
    // embedded in a model) and textures computed on load (environment maps,
    // lens tables) have no source to come back from.
    const uint32_t flags = db->get_asset(ref)->flags;
    if ((flags & (ETextureLoadFlags::FromMemory | ETextureLoadFlags::Generated)) != 0) return;
    db->unload(ref, true);
}

void TextureManager::unload_cpu_copies(const IndexMap& map) {
    for (const auto& entry : map) {
        if (shares_last_slot(map, entry.value)) continue;  // never loaded here
        unload_cpu_copy(entry.key);
    }
}

void TextureManager::create_samplers() {
    AssetDB* db = AssetDB::get_instance();
    mSamplers.resize(slots(mSamplerIndices));
    // Samplers past the bindless size share the last slot's default sampler.
    if (mSamplerIndices.size() > capacity()) {
        const SamplerDesc shared;
        mSamplers[capacity() - 1] = create_sampler(mDevice, &shared);
    }
    for (const auto& entry : mSamplerIndices) {
        if (shares_last_slot(mSamplerIndices, entry.value)) continue;
        SamplerDesc desc;
        const AssetRecord& record = *db->get_asset(entry.key);
        if (is_loaded(record) && record.data.mBuff.data != nullptr && record.data.mBuff.size == sizeof(SamplerDesc))
            desc = *reinterpret_cast<const SamplerDesc*>(record.data.mBuff.data);
        else
            VORN_ASSERT_FAIL("Rendering Scene: Failed to load sampler.");
        if (entry.value < mSamplers.size()) mSamplers[entry.value] = create_sampler(mDevice, &desc);
    }
    for (Sampler* sampler : mSamplers)
        if (sampler == nullptr) note_missing("a sampler");
}

TextureManager::DeviceNeed TextureManager::device_need() const {
    DeviceNeed need;
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return need;
    uint64_t largest = 0;
    for (const IndexMap* map : {&mTexture2DIndices, &mLutIndices, &mCubeIndices}) {
        if (map->size() > capacity()) {
            need.deviceBytes += kPlaceholderBytes;
            ++need.allocations;
        }
        for (const auto& entry : *map) {
            if (shares_last_slot(*map, entry.value)) continue;
            const AssetRecord& record = *db->get_asset(entry.key);
            const bool loaded = is_loaded(record) && record.data.mBuff.data != nullptr && record.data.mBuff.size >= sizeof(TextureAsset);
            const uint64_t bytes =
                loaded ? reinterpret_cast<const TextureAsset*>(record.data.mBuff.data)->mBytes.size() : kPlaceholderBytes;
            need.deviceBytes += bytes;
            largest = std::max(largest, bytes);
            ++need.allocations;
        }
    }
    need.deviceBytes += std::max<uint64_t>(uint64_t(mCdfIndices.size()) * kEnvMapCdfBytes, 1);
    need.uploadBytes = std::max<uint64_t>(std::min(largest, kUploadPartBytes), uint64_t(mCdfIndices.size()) * kEnvMapCdfBytes);
    need.allocations += need.uploadBytes != 0 ? 2 : 1;
    return need;
}

void TextureManager::upload(CommandQueue* queue, CommandBuffer* commandBuffer) {
    mMissing = nullptr;
    if (AssetDB::get_instance() == nullptr) return;
    uint64_t largest = 0;
    report_overflow(mTexture2DIndices, "2D textures");
    report_overflow(mLutIndices, "lookup tables");
    report_overflow(mCubeIndices, "cube maps");
    report_overflow(mSamplerIndices, "samplers");
    for (const IndexMap* map : {&mTexture2DIndices, &mLutIndices, &mCubeIndices}) {
        for (const auto& entry : *map) {
            if (shares_last_slot(*map, entry.value)) continue;
            const TextureAsset* texture = fetch_texture(entry.key);
            if (texture == nullptr) continue;
            largest = std::max<uint64_t>(largest, texture->mBytes.size());
            if (map == &mCubeIndices && texture->mWidth != texture->mHeight)
                VORN_ASSERT_FAIL("Texture Cube: %s is not square.", name_of(entry.key));
        }
    }
    const bool anyTexture = !mTexture2DIndices.empty() || !mLutIndices.empty() || !mCubeIndices.empty();
    uint64_t stagingSize = std::max<uint64_t>(std::min(largest, kUploadPartBytes), uint64_t(mCdfIndices.size()) * kEnvMapCdfBytes);
    if (anyTexture) stagingSize = std::max(stagingSize, kPlaceholderBytes);

    if (stagingSize == 0) {
        mCdfBuffer = create_buffer(mDevice, 1, 1, EBufferUsage::DeviceLocal, EBufferFlags::None, nullptr);
        if (mCdfBuffer == nullptr) note_missing("the environment maps' importance tables");
    } else {
        GraphicsBuffer* staging = create_buffer(mDevice, stagingSize, 4, EBufferUsage::Upload, EBufferFlags::None,
                                                "Texture Manager Upload");
        if (staging != nullptr) {
            upload_list(EList::Texture2D, mTexture2DIndices, mTextures2D, queue, commandBuffer, staging);
            upload_list(EList::Lut, mLutIndices, mLuts, queue, commandBuffer, staging);
            upload_list(EList::Cube, mCubeIndices, mCubes, queue, commandBuffer, staging);
            upload_cdfs(queue, commandBuffer, staging);
            destroy_buffer(staging);
        } else {
            note_missing("the texture upload buffer");
        }
        unload_cpu_copies(mTexture2DIndices);
        unload_cpu_copies(mLutIndices);
        unload_cpu_copies(mCubeIndices);
    }
    // Materials and cameras hold sampler indices whether or not anything
    // was staged.
    create_samplers();
    mUploaded = true;
}

void TextureManager::clear() {
    mUploaded = false;
    mTexture2DIndices.clear();
    mLutIndices.clear();
    mCubeIndices.clear();
    mSamplerIndices.clear();
    mCdfIndices.clear();
}

void TextureManager::release_gpu_resources() {
    for (Vector<Texture*>* list : {&mTextures2D, &mLuts, &mCubes}) {
        for (Texture* texture : *list)
            if (texture != nullptr) destroy_texture(texture);
        list->deallocate();
    }
    for (Sampler* sampler : mSamplers)
        if (sampler != nullptr) destroy_sampler(sampler);
    mSamplers.deallocate();
    if (mCdfBuffer != nullptr) destroy_buffer(mCdfBuffer);
    mCdfBuffer = nullptr;
}

}  // namespace vorn
