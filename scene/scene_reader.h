#pragma once
// Reading scene files ("version" 1 JSON) into a SceneAsset.
//
// The reader is tolerant: a record keeps its defaults and the file overrides
// the members it names with the right JSON kind; unknown keys are ignored and
// problems with one entry never fail the file. Instances, cameras, lights and
// environment maps are appended to what the scene holds; the animation and
// light-field arrays are resized to the file's entry count and updated in
// place. Paths and names are interned in the StringCache, so nothing in the
// scene refers to the parse's scratch memory afterwards.

#include "core/allocator.h"
#include "core/asset_data.h"

namespace vorn {

class LinearAllocator;
class SceneAsset;

// Reads the file's bytes (not NUL-terminated) into the scene, in a locking
// scope on the calling thread's linear allocator (an enclosing scope that
// already holds the lock keeps it and rewinds later). False, with the scene
// untouched, when the text is not JSON, its root is not an object, the
// document is too large for the memory available, or "version" is present
// and not the integer 1.
bool scene_from_json(const AssetData& text, SceneAsset& scene);

// The reader proper: the document and its strings live in `scratch`, which the
// caller rewinds, and what does not fit there in the overflow allocator (the
// process allocator when null). Too large means that memory was refused.
bool parse_scene(const AssetData& text, SceneAsset& scene, LinearAllocator& scratch, Allocator* overflow = nullptr);

}  // namespace vorn
