#include "importers/gltf_file_access.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/file_caps.h"
#include "assets/load_budget.h"
#include "core/confined_file.h"
#include "core/file_io.h"

namespace vorn {

namespace {

const std::string* directory_of(void* user) {
    return user != nullptr ? static_cast<GltfFileReads*>(user)->directory : nullptr;
}

EConfinedFile open_model_file(const std::string& path, void* user, int* descriptor, uint64_t* size) {
    const std::string* directory = directory_of(user);
    // A NUL would make the file calls read a shorter name than the one checked.
    if (directory == nullptr || path.find('\0') != std::string::npos) {
        *descriptor = -1;
        return EConfinedFile::Outside;
    }
    return open_file_inside_directory(directory->c_str(), path.c_str(), descriptor, size);
}

// A model's files are read whole, and held with what is made of them, as
// mesh files are.
std::string over_cap(const std::string& path, uint64_t size) {
    return path + " is " + std::to_string(size) + " bytes, more than the " + std::to_string(kMeshFileCap.bytes) +
           " a mesh file may hold";
}

// A regular file is at the name, wherever it lies.
bool regular_file_at(const std::string& path) {
    struct stat status;
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A file that is there but lies outside the model's directory still counts
// as found, so that the read refuses it saying where it lies rather than
// "File not found".
bool file_exists(const std::string& path, void* user) {
    int descriptor = -1;
    uint64_t size = 0;
    const EConfinedFile opened = open_model_file(path, user, &descriptor, &size);
    if (opened != EConfinedFile::Inside) return opened == EConfinedFile::Outside && regular_file_at(path);
    close(descriptor);
    return true;
}

// Why a file the model names was not opened, naming where it lies.
std::string refusal(EConfinedFile opened, const std::string& path, void* user) {
    if (opened != EConfinedFile::Outside) return "the file is no regular file that can be read";
    const std::string* directory = directory_of(user);
    std::string text = "the file lies outside " + (directory != nullptr && !directory->empty() ? *directory : ".") +
                       ", the model's directory";
    char reached[PATH_MAX];
    if (regular_file_at(path) && ::realpath(path.c_str(), reached) != nullptr) text += std::string(" (it is ") + reached + ")";
    return text;
}

}  // namespace

EGltfFileAnswer answer_gltf_file(const std::string& path, GltfFileReads& reads, uint32_t entry,
                                 std::vector<unsigned char>& bytes, std::string& text, uint32_t& sameAs) {
    bytes.clear();
    text.clear();
    if (!file_exists(path, &reads)) return EGltfFileAnswer::NotFound;
    int descriptor = -1;
    uint64_t size = 0;
    const EConfinedFile opened = open_model_file(path, &reads, &descriptor, &size);
    if (opened != EConfinedFile::Inside) {
        text = refusal(opened, path, &reads);
        return EGltfFileAnswer::Refused;
    }
    if (size > kMeshFileCap.bytes) {
        close(descriptor);
        text = over_cap(path, size);
        return EGltfFileAnswer::Refused;
    }
    struct stat status;
    const bool known = ::fstat(descriptor, &status) == 0;
    for (const GltfFileReads::Read& read : reads.reads) {
        if (!known || read.device != status.st_dev || read.inode != status.st_ino) continue;
        close(descriptor);
        sameAs = uint32_t(read.buffer);
        return EGltfFileAnswer::SameAs;
    }
    // Charged before a byte is read; the refusal has named the file and the bound.
    ScopedLoadBudget budget;
    if (!budget->take(ELoadCount::Bytes, size, path.c_str())) {
        close(descriptor);
        text = "the load's budget has no room for its " + std::to_string(size) + " bytes";
        return EGltfFileAnswer::Refused;
    }
    bytes.resize(size);  // std::bad_alloc ends the read step like any refused memory
    const bool read = read_fully(descriptor, bytes.data(), size);
    close(descriptor);
    if (!read) {
        bytes.clear();
        text = "the file could not be read whole";
        return EGltfFileAnswer::Refused;
    }
    if (known) reads.reads.push_back({status.st_dev, status.st_ino, int(entry)});
    return EGltfFileAnswer::Bytes;
}

void share_repeated_buffers(GltfFileReads& reads, tinygltf::Model& model) {
    if (reads.moved.empty()) return;
    // Where each buffer's bytes ended up, following every move.
    std::vector<int> holder(model.buffers.size());
    for (size_t i = 0; i < holder.size(); ++i) holder[i] = int(i);
    for (auto it = reads.moved.rbegin(); it != reads.moved.rend(); ++it) {
        const auto [from, to] = *it;
        if (from >= 0 && size_t(from) < holder.size() && to >= 0 && size_t(to) < holder.size()) holder[size_t(from)] = holder[size_t(to)];
    }
    for (tinygltf::BufferView& view : model.bufferViews)
        if (view.buffer >= 0 && size_t(view.buffer) < holder.size()) view.buffer = holder[size_t(view.buffer)];
    for (const auto& [from, to] : reads.moved) {
        if (from < 0 || size_t(from) >= model.buffers.size()) continue;
        model.buffers[size_t(from)].data.clear();
        model.buffers[size_t(from)].data.shrink_to_fit();
    }
    // Done: a later call (one per image) finds nothing to move.
    reads.moved.clear();
}

}  // namespace vorn
