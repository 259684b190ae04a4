#include "importers/obj_flat.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>
#include <type_traits>

#include <tiny_obj_loader.h>

#include "assets/memory_stream.h"
#include "importers/file_bundle.h"
#include "importers/flat_fields.h"
#include "importers/mtl_text.h"
#include "importers/obj_file_data.h"
#include "importers/obj_large_faces.h"

namespace vorn {

namespace {

enum class EObjFlatState : uint32_t {
    Parsed = 1,
    NeedsLibraries = 2,
};

// The most names one run asks for before the engine answers: more than
// that on one run is refused as a hostile file's.
constexpr uint64_t kMostMissingNames = 1024;

// Every field of a material the engine's converters may read, in one order
// for the writer and the reader.
template <class Fields, class Option>
bool visit_texture_option(Fields& f, Option& o) {
    return f.number(o.type) && f.number(o.sharpness) && f.number(o.brightness) && f.number(o.contrast) &&
           f.number(o.origin_offset) && f.number(o.scale) && f.number(o.turbulence) && f.number(o.texture_resolution) &&
           f.number(o.clamp) && f.number(o.imfchan) && f.number(o.blendu) && f.number(o.blendv) &&
           f.number(o.bump_multiplier) && f.text(o.colorspace);
}

template <class Fields, class Material>
bool visit_material(Fields& f, Material& m) {
    return f.text(m.name) && f.number(m.ambient) && f.number(m.diffuse) && f.number(m.specular) &&
           f.number(m.transmittance) && f.number(m.emission) && f.number(m.shininess) && f.number(m.ior) &&
           f.number(m.dissolve) && f.number(m.illum) && f.text(m.ambient_texname) && f.text(m.diffuse_texname) &&
           f.text(m.specular_texname) && f.text(m.specular_highlight_texname) && f.text(m.bump_texname) &&
           f.text(m.displacement_texname) && f.text(m.alpha_texname) && f.text(m.reflection_texname) &&
           visit_texture_option(f, m.ambient_texopt) && visit_texture_option(f, m.diffuse_texopt) &&
           visit_texture_option(f, m.specular_texopt) && visit_texture_option(f, m.specular_highlight_texopt) &&
           visit_texture_option(f, m.bump_texopt) && visit_texture_option(f, m.displacement_texopt) &&
           visit_texture_option(f, m.alpha_texopt) && visit_texture_option(f, m.reflection_texopt) &&
           f.number(m.roughness) && f.number(m.metallic) && f.number(m.sheen) && f.number(m.clearcoat_thickness) &&
           f.number(m.clearcoat_roughness) && f.number(m.anisotropy) && f.number(m.anisotropy_rotation) &&
           f.text(m.roughness_texname) && f.text(m.metallic_texname) && f.text(m.sheen_texname) &&
           f.text(m.emissive_texname) && f.text(m.normal_texname) && visit_texture_option(f, m.roughness_texopt) &&
           visit_texture_option(f, m.metallic_texopt) && visit_texture_option(f, m.sheen_texopt) &&
           visit_texture_option(f, m.emissive_texopt) && visit_texture_option(f, m.normal_texopt);
}

// The writer's side of the visitor: every field appended.
struct MaterialWriter {
    FlatFieldWriter& out;
    template <class T>
    bool number(const T& value) {
        out.array(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&value),
                                       reinterpret_cast<const uint8_t*>(&value) + sizeof(T)));
        return out.ok();
    }
    bool text(const std::string& value) {
        out.text(value);
        return out.ok();
    }
};

// The reader's side: each number comes as the bytes of exactly its size.
struct MaterialReader {
    FlatFieldReader& in;
    template <class T>
    bool number(T& value) {
        std::vector<uint8_t> bytes;
        if (!in.array(bytes) || bytes.size() != sizeof(T)) return false;
        // A flag is one of a bool's two values, whatever the bytes say.
        if constexpr (std::is_same_v<T, bool>) {
            if (bytes[0] > 1) return false;
        }
        std::memcpy(static_cast<void*>(&value), bytes.data(), sizeof(T));
        return true;
    }
    bool text(std::string& value) { return in.text(value); }
};

