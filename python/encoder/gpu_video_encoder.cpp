#include "python/encoder/gpu_video_encoder.h"

#include <cstring>
#include <utility>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "assets/texture_processor.h"
#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_external_memory.h"
#include "gfx/graphics_api.h"
#include "python/encoder/video_processor_server.h"
#include "renderer/global_render_resources.h"

namespace vorn {

namespace {

constexpr const char* kTag = kVideoEncoderTag;

}  // namespace

bool is_usable_frame_size(uint32_t width, uint32_t height) {
    return width != 0 && height != 0 && width % 2 == 0 && height % 2 == 0 && uint64_t(width) * height * 4 <= 0xFFFFFFFFull;
}

GPUVideoEncoder::GPUVideoEncoder(GPUVideoEncoder&& other) noexcept
    : mAllocator(std::exchange(other.mAllocator, nullptr)),
      mStarted(std::exchange(other.mStarted, false)),
      mWidth(std::exchange(other.mWidth, 0xFFFFFFFFu)),
      mHeight(std::exchange(other.mHeight, 0xFFFFFFFFu)),
      mDevice(std::exchange(other.mDevice, nullptr)),
      mInputBuffer(std::exchange(other.mInputBuffer, nullptr)),
      mInputImport(std::exchange(other.mInputImport, nullptr)),
      mBitstreamCopy(std::exchange(other.mBitstreamCopy, nullptr)),
      mReadback(std::exchange(other.mReadback, nullptr)),
      mGlobalResources(std::exchange(other.mGlobalResources, nullptr)),
      mServer(std::exchange(other.mServer, nullptr)),
      mInstalledBackend(std::exchange(other.mInstalledBackend, false)),
      mCreatedShaderLibrary(std::exchange(other.mCreatedShaderLibrary, false)),
      mStartedAssetDb(std::exchange(other.mStartedAssetDb, false)),
      mLostAtStartup(std::exchange(other.mLostAtStartup, false)) {}

GPUVideoEncoder::~GPUVideoEncoder() { release(); }

bool GPUVideoEncoder::startup(const VideoEncoderStartupParams& params, const char* resourcesDirectory) {
    if (mStarted) {
        VORN_LOG_ERROR(kTag, "startup: Video Encoder already started.");
        return false;
    }
    if (!is_usable_resources_directory(kTag, resourcesDirectory)) return false;
    if (!is_usable_frame_size(params.frameWidth, params.frameHeight)) {
        VORN_LOG_ERROR(kTag,
                       "startup: Frame size %ux%u is not usable: both sides must be even and non-zero, and the frame at 4 bytes a "
                       "pixel must stay below 4 GiB.",
                       params.frameWidth, params.frameHeight);
        return false;
    }
    if (params.cudaContext == nullptr) {
        VORN_LOG_ERROR(kTag, "startup: No CUDA device to take the frames from.");
        return false;
    }
    mAllocator = memory_globals::get_system_allocator();
    mWidth = params.frameWidth;
    mHeight = params.frameHeight;
    mLostAtStartup = false;
    const bool made = start_graphics(params) && start_assets(resourcesDirectory) && start_server(params) &&
                      create_frame_buffers(params.cudaContext);
    // What start-up uploaded never reached a lost device.
    if (mDevice != nullptr && is_device_lost(mDevice)) {
        VORN_LOG_ERROR(kTag, "startup: The device was lost during start-up; the encoder does not start.");
        mLostAtStartup = true;
    }
    if (!made || mLostAtStartup) {
        release();
        return false;
    }
    mStarted = true;
    return true;
}

bool GPUVideoEncoder::start_graphics(const VideoEncoderStartupParams& params) {
    if (GraphicsAPI::get_backend() == EGraphicsBackend::None) {
        if (!GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan))) {
            VORN_LOG_ERROR(kTag, "Failed to setup Vulkan API");
            return false;
        }
        mInstalledBackend = true;
    }
    mDevice = create_device(params.deviceSelection, params.deviceIndex);
    if (mDevice == nullptr) {
        VORN_LOG_ERROR(kTag, "Failed to create graphics device");
        return false;
    }
    return true;
}

