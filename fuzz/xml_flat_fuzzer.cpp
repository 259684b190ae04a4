// The flat XML trees the model reader hands back for a URDF robot, as the
// engine takes them: checked against their bytes, then imported. A reader
// process that was made to write anything must not get the engine to read
// past the tree or to walk it without end.

#include <cstring>
#include <vector>

#include "core/memory_globals.h"
#include "fuzz/fuzz_engine.h"
#include "importers/urdf_importer.h"
#include "scene/scene_asset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::start_engine();
    // Exactly the input's bytes, so that a read past them is the
    // sanitizer's finding.
    std::vector<uint8_t> tree(data, data + size);
    vorn::SceneAsset scene(vorn::memory_globals::get_system_allocator());
    vorn::import_urdf_tree(tree.data(), tree.size(), ".", &scene, nullptr, "robot.urdf");
    return 0;
}
