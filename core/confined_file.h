#pragma once
// Opening a file that a format names and that must stay inside the directory
// the format searches (a model's buffers and images, an OBJ's material
// libraries). The name is judged by its text first, and the file by where
// the kernel found it once opened: a linked directory ("s/.." through a link
// that points elsewhere, or a link to a file elsewhere) cannot lead the read
// out, and a link changed between the check and the read changes nothing.

#include <cstdint>

namespace vorn {

enum class EConfinedFile : uint32_t {
    Inside = 0,      // opened: a regular file strictly below the directory
    Outside = 1,     // the name or the file it reaches lies elsewhere; nothing is left open
    Unreadable = 2,  // no regular file that can be opened there (missing, a FIFO, a device, a directory)
};

// Opens path as open_regular_file does (descriptor close-on-exec, size known,
// never a FIFO or device) when path lies strictly below directory by its
// normalised text (is_path_inside_directory) and the file it opened lies
// strictly below the directory once both are resolved, every symbolic link
// and ".." followed. An empty directory is the working directory. A link
// inside the directory that resolves inside it is followed like any name.
EConfinedFile open_file_inside_directory(const char* directory, const char* path, int* descriptor, uint64_t* size);

// The verdict of open_file_inside_directory, the file closed again: for a
// name handed on to a loader that opens the file by that name itself.
EConfinedFile check_file_inside_directory(const char* directory, const char* path);

}  // namespace vorn
