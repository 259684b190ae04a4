#pragma once
// What the glTF read step hands the load step, and what the load step hands
// the "gltf:" material importer.

#include <tiny_gltf.h>

#include "assets/asset_types.h"
#include "core/allocator.h"
#include "core/string.h"
#include "core/vector.h"
#include "scene/material_asset.h"

namespace vorn {

// The parsed file, in the mesh asset's payload between the read and the load
// step. Every block comes from the asset database's allocator.
struct GltfFileData {
    explicit GltfFileData(Allocator* allocator)
        : allocator(allocator), sourcePath(allocator), embeddedTextures(allocator), imageCopies(allocator) {}

    Allocator* allocator;
    tinygltf::TinyGLTF* loader = nullptr;
    tinygltf::Model* model = nullptr;
    String sourcePath;  // names the file's materials and embedded images
    // Texture assets registered from image bytes in memory, and the copies of
    // images tinygltf handed over only for the length of its callback. The
    // bytes live as long as this record; textures that were not decoded by
    // then are released with it.
    Vector<AssetRef> embeddedTextures;
    Vector<uint8_t*> imageCopies;
};

// The source of one "gltf:" material: the material and the model that owns
// it, alive for the one create_importer_material call that converts it, and
// the file and index that name it in messages.
struct GltfMaterialSource {
    const tinygltf::Material* material;
    const tinygltf::Model* model;
    const char* file = nullptr;
    int32_t index = -1;
};

// What the image callback is handed beside each image.
struct GltfFileReads;

struct GltfImageContext {
    GltfFileData* data;  // its model holds the buffers; its lists get the registrations
    const char* path;    // the file's path, which names the textures
    std::vector<int> named;  // the images whose uri is now a registered texture's name
    GltfFileReads* reads = nullptr;  // the buffer files read, whose views move before an image is taken
};

// The image callback: registers the encoded bytes of an image in a buffer or
// a data URI as a texture named "<path>_embed_image_<index>[_<name>].<ext>",
// which the materials load with the colour space their slot needs, and
// stores that name as the image's uri. Bytes of a buffer view are taken only when the
// view lies inside its buffer (else the image is left out with a warning);
// bytes tinygltf decoded from a data URI are copied. An image given by a
// file URI never reaches it: it stays a file the materials load by that URI.
bool load_gltf_embedded_image(tinygltf::Image* image, const int index, std::string* error, std::string* warning,
                              int width, int height, const unsigned char* bytes, int size, void* user);

// KHR_materials_anisotropy of the material into out: a non-zero strength
// turns the anisotropic feature on, at most 0.95; a rotation of a quarter
// turn either way flips its sign.
void read_gltf_anisotropy(const tinygltf::Material& material, MaterialAsset& out);

// The record a payload holds, null when it holds none.
GltfFileData* gltf_data_from(const AssetData& payload);

// Releases the embedded textures nobody decoded, frees the image copies, the
// model, the loader and the record itself.
void destroy_gltf_file_data(GltfFileData* data);

}  // namespace vorn
