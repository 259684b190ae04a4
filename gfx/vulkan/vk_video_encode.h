#pragma once
// Recording one encoded picture, the coding-control commands around it, and
// reading back what the last encode wrote.

#include "gfx/vulkan/vk_video_session.h"

namespace vorn {

struct CommandBuffer;
struct GraphicsBuffer;

// Entry points.
void vk_cmdb_encode_video_frame(CommandBuffer* commandBuffer, VideoSession* session, Texture* input, GraphicsBuffer* bitstream);
uint32_t vk_get_video_encode_stats(VideoSession* session);

// A coding-control command in a video coding scope of its own, with the
// session's new rate control chained when the flags ask for rate control;
// then the encoded parameter sets are fetched again.
void vk_cmdb_control_video_coding(CommandBuffer* commandBuffer, VideoSession* session, VkVideoCodingControlFlagsKHR flags);
// What a coding scope's begin chains: the rate control the session has, or
// nothing while it has the driver's default (a scope must state a session's
// rate control whenever it is not the default).
const void* vk_video_scope_rate_control(const VideoSession* session);

// The session's coding state before the command buffer's recording first
// encoded with it (noted in both), and putting it back.
void vk_video_note_coding_state(CommandBuffer* commandBuffer, VideoSession* session);
void vk_video_restore_coding_state(VideoSession* session);
// Whether that recording reset the session or set its rate control.
bool vk_video_recording_set_control(const VideoSession* session);

// frame_num of GOP position p: it wraps at MaxFrameNum.
inline uint32_t vk_video_frame_num(const VideoSession* session, uint32_t position) { return position % session->mMaxFrameNum; }

}  // namespace vorn
