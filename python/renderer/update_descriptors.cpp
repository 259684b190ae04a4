#include "python/renderer/update_descriptors.h"

#include "core/log.h"
#include "core/system_allocator.h"
#include "core/track_allocator.h"

namespace vorn::renderer_module {

namespace {

PyBridgeUpdateDesc* gFirst = nullptr;
std::mutex gMutex;

// Counts what it holds, for the report at the interpreter's end.
TrackAllocator<SystemAllocator>& parked_allocator() {
    static TrackAllocator<SystemAllocator> allocator;
    return allocator;
}

}  // namespace

std::mutex& descriptors_mutex() { return gMutex; }

void register_descriptor(PyBridgeUpdateDesc& desc) {
    std::lock_guard<std::mutex> lock(gMutex);
    desc.next = gFirst;
    desc.previous = nullptr;
    if (gFirst != nullptr) gFirst->previous = &desc;
    gFirst = &desc;
}

void unregister_descriptor(PyBridgeUpdateDesc& desc) {
    std::lock_guard<std::mutex> lock(gMutex);
    desc.references = Vector<SceneReference>(desc.references.allocator());
    if (desc.previous != nullptr) desc.previous->next = desc.next;
    if (desc.next != nullptr) desc.next->previous = desc.previous;
    if (gFirst == &desc) gFirst = desc.next;
    desc.next = desc.previous = nullptr;
}

void park_descriptors(Allocator* engine) {
    Allocator* parked = &parked_allocator();
    for (PyBridgeUpdateDesc* desc = gFirst; desc != nullptr; desc = desc->next) {
        Vector<SceneReference>& references = desc->references;
        if (references.allocator() != engine || references.capacity() == 0) continue;
        Vector<SceneReference> moved(parked);
        moved.resize(references.size());
        // Refused: the references stay where they are, and the engine's
        // check reports them.
        if (moved.size() != references.size()) continue;
        for (uint32_t i = 0; i < moved.size(); ++i) moved[i] = references[i];
        references = std::move(moved);
        desc->mAllocator = parked;
        // Before any start-up: growing again moves them to the next engine's allocator.
        desc->generation = 0;
    }
}

void report_parked_leaks() {
    if (parked_allocator().get_live_count() != 0) VORN_ASSERT_FAIL("%s", "VornRendererImplPy: Memory leak detected.");
}

}  // namespace vorn::renderer_module
