// The texture processor's GPU half: start-up and shut-down, and the four
// environment-map passes. Each pass creates what it needs, records into the
// processor's command buffer, submits and waits, reads its result back and
// destroys everything it created, on every path. Recording starts only once
// everything exists: a pass that fails earlier leaves the command buffer
// holding no barrier of a texture its failure destroys.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "assets/shader_library.h"
#include "assets/texture_processor.h"
#include "assets/texture_size.h"
#include "core/log.h"
#include "gfx/graphics_api.h"
#include "shaders/shared/envmap_shared.h"

namespace vorn {

namespace {

constexpr const char* kTag = "TextureProcessor";
// Table entries are 2 bytes each; this count sizes every table buffer and is the exact length
// convolve_radiance and project_sh demand.
constexpr uint32_t kTableBytes = gpu::kEnvMapTableHalves * 2;  // 34960
// 6 bytes per coefficient, which is also the stride of the output and readback buffers project_sh
// creates.
constexpr uint32_t kShBytes = gpu::kEnvMapShCoefficients * 6;    // 54
// One 4-byte float per table cell, written by the cell pass and read by the totals pass through
// mCellTotals.
constexpr uint32_t kCellTotalsBytes = gpu::kEnvMapTableCellCount * 4;

// Built-in shader ids of the passes.
enum EPassShader : uint32_t {
    // These are the ids create_pass_shader asks the shader library for; kPassShaders pairs each
    // with its field.
    kRadianceFrom2D = 1,
    kRadianceFromCube = 2,
    kRadianceMips = 3,
    kPrefilter = 4,
    kProjectSh = 5,
    kCdfCells = 6,
    kCdfTotals = 7,
};

// Every pass pushes a few values at the start of the 64-byte block.
struct PushBlock {
    // Zero-filled, so words a pass does not set are pushed as 0; every pass sends the full 64
    // bytes.
    uint32_t words[16] = {};
};

// What one pass creates, destroyed when the pass ends whatever happened.
class PassResources {
public:
    explicit PassResources(GraphicsDevice* device) : mDevice(device) {}
    // Only what was recorded in the arrays is destroyed; a resource refused for the count limit
    // was destroyed where it was made.
    ~PassResources() {
        for (uint32_t i = 0; i < mBufferCount; ++i) destroy_buffer(mBuffers[i]);
        for (uint32_t i = 0; i < mTextureCount; ++i) destroy_texture(mTextures[i]);
        if (mSampler != nullptr) destroy_sampler(mSampler);
    }
    PassResources(const PassResources&) = delete;
    PassResources& operator=(const PassResources&) = delete;

    GraphicsBuffer* buffer(uint64_t size, uint32_t stride, EBufferUsage usage) {
        GraphicsBuffer* buffer = create_buffer(mDevice, size, stride, usage, EBufferFlags::None, nullptr);
        // A buffer made past the slot limit is destroyed at once, so every buffer handed out is
        // one the destructor frees. Any failure marks the whole pass failed: callers check
        // failed() once after creating everything instead of each pointer.
        if (buffer == nullptr || mBufferCount == kMaxBuffers) return fail(buffer);
        mBuffers[mBufferCount++] = buffer;
        return buffer;
    }
    // An upload buffer holding the bytes.
    GraphicsBuffer* upload(const void* bytes, uint64_t size, uint32_t stride) {
        // The local named buffer is in scope from its own initializer on, so the member function
        // must be reached through this.
        GraphicsBuffer* buffer = this->buffer(size, stride, EBufferUsage::Upload);
        // Bytes that did not land fail the pass, as a buffer not made does.
        if (buffer != nullptr && !set_buffer_data(buffer, bytes, size, 0)) {
            // The buffer stays in the list and is destroyed with the rest; only the pass is
            // failed.
            mFailed = true;
            return nullptr;
        }
        return buffer;
    }
    Texture* texture(ETextureType type, uint32_t width, uint32_t height, uint32_t depth, uint32_t mips, EFormat format) {
        // Every texture a pass makes starts cleared to opaque black.
        const float4 clear = {0.0f, 0.0f, 0.0f, 1.0f};
        Texture* texture = create_texture(mDevice, type, width, height, depth, mips, false, format, &clear, "");
        // One texture per pass: a second is destroyed on the spot and fails the pass.
        if (texture == nullptr || mTextureCount == kMaxTextures) {
            if (texture != nullptr) destroy_texture(texture);
            mFailed = true;
            return nullptr;
        }
        mTextures[mTextureCount++] = texture;
        return texture;
    }
    // Linear filtering, repeating on every axis, levels 0 to maxLod. A pass makes one only, since
    // mSampler is the single slot the destructor frees.
    Sampler* sampler(uint8_t maxLod) {
        SamplerDesc desc;
        desc.filter = ESamplerFilter::Linear;
        desc.addressU = desc.addressV = desc.addressW = ESamplerAddressMode::Repeat;
        desc.maxAnisotropy = 1;
        desc.minLod = 0;
        desc.maxLod = maxLod;
        desc.borderColor = {0.0f, 0.0f, 0.0f, 1.0f};
        mSampler = create_sampler(mDevice, &desc);
        if (mSampler == nullptr) mFailed = true;
        return mSampler;
    }
    bool failed() const { return mFailed; }

private:
    GraphicsBuffer* fail(GraphicsBuffer* buffer) {
        if (buffer != nullptr) destroy_buffer(buffer);
        mFailed = true;
        return nullptr;
    }

