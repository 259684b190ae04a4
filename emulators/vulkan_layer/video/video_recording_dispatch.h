#pragma once
// The recording commands a command buffer of the emulated family may hold
// besides video coding, barriers and queries (transfers, events, timestamps,
// labels): on a device that emulates video encode the layer passes each on to
// the segment the command buffer is recording into.

#include <vulkan/vulkan.h>

// X(Name, name, alias or nullptr, (parameters), (arguments)); the command buffer comes first in both.
#define VORN_VIDEO_RECORDING_COMMANDS(X)                                                                                                                                                                                       \
    X(CmdCopyBuffer, "vkCmdCopyBuffer", nullptr, (VkCommandBuffer cb, VkBuffer a, VkBuffer b, uint32_t c, const VkBufferCopy* d), (cb, a, b, c, d))                                                                            \
    X(CmdCopyBuffer2, "vkCmdCopyBuffer2", "vkCmdCopyBuffer2KHR", (VkCommandBuffer cb, const VkCopyBufferInfo2* a), (cb, a))                                                                                                    \
    X(CmdCopyImage, "vkCmdCopyImage", nullptr, (VkCommandBuffer cb, VkImage a, VkImageLayout b, VkImage c, VkImageLayout d, uint32_t e, const VkImageCopy* f), (cb, a, b, c, d, e, f))                                         \
    X(CmdCopyImage2, "vkCmdCopyImage2", "vkCmdCopyImage2KHR", (VkCommandBuffer cb, const VkCopyImageInfo2* a), (cb, a))                                                                                                        \
    X(CmdCopyBufferToImage, "vkCmdCopyBufferToImage", nullptr, (VkCommandBuffer cb, VkBuffer a, VkImage b, VkImageLayout c, uint32_t d, const VkBufferImageCopy* e), (cb, a, b, c, d, e))                                      \
    X(CmdCopyBufferToImage2, "vkCmdCopyBufferToImage2", "vkCmdCopyBufferToImage2KHR", (VkCommandBuffer cb, const VkCopyBufferToImageInfo2* a), (cb, a))                                                                        \
    X(CmdCopyImageToBuffer, "vkCmdCopyImageToBuffer", nullptr, (VkCommandBuffer cb, VkImage a, VkImageLayout b, VkBuffer c, uint32_t d, const VkBufferImageCopy* e), (cb, a, b, c, d, e))                                      \
    X(CmdCopyImageToBuffer2, "vkCmdCopyImageToBuffer2", "vkCmdCopyImageToBuffer2KHR", (VkCommandBuffer cb, const VkCopyImageToBufferInfo2* a), (cb, a))                                                                        \
    X(CmdFillBuffer, "vkCmdFillBuffer", nullptr, (VkCommandBuffer cb, VkBuffer a, VkDeviceSize b, VkDeviceSize c, uint32_t d), (cb, a, b, c, d))                                                                               \
    X(CmdUpdateBuffer, "vkCmdUpdateBuffer", nullptr, (VkCommandBuffer cb, VkBuffer a, VkDeviceSize b, VkDeviceSize c, const void* d), (cb, a, b, c, d))                                                                        \
    X(CmdSetEvent, "vkCmdSetEvent", nullptr, (VkCommandBuffer cb, VkEvent a, VkPipelineStageFlags b), (cb, a, b))                                                                                                              \
    X(CmdResetEvent, "vkCmdResetEvent", nullptr, (VkCommandBuffer cb, VkEvent a, VkPipelineStageFlags b), (cb, a, b))                                                                                                          \
    X(CmdResetEvent2, "vkCmdResetEvent2", "vkCmdResetEvent2KHR", (VkCommandBuffer cb, VkEvent a, VkPipelineStageFlags2 b), (cb, a, b))                                                                                         \
    X(CmdWriteTimestamp, "vkCmdWriteTimestamp", nullptr, (VkCommandBuffer cb, VkPipelineStageFlagBits a, VkQueryPool b, uint32_t c), (cb, a, b, c))                                                                            \
    X(CmdWriteTimestamp2, "vkCmdWriteTimestamp2", "vkCmdWriteTimestamp2KHR", (VkCommandBuffer cb, VkPipelineStageFlags2 a, VkQueryPool b, uint32_t c), (cb, a, b, c))                                                          \
    X(CmdCopyQueryPoolResults, "vkCmdCopyQueryPoolResults", nullptr, (VkCommandBuffer cb, VkQueryPool a, uint32_t b, uint32_t c, VkBuffer d, VkDeviceSize e, VkDeviceSize f, VkQueryResultFlags g), (cb, a, b, c, d, e, f, g)) \
    X(CmdBeginDebugUtilsLabelEXT, "vkCmdBeginDebugUtilsLabelEXT", nullptr, (VkCommandBuffer cb, const VkDebugUtilsLabelEXT* a), (cb, a))                                                                                       \
    X(CmdEndDebugUtilsLabelEXT, "vkCmdEndDebugUtilsLabelEXT", nullptr, (VkCommandBuffer cb), (cb))                                                                                                                             \
    X(CmdInsertDebugUtilsLabelEXT, "vkCmdInsertDebugUtilsLabelEXT", nullptr, (VkCommandBuffer cb, const VkDebugUtilsLabelEXT* a), (cb, a))                                                                                     \
    X(CmdExecuteCommands, "vkCmdExecuteCommands", nullptr, (VkCommandBuffer cb, uint32_t a, const VkCommandBuffer* b), (cb, a, b))

namespace vorn::vulkan_layer {

// The next layer's recording commands; a command the next layer does not
// have stays null (and the layer does not offer it either).
struct RecordingDispatch {
#define VORN_VIDEO_RECORDING_SLOT(Name, name, alias, params, args) PFN_vk##Name Name;
    VORN_VIDEO_RECORDING_COMMANDS(VORN_VIDEO_RECORDING_SLOT)
#undef VORN_VIDEO_RECORDING_SLOT
};

void load_recording_dispatch(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice device, RecordingDispatch* dispatch);

}  // namespace vorn::vulkan_layer
