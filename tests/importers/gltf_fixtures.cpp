#include "tests/importers/gltf_fixtures.h"

#include <cstring>

namespace vorn::test {

namespace {

void put_u32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

std::string join(const char* name, const std::vector<std::string>& members) {
    if (members.empty()) return "";
    std::string text = std::string(",\"") + name + "\":[";
    for (size_t i = 0; i < members.size(); ++i) text += (i > 0 ? "," : "") + members[i];
    return text + "]";
}

}  // namespace

int GltfFile::add_view(const void* data, size_t size, uint32_t stride) {
    while (bin.size() % 4 != 0) bin.push_back('\0');
    const size_t offset = bin.size();
    bin.append(static_cast<const char*>(data), size);
    std::string view = "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(size);
    if (stride != 0) view += ",\"byteStride\":" + std::to_string(stride);
    bufferViews.push_back(view + "}");
    return int(bufferViews.size() - 1);
}

int GltfFile::add_accessor(int view, int componentType, const char* type, uint64_t count, uint64_t byteOffset) {
    accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"byteOffset\":" + std::to_string(byteOffset) +
                        ",\"componentType\":" + std::to_string(componentType) + ",\"count\":" + std::to_string(count) +
                        ",\"type\":\"" + type + "\"}");
    return int(accessors.size() - 1);
}

namespace {
uint32_t components(const char* type) {
    const std::string t = type;
    return t == "SCALAR" ? 1 : t == "VEC2" ? 2 : t == "VEC3" ? 3 : t == "VEC4" ? 4 : t == "MAT4" ? 16 : 1;
}
}  // namespace

int GltfFile::add_floats(const std::vector<float>& values, const char* type) {
    const int view = add_view(values.data(), values.size() * sizeof(float));
    return add_accessor(view, kGltfFloat, type, values.size() / components(type));
}

int GltfFile::add_doubles(const std::vector<double>& values, const char* type) {
    const int view = add_view(values.data(), values.size() * sizeof(double));
    return add_accessor(view, kGltfDouble, type, values.size() / components(type));
}

int GltfFile::add_indices(const std::vector<uint32_t>& values, int componentType) {
    std::string bytes;
    for (uint32_t v : values) {
        if (componentType == kGltfUnsignedByte) bytes.push_back(char(v));
        if (componentType == kGltfUnsignedShort || componentType == kGltfShort) {
            const uint16_t half = uint16_t(v);
            bytes.append(reinterpret_cast<const char*>(&half), 2);
        }
        if (componentType == kGltfUnsignedInt) put_u32(bytes, v);
    }
    const int view = add_view(bytes.data(), bytes.size());
    return add_accessor(view, componentType, "SCALAR", values.size());
}

int GltfFile::add_mesh(const std::vector<float>& positions, const std::vector<float>& normals,
                       const std::vector<uint32_t>& indices, int material) {
    std::string primitive = "{\"attributes\":{\"POSITION\":" + std::to_string(add_floats(positions, "VEC3"));
    if (!normals.empty()) primitive += ",\"NORMAL\":" + std::to_string(add_floats(normals, "VEC3"));
    primitive += "}";
    if (!indices.empty()) primitive += ",\"indices\":" + std::to_string(add_indices(indices, kGltfUnsignedInt));
    if (material >= 0) primitive += ",\"material\":" + std::to_string(material);
    meshes.push_back("{\"primitives\":[" + primitive + "}]}");
    return int(meshes.size() - 1);
}

int GltfFile::add_node(int mesh, const std::string& members) {
    std::string node = "{\"mesh\":" + std::to_string(mesh);
    if (!members.empty()) node += "," + members;
    nodes.push_back(node + "}");
    return int(nodes.size() - 1);
}

GltfFile nodes_under_many_scenes(uint32_t scenes, uint32_t nodes, uint32_t triangles) {
    GltfFile file;
    std::vector<float> positions;
    for (uint32_t t = 0; t < triangles; ++t) {
        const float x = float(t);
        positions.insert(positions.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0});
    }
    file.add_mesh(positions);
    std::string children;
    for (uint32_t n = 1; n <= nodes; ++n) children += (n > 1 ? "," : "") + std::to_string(n);
    file.nodes.push_back("{\"children\":[" + children + "]}");
    for (uint32_t n = 0; n < nodes; ++n) file.add_node(0);
    file.scenes.assign(scenes, "{\"nodes\":[0]}");
    return file;
}

std::string GltfFile::json(const std::string& bufferUri) const {
    std::string text = "{\"asset\":{\"version\":\"2.0\"}";
    if (!bin.empty()) {
        text += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin.size());
        if (!bufferUri.empty()) text += ",\"uri\":\"" + bufferUri + "\"";
        text += "}]";
    }
    text += join("bufferViews", bufferViews) + join("accessors", accessors) + join("meshes", meshes) +
            join("nodes", nodes) + join("scenes", scenes) + join("materials", materials) + join("textures", textures) +
            join("images", images);
    if (!extra.empty()) text += "," + extra;
    return text + "}";
}

std::string glb_container(const std::string& json, const std::string& bin) {
    std::string jsonChunk = json;
    while (jsonChunk.size() % 4 != 0) jsonChunk.push_back(' ');
    std::string binChunk = bin;
    while (binChunk.size() % 4 != 0) binChunk.push_back('\0');
    std::string out = "glTF";
    put_u32(out, 2);
    put_u32(out, uint32_t(12 + 8 + jsonChunk.size() + (binChunk.empty() ? 0 : 8 + binChunk.size())));
    put_u32(out, uint32_t(jsonChunk.size()));
    put_u32(out, 0x4E4F534Au);
    out += jsonChunk;
    if (!binChunk.empty()) {
        put_u32(out, uint32_t(binChunk.size()));
        put_u32(out, 0x004E4942u);
        out += binChunk;
    }
    return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::string GltfFile::glb() const { return glb_container(json(), bin); }

}  // namespace vorn::test
