#include "importers/usd_shading.h"

#include <string_view>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_requests.h"
#include "assets/scratch_scope.h"
#include "assets/texture_kind.h"
#include "core/log.h"
#include "core/string.h"

namespace vorn {

namespace {

using usd::PyRef;

constexpr const char* kTag = "USD Importer";

// A shader's path for messages, alive as long as the returned reference.
PyRef path_text(PyObject* object) {
    PyRef path = usd::call_method(object, "GetPath");
    return usd::str_of(path.get());
}

const char* text_or(PyObject* text, const char* fallback) {
    const char* value = usd::text_of(text);
    return value != nullptr ? value : fallback;
}

PyRef first_value_producer(PyObject* input) {
    PyRef producers = usd::call_method(input, "GetValueProducingAttributes", Py_False);
    if (!producers || !PySequence_Check(producers.get()) || PySequence_Size(producers.get()) < 1) {
        usd::clear_error();
        return PyRef();
    }
    return usd::checked(PySequence_GetItem(producers.get(), 0));
}

}  // namespace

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

bool check_usd_texture_input(const usd::UsdApi& api, PyObject* shader, const char* name, UsdInputSource& source) {
    PyRef input = usd::call_method(shader, "GetInput", name);
    PyRef attribute = usd::call_method(input.get(), "GetAttr");
    if (!usd::truth(usd::call_method(attribute.get(), "IsValid").get()) ||
        !usd::truth(usd::call(api.isInput, attribute.get()).get()))
        return false;
    PyRef producer = first_value_producer(input.get());
    if (!producer) return false;

    PyRef producerName = usd::call_method(producer.get(), "GetName");
    PyRef type = usd::call(api.getAttributeType, producerName.get());
    const bool output = type && PyObject_RichCompareBool(type.get(), api.outputType, Py_EQ) == 1;
    usd::clear_error();
    if (!output) {
        source.value = std::move(producer);
        return true;
    }
    PyRef prim = usd::call_method(producer.get(), "GetPrim");
    PyRef node = usd::call(api.shaderClass, prim.get());
    PyRef id = usd::truth(node.get()) ? usd::call_method(node.get(), "GetShaderId") : PyRef();
    if (usd::text_equals(id.get(), usd_importer_tokens().UsdUVTexture)) {
        source.texture = std::move(node);
        return true;
    }
    PyRef shaderPath = path_text(shader);
    VORN_LOG_WARNING(kTag, "Input %s of %s is driven by an unsupported shading node, ignoring it.", name,
                     text_or(shaderPath.get(), "?"));
    return false;
}

PyRef get_usd_input_value(PyObject* shader, const char* name) {
    PyRef input = usd::call_method(shader, "GetInput", name);
    if (!usd::truth(input.get())) return PyRef();
    return usd::call_method(input.get(), "Get");
}

AssetRef load_usd_uv_texture(const usd::UsdApi& api, PyObject* textureShader, const char* basePath, bool sRGB) {
    PyRef input = usd::call_method(textureShader, "GetInput", usd_importer_tokens().file);
    if (!usd::truth(input.get())) return 0;
    PyRef producer = first_value_producer(input.get());
    PyRef assetPath = usd::call_method(producer.get(), "Get");
    PyRef prim = usd::call_method(textureShader, "GetPrim");
    return load_usd_texture(api, assetPath.get(), basePath, sRGB, prim.get());
}

AssetRef load_usd_asset_texture(const usd::UsdApi& api, PyObject* shader, const char* name, const char* basePath,
                                bool sRGB) {
    PyRef assetPath = get_usd_input_value(shader, name);
    PyRef prim = usd::call_method(shader, "GetPrim");
    return load_usd_texture(api, assetPath.get(), basePath, sRGB, prim.get());
}

AssetRef load_usd_texture(const usd::UsdApi& api, PyObject* assetPath, const char* basePath, bool sRGB, PyObject* prim) {
    if (assetPath == nullptr) return 0;
    PyRef evaluated = usd::attribute(assetPath, "evaluatedPath");
    PyRef authored = usd::attribute(assetPath, "path");
    PyRef resolved = usd::attribute(assetPath, "resolvedPath");
    const char* evaluatedText = text_or(evaluated.get(), "");
    const char* path = evaluatedText[0] != '\0' ? evaluatedText : text_or(authored.get(), "");
    if (path[0] == '\0') return 0;
    const char* resolvedText = text_or(resolved.get(), "");
    const char* name = resolvedText[0] != '\0' ? resolvedText : path;

    AssetRef ref;
    if (usd::truth(usd::call(api.isPackageRelative, resolved.get()).get()))
        ref = load_usd_packaged_texture(api, resolvedText, basePath, sRGB);
    else
        ref = load_texture_relative(name, basePath, sRGB);
    if (ref == 0) {
        PyRef primPath = path_text(prim);
        VORN_LOG_WARNING(kTag, "Failed to load texture %s referenced by %s.", name, text_or(primPath.get(), "?"));
    }
    return ref;
}

AssetRef load_usd_packaged_texture(const usd::UsdApi& api, const char* resolvedPath, const char* basePath, bool sRGB) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return 0;
    PyRef resolvedText = usd::text_object(resolvedPath);
    PyRef parts = usd::call(api.splitPackagePath, resolvedText.get());
    if (!parts || !PyTuple_Check(parts.get()) || PyTuple_Size(parts.get()) != 2) return 0;
    const char* package = usd::text_of(PyTuple_GetItem(parts.get(), 0));
    const char* packaged = usd::text_of(PyTuple_GetItem(parts.get(), 1));
    if (package == nullptr || packaged == nullptr) return 0;

    ScratchScope scratch(db->allocator());
    String name(scratch.allocator, package);
    name.append("_embed_");
    name.append(packaged);
    for (uint32_t i = 0; i < name.length(); ++i)
        if (name.c_str()[i] == '/') name.data()[i] = '_';

    // Every material of the stage that names this image shares one asset.
    const AssetRef existing = make_asset_key(name.c_str(), EAssetKind::Texture, kNoAssetVersion);
    if (db->get_ref_count(existing) >= 0) return load_texture_relative(name.c_str(), basePath, sRGB);

    PyRef resolver(usd::checked(PyObject_CallNoArgs(api.getResolver)));
    PyRef arPath = usd::call(api.resolvedPathClass, resolvedText.get());
    PyRef asset = usd::call_method(resolver.get(), "OpenAsset", arPath.get());
    PyRef bytes = usd::call_method(asset.get(), "GetBuffer");
    if (!bytes || !PyBytes_Check(bytes.get()) || PyBytes_Size(bytes.get()) > Py_ssize_t(0xFFFFFFFFu)) return 0;
    AssetData data;
    data.mBuff = {uint32_t(PyBytes_Size(bytes.get())), reinterpret_cast<uint8_t*>(PyBytes_AsString(bytes.get()))};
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
