// The "gltf:" material importer: a glTF metallic-roughness material, its
// alpha mode and KHR_materials_anisotropy into a MaterialAsset.

#include <cmath>
#include <string>

#include "assets/asset_db.h"
#include "assets/asset_requests.h"
#include "importers/gltf_file_data.h"
#include "importers/gltf_importer.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr float kMaxAnisotropy = 0.95f;
constexpr double kHalfPi = 1.5707964;  // pi / 2 as a float
constexpr double kRotationTolerance = 1e-6;

// Where a material's slots are read from, and how messages name it.
struct SlotSource {
    const tinygltf::Model& model;
    const char* directory;
    const char* file;
    const tinygltf::Material& material;
    int32_t index;
};

// The texture a material slot names, through the texture's source image, by
// the image's uri: the file name the read step decoded it to, taken only
// from the model's directory as its buffers are, or the name of an embedded
// image's in-memory texture. A slot that names a texture which cannot be
// loaded is left empty with an error naming the material (the texture's own
// failure says why it could not be decoded).
AssetRef slot_texture(const SlotSource& at, int textureIndex, const char* slot, bool srgb) {
    if (textureIndex < 0) return 0;
    const tinygltf::Model& model = at.model;
    const std::string material = at.material.name.empty() ? "#" + std::to_string(at.index) : "\"" + at.material.name + "\"";
    const char* file = at.file != nullptr ? at.file : "?";
    if (size_t(textureIndex) >= model.textures.size()) {
        VORN_LOG_ERROR(kTag, "glTF material %s of %s: its %s texture names texture %d, which the file does not have; the slot is left empty.",
                       material.c_str(), file, slot, textureIndex);
        return 0;
    }
    const int image = model.textures[size_t(textureIndex)].source;
    if (image < 0 || size_t(image) >= model.images.size()) {
        VORN_LOG_ERROR(kTag, "glTF material %s of %s: its %s texture (texture %d) has no image the engine reads; the slot is left empty.",
                       material.c_str(), file, slot, textureIndex);
        return 0;
    }
    const std::string& uri = model.images[size_t(image)].uri;
    const AssetRef ref = load_texture_inside(uri.c_str(), at.directory, srgb);
    if (ref == 0) {
        VORN_LOG_ERROR(kTag, "glTF material %s of %s: its %s texture, image %d (%s), could not be loaded; the slot is left empty.",
                       material.c_str(), file, slot, image, uri.empty() ? "no bytes the engine could keep" : uri.c_str());
    }
    return ref;
}

bool read_number(const tinygltf::Value& object, const char* key, double& out) {
    if (!object.Has(key)) return false;
    const tinygltf::Value& value = object.Get(key);
    if (!value.IsNumber()) return false;
    out = value.GetNumberAsDouble();
    return true;
}

}  // namespace

void read_gltf_anisotropy(const tinygltf::Material& material, MaterialAsset& out) {
    const auto extension = material.extensions.find("KHR_materials_anisotropy");
    if (extension == material.extensions.end() || !extension->second.IsObject()) return;
    const tinygltf::Value& anisotropy = extension->second;
    double strength = 0.0;
    if (!read_number(anisotropy, "anisotropyStrength", strength)) return;
    if (strength != 0.0) {
        out.features = EMaterialFeatures::Anisotropy;
        out.anisotropy = strength > kMaxAnisotropy ? kMaxAnisotropy : float(strength);
    }
    double rotation = 0.0;
    if (!read_number(anisotropy, "anisotropyRotation", rotation)) return;
    // A quarter turn either way swaps the tangent and bitangent directions;
    // other rotations cannot be represented.
    if (std::fabs(rotation - kHalfPi) <= kRotationTolerance || std::fabs(rotation + kHalfPi) <= kRotationTolerance)
        out.anisotropy = -out.anisotropy;
}

bool convert_gltf_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    *out = MaterialAsset{};
    if (source == nullptr || source->mBuff.data == nullptr || source->mBuff.size != sizeof(GltfMaterialSource)) {
        VORN_LOG_WARNING(kTag, "GLTF material %s has no valid material handle.", uri);
        return false;
    }
    const auto& handle = *reinterpret_cast<const GltfMaterialSource*>(source->mBuff.data);
    if (handle.material == nullptr || handle.model == nullptr) {
        VORN_LOG_ERROR(kTag, "NULL material or model passed for GLTF material %s", uri);
        return false;
    }
    const tinygltf::Material& material = *handle.material;
    const tinygltf::Model& model = *handle.model;
    const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;

    out->sidedness = material.doubleSided ? EMaterialSidedness::Double : EMaterialSidedness::Single;
    if (material.alphaMode == "MASK") {
        out->clipping = EMaterialClipping::On;
        if (material.alphaCutoff >= 0.0) out->cutOff = float(material.alphaCutoff);
    } else if (material.alphaMode == "BLEND") {
        out->opacity = EMaterialOpacity::Transparent;
    }
    if (pbr.baseColorFactor.size() >= 4) {
        const std::vector<double>& c = pbr.baseColorFactor;
        out->albedoColor = {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
    }
    out->metalness = float(pbr.metallicFactor);
    out->perceptualRoughness = float(pbr.roughnessFactor);
    const bool hasEmissiveFactor = material.emissiveFactor.size() >= 3;
    if (hasEmissiveFactor) {
        const std::vector<double>& e = material.emissiveFactor;
        out->emission = {float(e[0]), float(e[1]), float(e[2])};
    }

    const SlotSource slots{model, basePath, handle.file, material, handle.index};
    out->albedoTexture = slot_texture(slots, pbr.baseColorTexture.index, "base colour", true);
    out->normalTexture = slot_texture(slots, material.normalTexture.index, "normal", false);
    out->armTexture = slot_texture(slots, pbr.metallicRoughnessTexture.index, "metallic-roughness", false);
    out->emissionTexture = slot_texture(slots, material.emissiveTexture.index, "emissive", true);
    if (out->emissionTexture != 0 && !hasEmissiveFactor) out->emission = {1.0f, 1.0f, 1.0f};

    read_gltf_anisotropy(material, *out);
    if (AssetDB* db = AssetDB::get_instance())
        out->sampler = db->create("default_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true);
    return true;
}

}  // namespace vorn
