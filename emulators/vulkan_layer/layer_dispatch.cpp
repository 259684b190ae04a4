/*
 * Keeps two process-wide maps, one from dispatch key to InstanceData and one from dispatch key to
 * DeviceData, behind a single mutex, so that registration, lookup and removal from different
 * threads are serialised. The maps hold raw pointers and never delete them. unregister hands the
 * pointer back to the caller.
 */
#include "emulators/vulkan_layer/layer_dispatch.h"

#include <mutex>
#include <unordered_map>

namespace vorn::vulkan_layer {

namespace {

// Instances and devices may be created and used from any thread.
std::mutex gMutex;
std::unordered_map<void*, InstanceData*> gInstances;
std::unordered_map<void*, DeviceData*> gDevices;

// Removes and returns the entry. An unknown key, including one already removed, yields null.
template <class T>
T* take(std::unordered_map<void*, T*>& map, void* key) {
    auto it = map.find(key);
    if (it == map.end()) return nullptr;
    T* data = it->second;
    map.erase(it);
    return data;
}

template <class T>
T* lookup(const std::unordered_map<void*, T*>& map, void* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace

void register_instance(void* key, InstanceData* data) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Registering a key again replaces the earlier pointer.
    gInstances[key] = data;
}

InstanceData* find_instance(void* key) {
    std::lock_guard<std::mutex> lock(gMutex);
    return lookup(gInstances, key);
}

InstanceData* unregister_instance(void* key) {
    std::lock_guard<std::mutex> lock(gMutex);
    return take(gInstances, key);
}

void register_device(void* key, DeviceData* data) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDevices[key] = data;
}

DeviceData* find_device(void* key) {
    std::lock_guard<std::mutex> lock(gMutex);
    return lookup(gDevices, key);
}

DeviceData* unregister_device(void* key) {
    std::lock_guard<std::mutex> lock(gMutex);
    return take(gDevices, key);
}

}  // namespace vorn::vulkan_layer
