// The OBJ read step: the engine reads the file and the MTL libraries it
// names, and tinyobjloader parses them in the model reader's process
// (obj_flat.h), whose flat result the engine checks before it keeps it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <set>

#include "assets/asset_db.h"
#include "assets/file_budget.h"
#include "assets/file_caps.h"
#include "assets/file_reader_request.h"
#include "assets/load_budget.h"
#include "core/confined_file.h"
#include "core/file_io.h"
#include "importers/file_bundle.h"
#include "importers/library_text.h"
#include "importers/model_readers.h"
#include "importers/mtl_text.h"
#include "importers/obj_file_data.h"
#include "importers/obj_flat.h"
#include "importers/obj_importer.h"
#include "importers/obj_text_bounds.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
// What a library's material makes: the library's record of it (1,864 bytes
// and its names) while the file is converted, and then a material asset
// with its record, key and table entry beside the mesh's submesh. Measured:
// about 2.8 KB a material at the load's peak.
constexpr uint64_t kMtlMaterialKeptBytes = 512;
constexpr uint64_t kMtlMaterialParsedBytes = 2560;
// What tinyobjloader may hold of the text, which refuse_obj_text bounds.
constexpr uint64_t kObjParsedBytesPerTextByte = 8;
// The runs of the reader a file may take: each answers the library names
// the one before asked for, which the first run's scan of the text mostly
// finds all of.
constexpr uint32_t kMostObjRuns = 4;

// One answer for the reader: a library's text, or why it was not read.
struct LibraryAnswer {
    std::string name;
    EObjLibraryAnswer kind = EObjLibraryAnswer::Refused;
    std::string bytes;
};

// MTL libraries by the name an "mtllib" line gives, searched in the OBJ
// file's directory and nowhere else, by name and by the file the name
// reaches. The directory is used as it is: tinyobj's own file reader would
// split it at every ':' as a search list. Only regular files are read, whole
// and at their own size, each once however it is spelled ("t.mtl",
// "./t.mtl", "sub/../t.mtl"): tinyobj passes over only a name it has read
// before, spelled the same. What a library makes is taken from the load's
// budget before it is parsed.
class MtlLibraryFiles {
public:
    MtlLibraryFiles(const char* directory, LoadBudget& budget)
        : mDirectory(directory != nullptr ? directory : ""), mBudget(budget) {}

    // The answer for name; false when the load's budget refused the library
    // (the refusal names it and refuses the load).
    bool answer(const std::string& name, LibraryAnswer& out) {
        out.name = name;
        out.kind = EObjLibraryAnswer::Refused;
        out.bytes.clear();
        // A rooted name, or one holding a NUL (the file call would read a
        // shorter name), is no library of this directory.
        const std::string path = mDirectory.empty() ? name : mDirectory + "/" + name;
        int descriptor = -1;
        uint64_t size = 0;
        const EConfinedFile opened = name.empty() || name[0] == '/' || name.find('\0') != std::string::npos
                                         ? EConfinedFile::Outside
                                         : open_file_inside_directory(mDirectory.c_str(), path.c_str(), &descriptor, &size);
        if (opened != EConfinedFile::Inside) {
            out.bytes = "Material file [ " + name +
                        (opened == EConfinedFile::Outside ? " ] is outside the OBJ file's directory : "
                                                          : " ] not found in a path : ") +
                        mDirectory + "\n";
            return true;
        }
        struct stat file;
        if (fstat(descriptor, &file) == 0 && !mRead.insert({uint64_t(file.st_dev), uint64_t(file.st_ino)}).second) {
            close(descriptor);
            out.kind = EObjLibraryAnswer::ReadAlready;  // read already, under another spelling
            return true;
        }
        if (size > kMtlFileCap.bytes) {
            close(descriptor);
            out.bytes = "Material file [ " + name + " ] is larger than the " + std::to_string(kMtlFileCap.bytes) +
                        " bytes a material library may hold\n";
            return true;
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
            out.bytes = "Material file [ " + name + " ] could not be read whole\n";
            return true;
        }
        // Kept: the material assets. At the peak also the records of this
        // library and of those read before it, which live until the file is
        // converted, and the text, its marked copy and the stream's copy of that.
        const uint64_t count = count_mtl_materials(text);
        const uint64_t markedBytes = text.size() + (count + 1) * mtl_missing_pbr_mark_bytes();
        const uint64_t kept = load_count_mul(count, kMtlMaterialKeptBytes);
        const uint64_t parsed = load_count_mul(count, kMtlMaterialParsedBytes);
        const uint64_t peak =
            load_count_add(load_count_add(kept, load_count_add(parsed, mParsed)), text.size() + 2 * markedBytes);
        if (!mBudget.take_with_peak(ELoadCount::Bytes, kept, peak, path.c_str())) return false;
        mParsed = load_count_add(mParsed, parsed);
        mTextBytes = load_count_add(mTextBytes, load_count_mul(3, markedBytes));
        out.kind = EObjLibraryAnswer::Text;
        out.bytes = std::move(text);
        return true;
    }