    static constexpr uint32_t kMaxBuffers = 6;
    // The passes here create at most five buffers (convolve_radiance and project_sh) and one
    // texture, within these limits.
    static constexpr uint32_t kMaxTextures = 1;
    GraphicsDevice* mDevice;
    GraphicsBuffer* mBuffers[kMaxBuffers] = {};
    Texture* mTextures[kMaxTextures] = {};
    Sampler* mSampler = nullptr;
    uint32_t mBufferCount = 0;
    uint32_t mTextureCount = 0;
    bool mFailed = false;
};

// The pass shaders: where the processor keeps each, and its built-in id.
struct PassShader {
    // A pointer to member, so one table can name the field and read or replace it on the processor
    // instance.
    ComputeShader* TextureProcessor::*field;
    uint32_t id;
};
// Row i of mUnavailable belongs to entry i, so this order and the header's list of ids in
// mUnavailable's order must change together.
constexpr PassShader kPassShaders[kTextureProcessorPassShaders] = {
    {&TextureProcessor::mRadianceFromCube, kRadianceFromCube}, {&TextureProcessor::mRadianceFrom2D, kRadianceFrom2D},
    {&TextureProcessor::mRadianceMips, kRadianceMips},         {&TextureProcessor::mCdfCells, kCdfCells},
    {&TextureProcessor::mCdfTotals, kCdfTotals},               {&TextureProcessor::mPrefilter, kPrefilter},
    {&TextureProcessor::mProjectSh, kProjectSh},
};

// Why a pass shader the processor holds none of is missing.
const char* unavailable_reason(const TextureProcessor& processor, ComputeShader* TextureProcessor::*field) {
    // The generic reason covers a null field whose row holds none.
    for (uint32_t i = 0; i < kTextureProcessorPassShaders; ++i)
        if (kPassShaders[i].field == field && processor.mUnavailable[i][0] != '\0') return processor.mUnavailable[i];
    return "Its shader was not made";
}

// A pass shader from the library, or null with the reason written to reason
// when the library lacks it or its pipeline cannot be built (a driver that
// did not create the pipeline is named as such, not as a missing shader).
// One the device refused is kept, with the reason it gave, and its pass is
// unavailable.
ComputeShader* create_pass_shader(GraphicsDevice* device, uint32_t id, char (&reason)[kTextureProcessorReasonLength]) {
    // Cleared first so a shader made this time carries no earlier failure's reason.
    reason[0] = '\0';
    // With no shader library instance the shader counts as missing from the library.
    const ShaderSource* source = ShaderLibrary::has_instance() ? ShaderLibrary::get_instance()->get_shader(id) : nullptr;
    if (source == nullptr) {
        VORN_LOG_ERROR(kTag, "Built-in shader %u is not in the shader library; its pass is unavailable.", id);
        std::snprintf(reason, sizeof reason, "The shader library has no built-in shader %u", id);
        return nullptr;
    }
    ComputeShader* shader = create_compute_shader(device, source);
    // A usable shader and one the device refused both pass through unchanged; only a shader that
    // is neither is logged, given a reason and released.
    if (!is_compute_shader_usable(shader) && !is_refused_by_device(shader)) {
        VORN_LOG_ERROR(kTag, "Built-in shader %u could not be built; its pass is unavailable.", id);
        // A pipeline refusal carried by the half-made shader is the more precise reason, preferred
        // over the generic one.
        const char* refusal = shader != nullptr ? get_pipeline_refusal(shader) : nullptr;
        if (refusal != nullptr)
            std::snprintf(reason, sizeof reason, "%s", refusal);
        else
            std::snprintf(reason, sizeof reason, "Built-in shader %u could not be built", id);
        release_compute_shader(&shader);
    }
    return shader;
}

// Every pass shader goes through its field's address; reload runs this before making them all
// again.
void release_shaders(TextureProcessor& processor) {
    release_compute_shader(&processor.mCdfTotals);
    release_compute_shader(&processor.mCdfCells);
    release_compute_shader(&processor.mRadianceFromCube);
    release_compute_shader(&processor.mRadianceFrom2D);
    release_compute_shader(&processor.mRadianceMips);
    release_compute_shader(&processor.mPrefilter);
    release_compute_shader(&processor.mProjectSh);
}

// Installed as mReleaseGpu by start-up and run from shutdown; each object pointer is nulled so a
// later start-up finds nothing left over.
void release_gpu(TextureProcessor& processor) {
    release_shaders(processor);
    processor.mLdbn.release_gpu_buffers();
    if (processor.mCellTotals != nullptr) destroy_buffer(processor.mCellTotals);
    processor.mCellTotals = nullptr;
    if (processor.mCommandBuffer != nullptr) destroy_command_buffer(processor.mCommandBuffer);
    processor.mCommandBuffer = nullptr;
}

// A square RGBA16F chain as build_radiance_map makes it; false, saying why,
// for anything else.
bool is_radiance_map(const TextureAsset& radiance, const char* pass) {
    // The byte count must equal the 7-level chain, since the upload copies that many bytes into
    // every level: a 256-wide map holds 8 × (65536 + 16384 + 4096 + 1024 + 256 + 64 + 16) = 699008
    // bytes.
    const bool shaped = radiance.mType == ETextureType::Texture2D && radiance.mFormat == EFormat::RGBA16_Float &&
                        radiance.mWidth == radiance.mHeight && radiance.mWidth >= gpu::kEnvMapMinimumSize &&
                        radiance.mDepth == 1 && radiance.mMips == gpu::kEnvMapLevels &&
                        radiance.mBytes.size() == rgba16f_chain_size(radiance.mWidth, radiance.mMips);
    if (!shaped) VORN_LOG_ERROR(kTag, "%s needs a square RGBA16F radiance map of 7 levels, at least 64 wide.", pass);
    return shaped;
}

// Copies a readback buffer's first bytes into out; false when it cannot be
// mapped or out cannot grow.
bool read_back(GraphicsBuffer* readback, uint64_t bytes, Vector<uint8_t>& out) {
    // Callers map only after submit_and_wait has returned, so the GPU's writes are complete when
    // read here.
    const void* mapped = map_buffer(readback);
    if (mapped == nullptr) return false;
    out.resize(uint32_t(bytes));
    // A resize that could not grow out is caught by the size check rather than copied past; the
    // buffer is unmapped either way.
    const bool sized = out.size() == bytes;
    if (sized) std::memcpy(out.data(), mapped, bytes);
    unmap_buffer(readback);
    return sized;
}

}  // namespace

void TextureProcessor::startup(GraphicsDevice* device, const char* resourcesDirectory) {
    if (device == nullptr) return;
    // A second start-up is refused and leaves the first device's objects in place.
    if (mDevice != nullptr) {
        VORN_LOG_ERROR(kTag, "The texture processor is already started.");
        return;
    }
    mDevice = device;
    // Installed before anything is created, so shutdown gives back whatever this start-up managed
    // to make even when a later step failed.
    mReleaseGpu = release_gpu;
    mQueue = get_queue(device, ECommandBufferType::Graphics, 0);
    // Either missing is named by missing_object(), which start-up refuses.
    mCommandBuffer = mQueue != nullptr ? create_command_buffer(device, ECommandBufferType::Graphics) : nullptr;

    mLdbn.init(device, resourcesDirectory);
    // The outcome is kept for missing_object to report the blue-noise tables when the upload did
    // not succeed.
    mTablesUploaded = mLdbn.upload(mQueue, mCommandBuffer);

    // reload returns early without a device, so it runs only now that mDevice is set, making all
    // seven pass shaders.
    reload();
    mCellTotals = create_buffer(device, kCellTotalsBytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, nullptr);
}

void TextureProcessor::reload() {
    if (mDevice == nullptr) return;
    // Releasing first keeps a reload from leaving the previous shaders alive; each row of
    // mUnavailable is then rewritten with the new outcome.
    release_shaders(*this);
    for (uint32_t i = 0; i < kTextureProcessorPassShaders; ++i)
        this->*kPassShaders[i].field = create_pass_shader(mDevice, kPassShaders[i].id, mUnavailable[i]);
}

namespace {

// A pass shader that is missing made once more: what the driver failed to
// make before (out of memory at start-up) may be made now, and a pass that
// failed for it once is not refused for good. One the device refused is kept
// with its refusal and not tried again.
void remake_missing(TextureProcessor& processor, ComputeShader* TextureProcessor::*field) {
    // A shader held, usable or refused, is left alone: only a null field is made again, so a
    // device refusal is never retried.
    if (processor.*field != nullptr) return;
    for (uint32_t i = 0; i < kTextureProcessorPassShaders; ++i)
        if (kPassShaders[i].field == field) processor.*field = create_pass_shader(processor.mDevice, kPassShaders[i].id, processor.mUnavailable[i]);
}

// Whether the processor can run a pass needing these shaders, making once
// more those that are missing; says why not.
bool can_run(TextureProcessor& processor, const char* pass, std::initializer_list<ComputeShader* TextureProcessor::*> shaders) {
    // All three come from start-up; without any of them nothing can be recorded or submitted.
    if (processor.mDevice == nullptr || processor.mQueue == nullptr || processor.mCommandBuffer == nullptr) {
        VORN_LOG_ERROR(kTag, "%s: the texture processor is not started.", pass);
        return false;
    }
    // Checked in the order given; the first shader that is unavailable supplies the reason logged
    // for the pass.
    for (ComputeShader* TextureProcessor::*field : shaders) {
        remake_missing(processor, field);
        const ComputeShader* shader = processor.*field;
        if (shader == nullptr) {
            VORN_LOG_ERROR(kTag, "%s is unavailable. %s.", pass, unavailable_reason(processor, field));
            return false;
        }
        // A shader kept after the device refused it is not null, so the refusal has to be checked
        // on its own.
        if (const char* refusal = get_pipeline_refusal(shader)) {
            VORN_LOG_ERROR(kTag, "%s is unavailable on this device. %s.", pass, refusal);
            return false;
        }
    }
    return true;
}

// Every pass ends alike: its result copied into the readback buffer,
// submitted and waited for, and read back into out.
bool finish(TextureProcessor& processor, const char* pass, GraphicsBuffer* result, GraphicsBuffer* readback, uint64_t bytes,
            Vector<uint8_t>& out) {
    // Each caller records a barrier on result before this, so the copy reads the finished writes.
    cmdb_copy_buffer(processor.mCommandBuffer, result, 0, readback, 0, bytes);
    // A dispatch skipped for what could not be made (its descriptor sets)
    // leaves the result unwritten.
    const bool recorded = !cmdb_skipped_commands(processor.mCommandBuffer);
    cmdb_close(processor.mCommandBuffer);
    // submit_and_wait runs first even when a dispatch was skipped; the skip is reported only once
    // the buffer has completed.
    if (!submit_and_wait(processor.mQueue, processor.mCommandBuffer) || !recorded) {
        VORN_LOG_ERROR(kTag, "%s: the GPU work could not be %s.", pass, recorded ? "submitted" : "recorded");
        return false;
    }
    if (!read_back(readback, bytes, out)) {
        VORN_LOG_ERROR(kTag, "%s: the result could not be read back.", pass);
        return false;
    }
    return true;
}

// A square RGBA16F chain of 7 levels, its bytes already in out.
void describe_chain(TextureAsset* out, uint32_t width) {
    // Called only after finish has succeeded, so on failure out's shape fields stay as they were.
    out->mType = ETextureType::Texture2D;
    out->mFormat = EFormat::RGBA16_Float;
    out->mWidth = width;
    out->mHeight = width;
    out->mDepth = 1;
    out->mMips = gpu::kEnvMapLevels;
}

bool created(const PassResources& resources, const char* pass) {
    if (!resources.failed()) return true;
    VORN_LOG_ERROR(kTag, "%s: its GPU resources could not be created.", pass);
    return false;
}

// The radiance map's bytes in an upload buffer and the sampled texture of
// all its levels they are copied into, in the pass's resources.
struct RadianceUpload {
    GraphicsBuffer* bytes;
    Texture* texture;
};

RadianceUpload radiance_upload(PassResources& resources, const TextureAsset& radiance) {
    // Stride 8 is one RGBA16F texel; both objects may fail here, and the caller's created() check
    // catches either.
    GraphicsBuffer* bytes = resources.upload(radiance.mBytes.data(), radiance.mBytes.size(), 8);
    // The texture holds every level, so the upload fills the whole chain from the buffer's bytes.
    return {bytes, resources.texture(radiance.mType, radiance.mWidth, radiance.mHeight, 1, radiance.mMips, EFormat::RGBA16_Float)};
}

void record_upload(CommandBuffer* commands, const RadianceUpload& upload) {
    cmdb_copy_buffer_to_texture_all_mips(commands, upload.bytes, 0, upload.texture);
}

// The importance table in an upload buffer and the device buffer it is
// copied into, in the pass's resources.
struct TableUpload {
    GraphicsBuffer* bytes;
    GraphicsBuffer* buffer;
};

TableUpload table_upload(PassResources& resources, const Vector<uint8_t>& table) {
    // Only the first kTableBytes of table go up; both callers check its size beforehand.
    GraphicsBuffer* bytes = resources.upload(table.data(), kTableBytes, 2);
    return {bytes, resources.buffer(kTableBytes, 2, EBufferUsage::DeviceLocal)};
}

void record_upload(CommandBuffer* commands, const TableUpload& upload) {
    cmdb_copy_buffer(commands, upload.bytes, 0, upload.buffer, 0, kTableBytes);
}

}  // namespace

const char* TextureProcessor::missing_object() const {
    // No device means the GPU half was never started, which names no missing object.
    if (mDevice == nullptr) return nullptr;
    // Without them no pass could run: every environment map would be refused.
    if (mQueue == nullptr) return "the texture processor's queue";
    if (mCommandBuffer == nullptr) return "the texture processor's command buffer";
    // The blue-noise buffers feed only the convolution; the upload flag covers a failed copy of
    // them to the device.
    if (!mLdbn.has_gpu_buffers() || !mTablesUploaded) return "the texture processor's blue-noise tables";
    if (mCellTotals == nullptr) return "the texture processor's scratch buffer";
    return nullptr;
}

const char* TextureProcessor::environment_refusal() {
    if (mDevice == nullptr || mQueue == nullptr || mCommandBuffer == nullptr) return "The texture processor is not started";
    // The same seven shaders the passes need, each remade if missing as a pass would, so this
    // answer matches what the passes would do.
    for (ComputeShader* TextureProcessor::*field : {&TextureProcessor::mRadianceFrom2D, &TextureProcessor::mRadianceFromCube,
                                                     &TextureProcessor::mRadianceMips, &TextureProcessor::mCdfCells,
                                                     &TextureProcessor::mCdfTotals, &TextureProcessor::mPrefilter,
                                                     &TextureProcessor::mProjectSh}) {
        remake_missing(*this, field);
        // One the library lacks, or its driver did not build, says which.
        if (this->*field == nullptr) return unavailable_reason(*this, field);
        if (const char* refusal = get_pipeline_refusal(this->*field)) return refusal;
    }
    return nullptr;
}

bool TextureProcessor::build_radiance_map(const TextureAsset& source, TextureAsset* out, uint32_t widest) {
    constexpr const char* kPass = "Radiance map";
    // A cube source selects the cube shader; any other type is sent to the 2D shader and to the
    // shape check below.
    const bool cube = source.mType == ETextureType::TextureCube;
    if (!can_run(*this, kPass, {cube ? &TextureProcessor::mRadianceFromCube : &TextureProcessor::mRadianceFrom2D,
                                &TextureProcessor::mRadianceMips}))
        return false;
    const uint32_t width = source.mWidth;
    // A 2D source is one layer; a cube must be six faces as tall as they are wide.
    const bool shaped = (source.mType == ETextureType::Texture2D && source.mDepth == 1) ||
                        (cube && source.mDepth == 6 && source.mHeight == width);
    // Each layer holds its whole chain; the pass reads level 0 of each.
    const uint64_t layerBytes = texture_byte_size(source.mFormat, ETextureType::Texture2D, width, source.mHeight, 1, source.mMips);
    // A 1024 × 512 RGBA8 one-level lat-long source has layerBytes 2097152 and must hold exactly
    // that many bytes.
    if (!shaped || width < gpu::kEnvMapMinimumSize || source.mHeight == 0 || layerBytes == 0 ||
        source.mBytes.size() != layerBytes * source.mDepth) {
        VORN_LOG_ERROR(kTag, "%s needs a 2D texture or a cube of 6 faces, at least 64 texels wide, holding its bytes.", kPass);
        return false;
    }
    const uint32_t range = get_device_limits(mDevice).maxStorageBufferRange;
    // With a storage range of 134217728 bytes, a 4096-wide source's chain of 178946048 bytes does
    // not fit, so the map is built 2048 wide (44736512 bytes), unless kMaxTextureBytes is lower
    // still.
    const uint32_t bound = radiance_map_size(width, range);
    if (bound == 0) {
        VORN_LOG_ERROR(kTag, "%s: even a %u-wide map takes more than one storage binding of the device covers (%u).", kPass,
                       gpu::kEnvMapMinimumSize, range);
        return false;
    }
    if (bound != width)
        VORN_LOG_WARNING(kTag, "%s: a %u-wide map of %llu bytes is more than one storage binding of the device covers (%u); it is "
                         "built %u wide.",
                         kPass, width, (unsigned long long)rgba16f_chain_size(width, gpu::kEnvMapLevels), range, bound);
    // widest narrows the width further, never below the minimum: widest 1000 with bound 2048 gives
    // 1024, then 512.
    uint32_t d = bound;
    while (d > widest && d >= 2 * gpu::kEnvMapMinimumSize) d /= 2;
    if (d != bound)
        VORN_LOG_WARNING(kTag, "%s: a %u-wide map is more than the load's environment maps may still take (%u wide); it is built "
                         "%u wide.",
                         kPass, bound, widest, d);
    const uint64_t chainBytes = rgba16f_chain_size(d, gpu::kEnvMapLevels);

    PassResources resources(mDevice);
    // The source goes up a part at a time, not beside a copy of it whole.
    const uint64_t baseBytes = surface_byte_size(source.mFormat, width, source.mHeight) * source.mDepth;
    // Only level 0 of each layer goes up, so only those bytes size the staging, capped at
    // kUploadPartBytes and refilled a run of rows at a time.
    GraphicsBuffer* staging = resources.buffer(std::min(baseBytes, kUploadPartBytes), 4, EBufferUsage::Upload);
    Texture* texture = resources.texture(source.mType, width, source.mHeight, source.mDepth, 1, source.mFormat);
    GraphicsBuffer* chain = resources.buffer(chainBytes, 8, EBufferUsage::DeviceLocal);
    GraphicsBuffer* readback = resources.buffer(chainBytes, 8, EBufferUsage::Readback);
    Sampler* sampler = resources.sampler(15);
    if (!created(resources, kPass)) return false;
    // The copy submits on the shared command buffer itself, so it must finish before the
    // dispatches are recorded, and the buffer is reset after it.
    if (!copy_base_levels_to_gpu(mQueue, mCommandBuffer, staging, source, texture)) {
        VORN_LOG_ERROR(kTag, "%s: the GPU work could not be submitted.", kPass);
        return false;
    }

    ComputeShader* shader = cube ? mRadianceFromCube : mRadianceFrom2D;
    cmdb_reset(mCommandBuffer);
    PushBlock push;
    push.words[0] = d;
    // The reciprocal of the width travels as the float's bits in word 1.
    const float inverse = 1.0f / float(d);
    std::memcpy(&push.words[1], &inverse, 4);
    cmdb_set_compute_shader_push_constants(mCommandBuffer, shader, &push, sizeof push);
    cmdb_set_compute_shader_texture(mCommandBuffer, shader, cube ? "_InputTexCube" : "_InputTex2D", texture);
    cmdb_set_compute_shader_sampler(mCommandBuffer, shader, "_LinearWrapSampler", sampler);
    cmdb_set_compute_shader_buffer(mCommandBuffer, shader, "_OutputBufferRW", chain);
    // One group per 8 × 8 texels, rounded up: 512 wide gives 64 × 64 groups.
    cmdb_dispatch(mCommandBuffer, shader, (d + 7) / 8, (d + 7) / 8, 1, true);
    // The barrier makes level 0's writes visible to the mips pass, which reads and writes the same
    // buffer.
    cmdb_buffer_barrier(mCommandBuffer, chain);

    push = PushBlock{};
    push.words[0] = d;
    cmdb_set_compute_shader_push_constants(mCommandBuffer, mRadianceMips, &push, sizeof push);
    cmdb_set_compute_shader_buffer(mCommandBuffer, mRadianceMips, "_OutputBufferRW", chain);
    // The mips pass covers half the width in 32-wide groups: 512 wide gives 8 × 8 groups.
    cmdb_dispatch(mCommandBuffer, mRadianceMips, (d / 2 + 31) / 32, (d / 2 + 31) / 32, 1, true);
    cmdb_buffer_barrier(mCommandBuffer, chain);
    if (!finish(*this, kPass, chain, readback, chainBytes, out->mBytes)) return false;
    describe_chain(out, d);
    return true;
}

bool TextureProcessor::build_cdf(const TextureAsset& radiance, Vector<uint8_t>* table, int32_t* level) {
    constexpr const char* kPass = "Importance table";
    if (!can_run(*this, kPass, {&TextureProcessor::mCdfCells, &TextureProcessor::mCdfTotals}) || !is_radiance_map(radiance, kPass))
        return false;
    if (mCellTotals == nullptr) {
        VORN_LOG_ERROR(kTag, "%s is unavailable: its scratch buffer is missing.", kPass);
        return false;
    }
    // The level whose width is 128, or the nearest one there is.
    const int32_t log2Width = 31 - __builtin_clz(radiance.mWidth);
    // The upper clamp keeps the level inside the chain: width 16384 gives log2 14, clamped from 7
    // to level 6, 256 wide.
    const int32_t tableLevel = std::min(int32_t(radiance.mMips) - 1, std::max(0, log2Width - 7));

    PassResources resources(mDevice);
    const RadianceUpload input = radiance_upload(resources, radiance);
    GraphicsBuffer* cdf = resources.buffer(kTableBytes, 2, EBufferUsage::DeviceLocal);
    GraphicsBuffer* readback = resources.buffer(kTableBytes, 2, EBufferUsage::Readback);
    if (!created(resources, kPass)) return false;

    cmdb_reset(mCommandBuffer);
    record_upload(mCommandBuffer, input);
    PushBlock push;
    push.words[0] = uint32_t(tableLevel);
    cmdb_set_compute_shader_push_constants(mCommandBuffer, mCdfCells, &push, sizeof push);
    cmdb_set_compute_shader_texture(mCommandBuffer, mCdfCells, "_InputTexture", input.texture);
    cmdb_set_compute_shader_buffer(mCommandBuffer, mCdfCells, "_CDFBufferRW", cdf);
    // The processor's own scratch, reused by every call; the barrier after the cell pass orders
    // its writes before the totals pass reads them.
    cmdb_set_compute_shader_buffer(mCommandBuffer, mCdfCells, "_CellTotalsBufferRW", mCellTotals);
    // One workgroup per table cell.
    cmdb_dispatch(mCommandBuffer, mCdfCells, gpu::kEnvMapTableCellCount, 1, 1, true);
    cmdb_buffer_barrier(mCommandBuffer, cdf);
    cmdb_buffer_barrier(mCommandBuffer, mCellTotals);

    cmdb_set_compute_shader_buffer(mCommandBuffer, mCdfTotals, "_CDFBufferRW", cdf);
    cmdb_set_compute_shader_buffer(mCommandBuffer, mCdfTotals, "_CellTotalsBufferRW", mCellTotals);
    cmdb_dispatch(mCommandBuffer, mCdfTotals, 1, 1, 1, true);
    cmdb_buffer_barrier(mCommandBuffer, cdf);
    if (!finish(*this, kPass, cdf, readback, kTableBytes, *table)) return false;
    *level = tableLevel;
    return true;
}

bool TextureProcessor::convolve_radiance(const TextureAsset& radiance, const Vector<uint8_t>& table, TextureAsset* out) {
    constexpr const char* kPass = "Radiance convolution";
    if (!can_run(*this, kPass, {&TextureProcessor::mPrefilter}) || !is_radiance_map(radiance, kPass)) return false;
    GraphicsBuffer* rank1 = mLdbn.get_rank1_buffer();
    GraphicsBuffer* keys = mLdbn.get_scrambling_key_buffer(256);
    GraphicsBuffer* offsets = mLdbn.get_offset_buffer();
    if (rank1 == nullptr || keys == nullptr || offsets == nullptr) {
        VORN_LOG_ERROR(kTag, "%s is unavailable: the blue-noise buffers are missing.", kPass);
        return false;
    }
    // The table must be exactly the size build_cdf reads back; table_upload copies that many bytes
    // from it.
    if (table.size() != kTableBytes) {
        VORN_LOG_ERROR(kTag, "%s needs the %u-byte importance table.", kPass, kTableBytes);
        return false;
    }
    const uint32_t w = radiance.mWidth;
    const uint64_t chainBytes = rgba16f_chain_size(w, gpu::kEnvMapLevels);

    PassResources resources(mDevice);
    const RadianceUpload input = radiance_upload(resources, radiance);
    GraphicsBuffer* chain = resources.buffer(chainBytes, 8, EBufferUsage::DeviceLocal);
    GraphicsBuffer* readback = resources.buffer(chainBytes, 8, EBufferUsage::Readback);
    const TableUpload tableInput = table_upload(resources, table);
    Sampler* sampler = resources.sampler(7);
    if (!created(resources, kPass)) return false;

    cmdb_reset(mCommandBuffer);
    record_upload(mCommandBuffer, input);
    record_upload(mCommandBuffer, tableInput);
    // Level 0 of the prefiltered map is the radiance's own.
    cmdb_copy_buffer(mCommandBuffer, input.bytes, 0, chain, 0, uint64_t(w) * radiance.mHeight * 8);
    uint64_t offset = uint64_t(w) * radiance.mHeight;
    for (uint32_t level = 1; level < gpu::kEnvMapLevels; ++level) {
        // Level widths halve from w: for 256, levels 1 to 6 are 128, 64, 32, 16, 8 and 4.
        const uint32_t e = std::max(1u, w >> level);
        PushBlock push;
        push.words[0] = e;
        push.words[1] = level;
        push.words[2] = uint32_t(offset);
        cmdb_set_compute_shader_push_constants(mCommandBuffer, mPrefilter, &push, sizeof push);
        cmdb_set_compute_shader_texture(mCommandBuffer, mPrefilter, "_InputTexture", input.texture);
        cmdb_set_compute_shader_buffer(mCommandBuffer, mPrefilter, "_EnvMapCDFBuffer", tableInput.buffer);
        cmdb_set_compute_shader_sampler(mCommandBuffer, mPrefilter, "_LinearSampler", sampler);
        cmdb_set_compute_shader_buffer(mCommandBuffer, mPrefilter, "_OutputH4BufferRW", chain);
        cmdb_set_compute_shader_buffer(mCommandBuffer, mPrefilter, "_Rank1Buffer", rank1);
        cmdb_set_compute_shader_buffer(mCommandBuffer, mPrefilter, "_ScramblingKeyBuffer", keys);
        cmdb_set_compute_shader_buffer(mCommandBuffer, mPrefilter, "_LDBNOffsetBuffer", offsets);
        cmdb_dispatch(mCommandBuffer, mPrefilter, (e + 7) / 8, (e + 7) / 8, 1, true);
        // The barrier after each level orders its writes in the shared chain buffer before the
        // next dispatch.
        cmdb_buffer_barrier(mCommandBuffer, chain);
        // Width 256: level 1 starts at texel 65536, level 2 at 81920.
        offset += uint64_t(e) * e;
    }
    cmdb_copy_buffer_to_texture_all_mips(mCommandBuffer, chain, 0, input.texture);
    if (!finish(*this, kPass, chain, readback, chainBytes, out->mBytes)) return false;
    describe_chain(out, w);
    return true;
}

bool TextureProcessor::project_sh(const TextureAsset& radiance, const Vector<uint8_t>& table, Vector<uint8_t>* coefficients) {
    constexpr const char* kPass = "Spherical-harmonics projection";
    if (!can_run(*this, kPass, {&TextureProcessor::mProjectSh}) || !is_radiance_map(radiance, kPass)) return false;
    if (table.size() != kTableBytes) {
        VORN_LOG_ERROR(kTag, "%s needs the %u-byte importance table.", kPass, kTableBytes);
        return false;
    }

    PassResources resources(mDevice);
    const RadianceUpload input = radiance_upload(resources, radiance);
    const TableUpload tableInput = table_upload(resources, table);
    GraphicsBuffer* output = resources.buffer(kShBytes, 6, EBufferUsage::DeviceLocal);
    GraphicsBuffer* readback = resources.buffer(kShBytes, 6, EBufferUsage::Readback);
    Sampler* sampler = resources.sampler(7);
    if (!created(resources, kPass)) return false;

    cmdb_reset(mCommandBuffer);
    record_upload(mCommandBuffer, input);
    record_upload(mCommandBuffer, tableInput);
    cmdb_set_compute_shader_texture(mCommandBuffer, mProjectSh, "_InputTexture", input.texture);
    cmdb_set_compute_shader_buffer(mCommandBuffer, mProjectSh, "_EnvMapCDFBuffer", tableInput.buffer);
    cmdb_set_compute_shader_sampler(mCommandBuffer, mProjectSh, "_LinearSampler", sampler);
    cmdb_set_compute_shader_buffer(mCommandBuffer, mProjectSh, "_OutputH3BufferRW", output);
    // A single workgroup produces all nine coefficients.
    cmdb_dispatch(mCommandBuffer, mProjectSh, 1, 1, 1, true);
    cmdb_buffer_barrier(mCommandBuffer, output);
    return finish(*this, kPass, output, readback, kShBytes, *coefficients);
}

}  // namespace vorn
