#include "emulators/vulkan_layer/video/video_extensions.h"

#include <cstdio>
#include <cstring>

#include "emulators/vulkan_layer/video/video_barriers.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_commands.h"
#include "emulators/vulkan_layer/video/video_physical_device.h"
#include "emulators/vulkan_layer/video/video_query_pool.h"
#include "emulators/vulkan_layer/video/video_queues.h"
#include "emulators/vulkan_layer/video/video_recording.h"
#include "emulators/vulkan_layer/video/video_resources.h"
#include "emulators/vulkan_layer/video/video_session.h"

namespace vorn::vulkan_layer {

namespace {

EmulatedDeviceExtension extension(const char* name, uint32_t specVersion) {
    EmulatedDeviceExtension entry = {};
    std::snprintf(entry.properties.extensionName, VK_MAX_EXTENSION_NAME_SIZE, "%s", name);
    entry.properties.specVersion = specVersion;
    return entry;
}

PFN_vkVoidFunction find_in(const LayerFunction* functions, uint32_t count, const char* name) {
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(functions[i].name, name) == 0) return functions[i].function;
    return nullptr;
}

}  // namespace

EmulatedDeviceExtension video_queue_extension() {
    return extension(VK_KHR_VIDEO_QUEUE_EXTENSION_NAME, VK_KHR_VIDEO_QUEUE_SPEC_VERSION);
}

EmulatedDeviceExtension video_encode_queue_extension() {
    return extension(VK_KHR_VIDEO_ENCODE_QUEUE_EXTENSION_NAME, VK_KHR_VIDEO_ENCODE_QUEUE_SPEC_VERSION);
}

EmulatedDeviceExtension video_encode_h264_extension() {
    return extension(VK_KHR_VIDEO_ENCODE_H264_EXTENSION_NAME, VK_KHR_VIDEO_ENCODE_H264_SPEC_VERSION);
}

PFN_vkVoidFunction find_video_physical_device_function(const char* name) {
    uint32_t count = 0;
    const LayerFunction* functions = video_physical_device_functions(&count);
    return find_in(functions, count, name);
}

PFN_vkVoidFunction find_video_device_function(const VideoDevice& video, const char* name) {
    if (PFN_vkVoidFunction function = find_recording_command(video.recording, name)) return function;
    if (PFN_vkVoidFunction function = find_barrier_command(video, name)) return function;
    if (PFN_vkVoidFunction function = find_queue_function(video, name)) return function;
    using Table = const LayerFunction* (*)(uint32_t*);
    const Table tables[] = {video_resource_functions, video_recording_functions,
                            video_query_pool_functions, video_session_functions, video_command_functions};
    for (Table table : tables) {
        uint32_t count = 0;
        const LayerFunction* functions = table(&count);
        if (PFN_vkVoidFunction function = find_in(functions, count, name)) return function;
    }
    return nullptr;
}

}  // namespace vorn::vulkan_layer