    // What the reader holds of the libraries past the file's own records:
    // their records and texts, taken from the budget as they were read.
    uint64_t reader_bytes() const { return load_count_add(mParsed, mTextBytes); }

private:
    std::string mDirectory;
    LoadBudget& mBudget;
    uint64_t mParsed = 0;     // the records of the libraries read so far
    uint64_t mTextBytes = 0;  // their texts and marked copies
    std::set<std::pair<uint64_t, uint64_t>> mRead;  // device and inode of every library read
};

// The OBJ text and the answers so far, as one bundle.
bool bundle_of(const Vector<uint8_t>& text, const std::vector<LibraryAnswer>& answers, Vector<uint8_t>& out) {
    std::vector<FileBundleEntry> entries(answers.size() + 1);
    entries[0].bytes = text.data();
    entries[0].size = text.size();
    for (size_t i = 0; i < answers.size(); ++i) {
        FileBundleEntry& entry = entries[i + 1];
        entry.kind = uint32_t(answers[i].kind);
        entry.name = answers[i].name.data();
        entry.nameBytes = uint32_t(answers[i].name.size());
        entry.bytes = reinterpret_cast<const uint8_t*>(answers[i].bytes.data());
        entry.size = answers[i].bytes.size();
    }
    return write_file_bundle(entries.data(), uint32_t(entries.size()), out);
}

// Runs the reader until it has parsed the file, answering the library names
// it asks for. False, with the reason logged (or error set for the caller
// to log), when it could not; read is tinyobjloader's verdict.
bool run_obj_reader(const char* path, const Vector<uint8_t>& text, MtlLibraryFiles& libraries, LoadBudget& budget,
                    ObjFileData& data, std::string& warning, std::string& error) {
    Allocator* allocator = data.allocator;
    std::vector<LibraryAnswer> answers;
    for (uint32_t run = 0; run < kMostObjRuns; ++run) {
        Vector<uint8_t> bundle(allocator);
        if (!bundle_of(text, answers, bundle)) {
            error = "out of memory handing the file to its reader";
            return false;
        }
        FileReaderJob job;
        job.program = &model_reader_program();
        job.programReader = uint32_t(EModelReader::Obj);
        job.bytes = bundle.data();
        job.size = bundle.size();
        job.name = path;
        job.expectedPeak = load_count_add(load_count_mul(text.size(), kObjParsedBytesPerTextByte), libraries.reader_bytes());
        FileReaderResult flat(allocator);
        if (read_in_file_reader(job, flat) != EAssetResult::Success) {
            error = file_reader_failure();
            return false;
        }
        bundle.deallocate();
        ObjFlatOutcome outcome;
        if (!read_obj_flat(flat.data(), flat.size(), outcome, data)) {
            error = std::string("its reader handed back a malformed result for ") + path;
            return false;
        }
        if (outcome.missing.empty()) {
            warning = std::move(outcome.warning);
            error = std::move(outcome.error);
            return outcome.read;
        }
        for (const std::string& name : outcome.missing) {
            const bool answered = std::any_of(answers.begin(), answers.end(),
                                              [&](const LibraryAnswer& answer) { return answer.name == name; });
            if (answered) continue;
            answers.emplace_back();
            // A library past the load's budget has said so; the file goes with it.
            if (!libraries.answer(name, answers.back()) || budget.refused()) return false;
        }
    }
    error = std::string("its reader asked for material libraries past ") + std::to_string(kMostObjRuns) + " runs";
    return false;
}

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
            if (const std::string refusal = refuse_obj_text(bytes.data(), bytes.size()); !refusal.empty()) {
                error = refusal;
            } else {
                MtlLibraryFiles libraries(directory, *budget);
                read = run_obj_reader(path, bytes, libraries, *budget, *data, warning, error);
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