bool GPUVideoEncoder::start_assets(const char* resourcesDirectory) {
    ShaderLibrary* library = ShaderLibrary::create_instance(mAllocator);
    if (library == nullptr) return false;
    mCreatedShaderLibrary = true;
    library->set_directory(resourcesDirectory);
    if (!library->load()) {
        VORN_LOG_ERROR(kTag, "startup: Failed to load the shader library from %s", resourcesDirectory);
        return false;
    }
    AssetDB::startup(mAllocator, resourcesDirectory, mDevice, nullptr);
    mStartedAssetDb = AssetDB::has_instance();
    if (!mStartedAssetDb) return false;
    // Made as the renderer makes them, though the encoder itself never uses them.
    mGlobalResources = make_new<GlobalRenderResources>(mAllocator, mAllocator);
    if (mGlobalResources == nullptr) return false;
    mGlobalResources->startup(mDevice, resourcesDirectory, mWidth, mHeight);
    // Start-up makes all of this or fails, as the renderer's does: one that
    // went on without a part the device refused would report a failure as
    // success.
    const char* missing = mGlobalResources->missing_object();
    if (missing == nullptr && TextureProcessor::has_instance()) missing = TextureProcessor::get_instance()->missing_object();
    if (missing != nullptr) {
        VORN_LOG_ERROR(kTag, "startup: Start-up could not make %s; the encoder does not start.", missing);
        return false;
    }
    return true;
}

bool GPUVideoEncoder::start_server(const VideoEncoderStartupParams& params) {
    mServer = make_new<VideoProcessorServer>(mAllocator, mAllocator);
    const VideoProcessorSettings settings = {mWidth, mHeight, params.bitrate, params.frameRate, params.gopSize};
    if (mServer == nullptr || !mServer->startup(mDevice, settings)) {
        VORN_LOG_ERROR(kTag, "startup: Failed to startup video processor server.");
        return false;
    }
    return true;
}

bool GPUVideoEncoder::create_frame_buffers(CudaDevice* cuda) {
    // Frames come from CUDA through memory the device exports.
    if (!has_device_capabilities(mDevice, EDeviceCapability::ExternalMemory)) {
        uint32_t length = 0;
        VORN_LOG_ERROR(kTag, "startup: The device %s has no external memory to take frames from CUDA: %s.",
                       get_device_name(mDevice, &length), get_device_capability_shortfall(mDevice, EDeviceCapability::ExternalMemory));
        return false;
    }
    const uint32_t bytes = mWidth * mHeight * 4;
    mInputBuffer = create_buffer(mDevice, bytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, nullptr);
    if (mInputBuffer != nullptr) {
        // The import owns the descriptor from here, whether it succeeds or not.
        const int64_t fd = get_buffer_native_pointer(mInputBuffer);
        mInputImport = import_cuda_external_memory(cuda, fd, get_buffer_allocation_size(mInputBuffer), bytes);
    }
    mBitstreamCopy = create_buffer(mDevice, bytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, nullptr);
    mReadback = create_buffer(mDevice, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, nullptr);
    if (mInputBuffer == nullptr || mInputImport == nullptr || mBitstreamCopy == nullptr || mReadback == nullptr) {
        VORN_LOG_ERROR(kTag, "startup: Failed to create the frame buffers or to share the input buffer with CUDA.");
        return false;
    }
    return true;
}

void GPUVideoEncoder::shutdown() {
    if (!mStarted) {
        VORN_LOG_ERROR(kTag, "shutdown: Video Encoder not started.");
        return;
    }
    release();
}

void GPUVideoEncoder::release() {
    // The CUDA mapping goes before the memory it maps.
    destroy_cuda_external_memory(mInputImport);
    mInputImport = nullptr;
    for (GraphicsBuffer** buffer : {&mInputBuffer, &mBitstreamCopy, &mReadback}) {
        if (*buffer != nullptr) destroy_buffer(*buffer);
        *buffer = nullptr;
    }
    if (mServer != nullptr) {
        mServer->shutdown();
        make_delete(mAllocator, mServer);
        mServer = nullptr;
    }
    if (mGlobalResources != nullptr) {
        mGlobalResources->shutdown();
        make_delete(mAllocator, mGlobalResources);
        mGlobalResources = nullptr;
    }
    if (mStartedAssetDb) AssetDB::shutdown_all();
    if (mCreatedShaderLibrary) ShaderLibrary::destroy_instance();
    if (mDevice != nullptr) destroy_device(mDevice);
    if (mInstalledBackend) GraphicsAPI::reset_backend();
    mStartedAssetDb = mCreatedShaderLibrary = mInstalledBackend = false;
    mDevice = nullptr;
    mStarted = false;
}

uint32_t GPUVideoEncoder::max_buffer_size() const {
    if (!mStarted) {
        VORN_LOG_ERROR(kTag, "max_buffer_size: Video Encoder not started.");
        return 0;
    }
    return mServer->get_max_output_size().maxOutput;
}

