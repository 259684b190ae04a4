#pragma once
// What the layer does with each piece of video work when a submission reaches it.

namespace vorn::vulkan_layer {

struct VideoJob;

// The begin of a coding scope: the rate control it stated (or not) must be
// the session's, else the scope's controls and encodes are refused.
void run_begin(const VideoJob& job);
// Coding control: a reset deactivates every DPB slot; rate control takes the
// recorded mode and settings.
void run_control(const VideoJob& job);
// Codes the picture the device copied to layer memory and leaves the coded
// bytes and the reconstruction there for the device to copy out. Re-codes at
// a higher QP rather than overflow the bitstream buffer.
void run_encode(VideoJob& job);
// An encode whose commands could not be recorded: its query reports an error.
void report_failed_encode(const VideoJob& job);

}  // namespace vorn::vulkan_layer
