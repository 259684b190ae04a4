/*
 * Runs tinygltf over a file bundle in the reader process and turns the outcome into flat bytes,
 * then rebuilds that outcome on the engine's side. write_gltf_flat first looks for every external
 * buffer path in the bundle, then loads the model with file callbacks that answer from the bundle
 * and an image callback that checks and records images, and writes one of two layouts: the paths
 * still to be answered, or the verdict, texts, model fields, buffers and images. The visit_*
 * templates are shared by GltfWriter and GltfReader, so both sides walk the same fields in the
 * same order. read_gltf_flat reads either layout back and bounds every count by the bytes left.
 */
#include "importers/gltf_flat.h"

#include <cstdio>
#include <exception>
#include <type_traits>

#include "assets/asset_names.h"
#include "assets/image_decode.h"
#include "importers/file_bundle.h"
#include "importers/gltf_file_access.h"
#include "importers/flat_fields.h"
#include "importers/glb_layout.h"

namespace vorn {

// Gives the external buffer paths the model's JSON names, composed against baseDirectory. They are
// looked up before tinygltf runs, so every unanswered one can be asked for in a single round.
std::vector<std::string> gltf_buffer_file_paths(const char* json, uint64_t size, const std::string& baseDirectory);

namespace {

// The first u32 of the flat output. read_gltf_flat refuses any other value.
enum class EGltfFlatState : uint32_t {
    Parsed = 1,
    NeedsFiles = 2,
};

// Caps the list of asked-for paths on both sides. miss() stops adding at this count, and
// read_gltf_flat refuses a count of 0 or one above it.
constexpr uint64_t kMostMissingPaths = 1024;
// tinygltf's JSON is at most 128 levels deep (the engine refuses deeper text
// before the reader sees it); a value tree deeper than this is no reader's.
constexpr uint32_t kMostValueDepth = 160;

// The writer's side of the visitors: every field appended.
class GltfWriter {
public:
    // Wraps the sink in a FlatFieldWriter that it owns. Each member returns the sink's ok() state,
    // so a visitor chain stops at the first refused write.
    explicit GltfWriter(FlatSink& sink) : mOut(sink) {}

    // A number goes out as a byte array of exactly sizeof(T) raw bytes. GltfReader::n refuses any
    // other length.
    template <class T>
    bool n(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        mOut.array(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + sizeof(T)));
        return mOut.ok();
    }
    bool s(std::string& value) {
        mOut.text(value);
        return mOut.ok();
    }
    // bool is excluded because std::vector<bool> has no contiguous element storage to write as an
    // array.
    template <class T>
    bool v(std::vector<T>& values) {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
        mOut.array(values);
        return mOut.ok();
    }
    // Writes the count, then each element through the callback, stopping at the first element that
    // fails.
    template <class T, class Each>
    bool list(std::vector<T>& values, Each each) {
        mOut.u64(values.size());
        for (T& value : values)
            if (!each(value)) return false;
        return mOut.ok();
    }
    bool strings(std::vector<std::string>& values) {
        return list(values, [&](std::string& value) { return s(value); });
    }
    // The key is copied because s() takes a non-const reference and map keys are const.
    template <class V>
    bool map(std::map<std::string, V>& values, bool (*each)(GltfWriter&, V&, uint32_t), uint32_t depth) {
        mOut.u64(values.size());
        for (auto& [key, value] : values) {
            std::string name = key;
            if (!s(name) || !each(*this, value, depth)) return false;
        }
        return mOut.ok();
    }

private:
    FlatFieldWriter mOut;
};

// The reader's side: each number comes as the bytes of exactly its size, a
// flag as one of its two values, and every count is bounded by the bytes
// left (each element takes at least one).
class GltfReader {
public:
    // Keeps a reference to the caller's FlatFieldReader, which must outlive this object. Every
    // visit reads on from the same position.
    explicit GltfReader(FlatFieldReader& in) : mIn(in) {}

