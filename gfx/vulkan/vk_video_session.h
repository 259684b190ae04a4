#pragma once
// An H.264 encode session: the Vulkan Video session with its memory, its two
// DPB pictures (used alternately, each P picture referencing the one before),
// the SPS and PPS and their encoded bytes, rate control in the mode the device
// offers and the feedback query of the last encode.

#include <vk_video/vulkan_video_codec_h264std.h>

#include "core/vector.h"
#include "gfx/vulkan/vk_device.h"

namespace vorn {

struct Texture;

// One rate-control chain: the info, its H.264 part, its one layer and the
// layer's H.264 part. Copies are linked again before use.
struct VideoRateControl {
    VkVideoEncodeRateControlInfoKHR info = {};
    VkVideoEncodeH264RateControlInfoKHR h264 = {};
    VkVideoEncodeRateControlLayerInfoKHR layer = {};
    VkVideoEncodeH264RateControlLayerInfoKHR h264Layer = {};

    // Points the chain's pNext and pLayers at this object's own structures
    // (a mode without bitrates takes no layer).
    void link();
};

struct VideoSession {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    bool mFirstEncodePending = true;  // the next encode resets the session
    bool mRateControlDirty = true;    // the next encode sends the rate control
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mGopSize = 0;
    uint32_t mGopPosition = 0;  // 0: the next picture is an IDR
    bool mSlotValid[2] = {};
    VkVideoSessionKHR mSession = VK_NULL_HANDLE;
    // The session's own memory, with what each allocation took.
    struct Memory {
        VkDeviceMemory memory;
        VkDeviceSize size;
        uint32_t type;
    };
    Vector<Memory> mMemory;
    VkVideoSessionParametersKHR mParameters = VK_NULL_HANDLE;
    // The two DPB pictures; without separate reference images on the device,
    // one texture of two layers in mDpb[0] and mDpb[1] null.
    Texture* mDpb[2] = {};
    VkQueryPool mFeedbackPool = VK_NULL_HANDLE;
    Vector<uint8_t> mParameterSets;  // the encoded SPS and PPS

    // The rate control the next coding control sets, and the one the session
    // has now, which every coding scope must begin with (mode DEFAULT until
    // the first control sets another).
    VideoRateControl mRateControl;
    VideoRateControl mAppliedRateControl;

    // frame_num wraps at MaxFrameNum of the SPS.
    uint32_t mMaxFrameNum = 16;
    // Consecutive IDR pictures need different idr_pic_id values.
    uint16_t mIdrPicId = 0;
    // Whether the last cmdb_encode_video_frame recorded an encode; its
    // feedback query is only meaningful then.
    bool mEncodeRecorded = false;

    // The coding state before the recording that holds the session's latest
    // encodes, put back when that recording never runs: the session's next
    // scope then begins from what the device really has.
    struct CodingState {
        bool firstEncodePending;
        bool rateControlDirty;
        uint32_t gopPosition;
        bool slotValid[2];
        uint16_t idrPicId;
        VideoRateControl applied;
    };
    CodingState mBeforeRecording = {};
    // The Vulkan session is to be made again before the next encode (making
    // it again after a refused submission failed).
    bool mRemakePending = false;

    VideoSession(Allocator* owner, GraphicsDevice* device) : mOwner(owner), mDevice(device), mMemory(owner), mParameterSets(owner) {}
};

// The texture and layer that hold DPB slot 0 or 1.
struct VideoDpbPicture {
    Texture* texture;
    uint32_t layer;
};
inline VideoDpbPicture vk_video_dpb_picture(const VideoSession* session, uint32_t slot) {
    return session->mDpb[1] == nullptr ? VideoDpbPicture{session->mDpb[0], slot} : VideoDpbPicture{session->mDpb[slot], 0};
}

// The SPS and PPS of a session of width × height and GOP size.
StdVideoH264SequenceParameterSet vk_video_sequence_parameter_set(uint32_t width, uint32_t height, uint32_t gopSize);
StdVideoH264PictureParameterSet vk_video_picture_parameter_set();

// Entry points.
VideoSession* vk_create_video_session(GraphicsDevice* device, uint32_t width, uint32_t height, uint32_t bitrate,
                                      uint32_t frameRate, uint32_t gopSize);
void vk_destroy_video_session(VideoSession* session);
const uint8_t* vk_get_video_session_parameters(VideoSession* session, uint32_t* outLength);
void vk_set_video_bitrate(VideoSession* session, uint32_t bitrate);
void vk_set_video_frame_rate(VideoSession* session, uint32_t frameRate);
void vk_force_video_idr_frame(VideoSession* session);
bool vk_is_next_video_frame_idr(VideoSession* session);
// The size input pictures of the session are made at: the coded size rounded
// up to the device's input granularity (the encoder may read that far), with
// even sides.
void vk_get_video_input_size(VideoSession* session, uint32_t* outWidth, uint32_t* outHeight);

// Makes the Vulkan session, its memory and its parameters again, keeping the
// pictures, the rate control asked for and idr_pic_id: after a submission
// that coded with the session was refused, the driver and the validation
// layer may each account for that coding differently, and a new session is
// the same to both. The next encode resets it and is an IDR picture. On
// failure the session has none, and the next encode tries again. The device
// must be done with the old session.
bool vk_remake_video_session(VideoSession* session);

// Fetches the encoded SPS and PPS of the session's parameters into its bytes.
void vk_get_encoded_session_parameters(VideoSession* session);

}  // namespace vorn
