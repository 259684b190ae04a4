#pragma once
// Files that are small and legal but name their content ten times over, a
// level at a time: the shapes that once flattened, composed or walked into
// millions of objects, for the suites and the fuzz corpus.

#include <string>

namespace vorn::test {

// A scene file whose instances are ten sub-scenes of the file at uri, the
// k-th at (k, 0, 0).
inline std::string scene_naming_tenfold(const std::string& uri) {
    std::string instances;
    for (int i = 0; i < 10; ++i) {
        instances += std::string(i > 0 ? ", " : "") + R"({"instance_type": "subscene", "uri": ")" + uri + R"(", "position": [)" +
                     std::to_string(i) + ", 0, 0]}";
    }
    return R"({"version": 1, "instance_array": [)" + instances + "]}";
}

// A USD layer of classes: L0 holds one triangle mesh, each Lk ten prims
// that bring in L(k-1) through the arc ("references" or "payload"), and
// /World brings in the top class: 10^levels meshes from a few lines.
inline std::string usd_tenfold_classes(int levels, const char* arc) {
    std::string text = "#usda 1.0\n(\n    defaultPrim = \"World\"\n)\n\nclass \"L0\"\n{\n    def Mesh \"m\"\n    {\n"
                       "        int[] faceVertexCounts = [3]\n        int[] faceVertexIndices = [0, 1, 2]\n"
                       "        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n    }\n}\n";
    for (int level = 1; level <= levels; ++level) {
        text += "\nclass \"L" + std::to_string(level) + "\"\n{\n";
        for (int i = 0; i < 10; ++i)
            text += "    def Xform \"c" + std::to_string(i) + "\" (" + arc + " = </L" + std::to_string(level - 1) + ">)\n    {\n    }\n";
        text += "}\n";
    }
    return text + "\ndef Xform \"World\" (" + arc + " = </L" + std::to_string(levels) + ">)\n{\n}\n";
}

}  // namespace vorn::test
