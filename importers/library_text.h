#pragma once
// Messages of the parsing libraries as they are logged. A hostile file can
// make them megabytes long (one warning line per bad face), so a log line
// keeps only their start.

#include <string>

namespace vorn {

inline constexpr size_t kLibraryTextLimit = 4096;

inline std::string clipped_library_text(const std::string& text) {
    if (text.size() <= kLibraryTextLimit) return text;
    return text.substr(0, kLibraryTextLimit) + "... (" + std::to_string(text.size() - kLibraryTextLimit) +
           " more bytes)";
}

}  // namespace vorn
