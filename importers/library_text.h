#pragma once
// Messages of the parsing libraries as they are logged. A hostile file can
// make them megabytes long (one warning line per bad face), so a log line
// keeps only their start. They can quote a NUL from the file (tinygltf
// decodes "%zz" in a uri to one), which would end the logged text early, so
// it is written "\0".

#include <string>

namespace vorn {

inline constexpr size_t kLibraryTextLimit = 4096;

inline std::string clipped_library_text(const std::string& text) {
    std::string clipped;
    for (size_t i = 0; i < text.size() && i < kLibraryTextLimit; ++i) {
        if (text[i] == '\0')
            clipped += "\\0";
        else
            clipped += text[i];
    }
    if (text.size() > kLibraryTextLimit)
        clipped += "... (" + std::to_string(text.size() - kLibraryTextLimit) + " more bytes)";
    return clipped;
}

}  // namespace vorn
