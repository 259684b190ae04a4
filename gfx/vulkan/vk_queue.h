#pragma once
// Queues: their synchronisation objects, lookup, synchronous submission (with
// the present a command buffer asked for) and waiting.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

// Fills one queue record: the VkQueue, an unsignalled fence and three
// image-available semaphores; false, with a line saying which, when one
// could not be made (the record is then destroyed as any other).
bool vk_create_queue_sync_objects(GraphicsDevice* device, CommandQueue* queue, uint32_t family, uint32_t index);
// Waits for the queue to go idle and destroys its fence and semaphores.
void vk_destroy_queue_sync_objects(CommandQueue* queue);

CommandQueue* vk_get_queue(GraphicsDevice* device, ECommandBufferType type, uint32_t index);
// Neither submits nor waits once the device is lost; a loss either reports
// marks the device lost (vk_note_device_loss).
void vk_submit_command_buffer(CommandQueue* queue, CommandBuffer* commandBuffer);
void vk_wait_for_queue(CommandQueue* queue);
// A submission reached the queue and has not been waited for yet.
inline bool vk_has_pending_submission(const CommandQueue* queue) { return queue->mSubmitPending; }

}  // namespace vorn
