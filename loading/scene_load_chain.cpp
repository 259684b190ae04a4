#include "loading/scene_load_chain.h"

#include <sys/stat.h>

#include "core/path.h"

namespace vorn {

namespace {

thread_local ScopedSceneLoad* tInnermost = nullptr;

bool file_identity(const char* path, uint64_t* device, uint64_t* inode) {
    struct stat info;
    if (path == nullptr || ::stat(path, &info) != 0) return false;
    *device = uint64_t(info.st_dev);
    *inode = uint64_t(info.st_ino);
    return true;
}

}  // namespace

ScopedSceneLoad::ScopedSceneLoad(const char* path, Allocator* allocator) : mPath(allocator, path), mOuter(tInnermost) {
    normalize_path(mPath);
    mIdentified = file_identity(mPath.c_str(), &mDevice, &mInode);
    mDepth = mOuter != nullptr ? mOuter->mDepth + 1 : 1;
    tInnermost = this;
}

ScopedSceneLoad::~ScopedSceneLoad() { tInnermost = mOuter; }

bool scene_is_loading(const char* path, Allocator* scratch) {
    if (tInnermost == nullptr) return false;
    String normalised(scratch, path);
    normalize_path(normalised);
    uint64_t device = 0;
    uint64_t inode = 0;
    const bool identified = file_identity(normalised.c_str(), &device, &inode);
    for (const ScopedSceneLoad* load = tInnermost; load != nullptr; load = load->mOuter) {
        if (load->mPath == normalised) return true;
        if (identified && load->mIdentified && load->mDevice == device && load->mInode == inode) return true;
    }
    return false;
}

uint32_t scene_load_depth() { return tInnermost != nullptr ? tInnermost->mDepth : 0; }

}  // namespace vorn
