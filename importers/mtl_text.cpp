#include "importers/mtl_text.h"

#include <algorithm>

namespace vorn {

namespace {

// Given to every material before its own lines, so that one without Pr or Pm
// keeps -1 there.
constexpr const char kMissingPbr[] = "Pr -1\nPm -1\n";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the MTL reader takes this line for "newmtl <name>": it cuts trailing
// blanks, reads the line only up to a NUL and skips leading blanks.
bool starts_material_line(const char* line, size_t length) {
    while (length > 0 && is_blank(line[length - 1])) --length;
    size_t i = 0;
    while (i < length && line[i] != '\0' && is_blank(line[i])) ++i;
    const char* token = line + i;
    const size_t rest = length - i;
    if (rest < 7 || std::char_traits<char>::compare(token, "newmtl", 6) != 0) return false;
    return is_blank(token[6]);
}

}  // namespace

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
        if (starts_material_line(text.data() + start, end - start)) out.append(kMissingPbr);
        start = end;
        if (start < text.size()) start += text[start] == '\r' && start + 1 < text.size() && text[start + 1] == '\n' ? 2 : 1;
    }
    return out;
}

// The materials the MTL reader makes of the text: one for every "newmtl"
// line, and the one it always flushes at the end of a file without any.
uint64_t count_mtl_materials(const std::string& text) {
    uint64_t materials = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (starts_material_line(text.data() + start, end - start)) ++materials;
        start = end + 1;
    }
    return std::max<uint64_t>(materials, 1);
}


size_t mtl_missing_pbr_mark_bytes() { return sizeof(kMissingPbr) - 1; }

}  // namespace vorn
