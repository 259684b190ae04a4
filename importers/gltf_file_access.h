#pragma once
// The files a glTF model names (external buffers, and the images tinygltf
// reads for text files) are looked up in the model's own directory: tinygltf
// searches there and in the working directory, and would read whatever it
// finds there, a FIFO or device included.

#include <string>

#include <tiny_gltf.h>

namespace vorn {

// tinygltf's file callbacks for a model in directory (which must outlive the
// load): a file exists and is read only when it is a regular file inside the
// directory by its normalised name and by the file the name reaches (see
// open_file_inside_directory), read at its own size. Nothing is ever written.
tinygltf::FsCallbacks gltf_file_callbacks(const std::string* directory);

}  // namespace vorn
