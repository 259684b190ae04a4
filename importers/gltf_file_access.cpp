#include "importers/gltf_file_access.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/file_caps.h"
#include "core/confined_file.h"
#include "core/file_io.h"

namespace vorn {

namespace {

EConfinedFile open_model_file(const std::string& path, void* user, int* descriptor, uint64_t* size) {
    const auto* directory = static_cast<const std::string*>(user);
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
    const auto* directory = static_cast<const std::string*>(user);
    std::string text = "the file lies outside " + (directory != nullptr && !directory->empty() ? *directory : ".") +
                       ", the model's directory";
    char reached[PATH_MAX];
    if (regular_file_at(path) && ::realpath(path.c_str(), reached) != nullptr) text += std::string(" (it is ") + reached + ")";
    return text;
}

std::string expand_file_path(const std::string& path, void*) { return path; }

bool read_model_file(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user) {
    int descriptor = -1;
    uint64_t size = 0;
    const EConfinedFile opened = open_model_file(path, user, &descriptor, &size);
    if (opened != EConfinedFile::Inside) {
        if (error != nullptr) *error += refusal(opened, path, user);
        return false;
    }
    if (size > kMeshFileCap.bytes) {
        close(descriptor);
        if (error != nullptr) *error += over_cap(path, size);
        return false;
    }
    out->resize(size);  // std::bad_alloc ends the read step like any refused memory
    const bool read = read_fully(descriptor, out->data(), size);
    close(descriptor);
    if (!read) {
        out->clear();
        if (error != nullptr) *error += "the file could not be read whole";
    }
    return read;
}

[[maybe_unused]] bool model_file_size(size_t* size, std::string* error, const std::string& path, void* user) {
    int descriptor = -1;
    uint64_t bytes = 0;
    const EConfinedFile opened = open_model_file(path, user, &descriptor, &bytes);
    if (opened != EConfinedFile::Inside) {
        if (error != nullptr) *error += refusal(opened, path, user);
        return false;
    }
    close(descriptor);
    if (bytes > kMeshFileCap.bytes) {
        if (error != nullptr) *error += over_cap(path, bytes);
        return false;
    }
    *size = size_t(bytes);
    return true;
}

// Newer tinygltf asks for a file's size before reading it, and refuses the
// whole set of callbacks unless that one is given too.
template <class Callbacks>
void set_size_callback(Callbacks& callbacks) {
    if constexpr (requires { callbacks.GetFileSizeInBytes; }) callbacks.GetFileSizeInBytes = model_file_size;
}

bool write_model_file(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
    if (error != nullptr) *error += "models are never written";
    return false;
}

}  // namespace

tinygltf::FsCallbacks gltf_file_callbacks(const std::string* directory) {
    tinygltf::FsCallbacks callbacks;
    callbacks.FileExists = file_exists;
    callbacks.ExpandFilePath = expand_file_path;
    // Names of their own: Debian 13's tinygltf takes std::function here, which
    // cannot pick among core's read_whole_file overloads.
    callbacks.ReadWholeFile = read_model_file;
    callbacks.WriteWholeFile = write_model_file;
    set_size_callback(callbacks);
    callbacks.user_data = const_cast<std::string*>(directory);
    return callbacks;
}

}  // namespace vorn
