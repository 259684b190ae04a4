// The OBJ read step: tinyobjloader parses the file, its faces of more corners
// than it counts cut by the engine first, and the MTL libraries it names
// come through a reader of our own.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <set>
#include <sstream>

#include "assets/asset_db.h"
#include "assets/file_budget.h"
#include "assets/file_caps.h"
#include "assets/load_budget.h"
#include "assets/memory_stream.h"
#include "core/confined_file.h"
#include "core/file_io.h"
#include "importers/library_text.h"
#include "importers/obj_file_data.h"
#include "importers/obj_importer.h"
#include "importers/obj_large_faces.h"
#include "importers/obj_text_bounds.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
// Given to every material before its own lines, so that one without Pr or Pm
// keeps -1 there.
constexpr const char kMissingPbr[] = "Pr -1\nPm -1\n";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the MTL reader takes this line for "newmtl <name>": it cuts trailing
// blanks, reads the line only up to a NUL and skips leading blanks.
bool starts_material(const char* line, size_t length) {
    while (length > 0 && is_blank(line[length - 1])) --length;
    size_t i = 0;
    while (i < length && line[i] != '\0' && is_blank(line[i])) ++i;
    const char* token = line + i;
    const size_t rest = length - i;
    if (rest < 7 || std::char_traits<char>::compare(token, "newmtl", 6) != 0) return false;
    return is_blank(token[6]);
}

// The MTL text with the marks of kMissingPbr in front of every material's own
// lines. The reader reads a missing Pr or Pm as 0, which would make every
// classic MTL mirror-smooth; a mark is overridden by the material's own line.
// Lines end where the reader ends them: "\n", "\r\n" or a lone "\r".
std::string with_missing_pbr_marked(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + sizeof(kMissingPbr));
    out.append(kMissingPbr);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.append(text, start, end - start);
        out.push_back('\n');
        if (starts_material(text.data() + start, end - start)) out.append(kMissingPbr);
        start = end;
        if (start < text.size()) start += text[start] == '\r' && start + 1 < text.size() && text[start + 1] == '\n' ? 2 : 1;
    }
    return out;
}

// What a library's material makes: the library's record of it (1,864 bytes
// and its names) while the file is converted, and then a material asset
// with its record, key and table entry beside the mesh's submesh. Measured:
// about 2.8 KB a material at the load's peak.
constexpr uint64_t kMtlMaterialKeptBytes = 512;
constexpr uint64_t kMtlMaterialParsedBytes = 2560;

// The materials the MTL reader makes of the text: one for every "newmtl"
// line, and the one it always flushes at the end of a file without any.
uint64_t count_materials(const std::string& text) {
    uint64_t materials = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (starts_material(text.data() + start, end - start)) ++materials;
        start = end + 1;
    }
    return std::max<uint64_t>(materials, 1);
}

// MTL libraries by the name an "mtllib" line gives, searched in the OBJ
// file's directory and nowhere else, by name and by the file the name
// reaches. The directory is used as it is: tinyobj's own file reader would
// split it at every ':' as a search list. Only regular files are read, whole
// and at their own size, each once however it is spelled ("t.mtl",
// "./t.mtl", "sub/../t.mtl"): tinyobj passes over only a name it has read
// before, spelled the same. What a library makes is taken from the load's
// budget before it is parsed.
class MtlLibraryReader final : public tinyobj::MaterialReader {
public:
    MtlLibraryReader(const char* directory, LoadBudget& budget)
        : mDirectory(directory != nullptr ? directory : ""), mBudget(budget) {}

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warning, std::string* error) override {
        // A rooted name, or one holding a NUL (the file call would read a
        // shorter name), is no library of this directory.
        const std::string path = mDirectory.empty() ? name : mDirectory + "/" + name;
        int descriptor = -1;
        uint64_t size = 0;
        const EConfinedFile opened = name.empty() || name[0] == '/' || name.find('\0') != std::string::npos
                                         ? EConfinedFile::Outside
                                         : open_file_inside_directory(mDirectory.c_str(), path.c_str(), &descriptor, &size);
        if (opened != EConfinedFile::Inside) {
            if (warning != nullptr) {
                *warning += "Material file [ " + name +
                            (opened == EConfinedFile::Outside ? " ] is outside the OBJ file's directory : "
                                                              : " ] not found in a path : ") +
                            mDirectory + "\n";
            }
            return false;
        }
        struct stat file;
        if (fstat(descriptor, &file) == 0 && !mRead.insert({uint64_t(file.st_dev), uint64_t(file.st_ino)}).second) {
            close(descriptor);
            return true;  // read already, under another spelling
        }
        if (size > kMtlFileCap.bytes) {
            close(descriptor);
            if (warning != nullptr)
                *warning += "Material file [ " + name + " ] is larger than the " + std::to_string(kMtlFileCap.bytes) +
                            " bytes a material library may hold\n";
            return false;
        }
        // Past what the load has left the library is not read; the refusal
        // names it and refuses the load.
        if (!file_fits_load_budget(path.c_str(), size)) {
            close(descriptor);
            return false;
        }
        std::string text(size, '\0');
        const bool read = read_fully(descriptor, text.data(), size);
        close(descriptor);
        if (!read) {
            if (warning != nullptr) *warning += "Material file [ " + name + " ] could not be read whole\n";
            return false;
        }
        // Kept: the material assets. At the peak also the records of this
        // library and of those read before it, which live until the file is
        // converted, and the text, its marked copy and the stream's copy of that.
        const uint64_t count = count_materials(text);
        const uint64_t markedBytes = text.size() + (count + 1) * (sizeof(kMissingPbr) - 1);
        const uint64_t kept = load_count_mul(count, kMtlMaterialKeptBytes);
        const uint64_t parsed = load_count_mul(count, kMtlMaterialParsedBytes);
        const uint64_t peak =
            load_count_add(load_count_add(kept, load_count_add(parsed, mParsed)), text.size() + 2 * markedBytes);
        if (!mBudget.take_with_peak(ELoadCount::Bytes, kept, peak, path.c_str())) return false;
        mParsed = load_count_add(mParsed, parsed);
        std::istringstream marked(with_missing_pbr_marked(text));
        tinyobj::LoadMtl(names, materials, &marked, warning, error);
        return true;
    }

