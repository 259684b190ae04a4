// tinygltf, compiled once with the engine (and under its sanitizers): JSON
// through RapidJSON, no image writing, and no image file read: the texture
// kind reads and decodes the images materials use, each file once.
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

#include <string>
#include <vector>

namespace vorn {

// The paths tinygltf first looks for the model's external buffers at: the
// base directory joined with each buffer's decoded uri, in buffer order.
// The model reader asks for them before it parses; a path it misses (a
// buffer found elsewhere) is asked for by the parse.
std::vector<std::string> gltf_buffer_file_paths(const char* json, uint64_t size, const std::string& baseDirectory) {
    std::vector<std::string> paths;
    if (json == nullptr) return paths;
    rapidjson::Document document;
    document.Parse(json, size_t(size));
    if (document.HasParseError() || !document.IsObject()) return paths;
    const auto buffers = document.FindMember("buffers");
    if (buffers == document.MemberEnd() || !buffers->value.IsArray()) return paths;
    for (const auto& buffer : buffers->value.GetArray()) {
        if (!buffer.IsObject()) continue;
        const auto uri = buffer.FindMember("uri");
        if (uri == buffer.MemberEnd() || !uri->value.IsString()) continue;
        const std::string text(uri->value.GetString(), uri->value.GetStringLength());
        if (text.empty() || tinygltf::IsDataURI(text)) continue;
        paths.push_back(tinygltf::JoinPath(baseDirectory, tinygltf::dlib::urldecode(text)));
        if (paths.size() >= 1024) break;
    }
    return paths;
}

}  // namespace vorn
