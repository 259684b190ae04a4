#pragma once
// glTF files written by the tests: JSON assembled from the pieces a test
// names, with one binary buffer, as a ".gltf" text beside its ".bin" or as a
// ".glb" container.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// Component types, as glTF numbers them.
enum : int {
    kGltfByte = 5120,
    kGltfUnsignedByte = 5121,
    kGltfShort = 5122,
    kGltfUnsignedShort = 5123,
    kGltfUnsignedInt = 5125,
    kGltfFloat = 5126,
    kGltfDouble = 5130,
};

struct GltfFile {
    // Buffer 0's bytes.
    std::string bin;
    // The members of the top-level arrays, each a JSON object's text.
    std::vector<std::string> accessors, bufferViews, meshes, nodes, scenes, materials, textures, images;
    // Further top-level members ("\"scene\": 0"), without the braces.
    std::string extra;

    // Appends the bytes to the buffer at a 4-byte boundary and a view of
    // them (with the stride when non-zero); returns the view's index.
    int add_view(const void* data, size_t size, uint32_t stride = 0);
    // A view of the values and an accessor of all of them.
    int add_floats(const std::vector<float>& values, const char* type);
    int add_doubles(const std::vector<double>& values, const char* type);
    // Indices stored with the component type's width.
    int add_indices(const std::vector<uint32_t>& values, int componentType);
    // An accessor on an existing view.
    int add_accessor(int view, int componentType, const char* type, uint64_t count, uint64_t byteOffset = 0);

    // A mesh of one triangle list primitive; normals and indices are left
    // out when empty. Returns the mesh index.
    int add_mesh(const std::vector<float>& positions, const std::vector<float>& normals = {},
                 const std::vector<uint32_t>& indices = {}, int material = -1);
    // A node drawing the mesh, with the extra node members given ("\"scale\": [2, 2, 2]").
    int add_node(int mesh, const std::string& members = "");

    // The JSON document; the buffer has the uri when one is given (a text
    // file's ".bin"), none otherwise (a binary file's own chunk).
    std::string json(const std::string& bufferUri = "") const;
    // The binary container: header, JSON chunk, and BIN chunk when there are bytes.
    std::string glb() const;
};

// One mesh of `triangles` unindexed triangles, drawn by `nodes` children of
// node 0, which each of `scenes` scenes lists: the file grows with the
// counts, the mesh a reader makes of it with their product.
GltfFile nodes_under_many_scenes(uint32_t scenes, uint32_t nodes, uint32_t triangles);

// The bytes in base64, padded, for data URIs.
std::string base64(const std::vector<uint8_t>& bytes);

// The GLB container around a JSON text and BIN bytes, padded as the format asks.
std::string glb_container(const std::string& json, const std::string& bin);

}  // namespace vorn::test