// The names the text's "mtllib" lines give, as tinyobjloader splits them,
// in their order: asked for before the file is parsed, so that a file's
// libraries cost one run. A name the scan misses is asked for by the parse.
std::vector<std::string> library_names(const char* text, uint64_t size) {
    std::vector<std::string> names;
    // Each "mtllib" of the text, found by its "m" at memchr's speed rather
    // than a line at a time (an OBJ's numbers hold none): one that starts its
    // line (after blanks) and has a blank and more after it names libraries.
    uint64_t from = 0;
    while (from < size && names.size() < kMostMissingNames) {
        const void* found = std::memchr(text + from, 'm', size_t(size - from));
        if (found == nullptr) break;
        const uint64_t at = uint64_t(static_cast<const char*>(found) - text);
        from = at + 1;
        if (size - at < 6 || std::memcmp(text + at, "mtllib", 6) != 0) continue;
        uint64_t start = at;
        while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
        if (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') continue;
        uint64_t end = at;
        while (end < size && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') ++end;
        if (end - at <= 7 || (text[at + 6] != ' ' && text[at + 6] != '\t')) continue;
        std::string token;
        bool escaping = false;
        for (uint64_t i = at + 7; i < end; ++i) {
            const char c = text[i];
            if (!escaping && c == '\\') {
                escaping = true;
                continue;
            }
            if (!escaping && c == ' ') {
                if (!token.empty()) names.push_back(token);
                token.clear();
                continue;
            }
            escaping = false;
            token += c;
        }
        if (!token.empty()) names.push_back(token);
        from = end;
    }
    return names;
}

// MTL libraries answered from the bundle; a name it does not answer is
// recorded, for the engine to read.
class BundleLibraries final : public tinyobj::MaterialReader {
public:
    BundleLibraries(const uint8_t* bundle, uint64_t size, uint32_t count) : mBundle(bundle), mSize(size), mCount(count) {}

    bool answered(const std::string& name) const {
        FileBundleEntry entry;
        return find(name, entry);
    }

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warning, std::string* error) override {
        FileBundleEntry entry;
        if (!find(name, entry)) {
            if (missing.size() < kMostMissingNames) missing.push_back(name);
            return false;
        }
        switch (EObjLibraryAnswer(entry.kind)) {
            case EObjLibraryAnswer::Text: {
                const std::string text(reinterpret_cast<const char*>(entry.bytes), size_t(entry.size));
                std::istringstream marked(with_missing_pbr_marked(text));
                tinyobj::LoadMtl(names, materials, &marked, warning, error);
                return true;
            }
            case EObjLibraryAnswer::ReadAlready:
                return true;
            case EObjLibraryAnswer::Refused:
            default:
                if (warning != nullptr) warning->append(reinterpret_cast<const char*>(entry.bytes), size_t(entry.size));
                return false;
        }
    }

    std::vector<std::string> missing;

private:
    bool find(const std::string& name, FileBundleEntry& entry) const {
        for (uint32_t i = 1; i < mCount; ++i) {
            if (file_bundle_entry(mBundle, mSize, i, entry) && entry.nameBytes == name.size() &&
                std::memcmp(entry.name, name.data(), name.size()) == 0)
                return true;
        }
        return false;
    }

    const uint8_t* mBundle;
    uint64_t mSize;
    uint32_t mCount;
};

bool write_missing(FlatSink& sink, const std::vector<std::string>& names) {
    FlatFieldWriter out(sink);
    out.u32(uint32_t(EObjFlatState::NeedsLibraries));
    out.u64(names.size());
    for (const std::string& name : names) out.text(name);
    return out.ok();
}

bool write_parsed(FlatSink& sink, bool read, const std::string& warning, const std::string& error, const tinyobj::attrib_t& attrib,
                  const std::vector<tinyobj::shape_t>& shapes, const std::vector<tinyobj::material_t>& materials) {
    FlatFieldWriter out(sink);
    out.u32(uint32_t(EObjFlatState::Parsed));
    out.u32(read ? 1u : 0u);
    out.text(warning);
    out.text(error);
    if (!read) return out.ok();
    out.array(attrib.vertices);
    out.array(attrib.normals);
    out.array(attrib.texcoords);
    out.array(attrib.colors);
    out.u64(shapes.size());
    for (const tinyobj::shape_t& shape : shapes) {
        out.text(shape.name);
        out.array(shape.mesh.indices);
        out.array(shape.mesh.num_face_vertices);
        out.array(shape.mesh.material_ids);
    }
    out.u64(materials.size());
    MaterialWriter writer{out};
    for (const tinyobj::material_t& material : materials)
        if (!visit_material(writer, material)) return false;
    return out.ok();
}

}  // namespace

