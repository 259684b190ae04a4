/*
 * Turns shader code into a compute pipeline record and later tears it down. Creation reflects the
 * bindings into the record's table, builds the pipeline layout from them and makes the module, and
 * only then asks the device for the pipeline. Each step runs even when an earlier one failed, so
 * every reason lands in the record's refusal. The record is returned whether or not a pipeline was
 * made, and the device's count of live compute shaders rises with each creation and falls with
 * each destruction.
 */
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_device_limits.h"
#include "gfx/vulkan/vk_pipelines.h"

namespace vorn {

// Returns VK_NULL_HANDLE, with a reason kept in refusal, when the source is unusable, does not fit
// the device or the driver fails. A made module is destroyed by vk_destroy_compute_shader.
VkShaderModule vk_create_shader_module(GraphicsDevice* device, const ShaderSource* source, PipelineRefusal* refusal) {
    // The driver would read any byte count it is given as words: an empty or
    // ragged module never reaches it.
    if (source == nullptr || source->mCode.size() < 4 || source->mCode.size() % 4 != 0) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create shader module.");
        vk_keep_refusal(refusal, "The shader %s has no code to make a module of", vk_shader_name(source));
        return VK_NULL_HANDLE;
    }
    // What the device cannot run never becomes a module: the pipeline is
    // refused here, with the reason, rather than by the driver.
    if (!vk_shader_fits_device(device, source->mCode.data(), source->mCode.size(), vk_shader_name(source), refusal))
        return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize is in bytes while pCode is read as 32-bit words; the size check above keeps a
    // 10-byte source from being read as two and a half words.
    info.codeSize = source->mCode.size();
    info.pCode = reinterpret_cast<const uint32_t*>(source->mCode.data());
    VkShaderModule module = VK_NULL_HANDLE;
    if (!vk_check(vkCreateShaderModule(device->mDevice, &info, vk_allocation_callbacks(), &module),
                  "Vulkan API: Failed to create shader module.")) {
        vk_keep_refusal(refusal, "The driver did not make a module of the shader %s", vk_shader_name(source));
        return VK_NULL_HANDLE;
    }
    return module;
}

// Every stage is tried even after one fails, so a table built from two bad stages reports both of
// them; null entries are skipped and count as reflected.
bool vk_reflect_stage_bindings(std::initializer_list<const ShaderSource*> stages, BindingTable& table, PipelineRefusal* refusal) {
    bool reflected = true;
    for (const ShaderSource* stage : stages)
        if (stage != nullptr && !vk_reflect_shader_bindings(stage->mCode, table)) {
            vk_keep_refusal(refusal, "The bindings of the shader %s could not be reflected", vk_shader_name(stage));
            reflected = false;
        }
    return reflected;
}

const char* vk_shader_name(const ShaderSource* source) {
    return source != nullptr && source->mName.length() > 0 ? source->mName.c_str() : "(unnamed)";
}

const char* vk_shader_entry_point(const ShaderSource* source) {
    // A stage needs a name its module declares; the compilers' default stands in.
    return source != nullptr && source->mEntryPoint.length() > 0 ? source->mEntryPoint.c_str() : "main";
}

// The descriptor ring and layout come from the record that vk_create_compute_shader filled.
bool vk_prepare_compute_descriptor_set(ComputeShader* shader, CommandBuffer* commandBuffer) {
    return vk_prepare_descriptor_ring(shader->mRing, shader->mLayout, commandBuffer);
}

ComputeShader* vk_create_compute_shader(GraphicsDevice* device, const ShaderSource* source) {
    Allocator* allocator = get_graphics_allocator();
    ComputeShader* shader = vk_new_record<ComputeShader>(allocator, "compute shader", allocator, device);
    if (shader == nullptr) return nullptr;

    // Reflection, layout and module each add their own refusal, and none of them is skipped
    // because an earlier one failed.
    const bool reflected = vk_reflect_stage_bindings({source}, shader->mBindings, &shader->mRefusal);
    shader->mLayout = vk_create_pipeline_layout(device, shader->mBindings, kVkComputeStages, vk_shader_name(source), &shader->mRefusal);
    shader->mModule = vk_create_shader_module(device, source, &shader->mRefusal);

    // ready is false when any part is missing, including a layout object that holds no Vulkan
    // layout.
    bool ready = reflected && shader->mModule != VK_NULL_HANDLE && shader->mLayout != nullptr && shader->mLayout->mLayout != VK_NULL_HANDLE;
    VkComputePipelineCreateInfo info = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader->mModule;
    info.stage.pName = vk_shader_entry_point(source);
    info.layout = ready ? shader->mLayout->mLayout : VK_NULL_HANDLE;
    // A shader the device refused was reported with the reason already.
    VkResult result = ready ? device->mCreateComputePipelines(device->mDevice, VK_NULL_HANDLE, 1, &info, vk_allocation_callbacks(),
                                                              &shader->mPipeline)
                            : VK_ERROR_INITIALIZATION_FAILED;
    // When ready is false, the result is an error code that no driver returned. A failed
    // reflection or module that the device did not refuse therefore also ends here, with a null
    // pipeline and a driver line in the refusal.
    if (!shader->mRefusal.mByDevice && !vk_check(result, "Vulkan API: Failed to create the compute pipeline.")) {
        shader->mPipeline = VK_NULL_HANDLE;
        vk_keep_refusal(&shader->mRefusal, "The driver did not create the pipeline %s", vk_shader_name(source));
    }
    vk_set_object_name(device, uint64_t(shader->mPipeline), VK_OBJECT_TYPE_PIPELINE,
                       source != nullptr ? source->mName.c_str() : "");

    // The first group comes with the shader; a layout without sets needs none.
    vk_add_first_descriptor_group(shader->mRing, shader->mLayout);
    // Counted even when the pipeline is null, because vk_destroy_compute_shader decrements the
    // count for every record.
    device->mLiveComputeShaders.fetch_add(1);
    return shader;
}

void vk_destroy_compute_shader(ComputeShader* shader) {
    GraphicsDevice* device = shader->mDevice;
    // The module is null after a refused creation; only a made one is destroyed.
    if (shader->mModule != VK_NULL_HANDLE) vkDestroyShaderModule(device->mDevice, shader->mModule, vk_allocation_callbacks());
    vk_release_pipeline_parts(device, shader->mRing, shader->mBindings, shader->mLayout, shader->mPipeline);
    device->mLiveComputeShaders.fetch_sub(1);
    // The record goes back to mOwner after its device has released the module and the pipeline
    // parts.
    make_delete(shader->mOwner, shader);
}

}  // namespace vorn
