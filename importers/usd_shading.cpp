/*
 * Looks up a surface shader's inputs by name among the records of the stream that the running mesh
 * conversion made active, and loads the textures those inputs name. Every lookup goes through
 * find_input, which reads from active_usd_stream(), so outside an ActiveUsdStream scope every
 * input reads as absent. Texture loading first settles one name from an asset path. It then either
 * loads a loose file confined below the USD file's directory, or, for an image inside a package,
 * checks where the package lies and builds a texture from the bytes the reader handed over.
 * Packaged images are shared as one asset per derived name.
 */
#include "importers/usd_shading.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_requests.h"
#include "assets/scratch_scope.h"
#include "assets/texture_kind.h"
#include "core/confined_file.h"
#include "core/log.h"
#include "core/string.h"

namespace vorn {

namespace {

using usd::EUsdInputSource;
using usd::EUsdValue;
using usd::UsdStreamInput;
using usd::UsdStreamMaterial;
using usd::UsdStreamValue;

constexpr const char* kTag = "USD Importer";

// Scans the material's inputs in order and returns the first whose name matches exactly. Indices
// the stream cannot give (input returns null) are skipped without ending the search.
const UsdStreamInput* find_input(const UsdStreamMaterial& material, const char* name) {
    const usd::UsdStream* stream = usd::active_usd_stream();
    if (stream == nullptr) return nullptr;
    for (uint32_t i = 0; i < material.inputCount; ++i) {
        const UsdStreamInput* input = stream->input(material, i);
        if (input != nullptr && std::strcmp(input->name, name) == 0) return input;
    }
    return nullptr;
}

}  // namespace

// A function-local static, built once on the first call. The aggregate initializer fills members
// in declaration order, so each string must sit at the same position as its member in
// UsdImporterTokens.
const UsdImporterTokens& usd_importer_tokens() {
    static const UsdImporterTokens kTokens = {
        "UsdPreviewSurface", "UsdUVTexture", "diffuseColor", "emissiveColor", "roughness", "metallic", "occlusion",
        "normal", "opacity", "opacityThreshold", "file", "st", "mdl", "diffuse_color_constant", "diffuse_texture",
        "reflection_roughness_constant", "reflectionroughness_texture", "reflection_roughness_texture_influence",
        "metallic_constant", "metallic_texture", "metallic_texture_influence", "enable_ORM_texture", "ORM_texture",
        "ao_texture", "normalmap_texture", "enable_emission", "emissive_color", "emissive_color_texture",
        "emissive_intensity", "enable_opacity", "opacity_constant", "opacity_threshold", "texture_scale",
    };
    return kTokens;
}

// Sets only the member that matches the input's source and leaves the other as the caller had it.
// An Absent input falls to the default case and returns false with no warning.
bool check_usd_texture_input(const UsdStreamMaterial& material, const char* name, UsdInputSource& source) {
    const UsdStreamInput* input = find_input(material, name);
    if (input == nullptr) return false;
    switch (input->source) {
        case EUsdInputSource::Value:
            source.value = &input->value;
            return true;
        case EUsdInputSource::Texture:
            source.texture = input;
            return true;
        case EUsdInputSource::Unsupported:
            VORN_LOG_WARNING(kTag, "Input %s of %s is driven by an unsupported shading node, ignoring it.", name,
                             material.shaderPath[0] != '\0' ? material.shaderPath : "?");
            return false;
        default:
            return false;
    }
}

// A Texture input is refused here even though its value holds an asset path; only an input that is
// itself a Value with a non-None kind counts.
const UsdStreamValue* get_usd_input_value(const UsdStreamMaterial& material, const char* name) {
    const UsdStreamInput* input = find_input(material, name);
    if (input == nullptr || input->source != EUsdInputSource::Value || input->value.kind == EUsdValue::None) return nullptr;
    return &input->value;
}

// The input's value is the UsdUVTexture's file asset path, and the texture shader's path is what a
// failure warning names.
AssetRef load_usd_uv_texture(const UsdStreamInput& texture, const char* basePath, bool sRGB) {
    return load_usd_texture(texture.value, basePath, sRGB, texture.texturePrim);
}

AssetRef load_usd_asset_texture(const UsdStreamMaterial& material, const char* name, const char* basePath, bool sRGB) {
    const UsdStreamValue* assetPath = get_usd_input_value(material, name);
    return assetPath != nullptr ? load_usd_texture(*assetPath, basePath, sRGB, material.shaderPath) : 0;
}

AssetRef load_usd_texture(const UsdStreamValue& assetPath, const char* basePath, bool sRGB, const char* prim) {
    if (assetPath.kind != EUsdValue::Asset) return 0;
    // The evaluated form is preferred over the authored one, and the resolved form is preferred
    // for the name that is loaded and logged. For example, evaluated "", authored "tex/a.png" and
    // resolved "/m/tex/a.png" give path "tex/a.png" and name "/m/tex/a.png".
    const char* path = assetPath.evaluated[0] != '\0' ? assetPath.evaluated : assetPath.authored;
    if (path[0] == '\0') return 0;
    const char* name = assetPath.resolved[0] != '\0' ? assetPath.resolved : path;

    // Read only from the USD file's directory or below it, as OpenUSD reads
    // its layers. OpenUSD resolves names to full paths: the directory is
    // judged in that form too, whatever form it was given in.
    const bool packaged = assetPath.package[0] != '\0';
    // For a packaged image, the package file is what must lie inside the directory, not the path
    // inside the package.
    const char* judged = packaged ? assetPath.package : name;
    char resolvedBase[PATH_MAX];
    const char* base = basePath != nullptr ? basePath : "";
    // The base is made absolute only when the judged name is absolute and the base is not, so both
    // sides compare in the same form. An empty base resolves ".", and if realpath fails the base
    // stays as given.
    if (judged[0] == '/' && base[0] != '/' && ::realpath(base[0] != '\0' ? base : ".", resolvedBase) != nullptr)
        base = resolvedBase;
    AssetRef ref = 0;
    if (!packaged) {
        ref = load_texture_inside(name, base, sRGB);
    } else if (check_file_inside_directory(base, assetPath.package) == EConfinedFile::Outside) {
        VORN_LOG_WARNING("ASSETDB", "Texture %s lies outside %s, the directory of the file naming it; it is not loaded.", name,
                         base);
    } else {
        ref = load_usd_packaged_texture(assetPath, basePath, sRGB);
    }
    // This fires on every zero result, so a package found outside the directory logs both its own
    // warning and this one.
    if (ref == 0)
        VORN_LOG_WARNING(kTag, "Failed to load texture %s referenced by %s.", name, prim != nullptr && prim[0] != '\0' ? prim : "?");
    return ref;
}

// Builds the asset name from the package and the path inside it, with each '/' turned to '_'. For
// example, package "/m/a.usdz" and packaged "tex/b.png" give "_m_a.usdz_embed_tex_b.png".
AssetRef load_usd_packaged_texture(const UsdStreamValue& assetPath, const char* basePath, bool sRGB) {
    AssetDB* db = AssetDB::get_instance();
    const usd::UsdStream* stream = usd::active_usd_stream();
    if (db == nullptr || stream == nullptr) return 0;
    ScratchScope scratch(db->allocator());
    String name(scratch.allocator, assetPath.package);
    name.append("_embed_");
    name.append(assetPath.packaged);
    for (uint32_t i = 0; i < name.length(); ++i)
        if (name.c_str()[i] == '/') name.data()[i] = '_';

    // Every material of the stage that names this image shares one asset.
    const AssetRef existing = make_asset_key(name.c_str(), EAssetKind::Texture, kNoAssetVersion);
    // A reference count of zero or more means the name is already registered, so the texture is
    // loaded through the name and the stream's bytes are not looked up again.
    if (db->get_ref_count(existing) >= 0) return load_texture_relative(name.c_str(), basePath, sRGB);

    // The reader read the image from the package (the package lies below
    // the USD file's directory, as the guard saw it).
    const usd::UsdStreamTexture* bytes = stream->texture(assetPath.resolved);
    // The buffer's size field is 32 bits, so an image larger than 0xFFFFFFFF bytes is not loaded.
    if (bytes == nullptr || bytes->size > 0xFFFFFFFFull) return 0;
    AssetData data;
    // The buffer points at bytes inside the reader's block, which only live as long as the stream
    // that holds them.
    data.mBuff = {uint32_t(bytes->size), const_cast<uint8_t*>(bytes->data)};
    // Registered unloaded, then loaded through the name while the bytes are
    // still held: the texture keeps its decoded pixels, not the bytes.
    const AssetRef registered =
        db->create(name.c_str(), EAssetKind::Texture, kNoAssetVersion, data, ETextureLoadFlags::FromMemory, false);
    const AssetRef loaded = load_texture_relative(name.c_str(), basePath, sRGB);
    // A failed record would keep pointing at the bytes about to be dropped.
    if (loaded == 0) db->release(registered, true);
    return loaded;
}

}  // namespace vorn
