#pragma once
// File names written as URI references, as glTF writes its image and buffer
// uris: "my%20tex.png" names the file "my tex.png".

#include <string>
#include <string_view>

namespace vorn {

// The file name reference spells: each "%XX" escape as the byte it encodes,
// every other character (a '+' included) as written. False, with out
// untouched, when an escape is not '%' and two hex digits or encodes NUL,
// which no file name holds.
bool decode_uri_path(std::string_view reference, std::string& out);

}  // namespace vorn
