// Texture blobs (".texbin") as the asset cache holds them: the database runs
// with the cache on, the input is put where the cache keeps the processed
// form of a small PNG, and the PNG is loaded. A blob the texture kind refuses
// makes the database decode the PNG instead and store its blob there.

#include <filesystem>
#include <string>

#include "assets/asset_cache.h"
#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/texture_kind.h"
#include "fuzz/fuzz_engine.h"

namespace {

// 4 x 4 RGBA, one colour.
const uint8_t kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0xA9, 0xF1, 0x9E, 0x7E, 0x00, 0x00, 0x00, 0x12, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x38, 0x91, 0x62, 0xF4, 0x1F, 0x19, 0x33, 0x90, 0x2E, 0x00, 0x00, 0x02, 0x97,
    0x25, 0xD1, 0x63, 0x61, 0xC0, 0x4B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

constexpr uint32_t kFlags = vorn::GenerateMips;

struct CachedTexture {
    std::string source;
    std::string blob;  // where the cache looks for the source's blob, in the temporary directory
};

CachedTexture cached_texture() {
    vorn::fuzz::start_engine("cache");
    CachedTexture texture;
    texture.source = vorn::fuzz::write_temp_file("source.png", kPng, sizeof(kPng));
    vorn::AssetDB* db = vorn::AssetDB::get_instance();
    const vorn::EAssetKind kind = vorn::EAssetKind::Texture;
    const uint32_t flags = db->get_kind_flags(vorn::EAssetKind::Unknown) | kFlags | db->get_kind_flags(kind);
    const vorn::AssetRef ref = vorn::make_asset_key(texture.source.c_str(), kind, vorn::kNoAssetVersion);
    vorn::String path(db->allocator());
    vorn::asset_cache_path(path, ref, kind, db->get_source_stamp(texture.source.c_str(), kind, flags), flags);
    const std::filesystem::path blob(path.c_str());
    std::filesystem::create_directories(blob.parent_path());
    texture.blob = std::filesystem::relative(blob, vorn::fuzz::temp_path("")).string();
    return texture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CachedTexture texture = cached_texture();
    vorn::fuzz::write_temp_file(texture.blob.c_str(), data, size);
    vorn::fuzz::load_asset(texture.source, vorn::EAssetKind::Texture, kFlags);
    return 0;
}
