#include "python/encoder/video_processor_server.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/nv12_shared.h"

namespace vorn {

namespace {

constexpr const char* kTag = "VideoProcessorServer";

ComputeShader* create_library_shader(GraphicsDevice* device, uint32_t id) {
    ComputeShader* shader = create_pass_compute_shader(device, pass_shader_library(), id);
    if (!is_compute_shader_usable(shader)) {
        VORN_LOG_ERROR(kTag, "Failed to create the conversion shader %u.", id);
        release_compute_shader(&shader);
    }
    return shader;
}

template <class T, class Destroy>
void destroy_and_clear(T*& handle, Destroy destroy) {
    if (handle != nullptr) destroy(handle);
    handle = nullptr;
}

}  // namespace

VideoProcessorServer::VideoProcessorServer(Allocator* allocator) : AllocatorAware(allocator) {}

VideoProcessorServer::~VideoProcessorServer() {
    if (is_started()) VORN_ASSERT_FAIL("VideoProcessorServer: destroyed without shutdown.");
}

bool VideoProcessorServer::startup(GraphicsDevice* device, const VideoProcessorSettings& settings) {
    if (is_started()) {
        VORN_LOG_ERROR(kTag, "startup: already started.");
        return false;
    }
    if (device == nullptr) {
        VORN_LOG_ERROR(kTag, "The device has no video encode.");
        return false;
    }
    if (!has_device_capabilities(device, EDeviceCapability::VideoEncode)) {
        uint32_t length = 0;
        VORN_LOG_ERROR(kTag, "The device %s has no video encode: %s.", get_device_name(device, &length),
                       get_device_capability_shortfall(device, EDeviceCapability::VideoEncode));
        return false;
    }
    if (settings.frameRate == 0) {
        VORN_LOG_ERROR(kTag, "A frame rate of 0 frames a second is refused.");
        return false;
    }
    if (settings.bitrate == 0) {
        VORN_LOG_ERROR(kTag, "A bitrate of 0 bits a second is refused.");
        return false;
    }
    mDevice = device;
    mWidth = settings.width;
    mHeight = settings.height;
    mGopSize = settings.gopSize;

    const uint32_t graphicsQueues = std::min(get_queue_count(device, ECommandBufferType::Graphics), kVideoComputeQueueLimit);
    mComputeQueue = graphicsQueues > 0 ? get_queue(device, ECommandBufferType::Graphics, graphicsQueues - 1) : nullptr;
    mEncodeQueue = get_queue(device, ECommandBufferType::VideoEncode, 0);
    if (mComputeQueue == nullptr || mEncodeQueue == nullptr) {
        VORN_LOG_ERROR(kTag, "The device has no %s queue.", mComputeQueue == nullptr ? "graphics" : "video encode");
        shutdown();
        return false;
    }
    mComputeCommands = create_command_buffer(device, ECommandBufferType::Graphics);
    mEncodeCommands = create_command_buffer(device, ECommandBufferType::VideoEncode);
    if (mComputeCommands == nullptr || mEncodeCommands == nullptr || !load_shaders() ||
        !create_session_resources(settings.bitrate, settings.frameRate)) {
        shutdown();
        return false;
    }
    return true;
}

bool VideoProcessorServer::load_shaders() {
    release_shaders();
    mTextureShader = create_library_shader(mDevice, kShaderToNv12Texture);
    mBufferShader = create_library_shader(mDevice, kShaderToNv12Buffer);
    return mTextureShader != nullptr && mBufferShader != nullptr;
}

void VideoProcessorServer::release_shaders() {
    release_compute_shader(&mTextureShader);
    release_compute_shader(&mBufferShader);
}

bool VideoProcessorServer::create_session_resources(uint32_t bitrate, uint32_t frameRate) {
    release_session_resources();
    const VideoNv12Size sizes = get_nv12_size();
    mSession = create_video_session(mDevice, mWidth, mHeight, bitrate, frameRate, mGopSize);
    if (mSession == nullptr) {
        VORN_LOG_ERROR(kTag, "Failed to create a %ux%u video session with a GOP of %u.", mWidth, mHeight, mGopSize);
        return false;
    }
    // The encoder may read the picture past the frame, up to its input
    // granularity: the picture is made that large and its padding repeats
    // the frame's edge. The shaders write whole words: an odd number of
    // chroma pairs needs two bytes past the picture.
    get_video_input_size(mSession, &mPictureWidth, &mPictureHeight);
    const uint64_t nv12Bytes = uint64_t(gpu::nv12_word_count(mPictureWidth, mPictureHeight)) * 4;
    mNv12Buffer = create_buffer(mDevice, nv12Bytes, 1, EBufferUsage::DeviceLocal, EBufferFlags::None, nullptr);
    const float4 clear = {0.0f, 0.0f, 0.0f, 0.0f};
    mEncodeInput = create_texture(mDevice, ETextureType::Texture2D, mPictureWidth, mPictureHeight, 1, 1, false, EFormat::NV12, &clear,
                                  "EncodeInTex");
    mBitstream = create_buffer(mDevice, sizes.nv12, 4, EBufferUsage::DeviceLocal, EBufferFlags::VideoBitstream, nullptr);
    if (mNv12Buffer == nullptr || mEncodeInput == nullptr || mBitstream == nullptr) {
        VORN_LOG_ERROR(kTag, "Failed to create the %ux%u conversion and bitstream resources.", mWidth, mHeight);
        release_session_resources();
        return false;
    }
    return true;
}

void VideoProcessorServer::release_session_resources() {
    destroy_and_clear(mNv12Buffer, destroy_buffer);
    destroy_and_clear(mEncodeInput, destroy_texture);
    destroy_and_clear(mSession, destroy_video_session);
    destroy_and_clear(mBitstream, destroy_buffer);
}

void VideoProcessorServer::shutdown() {
    release_session_resources();
    release_shaders();
    destroy_and_clear(mComputeCommands, destroy_command_buffer);
    destroy_and_clear(mEncodeCommands, destroy_command_buffer);
    mComputeQueue = nullptr;
    mEncodeQueue = nullptr;
    mWidth = 0;
    mHeight = 0;
    mDevice = nullptr;
}

void VideoProcessorServer::convert_buffer_and_encode(GraphicsBuffer* input, GraphicsBuffer* output, uint32_t* outLength) {
    convert_and_encode(mBufferShader, "_InputBuffer", input, nullptr, output, outLength);
}

void VideoProcessorServer::convert_texture_and_encode(Texture* input, GraphicsBuffer* output, uint32_t* outLength) {
    convert_and_encode(mTextureShader, "_InputTexture", nullptr, input, output, outLength);
}

void VideoProcessorServer::convert_and_encode(ComputeShader* shader, const char* inputName, GraphicsBuffer* inputBuffer,
                                              Texture* inputTexture, GraphicsBuffer* output, uint32_t* outLength) {
    *outLength = 0;
    if (!is_started() || mSession == nullptr || shader == nullptr || (inputBuffer == nullptr && inputTexture == nullptr) ||
        output == nullptr) {
        VORN_LOG_ERROR(kTag, "convert_and_encode: the server is not ready or an argument is null.");
        return;
    }
    CommandBuffer* cb = mComputeCommands;
    cmdb_reset(cb);
    uint8_t push[kPassPushConstantBytes] = {};
    const gpu::Nv12FrameConstants frame = {mWidth, mHeight, mPictureWidth, mPictureHeight};
    std::memcpy(push, &frame, sizeof frame);
    cmdb_set_compute_shader_push_constants(cb, shader, push, sizeof push);
    if (inputBuffer != nullptr)
        cmdb_set_compute_shader_buffer(cb, shader, inputName, inputBuffer);
    else
        cmdb_set_compute_shader_texture(cb, shader, inputName, inputTexture);
    cmdb_set_compute_shader_buffer(cb, shader, "_NV12BufferRW", mNv12Buffer);
    // An input CUDA wrote is this queue's only once acquired from CUDA, and
    // CUDA's again once released (nothing is recorded for other buffers).
    if (inputBuffer != nullptr) cmdb_acquire_external_buffer(cb, inputBuffer);
    cmdb_dispatch(cb, shader, pass_groups(mPictureWidth), pass_groups(mPictureHeight), 1, true);
    if (inputBuffer != nullptr) cmdb_release_external_buffer(cb, inputBuffer);
    cmdb_buffer_barrier(cb, mNv12Buffer);
    cmdb_copy_buffer_to_texture(cb, mNv12Buffer, 0, mEncodeInput, 0, 0);
    cmdb_close(cb);
    if (!submit_and_wait(mComputeQueue, cb)) {
        VORN_LOG_ERROR(kTag, "The colour conversion was not submitted.");
        return;
    }
    encode(output, outLength);
}

uint32_t VideoProcessorServer::encode(GraphicsBuffer* output, uint32_t* outLength) {
    *outLength = 0;
    if (!is_started() || mSession == nullptr || output == nullptr) return 0;
    // Where the video family runs no copies, the graphics queue copies the
    // coded bytes once the encode has finished; the bitstream buffer is
    // shared by both families.
    const bool copyOnVideoQueue = has_device_capabilities(mDevice, EDeviceCapability::VideoEncodeTransfer);
    CommandBuffer* cb = mEncodeCommands;
    cmdb_reset(cb);
    cmdb_encode_video_frame(cb, mSession, mEncodeInput, mBitstream);
    if (copyOnVideoQueue) {
        cmdb_buffer_barrier(cb, mBitstream);
        cmdb_copy_buffer(cb, mBitstream, 0, output, 0, UINT64_MAX);
    }
    cmdb_close(cb);
    if (!submit_and_wait(mEncodeQueue, cb)) {
        VORN_LOG_ERROR(kTag, "The encode was not submitted.");
        return 0;
    }
    if (!copyOnVideoQueue) {
        cb = mComputeCommands;
        cmdb_reset(cb);
        cmdb_copy_buffer(cb, mBitstream, 0, output, 0, UINT64_MAX);
        cmdb_close(cb);
        if (!submit_and_wait(mComputeQueue, cb)) {
            VORN_LOG_ERROR(kTag, "The coded bytes were not copied.");
            return 0;
        }
    }
    *outLength = get_video_encode_stats(mSession);
    return *outLength;
}

uint32_t VideoProcessorServer::get_parameter_header(PodArray<uint8_t>& header) const {
    header.resize(0);
    if (mSession == nullptr) return 0;
    uint32_t length = 0;
    const uint8_t* bytes = get_video_session_parameters(mSession, &length);
    header.resize(length);
    if (header.size() != length) return 0;
    if (length != 0) std::memcpy(header.data(), bytes, length);
    return length;
}

VideoOutputSize VideoProcessorServer::get_max_output_size() const {
    const uint32_t n = mWidth * mHeight;
    return {n + n / 2 + 4096, n / 2};
}

VideoNv12Size VideoProcessorServer::get_nv12_size() const {
    const uint32_t n = mWidth * mHeight;
    return {n + n / 2, n};
}

void VideoProcessorServer::set_bitrate(uint32_t bitrate) {
    if (bitrate == 0) {
        VORN_LOG_ERROR(kTag, "set_bitrate: a bitrate of 0 bits a second is refused; the bitrate stays as it was.");
        return;
    }
    if (mSession != nullptr) set_video_bitrate(mSession, bitrate);
}

void VideoProcessorServer::set_frame_rate(uint32_t frameRate) {
    if (frameRate == 0) {
        VORN_LOG_ERROR(kTag, "set_frame_rate: a frame rate of 0 frames a second is refused; the rate stays as it was.");
        return;
    }
    if (mSession != nullptr) set_video_frame_rate(mSession, frameRate);
}

void VideoProcessorServer::force_idr() {
    if (mSession != nullptr) force_video_idr_frame(mSession);
}

bool VideoProcessorServer::next_frame_is_idr() const { return mSession != nullptr && is_next_video_frame_idr(mSession); }

}  // namespace vorn
