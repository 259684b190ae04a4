/*
 * Implements Denoiser's lifecycle around one exportable GPU buffer shared with OpenImageDenoise.
 * init checks the device, opens a HIP or CUDA library device, builds the two conversion pipelines,
 * sizes and exports the buffer, and imports it by file descriptor. On any failure it undoes what
 * it made, so is_enabled turns false. Per frame the caller records convert_input, submits and
 * waits, calls execute on the CPU, then records convert_output. convert_output reuses the
 * constants convert_input uploaded, so it must follow it for the same image size. shutdown frees
 * everything, and the destructor frees only the library objects.
 */
#include "renderer/denoiser.h"

#include <unistd.h>

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/oidn_library.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/denoise_shared.h"

namespace vorn {

namespace {

// The library's device type for the GPU vendor; 0 for none it can run on.
int32_t oidn_device_type(EDeviceVendor vendor) {
    // Any other vendor yields 0. init then never loads the library, so mOidnDevice stays null and
    // the denoiser disabled.
    if (vendor == EDeviceVendor::AMD) return oidn::kDeviceTypeHip;
    if (vendor == EDeviceVendor::NVIDIA) return oidn::kDeviceTypeCuda;
    return 0;
}

// Packs the size into one key so execute spots a change with a single compare: 1920x1080 gives
// 1920 | (1080 << 32).
uint64_t image_size_key(uint32_t width, uint32_t height) { return uint64_t(width) | uint64_t(height) << 32; }

}  // namespace

// Frees only the library objects. The GPU buffer, constants and pipelines are freed by shutdown,
// which does nothing once the denoiser is disabled.
Denoiser::~Denoiser() { release_library_objects(); }

bool Denoiser::init(GraphicsDevice* device, uint32_t maxWidth, uint32_t maxHeight) {
    // The data buffer is made exportable and handed to the library by descriptor, which this
    // capability allows.
    if (!has_device_capabilities(device, EDeviceCapability::ExternalMemory)) {
        VORN_LOG_WARNING(kDenoiserTag, "Device does not support ExternalMemory feature. Denoising will be disabled.");
        return false;
    }
    mDevice = device;
    // Each step runs only if the one before succeeded. mOidnDevice therefore ends null when the
    // vendor is unsupported, the library does not load or it refuses the device, and that null is
    // what is_enabled reads.
    const int32_t type = oidn_device_type(get_device_vendor(device));
    if (type != 0) mLibrary = OidnLibrary::get(kDenoiserTag);
    if (mLibrary != nullptr) mOidnDevice = mLibrary->newDevice(type);
    if (mOidnDevice == nullptr) {
        VORN_LOG_WARNING(kDenoiserTag,
                         "Failed to create OIDN device. Denoising will be disabled. Is OIDN installed with the correct support?");
        return false;
    }

    // Called only now that mOidnDevice is set, since reload returns early while disabled. The
    // pipelines must exist before first_refusal inspects them.
    reload();
    // Computed in 64 bits so a large maximum viewport cannot wrap: a 1920x1080 maximum needs
    // 2,073,600 times kDenoiseBytesPerPixel bytes.
    mCapacity = uint64_t(maxWidth) * maxHeight * gpu::kDenoiseBytesPerPixel;
    // Its conversions bind the planes whole: a device that refused one of
    // them, or whose storage bindings cannot cover the viewport's planes,
    // would hand the filter part of an image.
    const uint32_t range = get_device_limits(device).maxStorageBufferRange;
    const char* refusal = first_refusal(mConvertIn, mConvertOut);
    if (refusal != nullptr || mCapacity > range) {
        if (refusal != nullptr)
            VORN_LOG_WARNING(kDenoiserTag, "Denoising will be disabled: the device cannot run its conversions. %s.", refusal);
        else
            VORN_LOG_WARNING(kDenoiserTag,
                             "Denoising will be disabled: a %ux%u viewport's planes take %llu bytes, more than one storage binding of "
                             "the device covers (%u).",
                             maxWidth, maxHeight, (unsigned long long)mCapacity, range);
        // A zero capacity makes fits refuse every image, and releasing the library device makes
        // is_enabled false, so later calls do nothing.
        mCapacity = 0;
        release_pipelines();
        release_library_objects();
        return false;
    }
    mData = create_buffer(device, mCapacity, gpu::kDenoiseBytesPerPlanePixel, EBufferUsage::DeviceLocal, EBufferFlags::Exportable,
                          "Denoiser Data");
    // The library device is committed before the shared buffer and the filter are made on it, as
    // the library requires.
    mLibrary->commitDevice(mOidnDevice);

    // A new descriptor per export; the library owns it only once the import
    // succeeded, so every other outcome closes it here.
    const int64_t fd = mData != nullptr ? get_buffer_native_pointer(mData) : -1;
    if (fd >= 0) {
        mSharedBuffer = mLibrary->newSharedBufferFromFD(mOidnDevice, oidn::kExternalMemoryOpaqueFd, int(fd),
                                                        size_t(get_buffer_allocation_size(mData)));
        if (mSharedBuffer == nullptr) close(int(fd));
    }
    if (mSharedBuffer == nullptr) {
        VORN_LOG_WARNING(kDenoiserTag, "Failed to create OIDN external memory buffer. Denoising will be disabled.");
        if (mData != nullptr) destroy_buffer(mData);
        mData = nullptr;
        mCapacity = 0;
        // Shutdown skips a disabled denoiser: nothing may outlive this.
        release_pipelines();
        release_library_objects();
        return false;
    }

    mConvertConstants = create_constant_buffer(device, sizeof(gpu::DenoiseConvertConstants), EConstantBufferType::Staged);
    if (mConvertConstants == nullptr) {
        // Its conversions would bind a constant buffer that is not there.
        VORN_LOG_WARNING(kDenoiserTag, "Denoising will be disabled: its constant buffer could not be made on the device.");
        // The library lets go of the shared memory before the memory goes.
        release_library_objects();
        release_pipelines();
        destroy_buffer(mData);
        mData = nullptr;
        mCapacity = 0;
        return false;
    }
    // A null filter still leaves init returning true; execute then returns without filtering.
    mFilter = mLibrary->newFilter(mOidnDevice, "RT");
    return true;
}

void Denoiser::reload() {
    // Returning while disabled keeps a shader reload from rebuilding pipelines that a failed init
    // released.
    if (!is_enabled()) return;
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    mConvertIn = create_pass_compute_shader(mDevice, library, kShaderDenoiseConvertIn);
    mConvertOut = create_pass_compute_shader(mDevice, library, kShaderDenoiseConvertOut);
}

void Denoiser::release_pipelines() {
    release_compute_shader(&mConvertIn);
    release_compute_shader(&mConvertOut);
}

bool Denoiser::fits(uint32_t width, uint32_t height) const {
    // Uses the same 64-bit product as the capacity, so any image with no more pixels than the
    // maximum fits, whatever its shape: 1080x1920 fits a buffer made for 1920x1080.
    return uint64_t(width) * height * gpu::kDenoiseBytesPerPixel <= mCapacity;
}

void Denoiser::convert_input(const DenoiserImages& images) {
    if (!is_enabled()) return;
    if (!fits(images.width, images.height)) {
        VORN_LOG_WARNING(kDenoiserTag, "An image of %ux%u does not fit the denoiser's buffer; it is left noisy.", images.width,
                         images.height);
        return;
    }
    // Holds the size and its reciprocal, for example 1920, 1080, 1/1920, 1/1080. convert_output
    // binds this buffer without rewriting it.
    const gpu::DenoiseConvertConstants constants = {
        {float(images.width), float(images.height), 1.0f / float(images.width), 1.0f / float(images.height)}};
    // On failure the missing input is reported on the command buffer and nothing is recorded for
    // this image.
    if (!set_constant_buffer_data(mConvertConstants, &constants, sizeof constants)) {
        cmdb_report_missing(images.commandBuffer, "the denoiser's constants");
        return;
    }
    cmdb_upload_constant_buffer(images.commandBuffer, mConvertConstants);
    cmdb_set_compute_shader_cbuffer(images.commandBuffer, mConvertIn, "_ConvertCB", mConvertConstants);
    cmdb_set_compute_shader_render_texture(images.commandBuffer, mConvertIn, "_InputTexture", images.radiance);
    cmdb_set_compute_shader_render_texture(images.commandBuffer, mConvertIn, "_GBuffer0Texture", images.gbuffer0);
    cmdb_set_compute_shader_buffer(images.commandBuffer, mConvertIn, "_OutputBuffer", mData);
    // The buffer is OpenImageDenoise's but for this dispatch, which the
    // caller submits and waits for before the filter reads it.
    cmdb_acquire_external_buffer(images.commandBuffer, mData);
    cmdb_dispatch(images.commandBuffer, mConvertIn, pass_groups(images.width), pass_groups(images.height), 1, true);
    cmdb_release_external_buffer(images.commandBuffer, mData);
}

void Denoiser::execute(const DenoiserImages& images) {
    if (!is_enabled() || !fits(images.width, images.height) || mFilter == nullptr) return;
    const uint64_t size = image_size_key(images.width, images.height);
    // The filter's images are rebound and the filter is committed only when the size key changes.
    // Frames of an unchanged size go straight to executeFilter.
    if (size != mConfiguredSize) {
        // Plane p starts at p times this byte count. For a 1920x1080 image, output begins three
        // plane sizes into the shared buffer. The zero strides ask the library for tightly packed
        // pixels and rows.
        const size_t plane = size_t(images.width) * images.height * gpu::kDenoiseBytesPerPlanePixel;
        const char* const names[gpu::kDenoisePlaneCount] = {"color", "albedo", "normal", "output"};
        for (uint32_t p = 0; p < gpu::kDenoisePlaneCount; ++p)
            mLibrary->setFilterImage(mFilter, names[p], mSharedBuffer, oidn::kFormatHalf3, images.width, images.height, plane * p, 0, 0);
        mLibrary->setFilterInt(mFilter, "quality", oidn::kQualityFast);
        // The radiance is linear float data, so the filter is told it is HDR and not sRGB.
        mLibrary->setFilterBool(mFilter, "hdr", true);
        mLibrary->setFilterBool(mFilter, "srgb", false);
        mLibrary->commitFilter(mFilter);
        mConfiguredSize = size;
    }
    // Blocks the calling thread until the library finishes, so the output plane is complete before
    // the commands recorded by convert_output are submitted.
    mLibrary->executeFilter(mFilter);
}

void Denoiser::convert_output(const DenoiserImages& images) {
    if (!is_enabled() || !fits(images.width, images.height)) return;
    // These are the constants uploaded by convert_input, so its size must match this image's.
    cmdb_set_compute_shader_cbuffer(images.commandBuffer, mConvertOut, "_ConvertCB", mConvertConstants);
    cmdb_set_compute_shader_buffer(images.commandBuffer, mConvertOut, "_InputBuffer", mData);
    cmdb_set_compute_shader_render_texture(images.commandBuffer, mConvertOut, "_OutputTexture", images.radiance);
    cmdb_acquire_external_buffer(images.commandBuffer, mData);
    cmdb_dispatch(images.commandBuffer, mConvertOut, pass_groups(images.width), pass_groups(images.height), 1, true);
    cmdb_release_external_buffer(images.commandBuffer, mData);
    // Makes the radiance writes visible to whatever the command buffer records next.
    cmdb_render_texture_barrier(images.commandBuffer, images.radiance);
}

void Denoiser::shutdown() {
    if (!is_enabled()) return;
    // Zeroing the key makes the first execute after a new init configure its new filter.
    mConfiguredSize = 0;
    release_library_objects();
    release_pipelines();
    if (mConvertConstants != nullptr) destroy_constant_buffer(mConvertConstants);
    if (mData != nullptr) destroy_buffer(mData);
    mConvertConstants = nullptr;
    mData = nullptr;
    mCapacity = 0;
}

// Releases the buffer and the filter before the device they were made on. Each pointer is cleared,
// so a second call, such as the destructor after shutdown, does nothing.
void Denoiser::release_library_objects() {
    if (mLibrary == nullptr) return;
    if (mSharedBuffer != nullptr) mLibrary->releaseBuffer(mSharedBuffer);
    if (mFilter != nullptr) mLibrary->releaseFilter(mFilter);
    if (mOidnDevice != nullptr) mLibrary->releaseDevice(mOidnDevice);
    mSharedBuffer = nullptr;
    mFilter = nullptr;
    mOidnDevice = nullptr;
}

}  // namespace vorn
