// The texture processor's GPU half in a build without the graphics layer (the
// sanitizer build of the CPU-side engine): everything that needs a device
// reports that there is none, so the kinds above it can still be built and
// their CPU paths tested.

#include "assets/texture_processor.h"
#include "core/log.h"

namespace vorn {

namespace {
constexpr const char* kTag = "TextureProcessor";
constexpr const char* kNoGpu = "%s: this build has no graphics layer.";
}  // namespace

void TextureProcessor::startup(GraphicsDevice* device, const char* resourcesDirectory) {
    if (device != nullptr) VORN_LOG_ERROR(kTag, kNoGpu, "Start-up");
}

const char* TextureProcessor::environment_refusal() { return "This build has no graphics layer"; }

const char* TextureProcessor::missing_object() const { return nullptr; }

void TextureProcessor::reload() {}

bool TextureProcessor::build_radiance_map(const TextureAsset& source, TextureAsset* out, uint32_t widest) {
    VORN_LOG_ERROR(kTag, kNoGpu, "Radiance map");
    return false;
}

bool TextureProcessor::build_cdf(const TextureAsset& radiance, Vector<uint8_t>* table, int32_t* level) {
    VORN_LOG_ERROR(kTag, kNoGpu, "Importance table");
    return false;
}

bool TextureProcessor::convolve_radiance(const TextureAsset& radiance, const Vector<uint8_t>& table, TextureAsset* out) {
    VORN_LOG_ERROR(kTag, kNoGpu, "Radiance convolution");
    return false;
}

bool TextureProcessor::project_sh(const TextureAsset& radiance, const Vector<uint8_t>& table, Vector<uint8_t>* coefficients) {
    VORN_LOG_ERROR(kTag, kNoGpu, "Spherical-harmonics projection");
    return false;
}

Texture* upload_texture_to_gpu(GraphicsDevice* device, CommandQueue* queue, CommandBuffer* commandBuffer,
                               GraphicsBuffer* staging, const TextureAsset* texture, bool allLevels) {
    VORN_LOG_ERROR(kTag, kNoGpu, "upload_texture_to_gpu");
    return nullptr;
}

}  // namespace vorn
