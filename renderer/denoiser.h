#pragma once
// Removes path-tracing noise from the radiance image with OpenImageDenoise's
// "RT" filter, on the renderer's own GPU memory: one exportable device
// buffer, imported into the library by file descriptor, holds four
// half-float planes (shaders/shared/denoise_shared.h). A compute pass packs
// the radiance and the albedo and normal of G-buffer 0 into it, the caller
// submits and waits, the library filters the planes into the fourth one, and
// a second compute pass writes that back into the radiance image.
//
// Denoising needs a device with exportable memory and an AMD (HIP) or NVIDIA
// (CUDA) GPU the library can open; anything else leaves the denoiser
// disabled, and every call but init and the destructor does nothing.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "renderer/oidn_api.h"

namespace vorn {

struct OidnLibrary;

inline constexpr uint32_t kShaderDenoiseConvertIn = 83;
inline constexpr uint32_t kShaderDenoiseConvertOut = 84;
inline constexpr const char* kDenoiserTag = "Denoiser";

// The images of one denoise, the camera's size: the radiance (B10G11R11
// float, shader-writable) and the single-sampled G-buffer 0.
struct DenoiserImages {
    CommandBuffer* commandBuffer = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    RenderTexture* radiance = nullptr;
    RenderTexture* gbuffer0 = nullptr;
};

class Denoiser : public AllocatorAware {
public:
    explicit Denoiser(Allocator* allocator) : AllocatorAware(allocator) {}
    // Releases the library's objects if shutdown did not.
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // Decides once whether denoising is possible, for images up to the
    // given size; false, with a warning, when it is not.
    bool init(GraphicsDevice* device, uint32_t maxWidth, uint32_t maxHeight);
    bool is_enabled() const { return mOidnDevice != nullptr; }
    // The two conversion pipelines again, when enabled.
    void reload();
    void release_pipelines();

    // Records the packing of the images into the shared buffer; the caller
    // submits and waits before execute.
    void convert_input(const DenoiserImages& images);
    // Runs the filter on the CPU thread, blocking, after that submission.
    void execute(const DenoiserImages& images);
    // Records the filtered plane's copy back into the radiance image.
    void convert_output(const DenoiserImages& images);
    void shutdown();

    GraphicsBuffer* data_buffer() const { return mData; }
    // Width in the low 32 bits, height in the high ones; 0 before the first
    // filter run.
    uint64_t configured_size() const { return mConfiguredSize; }
    ComputeShader* convert_in_pipeline() const { return mConvertIn; }
    ComputeShader* convert_out_pipeline() const { return mConvertOut; }

private:
    // Whether an image fits the data buffer: a camera larger than the one the
    // buffer was made for would write past it.
    bool fits(uint32_t width, uint32_t height) const;
    void release_library_objects();

    GraphicsDevice* mDevice = nullptr;
    GraphicsBuffer* mData = nullptr;         // "Denoiser Data"
    ConstantBuffer* mConvertConstants = nullptr;  // "_ConvertCB"
    ComputeShader* mConvertIn = nullptr;
    ComputeShader* mConvertOut = nullptr;
    const OidnLibrary* mLibrary = nullptr;
    oidn::Device mOidnDevice = nullptr;
    oidn::Filter mFilter = nullptr;
    oidn::Buffer mSharedBuffer = nullptr;
    uint64_t mConfiguredSize = 0;
    uint64_t mCapacity = 0;  // bytes of the data buffer the planes may use
};

}  // namespace vorn