private:
    std::string mDirectory;
    LoadBudget& mBudget;
    uint64_t mParsed = 0;  // the records of the libraries read so far
    std::set<std::pair<uint64_t, uint64_t>> mRead;  // device and inode of every library read
};

}  // namespace

bool parse_obj_file(const char* path, const char* directory, AssetData* out) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr || path == nullptr) return false;
    Allocator* allocator = db->allocator();
    ObjFileData* data = make_new<ObjFileData>(allocator, allocator);
    if (data == nullptr) {
        VORN_LOG_WARNING(kTag, "TinyObjReader: %s", "out of memory");
        return false;
    }
    std::string warning, error;
    bool read = false;
    ScopedLoadBudget budget;
    try {
        data->sourcePath = path;
        Vector<uint8_t> bytes(allocator);
        const uint32_t status = read_binary_file(path, bytes, file_read_bound(kMeshFileCap));
        if (status == 0) {
            // tinyobjloader keeps a record of every face until the file ends:
            // text that would make it hold many times its size is refused first.
            std::string cut;
            if (const std::string refusal = refuse_obj_text(bytes.data(), bytes.size()); !refusal.empty()) {
                error = refusal;
            } else if (!cut_large_obj_faces(bytes.data(), bytes.size(), cut)) {
                error = "out of memory cutting the file's large faces";
            } else {
                MemoryIStream file(cut.empty() ? bytes.data() : reinterpret_cast<const uint8_t*>(cut.data()),
                                   cut.empty() ? bytes.size() : cut.size());
                MtlLibraryReader libraries(directory, *budget);
                // Faces come whole: the load step cuts them with the engine's cutter.
                read = tinyobj::LoadObj(&data->attrib, &data->shapes, &data->materials, &warning, &error, &file,
                                        &libraries, /*triangulate*/ false, /*default_vcols_fallback*/ true);
                // A library past the load's budget has said so; the file goes with it.
                if (budget->refused()) {
                    read = false;
                    error.clear();
                }
            }
        } else if (status == uint32_t(EFileStatus::TooLarge)) {
            report_file_over_bound(kTag, path, kMeshFileCap);
        } else {
            error = std::string("Cannot open file [") + path + "]";
        }
    } catch (const std::exception& exception) {
        // Refused memory, mostly: the file is dropped, the process goes on.
        error = exception.what();
        read = false;
    }
    if (!read) {
        if (!error.empty()) VORN_LOG_WARNING(kTag, "TinyObjReader: %s", clipped_library_text(error).c_str());
        make_delete(allocator, data);
        return false;
    }
    if (!warning.empty()) VORN_LOG_WARNING(kTag, "TinyObjReader: %s", clipped_library_text(warning).c_str());
    out->mBuff.size = uint32_t(sizeof(ObjFileData));
    out->mBuff.data = reinterpret_cast<uint8_t*>(data);
    return true;
}

}  // namespace vorn
