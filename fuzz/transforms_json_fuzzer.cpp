// "transforms.json" files of captured datasets, read by the captured-dataset
// kind from the dataset's directory.

#include <sys/stat.h>

#include <string>

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::start_engine();
    static const std::string directory = [] {
        const std::string path = vorn::fuzz::temp_path("capture");
        if (mkdir(path.c_str(), 0700) != 0) vorn::fuzz::fail("cannot make %s", path.c_str());
        return path;
    }();
    vorn::fuzz::write_temp_file("capture/transforms.json", data, size);
    vorn::fuzz::load_asset(directory, vorn::EAssetKind::CapturedDataset);
    return 0;
}
