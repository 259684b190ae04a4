#pragma once
// The files a glTF model names (external buffers, and the images tinygltf
// reads for text files) are looked up in the model's own directory: tinygltf
// searches there and in the working directory, and would read whatever it
// finds there, a FIFO or device included.

#include <sys/types.h>

#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace vorn {

// The files one model's load reads, by device and inode: a buffer file named
// again (the same name, another spelling, a symbolic or a hard link) is read
// once, its bytes moving to the buffer that names it last, and the views of
// the buffers that named it before are pointed there once the load is done.
struct GltfFileReads {
    const std::string* directory = nullptr;  // the model's directory; outlives the load
    tinygltf::Model* model = nullptr;        // the model its buffers are read into
    struct Read {
        dev_t device;
        ino_t inode;
        int buffer;  // the buffer that holds the file's bytes now
    };
    std::vector<Read> reads;
    // Buffers whose bytes moved on: (from, to).
    std::vector<std::pair<int, int>> moved;
};

// tinygltf's file callbacks for a model (reads must outlive the load): a file
// exists and is read only when it is a regular file inside the directory by
// its normalised name and by the file the name reaches (see
// open_file_inside_directory), read at its own size once the load's budget
// took it (a refusal names the file and the bound), once per load. Nothing is
// ever written.
tinygltf::FsCallbacks gltf_file_callbacks(GltfFileReads* reads);

// Points the views of every buffer whose file another buffer read at that
// buffer, and empties the buffer; after a successful load.
void share_repeated_buffers(GltfFileReads& reads, tinygltf::Model& model);

}  // namespace vorn