bool write_obj_flat(const uint8_t* bundle, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    uint32_t count = 0;
    FileBundleEntry obj;
    if (!file_bundle_count(bundle, size, count) || !file_bundle_entry(bundle, size, 0, obj)) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "its reader was handed a malformed bundle");
        return false;
    }
    BundleLibraries libraries(bundle, size, count);
    try {
        // Faces past the library's corner count are cut first, as in the
        // engine before: the library's face record counts corners in a byte.
        std::string cut;
        if (!cut_large_obj_faces(obj.bytes, obj.size, cut)) {
            return write_parsed(sink, false, "", "out of memory cutting the file's large faces", {}, {}, {});
        }
        const char* text = cut.empty() ? reinterpret_cast<const char*>(obj.bytes) : cut.data();
        const uint64_t textSize = cut.empty() ? obj.size : cut.size();
        std::vector<std::string> unanswered;
        for (const std::string& name : library_names(text, textSize))
            if (!libraries.answered(name)) unanswered.push_back(name);
        if (!unanswered.empty()) return write_missing(sink, unanswered);

        MemoryIStream file(reinterpret_cast<const uint8_t*>(text), textSize);
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warning, error;
        // Faces come whole: the engine cuts them with its cutter.
        const bool read = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &file, &libraries,
                                           /*triangulate*/ false, /*default_vcols_fallback*/ true);
        if (!libraries.missing.empty()) return write_missing(sink, libraries.missing);
        if (!write_parsed(sink, read, warning, error, attrib, shapes, materials)) {
            std::snprintf(refusal.reason, sizeof(refusal.reason), "its parsed file passes the room its load has left");
            return false;
        }
        return true;
    } catch (const std::exception& exception) {
        // Refused memory, mostly, at the process's address-space limit.
        std::snprintf(refusal.reason, sizeof(refusal.reason), "%s", exception.what());
        return false;
    }
}

bool read_obj_flat(const uint8_t* flat, uint64_t size, ObjFlatOutcome& outcome, ObjFileData& out) {
    FlatFieldReader in(flat, size);
    uint32_t state = 0;
    if (!in.u32(state)) return false;
    outcome = ObjFlatOutcome{};
    if (state == uint32_t(EObjFlatState::NeedsLibraries)) {
        uint64_t count = 0;
        if (!in.u64(count) || count == 0 || count > kMostMissingNames) return false;
        outcome.missing.resize(size_t(count));
        for (std::string& name : outcome.missing)
            if (!in.text(name)) return false;
        return in.done();
    }
    uint32_t read = 0;
    if (state != uint32_t(EObjFlatState::Parsed) || !in.u32(read) || read > 1 || !in.text(outcome.warning) ||
        !in.text(outcome.error))
        return false;
    outcome.read = read == 1;
    if (!outcome.read) return in.done();
    tinyobj::attrib_t& attrib = out.attrib;
    if (!in.array(attrib.vertices) || !in.array(attrib.normals) || !in.array(attrib.texcoords) || !in.array(attrib.colors))
        return false;
    if (attrib.vertices.size() % 3 != 0 || attrib.normals.size() % 3 != 0 || attrib.texcoords.size() % 2 != 0 ||
        attrib.colors.size() % 3 != 0)
        return false;
    uint64_t shapes = 0;
    // Each shape takes at least its four counts.
    if (!in.u64(shapes) || shapes > size / 32) return false;
    out.shapes.resize(size_t(shapes));
    for (tinyobj::shape_t& shape : out.shapes) {
        tinyobj::mesh_t& mesh = shape.mesh;
        if (!in.text(shape.name) || !in.array(mesh.indices) || !in.array(mesh.num_face_vertices) ||
            !in.array(mesh.material_ids))
            return false;
        // Every face's corners are among the shape's, and every face has
        // its material entry.
        uint64_t corners = 0;
        for (const auto count : mesh.num_face_vertices) corners += count;
        if (corners != mesh.indices.size() || mesh.material_ids.size() != mesh.num_face_vertices.size()) return false;
    }
    uint64_t materials = 0;
    // Each material takes at least its names' and numbers' counts.
    if (!in.u64(materials) || materials > size / 64) return false;
    out.materials.resize(size_t(materials));
    MaterialReader reader{in};
    for (tinyobj::material_t& material : out.materials)
        if (!visit_material(reader, material)) return false;
    return in.done();
}

}  // namespace vorn
