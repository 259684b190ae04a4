#pragma once
// The material assets importers create for the materials of a file.
//
// Their names, the "<name>" of
// "prefix:<name>:<directory>": the source file's own name, "#", and the
// material's name, so that two files in one directory never share a
// material. ':', '#' and '%' are written as %3A, %23 and %25, so no name can
// move the split before the directory and the one '#' always separates file
// and material. A material whose name is empty or repeats an earlier one of
// the same file gets "#<index>" behind it, so it keeps a record of its own.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/hash_map.h"
#include "core/string.h"

namespace vorn {

class ImporterMaterialNames {
public:
    // sourcePath is the imported file's path; only its last component is used.
    ImporterMaterialNames(Allocator* allocator, const char* sourcePath);

    // The name of the material at index in the file, valid until the next call.
    const char* name(const char* materialName, uint32_t index);

private:
    String mFile;  // the encoded file name and its '#'
    String mName;
    HashMap<String, bool> mSeen;
};

// Appends text to out with ':', '#' and '%' percent-encoded.
void append_encoded_name(String& out, const char* text);

// The material "<prefix>:<name>:<directory>" converted from source, or,
// when it cannot be made Ready, the material "default" in its place, so a
// mesh's materials stay paired with its submeshes by index.
AssetRef create_material_or_default(const char* prefix, const char* name, const char* directory, const AssetData& source);

// The material "default", loaded.
AssetRef create_default_material();

}  // namespace vorn
