#pragma once
// The GPU half of the video encoder: for one frame size it converts a packed
// sRGB frame into NV12 with a compute shader, copies the NV12 planes into the
// two-plane picture the encode session reads, encodes it as one H.264 frame
// and reports the bytes written. Each step records one command buffer,
// submits it and waits: conversion on a graphics queue, encoding on the
// video queue, and the copy of the coded bytes on the video queue, or on the
// graphics queue where the video family runs no transfers.
//
// It also hands out the session's SPS/PPS bytes, its rate controls and its
// IDR schedule. Frame size and GOP size are fixed at start-up; bitrate and
// frame rate may change between frames.

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"

namespace vorn {

// Built-in shader ids of the conversion, from a texture and from a buffer.
inline constexpr uint32_t kShaderToNv12Texture = 105;
inline constexpr uint32_t kShaderToNv12Buffer = 106;
// Graphics queues the server may take: it uses the highest of the first four
// that the device has, leaving queue 0 to whoever else shares the device.
inline constexpr uint32_t kVideoComputeQueueLimit = 4;

struct VideoProcessorSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitrate = 0;    // bits per second, at least 1
    uint32_t frameRate = 0;  // frames per second, at least 1
    uint32_t gopSize = 0;    // frames from one IDR to the next
};

// Sizes in bytes (u32 arithmetic over n = width * height).
struct VideoOutputSize {
    uint32_t maxOutput;  // n + n / 2 + 4096: a frame with its parameter sets
    uint32_t chroma;     // n / 2
};
struct VideoNv12Size {
    uint32_t nv12;  // n + n / 2
    uint32_t luma;  // n
};

class VideoProcessorServer : public AllocatorAware {
public:
    explicit VideoProcessorServer(Allocator* allocator);
    ~VideoProcessorServer();
    VideoProcessorServer(const VideoProcessorServer&) = delete;
    VideoProcessorServer& operator=(const VideoProcessorServer&) = delete;

    // False, creating nothing, on a device without video encode. Any other
    // failure (no queue, a shader or session resource that cannot be made)
    // releases what was made and gives false as well, with a log line.
    bool startup(GraphicsDevice* device, const VideoProcessorSettings& settings);
    // Releases everything and forgets the device; safe after a failed start-up.
    void shutdown();

    // Shaders 105 and 106 from the shader library, replacing any loaded.
    bool load_shaders();
    void release_shaders();
    // The session and the NV12 buffer, picture and bitstream buffer, made anew.
    bool create_session_resources(uint32_t bitrate, uint32_t frameRate);
    void release_session_resources();

    // Converts the packed sRGB frame in input (W * H * 3 bytes from offset 0),
    // encodes it and copies the whole bitstream buffer to output at offset 0.
    // The length is the encoder's byte count, 0 when anything failed.
    void convert_buffer_and_encode(GraphicsBuffer* input, GraphicsBuffer* output, uint32_t* outLength);
    // The same from a W x H texture whose texels hold sRGB values.
    void convert_texture_and_encode(Texture* input, GraphicsBuffer* output, uint32_t* outLength);
    // Encodes what the picture holds now.
    uint32_t encode(GraphicsBuffer* output, uint32_t* outLength);

    // Resizes header to the session's SPS/PPS bytes, copies them in and
    // returns their length (0 without a session or on a refused growth).
    uint32_t get_parameter_header(PodArray<uint8_t>& header) const;
    VideoOutputSize get_max_output_size() const;
    VideoNv12Size get_nv12_size() const;

    // A bitrate of 0 is refused (reported); one above the device's maximum is
    // lowered to it with a warning.
    void set_bitrate(uint32_t bitrate);
    // A rate of 0 is refused (reported): rate control needs frames a second.
    void set_frame_rate(uint32_t frameRate);
    void force_idr();
    bool next_frame_is_idr() const;

    // The graphics queue and command buffer conversion runs on, which the
    // encoder module also uses for its read-back.
    CommandQueue* compute_queue() const { return mComputeQueue; }
    CommandBuffer* compute_command_buffer() const { return mComputeCommands; }
    GraphicsBuffer* nv12_buffer() const { return mNv12Buffer; }
    GraphicsBuffer* bitstream_buffer() const { return mBitstream; }
    Texture* encode_input() const { return mEncodeInput; }
    bool is_started() const { return mDevice != nullptr; }

private:
    void convert_and_encode(ComputeShader* shader, const char* inputName, GraphicsBuffer* inputBuffer, Texture* inputTexture,
                            GraphicsBuffer* output, uint32_t* outLength);

    GraphicsDevice* mDevice = nullptr;
    uint32_t mWidth = 0xFFFFFFFF;
    uint32_t mHeight = 0xFFFFFFFF;
    uint32_t mGopSize = 0xFFFFFFFF;
    CommandQueue* mComputeQueue = nullptr;
    CommandBuffer* mComputeCommands = nullptr;
    CommandQueue* mEncodeQueue = nullptr;
    CommandBuffer* mEncodeCommands = nullptr;
    ComputeShader* mTextureShader = nullptr;  // 105
    ComputeShader* mBufferShader = nullptr;   // 106
    VideoSession* mSession = nullptr;
    GraphicsBuffer* mNv12Buffer = nullptr;
    Texture* mEncodeInput = nullptr;  // "EncodeInTex"
    // The size the picture is made at: the frame's, rounded up to the
    // device's input granularity; the conversion fills the padding.
    uint32_t mPictureWidth = 0;
    uint32_t mPictureHeight = 0;
    GraphicsBuffer* mBitstream = nullptr;
};

}  // namespace vorn
