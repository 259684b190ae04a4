#pragma once
// The files a glTF model names (external buffers, and the images tinygltf
// reads for text files) are looked up in the model's own directory: tinygltf
// searches there and in the working directory, and would read whatever it
// finds there, a FIFO or device included.

#include <sys/types.h>

#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "importers/gltf_flat.h"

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

// The answer for a file the model reader asked for at path (tinygltf's file
// callbacks there answer from it): a file exists and is read only when it is
// a regular file inside the directory by its normalised name and by the file
// the name reaches (see open_file_inside_directory), read at its own size
// once the load's budget took it (a refusal names the file and the bound),
// once per load; nothing is ever written. So it is: not there; refused (text
// says why); the file an earlier answer holds (sameAs, that answer's bundle
// entry), read once per load whatever names it; or its bytes, charged to the
// load before they are read. entry is this answer's bundle entry, which
// reads records (its device and inode, and the entry as its buffer). In the
// reader, the reads of one file are shared among the buffers naming it as
// below, with the bundle entry as the device.
EGltfFileAnswer answer_gltf_file(const std::string& path, GltfFileReads& reads, uint32_t entry,
                                 std::vector<unsigned char>& bytes, std::string& text, uint32_t& sameAs);

// Points the views of every buffer whose file another buffer read at that
// buffer, and empties the buffer; after a successful load.
void share_repeated_buffers(GltfFileReads& reads, tinygltf::Model& model);

}  // namespace vorn
