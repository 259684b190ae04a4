// The glTF read step: tinygltf parses the file, once the load's budget took
// what the parse makes; images the file holds (in a buffer or as a data URI)
// become in-memory texture assets, and no image is decoded here.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "assets/file_caps.h"
#include "assets/image_decode.h"
#include "assets/image_stb.h"
#include "assets/load_budget.h"
#include "assets/texture_kind.h"
#include "core/file_io.h"
#include "assets/file_reader_request.h"
#include "importers/file_bundle.h"
#include "importers/glb_layout.h"
#include "importers/gltf_file_access.h"
#include "importers/gltf_flat.h"
#include "importers/model_readers.h"
#include "importers/gltf_file_data.h"
#include "importers/gltf_importer.h"
#include "importers/gltf_parse_cost.h"
#include "importers/library_text.h"
#include "importers/uri_decode.h"
#include "scene/json_text.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
// tinygltf's JSON parser, and its copy of extensions and extras, recurse once
// per level of nesting: deeper text is refused before either sees it.
constexpr uint64_t kMaxJsonNesting = 128;

// The file's bytes, mapped read-only for the length of the read step: tinygltf
// copies what it keeps (a binary file's whole buffer), so reading them into a
// block first would only add a copy of the file.
class MappedFile {
public:
    explicit MappedFile(const char* path) {
        int file = -1;
        uint64_t fileSize = 0;
        if (open_regular_file(path, &file, &fileSize) != EFileStatus::Ok) {
            failure = "The file could not be read.";
        } else if (fileSize == 0) {
            failure = "The file is empty.";
        } else if (fileSize > kMeshFileCap.bytes) {
            failure = std::string(path) + " is " + std::to_string(fileSize) + " bytes, more than the " +
                      std::to_string(kMeshFileCap.bytes) + " a mesh file may hold.";
        } else {
            void* mapped = mmap(nullptr, size_t(fileSize), PROT_READ, MAP_PRIVATE, file, 0);
            if (mapped == MAP_FAILED) {
                failure = "The file could not be read.";
            } else {
                bytes = static_cast<const uint8_t*>(mapped);
                size = uint32_t(fileSize);
            }
        }
        if (file >= 0) close(file);
    }
    ~MappedFile() {
        if (bytes != nullptr) munmap(const_cast<uint8_t*>(bytes), size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    std::string failure;
};

// Why the file's JSON (json, its text) must not reach tinygltf, or null. For
// a binary file that is the JSON chunk; a BIN chunk whose length runs into
// the 8 bytes past the file's end is refused too, which tinygltf would read.
const char* refuse_before_parsing(const uint8_t* bytes, uint64_t size, bool binary, const GltfJsonText& json) {
    if (binary) {
        // Any other malformed layout is tinygltf's to report.
        if (size < 20 || std::memcmp(bytes, "glTF", 4) != 0) return nullptr;
        // tinygltf reads any version as 2; only glTF 2.0 files are.
        if (glb_u32(bytes + 4) != 2) return "Only version 2 of the glTF binary format is supported.";
        const uint64_t length = glb_u32(bytes + 8);
        const uint64_t jsonEnd = 20 + uint64_t(glb_u32(bytes + 12));
        if (length <= size && jsonEnd + 12 <= length && jsonEnd + 8 + glb_u32(bytes + jsonEnd) > length)
            return "BIN Chunk data length exceeds the GLB size.";
    }
    if (json_nesting_depth(json.text, json.size) > kMaxJsonNesting) return "JSON nesting deeper than 128 levels.";
    return nullptr;
}

// The bytes of a binary file's BIN chunk, as much of it as the file holds,
// which tinygltf copies into the first buffer; 0 for a text file.
uint64_t glb_bin_bytes(const uint8_t* bytes, uint64_t size, bool binary) {
    if (!binary || size < 20 || std::memcmp(bytes, "glTF", 4) != 0) return 0;
    const uint64_t jsonEnd = 20 + uint64_t(glb_u32(bytes + 12));
    if (jsonEnd + 8 > size || std::memcmp(bytes + jsonEnd + 4, "BIN", 4) != 0) return 0;
    return std::min<uint64_t>(glb_u32(bytes + jsonEnd), size - jsonEnd - 8);
}

const char* mime_extension(const std::string& mimeType) {
    if (mimeType == "image/jpeg") return "jpg";
    if (mimeType == "image/png") return "png";
    if (mimeType == "image/bmp") return "bmp";
    if (mimeType == "image/gif") return "gif";
    return "";
}

// An image given by a file reference gets the file name it spells as its uri,
// the name the materials load ("my%20tex.png" is the file "my tex.png"). One
// that cannot be decoded is used as written.
void decode_image_uri(tinygltf::Image& image, int index, std::string& warning) {
    std::string fileName;
    if (decode_uri_path(image.uri, fileName))
        image.uri = std::move(fileName);
    else
        warning += "image[" + std::to_string(index) + "] uri \"" + image.uri +
                   "\" holds a malformed escape; used as written.\n";
}

// The extensions a file may require: those whose meaning the engine reads.
// One it lacks changes what the file means (compressed buffers, quantized
// attributes, textures in other formats), so glTF 2.0 says such a file must
// not load.
constexpr const char* kSupportedExtensions[] = {"KHR_materials_anisotropy"};

// The required extensions the engine lacks, ", "-separated; "" when none.
std::string missing_extensions(const tinygltf::Model& model) {
    std::string missing;
    for (const std::string& name : model.extensionsRequired) {
        bool known = false;
        for (const char* supported : kSupportedExtensions) known = known || name == supported;
        if (!known) missing += (missing.empty() ? "" : ", ") + name;
    }
    return missing;
}

// The most runs of the reader a model may take: each answers the files the
// one before asked for, which the first run's look at the buffers mostly
// finds all of.
constexpr uint32_t kMostGltfRuns = 8;

// One model's runs of the model reader: its bytes, and the answers for the
// files it named, which the bundle carries.
struct GltfReaderRun {
    const char* path;
    const std::string& baseDirectory;
    bool binary;
    const uint8_t* bytes;
    uint64_t size;
    uint64_t expectedPeak = 0;
    struct Answer {
        std::string path;
        EGltfFileAnswer kind = EGltfFileAnswer::NotFound;
        std::vector<unsigned char> bytes;
        std::string text;
        uint32_t sameAs = 0;
    };
    std::vector<Answer> answers;
    GltfFlatOutcome outcome;
};

bool gltf_bundle(const GltfReaderRun& run, Vector<uint8_t>& out) {
    std::vector<FileBundleEntry> entries(run.answers.size() + 1);
    entries[0].kind = run.binary ? 1 : 0;
    entries[0].name = run.baseDirectory.data();
    entries[0].nameBytes = uint32_t(run.baseDirectory.size());
    entries[0].bytes = run.bytes;
    entries[0].size = run.size;
    for (size_t i = 0; i < run.answers.size(); ++i) {
        const GltfReaderRun::Answer& answer = run.answers[i];
        FileBundleEntry& entry = entries[i + 1];
        entry.kind = uint32_t(answer.kind);
        entry.name = answer.path.data();
        entry.nameBytes = uint32_t(answer.path.size());
        if (answer.kind == EGltfFileAnswer::Bytes) {
            entry.bytes = answer.bytes.data();
            entry.size = answer.bytes.size();
        } else if (answer.kind == EGltfFileAnswer::SameAs) {
            entry.bytes = reinterpret_cast<const uint8_t*>(&answer.sameAs);
            entry.size = sizeof(answer.sameAs);
        } else {
            entry.bytes = reinterpret_cast<const uint8_t*>(answer.text.data());
            entry.size = answer.text.size();
        }
    }
    return write_file_bundle(entries.data(), uint32_t(entries.size()), out);
}

// The buffers read from files take the bytes the engine read: a file
// several buffers name is held once, by the first, and the others' views
// point there. False when the reader named a file it was not given, or
// another size.
bool take_buffer_files(GltfReaderRun& run, tinygltf::Model& model) {
    std::vector<int> holder(model.buffers.size());
    for (size_t i = 0; i < holder.size(); ++i) holder[i] = int(i);
    std::vector<int> heldBy(run.answers.size() + 1, -1);
    for (const GltfFlatBufferFile& file : run.outcome.bufferFiles) {
        if (file.entry == 0 || file.entry > run.answers.size() || file.buffer < 0 || size_t(file.buffer) >= holder.size())
            return false;
        GltfReaderRun::Answer& answer = run.answers[file.entry - 1];
        if (answer.kind != EGltfFileAnswer::Bytes) return false;
        if (heldBy[file.entry] >= 0) {
            if (file.bytes != model.buffers[size_t(heldBy[file.entry])].data.size()) return false;
            holder[size_t(file.buffer)] = heldBy[file.entry];
            continue;
        }
        if (file.bytes != answer.bytes.size()) return false;
        model.buffers[size_t(file.buffer)].data.swap(answer.bytes);
        heldBy[file.entry] = file.buffer;
    }
    for (tinygltf::BufferView& view : model.bufferViews)
        if (view.buffer >= 0 && size_t(view.buffer) < holder.size()) view.buffer = holder[size_t(view.buffer)];
    return true;
}

// Runs the reader until it has parsed the model, answering the files it
// asks for; the model's parts in model. False, with error set, when it
// could not.
bool run_gltf_reader(GltfReaderRun& run, tinygltf::Model& model, std::string& error, std::string& warning) {
    AssetDB* db = AssetDB::get_instance();
    Allocator* allocator = db->allocator();
    GltfFileReads reads;
    reads.directory = &run.baseDirectory;
    for (uint32_t attempt = 0; attempt < kMostGltfRuns; ++attempt) {
        Vector<uint8_t> bundle(allocator);
        if (!gltf_bundle(run, bundle)) {
            error = "Out of memory handing the file to its reader.";
            return false;
        }
        uint64_t answered = 0;
        for (const GltfReaderRun::Answer& answer : run.answers) answered = load_count_add(answered, answer.bytes.size());
        FileReaderJob job;
        job.program = &model_reader_program();
        job.programReader = uint32_t(EModelReader::Gltf);
        job.bytes = bundle.data();
        job.size = bundle.size();
        job.name = run.path;
        job.expectedPeak = load_count_add(run.expectedPeak, answered);
        // What comes back holds the buffers and images the load was charged
        // for already, beside what it has left.
        {
            ScopedLoadBudget budget;
            job.resultRoom = load_count_add(budget->room(ELoadCount::Bytes), job.expectedPeak);
        }
        FileReaderResult flat(allocator);
        if (read_in_file_reader(job, flat) != EAssetResult::Success) {
            error = file_reader_failure();
            return false;
        }
        bundle.deallocate();
        model = tinygltf::Model();
        if (!read_gltf_flat(flat.data(), flat.size(), uint32_t(run.answers.size() + 1), run.outcome, model)) {
            error = std::string("its reader handed back a malformed model for ") + run.path;
            return false;
        }
        if (run.outcome.missing.empty()) {
            warning = std::move(run.outcome.warning);
            error = std::move(run.outcome.error);
            if (!run.outcome.loaded) return false;
            if (!take_buffer_files(run, model)) {
                error = std::string("its reader handed back buffers of other files for ") + run.path;
                return false;
            }
            return true;
        }
        for (const std::string& path : run.outcome.missing) {
            bool known = false;
            for (const GltfReaderRun::Answer& answer : run.answers) known = known || answer.path == path;
            if (known) continue;
            GltfReaderRun::Answer answer;
            answer.path = path;
            answer.kind = answer_gltf_file(path, reads, uint32_t(run.answers.size() + 1), answer.bytes, answer.text,
                                           answer.sameAs);
            run.answers.push_back(std::move(answer));
        }
    }
    error = std::string("its reader asked for files past ") + std::to_string(kMostGltfRuns) + " runs";
    return false;
}

// The images the model holds become in-memory textures, as the image
// callback made them when tinygltf ran here; the reader checked them.
bool register_gltf_images(const GltfReaderRun& run, GltfImageContext& context, std::string& error, std::string& warning) {
    tinygltf::Model& model = *context.data->model;
    for (const GltfFlatImage& record : run.outcome.images) {
        tinygltf::Image& image = model.images[size_t(record.index)];
        int size = 0;
        const uint8_t* bytes = nullptr;
        if (record.inView) {
            if (image.bufferView < 0 || size_t(image.bufferView) >= model.bufferViews.size() ||
                model.bufferViews[size_t(image.bufferView)].byteLength > uint64_t(INT32_MAX))
                return false;
            size = int(model.bufferViews[size_t(image.bufferView)].byteLength);
        } else {
            if (record.bytes.size() > uint64_t(INT32_MAX)) return false;
            bytes = record.bytes.data();
            size = int(record.bytes.size());
        }
        if (!load_gltf_embedded_image(&image, record.index, &error, &warning, 0, 0, bytes, size, &context)) return false;
    }
    return true;
}

}  // namespace

bool load_gltf_embedded_image(tinygltf::Image* image, const int index, std::string* error, std::string* warning,
                              int, int, const unsigned char* bytes, int size, void* user) {
    auto* context = static_cast<GltfImageContext*>(user);
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr || context == nullptr) return false;
    GltfFileData& data = *context->data;
    const uint8_t* source = nullptr;
    if (image->bufferView >= 0) {
        if (context->reads != nullptr) share_repeated_buffers(*context->reads, *data.model);
        source = gltf_view_bytes(*data.model, image->bufferView, size);
        if (source == nullptr) {
            if (warning != nullptr) *warning += "image[" + std::to_string(index) + "] lies outside its buffer; left out.\n";
            return true;
        }
    } else if (bytes != nullptr && size > 0) {
        // Decoded from a data URI into memory tinygltf frees after this call.
        auto* copy = static_cast<uint8_t*>(data.allocator->allocate(uint64_t(size), 8));
        if (copy != nullptr) {
            std::memcpy(copy, bytes, size_t(size));
            data.imageCopies.push_back(copy);
            if (data.imageCopies.empty() || data.imageCopies.back() != copy) {
                data.allocator->deallocate(copy);
                copy = nullptr;
            }
        }
        source = copy;
    }
    if (source == nullptr || size <= 0) {
        if (error != nullptr) *error += "image[" + std::to_string(index) + "] has no bytes that could be kept.\n";
        return false;
    }