    template <class T>
    bool n(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        std::vector<uint8_t> bytes;
        // An 8-byte array for an int (sizeof 4) is refused, so the wire length must match the type
        // exactly.
        if (!mIn.array(bytes) || bytes.size() != sizeof(T)) return false;
        if constexpr (std::is_same_v<T, bool>) {
            // Only 0 and 1 are accepted for a bool, so the copied byte is always a valid bool
            // value.
            if (bytes[0] > 1) return false;
        }
        std::memcpy(&value, bytes.data(), sizeof(T));
        return true;
    }
    bool s(std::string& value) { return mIn.text(value); }
    template <class T>
    bool v(std::vector<T>& values) {
        return mIn.array(values);
    }
    template <class T, class Each>
    bool list(std::vector<T>& values, Each each) {
        uint64_t count = 0;
        // The count is checked against the bytes left before the resize. With 10 bytes left, a
        // count of 11 is refused, so a forged count cannot force a huge allocation.
        if (!mIn.u64(count) || count > mIn.left()) return false;
        values.resize(size_t(count));
        for (T& value : values)
            if (!each(value)) return false;
        return true;
    }
    bool strings(std::vector<std::string>& values) {
        return list(values, [&](std::string& value) { return s(value); });
    }
    template <class V>
    bool map(std::map<std::string, V>& values, bool (*each)(GltfReader&, V&, uint32_t), uint32_t depth) {
        // The same bound applies here as in list(). The map is cleared first, and a repeated key
        // keeps the value read last.
        uint64_t count = 0;
        if (!mIn.u64(count) || count > mIn.left()) return false;
        values.clear();
        for (uint64_t i = 0; i < count; ++i) {
            std::string key;
            V value{};
            if (!s(key) || !each(*this, value, depth)) return false;
            values[key] = std::move(value);
        }
        return true;
    }

private:
    FlatFieldReader& mIn;
};

// Adapts n() to the signature map() expects; the depth is not used.
template <class F>
bool visit_int(F& f, int& value, uint32_t) {
    return f.n(value);
}

// A JSON value of an extension, whole: its type, then what that type holds.
template <class F>
bool visit_value(F& f, tinygltf::Value& value, uint32_t depth) {
    // Each array or object level adds one, so recursion stops once nesting goes past 160 levels.
    if (depth > kMostValueDepth) return false;
    int type = value.Type();
    // On the writer side the type comes from the Value itself. On the reader side the type read
    // back selects the branch that rebuilds the value.
    if (!f.n(type)) return false;
    switch (type) {
        case tinygltf::NULL_TYPE:
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value();
            return true;
        case tinygltf::BOOL_TYPE: {
            // When writing, a Value whose accessor disagrees with its type writes a default
            // instead. When reading, the local is filled by f.n and then replaces value.
            bool b = value.IsBool() ? value.template Get<bool>() : false;
            if (!f.n(b)) return false;
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value(b);
            return true;
        }
        case tinygltf::INT_TYPE: {
            int i = value.IsInt() ? value.template Get<int>() : 0;
            if (!f.n(i)) return false;
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value(i);
            return true;
        }
        case tinygltf::REAL_TYPE: {
            double d = value.IsReal() ? value.template Get<double>() : 0.0;
            if (!f.n(d)) return false;
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value(d);
            return true;
        }
        case tinygltf::STRING_TYPE: {
            std::string text = value.IsString() ? value.template Get<std::string>() : std::string();
            if (!f.s(text)) return false;
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value(std::move(text));
            return true;
        }
        case tinygltf::BINARY_TYPE: {
            std::vector<unsigned char> bytes = value.IsBinary() ? value.template Get<std::vector<unsigned char>>()
                                                                : std::vector<unsigned char>();
            if (!f.v(bytes)) return false;
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value(std::move(bytes));
            return true;
        }
        case tinygltf::ARRAY_TYPE: {
            tinygltf::Value::Array items = value.IsArray() ? value.template Get<tinygltf::Value::Array>()
                                                           : tinygltf::Value::Array();
            if (!f.list(items, [&](tinygltf::Value& item) { return visit_value(f, item, depth + 1); })) return false;
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value(std::move(items));
            return true;
        }
        case tinygltf::OBJECT_TYPE: {
            tinygltf::Value::Object members = value.IsObject() ? value.template Get<tinygltf::Value::Object>()
                                                               : tinygltf::Value::Object();
            if (!f.map(members, &visit_value<F>, depth + 1)) return false;
            if constexpr (std::is_same_v<F, GltfReader>) value = tinygltf::Value(std::move(members));
            return true;
        }
        // A type number outside tinygltf's value types fails the whole visit.
        default:
            return false;
    }
}

// Carries only index and texCoord. Any texture-info struct with those two fields fits, which is
// why Info is a template parameter.
template <class F, class Info>
bool visit_texture_info(F& f, Info& info) {
    return f.n(info.index) && f.n(info.texCoord);
}

template <class F>
bool visit_material(F& f, tinygltf::Material& m) {
    tinygltf::PbrMetallicRoughness& pbr = m.pbrMetallicRoughness;
    // The field order is the wire layout. Extensions start at depth 0, so their own nesting is
    // bounded by kMostValueDepth.
    return f.s(m.name) && f.s(m.alphaMode) && f.n(m.alphaCutoff) && f.n(m.doubleSided) && f.v(m.emissiveFactor) &&
           f.v(pbr.baseColorFactor) && f.n(pbr.metallicFactor) && f.n(pbr.roughnessFactor) &&
           visit_texture_info(f, pbr.baseColorTexture) && visit_texture_info(f, pbr.metallicRoughnessTexture) &&
           visit_texture_info(f, m.normalTexture) && f.n(m.normalTexture.scale) &&
           visit_texture_info(f, m.occlusionTexture) && f.n(m.occlusionTexture.strength) &&
           visit_texture_info(f, m.emissiveTexture) && f.map(m.extensions, &visit_value<F>, 0);
}

// The parts of the model the importer reads; buffers apart.
template <class F>
bool visit_model(F& f, tinygltf::Model& m) {
    // Writer and reader both call this same function, so the layout cannot drift between the two
    // sides. Buffers are not included; write_buffers and read_gltf_flat handle them after the
    // model fields.
    return f.strings(m.extensionsRequired) && f.strings(m.extensionsUsed) && f.n(m.defaultScene) &&
           f.list(m.scenes, [&](tinygltf::Scene& scene) { return f.s(scene.name) && f.v(scene.nodes); }) &&
           f.list(m.nodes,
                  [&](tinygltf::Node& node) {
                      return f.s(node.name) && f.n(node.mesh) && f.v(node.children) && f.v(node.matrix) &&
                             f.v(node.translation) && f.v(node.rotation) && f.v(node.scale);
                  }) &&
           f.list(m.meshes,
                  [&](tinygltf::Mesh& mesh) {
                      return f.s(mesh.name) && f.list(mesh.primitives, [&](tinygltf::Primitive& primitive) {
                          return f.map(primitive.attributes, &visit_int<F>, 0) && f.n(primitive.indices) &&
                                 f.n(primitive.material) && f.n(primitive.mode);
                      });
                  }) &&
           f.list(m.accessors,
                  [&](tinygltf::Accessor& accessor) {
                      return f.n(accessor.bufferView) && f.n(accessor.byteOffset) && f.n(accessor.normalized) &&
                             f.n(accessor.componentType) && f.n(accessor.count) && f.n(accessor.type);
                  }) &&
           f.list(m.bufferViews,
                  [&](tinygltf::BufferView& view) {
                      return f.n(view.buffer) && f.n(view.byteOffset) && f.n(view.byteLength) && f.n(view.byteStride) &&
                             f.n(view.target);
                  }) &&
           f.list(m.materials, [&](tinygltf::Material& material) { return visit_material(f, material); }) &&
           f.list(m.textures,
                  [&](tinygltf::Texture& texture) { return f.s(texture.name) && f.n(texture.source) && f.n(texture.sampler); }) &&
           f.list(m.samplers,
                  [&](tinygltf::Sampler& sampler) {
                      return f.n(sampler.minFilter) && f.n(sampler.magFilter) && f.n(sampler.wrapS) && f.n(sampler.wrapT);
                  }) &&
           f.list(m.images, [&](tinygltf::Image& image) {
               return f.s(image.name) && f.s(image.uri) && f.s(image.mimeType) && f.n(image.bufferView) &&
                      f.n(image.width) && f.n(image.height);
           });
}

// The files the model names, answered from the bundle; a path the bundle
// does not answer is recorded for the engine to read.
struct BundleFiles {
    // Entry 0 of the bundle is the model itself, so lookups of the files it names start at entry
    // 1.
    const uint8_t* bundle;
    uint64_t size;
    uint32_t count;
    std::vector<std::string> missing;
    // The entry each read served, by the order of the reads.
    std::vector<uint32_t> served;
    // A file several buffers name is held once, as the engine held it when
    // tinygltf ran there: its bytes move to the buffer that names it last,
    // and the views of the others are pointed there (share_repeated_buffers).
    // Each read's device is its entry.
    GltfFileReads reads;

