#include "assets/shader_library.h"

#include "core/log.h"
#include "core/path.h"

namespace vorn {

ShaderLibrary::ShaderLibrary(Allocator* allocator)
    : AllocatorAware(allocator), mDirectory(allocator), mBuiltinTable(allocator), mSources(allocator) {
    mBuiltinTable.resize(kBuiltinShaderCount);
}

ShaderLibrary::~ShaderLibrary() {
    mSources.deallocate();
    mBuiltinTable.deallocate();
    mDirectory.destroy();
}

void ShaderLibrary::set_directory(const char* directory) { mDirectory.assign(directory); }

void ShaderLibrary::library_path(String& out) const {
    out.assign(mDirectory);
    out.append("/");
    out.append(kShaderLibraryFileName);
}

const ShaderSource* ShaderLibrary::get_shader(uint32_t builtinId) const {
    if (mBuiltinTable.size() != kBuiltinShaderCount) VORN_ASSERT_FAIL("Shader Library: Library not initialized.");
    if (builtinId >= mBuiltinTable.size()) return nullptr;
    const uint64_t uuid = mBuiltinTable[builtinId];
    if (uuid == 0) VORN_ASSERT_FAIL("Shader Library: Invalid shader uuid.");
    const ShaderSource* source = mSources.find_value(uuid);
    if (source == nullptr) VORN_ASSERT_FAIL("Shader code requested on an unexisting shader source, invalid operation.");
    return source;
}

uint64_t ShaderLibrary::compute_uuid(const ShaderBuildDesc& desc) const {
    ShaderBuildDesc relative(desc);
    // relative_path_offset indexes the normalised path.
    const int32_t offset = relative_path_offset(mDirectory.c_str(), desc.mSourcePath.c_str());
    if (offset >= 0) {
        String normalised(desc.mSourcePath);
        normalize_path(normalised);
        relative.mSourcePath.assign(normalised.c_str() + offset);
    }
    return shader_description_hash(relative);
}

}  // namespace vorn