    std::string name = std::string(context->path) + "_embed_image_" + std::to_string(index);
    if (!image->name.empty()) name += "_" + image->name;
    name += std::string(".") + mime_extension(image->mimeType);
    const AssetData encoded{{uint32_t(size), const_cast<uint8_t*>(source)}};
    const AssetRef ref = db->create(name.c_str(), EAssetKind::Texture, kNoAssetVersion, encoded,
                                    ETextureLoadFlags::FromMemory, false);
    if (ref == 0) return true;
    const uint32_t before = data.embeddedTextures.size();
    data.embeddedTextures.push_back(ref);
    if (data.embeddedTextures.size() != before + 1) {
        db->release(ref, true);
        return true;
    }
    image->uri = name;
    context->named.push_back(index);
    return true;
}

GltfFileData* gltf_data_from(const AssetData& payload) {
    if (payload.mBuff.data == nullptr || payload.mBuff.size != sizeof(GltfFileData)) return nullptr;
    return reinterpret_cast<GltfFileData*>(payload.mBuff.data);
}

void destroy_gltf_file_data(GltfFileData* data) {
    if (data == nullptr) return;
    if (AssetDB* db = AssetDB::get_instance()) {
        for (AssetRef ref : data->embeddedTextures) {
            const EAssetStatus status = db->get_asset(ref)->status;
            if (status != EAssetStatus::Ready && status != EAssetStatus::Complete) db->release(ref, true);
        }
    }
    for (uint8_t* copy : data->imageCopies) data->allocator->deallocate(copy);
    Allocator* allocator = data->allocator;
    make_delete(allocator, data->model);
    make_delete(allocator, data->loader);
    make_delete(allocator, data);
}