    // A linear scan that matches a path by exact length and bytes. The first matching entry wins.
    bool find(const std::string& path, FileBundleEntry& entry, uint32_t& index) const {
        for (uint32_t i = 1; i < count; ++i) {
            if (file_bundle_entry(bundle, size, i, entry) && entry.nameBytes == path.size() &&
                std::memcmp(entry.name, path.data(), path.size()) == 0) {
                index = i;
                return true;
            }
        }
        return false;
    }
    // A repeated path is kept once. Paths beyond kMostMissingPaths are dropped, because the reader
    // refuses a longer list.
    void miss(const std::string& path) {
        for (const std::string& known : missing)
            if (known == path) return;
        if (missing.size() < kMostMissingPaths) missing.push_back(path);
    }
    // The entry holding a SameAs entry's bytes.
    bool origin(FileBundleEntry& entry, uint32_t& index) const {
        // A Bytes entry already holds its own bytes and passes through unchanged.
        if (EGltfFileAnswer(entry.kind) != EGltfFileAnswer::SameAs) return true;
        uint32_t earlier = 0;
        if (entry.size != sizeof(earlier)) return false;
        std::memcpy(&earlier, entry.bytes, sizeof(earlier));
        // The earlier index must lie in [1, index) and point at a Bytes entry, so SameAs chains
        // and self-references are refused. Example: entry 5 holding 2 becomes entry 2 with index
        // 2, while holding 5 or 7 fails.
        if (earlier == 0 || earlier >= index || !file_bundle_entry(bundle, size, earlier, entry) ||
            EGltfFileAnswer(entry.kind) != EGltfFileAnswer::Bytes)
            return false;
        index = earlier;
        return true;
    }
};

// An unanswered path reports true so that tinygltf goes on to read it. The read then fails, and
// the path is asked for.
bool bundle_file_exists(const std::string& path, void* user) {
    auto* files = static_cast<BundleFiles*>(user);
    FileBundleEntry entry;
    uint32_t index = 0;
    if (!files->find(path, entry, index)) {
        // Asked for: the engine looks, and this run's verdict is not kept.
        files->miss(path);
        return true;
    }
    // A Refused entry counts as existing, so its error text reaches tinygltf through the read.
    return EGltfFileAnswer(entry.kind) != EGltfFileAnswer::NotFound;
}

// The bundle's answer for path; a path it does not answer is recorded as
// asked for, for the engine to read before the next run.
bool answered(BundleFiles& files, const std::string& path, FileBundleEntry& entry, uint32_t& index) {
    if (files.find(path, entry, index)) return true;
    files.miss(path);
    return false;
}

// Paths stay exactly as tinygltf composes them, so they match the names the bundle was built with.
std::string bundle_expand(const std::string& path, void*) { return path; }

// Answers a buffer read from the bundle. When an earlier buffer holds the same entry's bytes,
// those bytes are moved instead of copied, and the move is recorded for share_repeated_buffers.
bool bundle_read(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user) {
    auto* files = static_cast<BundleFiles*>(user);
    FileBundleEntry entry;
    uint32_t index = 0;
    if (!answered(*files, path, entry, index)) return false;
    const EGltfFileAnswer kind = EGltfFileAnswer(entry.kind);
    if (kind == EGltfFileAnswer::Bytes || kind == EGltfFileAnswer::SameAs) {
        if (!files->origin(entry, index)) {
            if (error != nullptr) *error += "the file's answer is malformed";
            return false;
        }
        // Records the entry that served this read, in read order. write_buffers later matches
        // buffers against these entries.
        files->served.push_back(index);
        std::vector<tinygltf::Buffer>& buffers = files->reads.model->buffers;
        // next is the index of the buffer this read fills, taken as the count of buffers already
        // loaded.
        const int next = int(buffers.size());
        for (GltfFileReads::Read& read : files->reads.reads) {
            // An earlier buffer is taken only while it still holds the full entry size, so a
            // buffer already emptied by a move is never taken twice.
            if (read.device != dev_t(index) || read.buffer < 0 || read.buffer >= next ||
                buffers[size_t(read.buffer)].data.size() != entry.size)
                continue;
            out->swap(buffers[size_t(read.buffer)].data);
            // A byte left behind: tinygltf may still point into the buffer
            // (an image's view) before the views are moved.
            buffers[size_t(read.buffer)].data.assign(1, 0);
            // Example: buffers 0 and 2 both name a 100-byte file. The read for buffer 2 swaps
            // buffer 0's bytes into out, leaves buffer 0 one byte, records the move (0, 2), and
            // points the read at buffer 2.
            files->reads.moved.emplace_back(read.buffer, next);
            read.buffer = next;
            return true;
        }
        out->assign(entry.bytes, entry.bytes + entry.size);
        files->reads.reads.push_back({dev_t(index), 0, next});
        return true;
    }
    // For NotFound and Refused, the entry's bytes are appended as the error text and the read
    // fails.
    if (error != nullptr) error->append(reinterpret_cast<const char*>(entry.bytes), size_t(entry.size));
    return false;
}

// Assigned only where the callbacks struct has the member, so it may go unused. A NotFound path
// fails without error text.
[[maybe_unused]] bool bundle_file_size(size_t* size, std::string* error, const std::string& path, void* user) {
    auto* files = static_cast<BundleFiles*>(user);
    FileBundleEntry entry;
    uint32_t index = 0;
    if (!answered(*files, path, entry, index)) return false;
    const EGltfFileAnswer kind = EGltfFileAnswer(entry.kind);
    if ((kind == EGltfFileAnswer::Bytes || kind == EGltfFileAnswer::SameAs) && files->origin(entry, index)) {
        *size = size_t(entry.size);
        return true;
    }
    if (error != nullptr && kind == EGltfFileAnswer::Refused)
        error->append(reinterpret_cast<const char*>(entry.bytes), size_t(entry.size));
    return false;
}

// The loader is never meant to write. Any write attempt fails with a fixed message.
bool bundle_write(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
    if (error != nullptr) *error += "models are never written";
    return false;
}

template <class Callbacks>
void set_bundle_size_callback(Callbacks& callbacks) {
    // The requires-expression lets this build whether or not FsCallbacks has GetFileSizeInBytes.
    if constexpr (requires { callbacks.GetFileSizeInBytes; }) callbacks.GetFileSizeInBytes = bundle_file_size;
}

// The images the model holds, checked and kept as the engine's image
// callback did in its own process; the engine registers them as textures.
struct ImageRecords {
    // binary turns off the decode check, and reads lets the callback re-point views at moved
    // buffers before it looks at them.
    tinygltf::Model* model;
    bool binary;
    GltfFileReads* reads;
    std::vector<GltfFlatImage> images;
};

// The mime type decides first. Without a known one, the format is taken from the uri's path.
EFileFormat flat_image_format(const tinygltf::Image& image) {
    if (image.mimeType == "image/png") return EFileFormat::Png;
    if (image.mimeType == "image/jpeg") return EFileFormat::Jpg;
    if (image.mimeType == "image/bmp") return EFileFormat::Bmp;
    return file_format_from_path(image.uri.c_str());
}


bool record_image(tinygltf::Image* image, const int index, std::string* error, std::string* warning, int, int,
                  const unsigned char* bytes, int size, void* user) {
    auto* records = static_cast<ImageRecords*>(user);
    GltfFlatImage record;
    record.index = index;
    const uint8_t* source = nullptr;
    if (image->bufferView >= 0) {
        // Views are re-pointed first, because bundle_read may have left only one byte in the
        // buffer a view still names.
        share_repeated_buffers(*records->reads, *records->model);
        source = gltf_view_bytes(*records->model, image->bufferView, size);
        if (source == nullptr) {
            if (warning != nullptr) *warning += "image[" + std::to_string(index) + "] lies outside its buffer; left out.\n";
            // An image whose view lies outside its buffer is left out with a warning, and the load
            // goes on.
            return true;
        }
        // A view image keeps no bytes of its own; both sides look them up through gltf_view_bytes.
        record.inView = true;
    } else if (bytes != nullptr && size > 0) {
        source = bytes;
    }
    if (source == nullptr || size <= 0) {
        if (error != nullptr) *error += "image[" + std::to_string(index) + "] has no bytes that could be kept.\n";
        // An image with no view and no decoded bytes fails the whole load.
        return false;
    }
    // A text file's images whose bytes lie about what they hold refuse the
    // file, as they always have.
    uint64_t limit = 0;
    // Only text files are checked here. A GLB's images are not decoded in this process.
    if (!records->binary && check_stb_image(flat_image_format(*image), source, size, 8, &limit) != EAssetResult::Success) {
        if (error != nullptr)
            *error += "image[" + std::to_string(index) + "] cannot be decoded: " + image_failure_reason() + "\n";
        return false;
    }
    if (!record.inView) record.bytes.assign(source, source + size);
    records->images.push_back(std::move(record));
    return true;
}

// Writes the NeedsFiles layout: the state, the count, then each path. Both calls pass a non-empty
// list, as the reader requires.
bool write_missing(FlatSink& sink, const std::vector<std::string>& paths) {
    FlatFieldWriter out(sink);
    out.u32(uint32_t(EGltfFlatState::NeedsFiles));
    out.u64(paths.size());
    for (const std::string& path : paths) out.text(path);
    return out.ok();
}

// Each buffer: whether its bytes are a bundled file's (its entry), or the bytes.
bool write_buffers(FlatFieldWriter& out, const BundleFiles& files, const tinygltf::Model& model) {
    // used keeps one served read from matching two buffers.
    std::vector<bool> used(files.served.size(), false);
    out.u64(model.buffers.size());
    for (const tinygltf::Buffer& buffer : model.buffers) {
        uint32_t entry = 0;
        // The read that served it: the first unused one of its bytes.
        for (size_t r = 0; r < files.served.size() && entry == 0; ++r) {
            FileBundleEntry served;
            if (used[r] || !file_bundle_entry(files.bundle, files.size, files.served[r], served)) continue;
            // A match needs equal size and equal bytes. An empty entry matches an empty buffer
            // without memcmp.
            if (served.size == buffer.data.size() &&
                (served.size == 0 || std::memcmp(served.bytes, buffer.data.data(), size_t(served.size)) == 0)) {
                used[r] = true;
                entry = files.served[r];
            }
        }
        // Entry 0 is the model itself and never serves a read, so 0 marks bytes written inline.
        // Any other value names the file, and only its size follows.
        out.u32(entry);
        if (entry == 0) {
            out.array(buffer.data);
        } else {
            out.u64(buffer.data.size());
        }
    }
    return out.ok();
}

}  // namespace

