#pragma once
// The scene files being loaded on this thread, innermost last. A scene file
// that names itself, or two that name each other, would otherwise load
// without end: each sub-scene is checked against the chain before it is
// created, by its normalised path and by the identity of the file it opens.

#include <cstdint>

#include "core/string.h"

namespace vorn {

// Sub-scenes nest at most this deep below the scene being loaded.
inline constexpr uint32_t kMaxSceneNesting = 32;

// Puts a scene file on the chain for the life of the object; the path is
// copied and normalised on the given allocator.
class ScopedSceneLoad {
public:
    ScopedSceneLoad(const char* path, Allocator* allocator);
    ~ScopedSceneLoad();
    ScopedSceneLoad(const ScopedSceneLoad&) = delete;
    ScopedSceneLoad& operator=(const ScopedSceneLoad&) = delete;

private:
    friend bool scene_is_loading(const char* path, Allocator* scratch);
    friend uint32_t scene_load_depth();

    String mPath;
    uint64_t mDevice = 0;
    uint64_t mInode = 0;
    bool mIdentified = false;  // the file could be looked at
    uint32_t mDepth = 1;
    ScopedSceneLoad* mOuter;
};

// Whether the file at path is on the calling thread's chain: the same
// normalised path, or the same file reached by another path.
bool scene_is_loading(const char* path, Allocator* scratch);
// How many scene files are loading on the calling thread.
uint32_t scene_load_depth();

}  // namespace vorn
