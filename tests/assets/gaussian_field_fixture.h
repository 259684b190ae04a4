#pragma once
// Asset tests with the Gaussian-field kind registered, and a directory for
// the splat files they load.

#include <string>

#include "assets/gaussian_field_kind.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

class GaussianFieldTest : public AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_gaussian_field_kind();
    }

    AssetRef load(const std::string& path) {
        return db().create(path.c_str(), EAssetKind::GaussianField, kNoAssetVersion, AssetData{}, 0, true);
    }

    TempDir mDir;
};

}  // namespace vorn::test