bool write_gltf_flat(const uint8_t* bundle, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    uint32_t count = 0;
    FileBundleEntry file;
    // Entry 0's kind must be 0 (text) or 1 (binary); anything else refuses the bundle.
    if (!file_bundle_count(bundle, size, count) || !file_bundle_entry(bundle, size, 0, file) || file.kind > 1) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "its reader was handed a malformed bundle");
        return false;
    }
    const bool binary = file.kind == 1;
    // Entry 0's name is the model's directory, against which the paths the model names are
    // composed.
    const std::string baseDirectory(file.name, file.nameBytes);
    BundleFiles files{bundle, size, count, {}, {}, {}};
    try {
        const GltfJsonText json = gltf_json_text(file.bytes, file.size, binary);
        std::vector<std::string> unanswered;
        for (const std::string& path : gltf_buffer_file_paths(json.text, json.size, baseDirectory)) {
            FileBundleEntry entry;
            uint32_t index = 0;
            if (!files.find(path, entry, index)) unanswered.push_back(path);
        }
        // All unanswered buffer paths are asked for at once, before any load.
        if (!unanswered.empty()) return write_missing(sink, unanswered);

        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        files.reads.model = &model;
        tinygltf::FsCallbacks callbacks;
        callbacks.FileExists = bundle_file_exists;
        callbacks.ExpandFilePath = bundle_expand;
        callbacks.ReadWholeFile = bundle_read;
        callbacks.WriteWholeFile = bundle_write;
        set_bundle_size_callback(callbacks);
        callbacks.user_data = &files;
        loader.SetFsCallbacks(callbacks);
        ImageRecords images{&model, binary, &files.reads, {}};
        loader.SetImageLoader(record_image, &images);
        std::string error, warning;
        const bool loaded =
            binary ? loader.LoadBinaryFromMemory(&model, &error, &warning, file.bytes, unsigned(file.size), baseDirectory)
                   : loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(file.bytes),
                                                unsigned(file.size), baseDirectory);
        // Paths asked for during the load, such as images, discard this run, so the engine answers
        // them and runs the reader again.
        if (!files.missing.empty()) return write_missing(sink, files.missing);
        // Runs after the load so that every repeated file's views point at the buffer that finally
        // holds its bytes.
        if (loaded) share_repeated_buffers(files.reads, model);
        FlatFieldWriter out(sink);
        // The header is written even when tinygltf failed, so its error text reaches the engine.
        out.u32(uint32_t(EGltfFlatState::Parsed));
        out.u32(loaded ? 1u : 0u);
        out.text(warning);
        out.text(error);
        bool written = out.ok();
        if (loaded && written) {
            GltfWriter fields(sink);
            // fields and out are two writers over one sink, so the order of their calls is the
            // layout: header, then model fields, then buffers, then images.
            written = visit_model(fields, model) && write_buffers(out, files, model);
            out.u64(images.images.size());
            for (const GltfFlatImage& image : images.images) {
                out.u32(uint32_t(image.index));
                out.u32(image.inView ? 1u : 0u);
                out.array(image.bytes);
            }
            written = written && out.ok();
        }
        if (!written) {
            // Any refused write, here the sink running out of room, refuses the file instead of
            // returning a partial layout.
            std::snprintf(refusal.reason, sizeof(refusal.reason), "its parsed model passes the room its load has left");
            return false;
        }
        return true;
    } catch (const std::exception& exception) {
        // Refused memory, mostly, at the process's address-space limit.
        std::snprintf(refusal.reason, sizeof(refusal.reason), "%s", exception.what());
        return false;
    }
}