bool parse_gltf_file(const char* path, const char* directory, AssetData* out) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr || path == nullptr) return false;
    Allocator* allocator = db->allocator();
    const MappedFile file(path);
    if (!file.failure.empty()) {
        VORN_LOG_WARNING(kTag, "TinyGLTF: %s", file.failure.c_str());
        return false;
    }
    // By the lower-cased extension of the file itself, not a substring of
    // its path: "MODEL.GLB" is binary, "/a.glb/b.gltf" is not.
    const bool binary = file_format_from_path(path) == EFileFormat::Glb;
    const GltfJsonText json = gltf_json_text(file.bytes, file.size, binary);
    if (const char* refusal = refuse_before_parsing(file.bytes, file.size, binary, json)) {
        VORN_LOG_WARNING(kTag, "TinyGLTF: %s", refusal);
        return false;
    }
    // What tinygltf would make of the text is taken from the load's budget
    // before it parses: a refusal has said why.
    const GltfParseCost cost = gltf_parse_cost(json.text, json.size);
    ScopedLoadBudget budget;
    // The data URIs first, at what they decode to: each is decoded into a
    // string and copied into its buffer or image, two blocks for a moment.
    if (cost.dataUris != 0 && !budget->take_with_peak(ELoadCount::Bytes, cost.dataUris, load_count_mul(cost.dataUris, 2), path)) {
        VORN_LOG_WARNING(kTag, "TinyGLTF: the data URIs of %s decode to %llu bytes, past what the load has left.", path,
                         (unsigned long long)cost.dataUris);
        return false;
    }
    if (!budget->take_with_peak(ELoadCount::Bytes, cost.records, cost.peak(), path)) return false;
    // A binary file's BIN chunk is copied whole into the model's first
    // buffer, and held twice for a moment on the way: the bundle handed to
    // the reader holds it while the reader's result comes back, and that
    // result holds it while it is copied into the buffer. Both copies are
    // charged before the first is made; the buffer's is kept.
    if (const uint64_t bin = glb_bin_bytes(file.bytes, file.size, binary);
        bin != 0 && !budget->take_with_peak(ELoadCount::Bytes, bin, load_count_mul(bin, 2), path))
        return false;

    GltfFileData* data = make_new<GltfFileData>(allocator, allocator);
    if (data != nullptr) {
        data->model = make_new<tinygltf::Model>(allocator);
        data->sourcePath.assign(path);
    }
    std::string error, warning;
    const std::string baseDirectory = directory != nullptr ? directory : "";
    GltfImageContext context{data, path, {}, nullptr};
    bool loaded = false;
    if (data == nullptr || data->model == nullptr) {
        error = "Out of memory.";
    } else {
        try {
            GltfReaderRun run{path, baseDirectory, binary, file.bytes, file.size};
            run.expectedPeak = load_count_add(cost.peak(), load_count_add(load_count_mul(cost.dataUris, 2),
                                                                          load_count_mul(glb_bin_bytes(file.bytes, file.size, binary), 2)));
            loaded = run_gltf_reader(run, *data->model, error, warning) && register_gltf_images(run, context, error, warning);
        } catch (const std::exception& exception) {
            // Refused memory, mostly: the file is dropped, the process goes on.
            error = exception.what();
            loaded = false;
        }
    }
    if (!loaded) {
        if (!error.empty()) VORN_LOG_WARNING(kTag, "TinyGLTF: %s", clipped_library_text(error).c_str());
        destroy_gltf_file_data(data);
        return false;
    }
    if (const std::string missing = missing_extensions(*data->model); !missing.empty()) {
        VORN_LOG_ERROR(kTag, "glTF file %s requires %s, which the engine does not support; it is not loaded.", path,
                       clipped_library_text(missing).c_str());
        destroy_gltf_file_data(data);
        return false;
    }
    // tinygltf leaves file references as written and data URIs without a
    // uri, so every uri left but the names of embedded textures is a file
    // reference.
    std::sort(context.named.begin(), context.named.end());
    for (size_t i = 0; i < data->model->images.size(); ++i) {
        tinygltf::Image& image = data->model->images[i];
        if (!image.uri.empty() && !std::binary_search(context.named.begin(), context.named.end(), int(i)))
            decode_image_uri(image, int(i), warning);
    }
    if (!warning.empty()) VORN_LOG_WARNING(kTag, "TinyGLTF Warning: %s", clipped_library_text(warning).c_str());
    out->mBuff.size = uint32_t(sizeof(GltfFileData));
    out->mBuff.data = reinterpret_cast<uint8_t*>(data);
    return true;
}

}  // namespace vorn
