#pragma once
// The engine object behind the Python class GPUVideoEncoder. Start-up brings
// up the encoder's own graphics device, shader library and asset database
// and the video processor server, plus the three buffers around it: the
// input buffer CUDA copies each frame into (its memory exported to CUDA),
// the buffer the server copies the bitstream to, and the host-visible buffer
// the bitstream is read back through. Each frame then goes CUDA -> input
// buffer -> NV12 -> H.264 -> caller memory, the SPS/PPS bytes first on IDR
// frames.
//
// Failures are log lines: a failed start-up releases what it made and leaves
// the encoder not started, and a frame that cannot be encoded gives 0 bytes.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class VideoProcessorServer;
struct CudaDevice;
struct CudaExternalMemory;

inline constexpr const char* kVideoEncoderTag = "GPUVideoEncoder";

struct VideoEncoderStartupParams {
    uint64_t cudaDevice = 0;  // ordinal of the CUDA device
    EDeviceSelection deviceSelection = EDeviceSelection::BestDevice;
    uint32_t deviceIndex = 0;  // vendor or adapter index for that selection
    uint32_t frameWidth = 1920;
    uint32_t frameHeight = 1080;
    uint32_t bitrate = 40000000;
    uint32_t frameRate = 60;
    uint32_t gopSize = 60;
    // The context the module retained for cudaDevice, handed on with the
    // parameters; never set from Python.
    CudaDevice* cudaContext = nullptr;
};

// Frame sizes the encoder takes: both sides even and non-zero, and a frame
// of 4 bytes a pixel addressable with 32-bit sizes.
bool is_usable_frame_size(uint32_t width, uint32_t height);

class GPUVideoEncoder {
public:
    GPUVideoEncoder() = default;
    // Releases what a start-up left behind (a caller that never shut down).
    ~GPUVideoEncoder();
    // Takes over everything `other` holds; `other` is left holding nothing.
    GPUVideoEncoder(GPUVideoEncoder&& other) noexcept;
    GPUVideoEncoder(const GPUVideoEncoder&) = delete;
    GPUVideoEncoder& operator=(const GPUVideoEncoder&) = delete;

    // Needs the memory globals, the calling thread registered and a retained
    // CUDA device in params. The directory holds the shader library. An
    // already installed graphics backend is used as it is and left installed.
    bool startup(const VideoEncoderStartupParams& params, const char* resourcesDirectory);
    // Releases everything start-up made, in reverse order.
    void shutdown();

    // Bytes the largest frame can take: W * H * 3 / 2 plus 4096 for the
    // parameter sets.
    uint32_t max_buffer_size() const;
    void set_encoding_parameters(uint32_t bitrate, uint32_t frameRate);
    void force_next_frame_as_idr();
    bool next_frame_is_idr() const;
    // Encodes the W * H * 3 bytes of packed sRGB at the CUDA address into the
    // host address (at least max_buffer_size bytes) and returns the bytes
    // written; 0 when the frame could not be copied, encoded or read back,
    // and then the next frame is an IDR.
    uint32_t encode_frame_srgb_to_cpu(uint64_t inputCudaPointer, uint64_t outputCpuPointer);

    // How an input address relates to the CUDA memory holding it. Usable
    // when a CUDA allocation holds a whole frame from it.
    enum class EInputFrame { Usable, NotCudaMemory, TooShort };
    // outAvailable: the bytes of the allocation from the address on.
    EInputFrame check_input_frame(uint64_t inputCudaPointer, uint64_t* outAvailable) const;

    bool is_started() const { return mStarted; }
    // Whether the device was lost, during the last start-up or since: it
    // encodes nothing more, and only shutdown is left to do.
    bool device_lost() const;
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    // W * H * 3.
    uint32_t frame_bytes() const { return mWidth * mHeight * 3; }
    GraphicsDevice* device() const { return mDevice; }
    VideoProcessorServer* server() const { return mServer; }
    GlobalRenderResources* global_resources() const { return mGlobalResources; }
    GraphicsBuffer* input_buffer() const { return mInputBuffer; }

private:
    bool start_graphics(const VideoEncoderStartupParams& params);
    bool start_assets(const char* resourcesDirectory);
    bool start_server(const VideoEncoderStartupParams& params);
    bool create_frame_buffers(CudaDevice* cuda);
    void release();
    // Copies the encoded bytes from the bitstream copy into host memory.
    bool read_back(uint8_t* destination, uint32_t length);
    // A frame that went wrong: its picture is no reference for the next one.
    uint32_t drop_frame(const char* why);
    // A frame the lost device never encoded.
    uint32_t lost_frame();

    Allocator* mAllocator = nullptr;
    bool mStarted = false;
    uint32_t mWidth = 0xFFFFFFFF;
    uint32_t mHeight = 0xFFFFFFFF;
    GraphicsDevice* mDevice = nullptr;
    GraphicsBuffer* mInputBuffer = nullptr;
    CudaExternalMemory* mInputImport = nullptr;
    GraphicsBuffer* mBitstreamCopy = nullptr;
    GraphicsBuffer* mReadback = nullptr;
    GlobalRenderResources* mGlobalResources = nullptr;
    VideoProcessorServer* mServer = nullptr;
    // What start-up set up besides the handles above, so that shutting down
    // after any start-up releases exactly that.
    bool mInstalledBackend = false;
    bool mCreatedShaderLibrary = false;
    bool mStartedAssetDb = false;
    // The last start-up failed because the device was lost.
    bool mLostAtStartup = false;
};

}  // namespace vorn