bool read_gltf_flat(const uint8_t* flat, uint64_t size, uint32_t entryCount, GltfFlatOutcome& outcome,
                    tinygltf::Model& out) {
    FlatFieldReader in(flat, size);
    // The outcome is reset first, so nothing from an earlier call survives a failed read.
    outcome = GltfFlatOutcome{};
    uint32_t state = 0;
    if (!in.u32(state)) return false;
    if (state == uint32_t(EGltfFlatState::NeedsFiles)) {
        uint64_t count = 0;
        if (!in.u64(count) || count == 0 || count > kMostMissingPaths) return false;
        outcome.missing.resize(size_t(count));
        for (std::string& path : outcome.missing)
            if (!in.text(path)) return false;
        // done() makes trailing bytes after the last path a layout break.
        return in.done();
    }
    uint32_t loaded = 0;
    if (state != uint32_t(EGltfFlatState::Parsed) || !in.u32(loaded) || loaded > 1 || !in.text(outcome.warning) ||
        !in.text(outcome.error))
        return false;
    outcome.loaded = loaded == 1;
    // An unloaded outcome carries only the header and texts.
    if (!outcome.loaded) return in.done();
    GltfReader fields(in);
    if (!visit_model(fields, out)) return false;
    uint64_t buffers = 0;
    // The count is bounded by the bytes left divided by 12 before the resize. For example, 120
    // bytes left admit at most 10 buffers.
    if (!in.u64(buffers) || buffers > in.left() / 12) return false;
    out.buffers.resize(size_t(buffers));
    for (size_t b = 0; b < out.buffers.size(); ++b) {
        uint32_t entry = 0;
        if (!in.u32(entry)) return false;
        if (entry == 0) {
            if (!in.array(out.buffers[b].data)) return false;
            continue;
        }
        uint64_t bytes = 0;
        // A file index must lie within the bundle. That buffer's data stays empty, and bufferFiles
        // tells the engine to fill it from the entry, with the size the reader saw.
        if (entry >= entryCount || !in.u64(bytes)) return false;
        outcome.bufferFiles.push_back({int32_t(b), entry, bytes});
    }
    uint64_t images = 0;
    // The same kind of bound as for buffers: 64 bytes left admit at most 4 images.
    if (!in.u64(images) || images > in.left() / 16) return false;
    outcome.images.resize(size_t(images));
    for (GltfFlatImage& image : outcome.images) {
        uint32_t index = 0, inView = 0;
        // An image index must name one of the images the model fields just read.
        if (!in.u32(index) || !in.u32(inView) || inView > 1 || index >= out.images.size() || !in.array(image.bytes))
            return false;
        image.index = int32_t(index);
        image.inView = inView == 1;
        // A view image must carry no bytes, and any other image must carry some.
        if (image.inView != image.bytes.empty()) return false;
    }
    return in.done();
}

const uint8_t* gltf_view_bytes(const tinygltf::Model& model, int viewIndex, int size) {
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size()) return nullptr;
    const tinygltf::BufferView& view = model.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) return nullptr;
    const std::vector<unsigned char>& buffer = model.buffers[size_t(view.buffer)].data;
    uint64_t end = 0;
    // The end is computed with an overflow check. For example, offset 100 and length 50 in a
    // 120-byte buffer end at 150, so the view is refused; an empty view or one whose length
    // differs from size is refused too.
    if (__builtin_add_overflow(uint64_t(view.byteOffset), uint64_t(view.byteLength), &end) || end > buffer.size() ||
        view.byteLength == 0 || uint64_t(view.byteLength) != uint64_t(int64_t(size)))
        return nullptr;
    return buffer.data() + view.byteOffset;
}

}  // namespace vorn
