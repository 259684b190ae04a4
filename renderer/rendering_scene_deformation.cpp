// The per-frame deformation chain: schedule the deformable meshlets and
// vertex blocks, work out every deformable triangle, then every deformable
// vertex's normal and tangent.

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"
#include "shaders/shared/deformation_shared.h"

namespace vorn {

namespace {

// The pool's buffers of one deformation chain, each of its description.
TransientResource acquire_vertex_schedule(TransientPool& pool, uint32_t blocks) {
    // One 32-bit word per vertex block, so a scene of 8 blocks gets a 32-byte schedule; the stride
    // of 4 makes it a buffer of words.
    return pool.acquire_buffer(4 * blocks, 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
}
TransientResource acquire_instance_schedule(TransientPool& pool, uint32_t instances) {
    // One 32-bit word per meshlet instance, the per-instance counterpart of the vertex schedule.
    return pool.acquire_buffer(4 * instances, 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
}
TransientResource acquire_arguments(TransientPool& pool) {
    // Flagged as indirect arguments because the later dispatch_indirect calls read their group
    // counts from it; the stride of 12 is three 32-bit group counts, one dispatch's x, y and z.
    return pool.acquire_buffer(gpu::kDeformationArgsBytes, 12, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
}
TransientResource acquire_deformation(TransientPool& pool, uint64_t bytes) {
    // The size is narrowed to 32 bits; both callers get here only after deforms() held, which
    // keeps deformation_bytes() within the device's maxStorageBufferRange.
    return pool.acquire_buffer(uint32_t(bytes), 32, EBufferFlags::None, EBufferUsage::DeviceLocal);
}

}  // namespace

// Deformation runs only after build_acceleration_structures set mHasDeformables and the upload
// made the vertex buffer, so a scene still loading or without entities never deforms.
bool RenderingScene::deforms() const {
    if (mHasDeformables == 0 || mVertexBuffer == nullptr) return false;
    // Only the four per-frame shaders are checked; the connectivity pipelines are checked by
    // build_connectivity itself.
    for (ComputeShader* shader : {mArgumentReset, mDeformationSchedule, mDeformationApply, mVertexUpdate})
        if (!is_compute_shader_usable(shader)) return false;
    // A scene whose deformation data one binding cannot cover was refused
    // when it loaded.
    return deformation_bytes() <= get_device_limits(mDevice).maxStorageBufferRange;
}

bool RenderingScene::prepare_deformation(TransientPool& pool) {
    if (!deforms()) return true;
    // The same four sizes apply_deformation asks for, so the pool already holds matching buffers
    // when the first frame acquires them.
    TransientResource buffers[4] = {acquire_vertex_schedule(pool, mVertices.size() / gpu::kGpuVertexBlock),
                                    acquire_instance_schedule(pool, mInstances.size()), acquire_arguments(pool),
                                    acquire_deformation(pool, deformation_bytes())};
    bool made = true;
    for (TransientResource& buffer : buffers) {
        // The flag is folded separately from the release, so every buffer is handed back to the
        // pool even after one came back empty.
        made = made && !buffer.empty();
        pool.release(buffer);
    }
    return made;
}

bool RenderingScene::apply_deformation(CommandBuffer* commandBuffer, TransientPool& pool) {
    if (!deforms()) return true;

    const uint32_t blocks = mVertices.size() / gpu::kGpuVertexBlock;
    const uint32_t instances = mInstances.size();
    const uint32_t entities = mEntities.size();
    TransientResource vertexSchedule = acquire_vertex_schedule(pool, blocks);
    TransientResource instanceSchedule = acquire_instance_schedule(pool, instances);
    TransientResource arguments = acquire_arguments(pool);
    TransientResource deformation = acquire_deformation(pool, deformation_bytes());

    // All four are needed by the chain; with any one missing nothing is recorded, and all four are
    // still released below.
    const bool made = !vertexSchedule.empty() && !instanceSchedule.empty() && !arguments.empty() && !deformation.empty();
    if (!made) VORN_LOG_ERROR("RenderingScene", "The deformation's buffers could not be made; the deformable meshes are not deformed.");
    if (made) {
        // A single group resets the argument buffer before the schedule adds to it; the barrier
        // makes the schedule see the reset.
        cmdb_set_compute_shader_buffer(commandBuffer, mArgumentReset, "_IndirectArgsBufferRW", arguments.buffer());
        cmdb_dispatch(commandBuffer, mArgumentReset, 1, 1, 1, true);
        cmdb_buffer_barrier(commandBuffer, arguments.buffer());

        // The schedule writes the dispatches that follow: their groups stop
        // at the device's count, and the shaders stride past it.
        const gpu::DeformationScheduleConstants constants = {entities, get_device_limits(mDevice).maxComputeWorkGroupCount[0]};
        // The constants carry the entity count and the device's largest group count in x, the cap
        // the schedule puts on the groups it writes.
        cmdb_set_compute_shader_push_constants(commandBuffer, mDeformationSchedule, &constants, sizeof constants);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationSchedule, "_EntityBuffer", mEntityBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationSchedule, "_IndirectArgsBufferRW", arguments.buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationSchedule, "_VertexScheduleBufferRW", vertexSchedule.buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationSchedule, "_InstanceScheduleBufferRW", instanceSchedule.buffer());
        // One thread per entity, in groups of kDeformationScheduleGroup.
        cmdb_dispatch(commandBuffer, mDeformationSchedule, dispatch_groups(mDeformationSchedule, entities, gpu::kDeformationScheduleGroup), 1,
                      1, true);
        // The apply dispatch reads its group count from the arguments and its work from the
        // instance schedule, and the vertex update reads the vertex schedule, so all three writes
        // must land first.
        cmdb_buffer_barrier(commandBuffer, arguments.buffer());
        cmdb_buffer_barrier(commandBuffer, vertexSchedule.buffer());
        cmdb_buffer_barrier(commandBuffer, instanceSchedule.buffer());

        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationApply, "_ScheduleBuffer", instanceSchedule.buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationApply, "_InstanceBuffer", mInstanceBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationApply, "_MeshletBuffer", mMeshletBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationApply, "_VertexBuffer", mVertexBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationApply, "_DeformationBufferRW", deformation.buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformationApply, "_IndirectArgsBuffer", arguments.buffer());
        // kDeformationArgsApply is a word index into the argument buffer; times 4 it is the byte
        // offset of this dispatch's group counts.
        cmdb_dispatch_indirect(commandBuffer, mDeformationApply, arguments.buffer(), 4 * gpu::kDeformationArgsApply, true);
        // The vertex update reads the per-triangle results the apply pass just wrote.
        cmdb_buffer_barrier(commandBuffer, deformation.buffer());
        // The vertex update overwrites what the triangles were just read from.
        cmdb_buffer_barrier(commandBuffer, mVertexBuffer);

        // The vertex update combines, for each scheduled vertex, the triangles the connectivity
        // buffer lists for it, as build_connectivity left them.
        cmdb_set_compute_shader_buffer(commandBuffer, mVertexUpdate, "_ScheduleBuffer", vertexSchedule.buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mVertexUpdate, "_DeformationBuffer", deformation.buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mVertexUpdate, "_ConnectivityBuffer", mConnectivityBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mVertexUpdate, "_VertexBufferRW", mVertexBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mVertexUpdate, "_IndirectArgsBuffer", arguments.buffer());
        cmdb_dispatch_indirect(commandBuffer, mVertexUpdate, arguments.buffer(), 4 * gpu::kDeformationArgsVertexUpdate, true);
        // Later commands in the same recording, such as the refit of the dynamic bottom levels,
        // read the updated vertices.
        cmdb_buffer_barrier(commandBuffer, mVertexBuffer);
    }
    // Released whether or not the chain was recorded; the return value then tells the caller
    // whether it ran.
    pool.release(vertexSchedule);
    pool.release(instanceSchedule);
    pool.release(arguments);
    pool.release(deformation);
    return made;
}

}  // namespace vorn