void GPUVideoEncoder::set_encoding_parameters(uint32_t bitrate, uint32_t frameRate) {
    if (!mStarted) {
        VORN_LOG_ERROR(kTag, "set_encoding_parameters: Video Encoder not started.");
        return;
    }
    mServer->set_bitrate(bitrate);
    mServer->set_frame_rate(frameRate);
}

void GPUVideoEncoder::force_next_frame_as_idr() {
    if (!mStarted) {
        VORN_LOG_ERROR(kTag, "force_next_frame_as_idr: Video Encoder not started.");
        return;
    }
    mServer->force_idr();
}

bool GPUVideoEncoder::device_lost() const { return mLostAtStartup || (mDevice != nullptr && is_device_lost(mDevice)); }

bool GPUVideoEncoder::next_frame_is_idr() const {
    if (!mStarted) {
        VORN_LOG_ERROR(kTag, "next_frame_is_idr: Video Encoder not started.");
        return false;
    }
    return mServer->next_frame_is_idr();
}

GPUVideoEncoder::EInputFrame GPUVideoEncoder::check_input_frame(uint64_t inputCudaPointer, uint64_t* outAvailable) const {
    CUdeviceptr start = 0;
    uint64_t size = 0;
    *outAvailable = 0;
    if (!get_cuda_allocation_range(inputCudaPointer, &start, &size) || inputCudaPointer < start ||
        inputCudaPointer - start >= size)
        return EInputFrame::NotCudaMemory;
    *outAvailable = size - (inputCudaPointer - start);
    return *outAvailable >= frame_bytes() ? EInputFrame::Usable : EInputFrame::TooShort;
}

uint32_t GPUVideoEncoder::encode_frame_srgb_to_cpu(uint64_t inputCudaPointer, uint64_t outputCpuPointer) {
    if (!mStarted) {
        VORN_LOG_ERROR(kTag, "encode_frame_srgb_to_cpu: Video Encoder not started.");
        return 0;
    }
    LinearAllocator* scratch = memory_globals::get_thread_linear_allocator();
    if (scratch == nullptr) {
        VORN_LOG_ERROR(kTag, "encode_frame_srgb_to_cpu: called on a thread other than the one that started the encoder.");
        return 0;
    }
    if (device_lost()) return lost_frame();
    uint8_t* output = reinterpret_cast<uint8_t*>(uintptr_t(outputCpuPointer));
    if (output == nullptr || !copy_device_to_external_memory(inputCudaPointer, mInputImport, frame_bytes(), 0)) {
        // Nothing was encoded: the schedule stays as it was.
        VORN_LOG_ERROR(kTag, "encode_frame_srgb_to_cpu: Failed to copy the frame from CUDA memory.");
        return 0;
    }
    // The copy is asynchronous to the host: the frame must have landed before
    // the GPU reads the input buffer.
    synchronize_cuda_device(mInputImport->mDevice);

    const bool idr = mServer->next_frame_is_idr();
    uint32_t length = 0;
    mServer->convert_buffer_and_encode(mInputBuffer, mBitstreamCopy, &length);
    if (device_lost()) return lost_frame();
    if (length == 0) return drop_frame("The encoder wrote no bytes.");

    uint32_t headerLength = 0;
    if (idr) {
        LinearAllocatorScope scope(scratch);
        PodArray<uint8_t> header(scratch);
        headerLength = mServer->get_parameter_header(header);
        if (headerLength == 0) return drop_frame("The session has no parameter sets for the IDR frame.");
        std::memcpy(output, header.data(), headerLength);
    }
    if (!read_back(output + headerLength, length))
        return device_lost() ? lost_frame() : drop_frame("The bitstream could not be read back.");
    return headerLength + length;
}

bool GPUVideoEncoder::read_back(uint8_t* destination, uint32_t length) {
    CommandBuffer* cb = mServer->compute_command_buffer();
    cmdb_reset(cb);
    cmdb_copy_buffer(cb, mBitstreamCopy, 0, mReadback, 0, frame_bytes());
    cmdb_close(cb);
    if (!submit_and_wait(mServer->compute_queue(), cb)) return false;
    const void* mapped = map_buffer(mReadback);
    if (mapped == nullptr) return false;
    std::memcpy(destination, mapped, length);
    unmap_buffer(mReadback);
    return true;
}

uint32_t GPUVideoEncoder::lost_frame() {
    VORN_LOG_ERROR(kTag, "encode_frame_srgb_to_cpu: The device was lost; nothing is encoded.");
    return 0;
}

uint32_t GPUVideoEncoder::drop_frame(const char* why) {
    VORN_LOG_ERROR(kTag, "encode_frame_srgb_to_cpu: %s The next frame is an IDR frame.", why);
    mServer->force_idr();
    return 0;
}

}  // namespace vorn
