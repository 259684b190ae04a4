// A mesh as OBJ text, for looking at what an import produced.

#include <cstdio>
#include <string>

#include "assets/mesh_asset.h"
#include "importers/obj_importer.h"

namespace vorn {

// The path is directory and fileName joined with no separator added, so directory must end with
// one. A null part counts as empty.
bool write_debug_obj(const char* directory, const char* fileName, const MeshAsset& mesh) {
    std::string path = directory != nullptr ? directory : "";
    path += fileName != nullptr ? fileName : "";
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        VORN_LOG_WARNING("ASSETDB", "Unable to write to. %s", path.c_str());
        return false;
    }
    bool written = true;
    for (const Vertex& vertex : mesh.vertices) {
        const float4 colour = vertex.get_color();
        // Each "v" line carries the position followed by the colour's first three components.
        written = std::fprintf(file, "v %f %f %f %f %f %f\n", vertex.position.x, vertex.position.y, vertex.position.z,
                               colour.x, colour.y, colour.z) > 0 && written;
    }
    // Indices are taken three at a time, and a trailing one or two are dropped. OBJ counts from 1,
    // so the triangle 0,1,2 is written as "f 1 2 3".
    for (uint32_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const uint32_t* triangle = mesh.indices.data() + i;
        written = std::fprintf(file, "f %u %u %u\n", triangle[0] + 1, triangle[1] + 1, triangle[2] + 1) > 0 && written;
    }
    // written gathers the result of every write and of the close, so one warning covers any
    // failure.
    written = std::fclose(file) == 0 && written;
    if (!written) VORN_LOG_WARNING("ASSETDB", "Unable to write to. %s", path.c_str());
    return written;
}

}  // namespace vorn
