/*
 * Lists every graphics entry point once, as an X-macro, in the order that gives slot numbers 0 to
 * 153. The group comments give the first slot of each group, and graphics_api.cpp checks those
 * numbers against the table's offsets. For each of the three pipeline kinds, eleven binding
 * commands come from VORN_GRAPHICS_BINDING_ENTRY_POINTS, which pastes the kind into each name.
 * VORN_GRAPHICS_UNPAREN splices in the storage-buffer parameters, the only part that differs
 * between kinds. Both helper macros are defined below the list, which works because the list is
 * only expanded where it is used, after the whole header has been read.
 */
#pragma once
// The graphics entry points in slot order. Each line is
//   X(result, name, (parameters), (arguments))
// and the list expands into the entry table, whose slot i is the i-th line, and
// into the forwarders that callers use. Never reorder: backends and callers
// agree on slot numbers.

#define VORN_GRAPHICS_ENTRY_POINTS(X)                                                                                              \
    /* slot 0: device */                                                                                                           \
    X(void, enable_debug_layer, (), ())                                                                                            \
    X(GraphicsDevice*, create_device, (EDeviceSelection selection, uint32_t value), (selection, value))                           \
    X(void, destroy_device, (GraphicsDevice * device), (device))                                                                  \
    X(EDeviceVendor, get_device_vendor, (GraphicsDevice * device), (device))                                                      \
    X(const char*, get_device_name, (GraphicsDevice * device, uint32_t * outLength), (device, outLength))                         \
    X(void*, get_device_native_pointer, (GraphicsDevice * device), (device))                                                      \
    X(uint32_t, get_queue_count, (GraphicsDevice * device, ECommandBufferType type), (device, type))                              \
    X(bool, has_device_capabilities, (GraphicsDevice * device, EDeviceCapability mask), (device, mask))                           \
    X(uint64_t, get_device_memory_usage, (GraphicsDevice * device), (device))                                                     \
    X(uint64_t, get_buffer_memory_usage, (GraphicsDevice * device), (device))                                                     \
    X(uint64_t, get_texture_memory_usage, (GraphicsDevice * device), (device))                                                    \
    /* slot 11: window */                                                                                                          \
    X(Window*, create_window, (GraphicsDevice * device, uint32_t width, uint32_t height, const char* title),                      \
      (device, width, height, title))                                                                                              \
    X(void, destroy_window, (Window * window), (window))                                                                          \
    X(void, poll_window_events, (Window * window), (window))                                                                      \
    X(void, set_window_cursor_visible, (Window * window, bool visible), (window, visible))                                        \
    X(void, set_window_cursor_position, (Window * window, int2 position), (window, position))                                     \
    X(void, get_window_cursor_position, (Window * window, int2 * outPosition), (window, outPosition))                             \
    X(int2, get_window_center, (Window * window), (window))                                                                       \
    X(int2, get_window_size, (Window * window), (window))                                                                         \
    X(bool, is_window_minimized, (Window * window), (window))                                                                     \
    /* slot 20: queues */                                                                                                          \
    X(CommandQueue*, get_queue, (GraphicsDevice * device, ECommandBufferType type, uint32_t index), (device, type, index))        \
    X(void, submit_command_buffer, (CommandQueue * queue, CommandBuffer * commandBuffer), (queue, commandBuffer))                 \
    X(void, wait_for_queue, (CommandQueue * queue), (queue))                                                                      \
    /* slot 23: swap chain */                                                                                                      \
    X(SwapChain*, create_swap_chain, (GraphicsDevice * device, Window * window, CommandQueue * queue, EFormat format),            \
      (device, window, queue, format))                                                                                             \
    X(void, destroy_swap_chain, (SwapChain * swapChain), (swapChain))                                                             \
    X(Texture*, acquire_swap_chain_image, (SwapChain * swapChain), (swapChain))                                                   \
    /* slot 26: command buffers */                                                                                                 \
    X(CommandBuffer*, create_command_buffer, (GraphicsDevice * device, ECommandBufferType type), (device, type))                  \
    X(void, destroy_command_buffer, (CommandBuffer * commandBuffer), (commandBuffer))                                             \
    X(void, cmdb_reset, (CommandBuffer * commandBuffer), (commandBuffer))                                                         \
    X(void, cmdb_close, (CommandBuffer * commandBuffer), (commandBuffer))                                                         \
    /* slot 30: recording */                                                                                                       \
    X(void, cmdb_clear_render_texture, (CommandBuffer * cb, RenderTexture * target, const float4* color), (cb, target, color))    \
    X(void, cmdb_clear_render_texture_depth, (CommandBuffer * cb, RenderTexture * target, float depth), (cb, target, depth))      \
    X(void, cmdb_clear_render_texture_depth_stencil, (CommandBuffer * cb, RenderTexture * target, float depth, uint8_t stencil),  \
      (cb, target, depth, stencil))                                                                                                \
    X(void, cmdb_set_render_targets_1, (CommandBuffer * cb, RenderTexture * t0), (cb, t0))                                        \
    X(void, cmdb_set_render_targets_2, (CommandBuffer * cb, RenderTexture * t0, RenderTexture * t1), (cb, t0, t1))                \
    X(void, cmdb_set_render_targets_3, (CommandBuffer * cb, RenderTexture * t0, RenderTexture * t1, RenderTexture * t2),          \
      (cb, t0, t1, t2))                                                                                                            \
    X(void, cmdb_set_render_targets_4,                                                                                             \
      (CommandBuffer * cb, RenderTexture * t0, RenderTexture * t1, RenderTexture * t2, RenderTexture * t3), (cb, t0, t1, t2, t3))  \
    X(void, cmdb_set_viewport, (CommandBuffer * cb, int32_t x, int32_t y, uint32_t width, uint32_t height),                       \
      (cb, x, y, width, height))                                                                                                   \
    X(void, cmdb_upload_constant_buffer, (CommandBuffer * cb, ConstantBuffer * constantBuffer), (cb, constantBuffer))             \
    X(void, cmdb_copy_buffer,                                                                                                      \
      (CommandBuffer * cb, GraphicsBuffer * source, uint64_t sourceOffset, GraphicsBuffer * destination,                         \
       uint64_t destinationOffset, uint64_t size),                                                                                 \
      (cb, source, sourceOffset, destination, destinationOffset, size))                                                            \
    X(void, cmdb_copy_texture_to_buffer,                                                                                           \
      (CommandBuffer * cb, Texture * texture, uint32_t layer, uint32_t mip, GraphicsBuffer * buffer, uint64_t bufferOffset),      \
      (cb, texture, layer, mip, buffer, bufferOffset))                                                                             \
    X(void, cmdb_copy_buffer_to_texture,                                                                                           \
      (CommandBuffer * cb, GraphicsBuffer * buffer, uint64_t bufferOffset, Texture * texture, uint32_t layer, uint32_t mip),      \
      (cb, buffer, bufferOffset, texture, layer, mip))                                                                             \
    X(void, cmdb_copy_buffer_to_texture_mip,                                                                                       \
      (CommandBuffer * cb, GraphicsBuffer * buffer, uint64_t bufferOffset, Texture * texture, uint32_t mip),                      \
      (cb, buffer, bufferOffset, texture, mip))                                                                                    \
    X(void, cmdb_copy_buffer_to_texture_all_mips, (CommandBuffer * cb, GraphicsBuffer * buffer, uint64_t bufferOffset, Texture * texture), \
      (cb, buffer, bufferOffset, texture))                                                                                         \
    X(void, cmdb_copy_texture, (CommandBuffer * cb, Texture * source, Texture * destination), (cb, source, destination))          \
    X(void, cmdb_copy_texture_mip,                                                                                                 \
      (CommandBuffer * cb, Texture * source, uint32_t sourceMip, Texture * destination, uint32_t destinationMip),                 \
      (cb, source, sourceMip, destination, destinationMip))                                                                        \
    X(void, cmdb_copy_texture_slice_to_buffer,                                                                                     \
      (CommandBuffer * cb, Texture * texture, uint32_t layer, GraphicsBuffer * buffer, uint64_t bufferOffset),                    \
      (cb, texture, layer, buffer, bufferOffset))                                                                                  \
    X(void, cmdb_copy_texture_region_to_buffer,                                                                                    \
      (CommandBuffer * cb, Texture * texture, uint32_t layer, const int2* offset, const uint2* size, GraphicsBuffer* buffer,      \
       uint64_t bufferOffset, uint32_t rowLength),                                                                                 \
      (cb, texture, layer, offset, size, buffer, bufferOffset, rowLength))                                                         \
    X(void, cmdb_resolve_render_texture, (CommandBuffer * cb, RenderTexture * source, RenderTexture * destination, EResolveMode mode), \
      (cb, source, destination, mode))                                                                                             \
    /* slot 49: compute bindings */                                                                                                \
    VORN_GRAPHICS_BINDING_ENTRY_POINTS(X, compute_shader, ComputeShader, (GraphicsBuffer * buffer), (buffer))                     \
    /* slot 60 */                                                                                                                  \
    X(void, cmdb_dispatch, (CommandBuffer * cb, ComputeShader * shader, uint32_t x, uint32_t y, uint32_t z, bool advance),        \
      (cb, shader, x, y, z, advance))                                                                                              \
    X(void, cmdb_dispatch_indirect,                                                                                                \
      (CommandBuffer * cb, ComputeShader * shader, GraphicsBuffer * arguments, uint64_t offset, bool advance),                    \
      (cb, shader, arguments, offset, advance))                                                                                    \
    /* slot 62: graphics bindings */                                                                                               \
    VORN_GRAPHICS_BINDING_ENTRY_POINTS(X, graphics_pipeline, GraphicsPipeline, (GraphicsBuffer * buffer, uint64_t offset),        \
                                       (buffer, offset))                                                                           \
    /* slot 73 */                                                                                                                  \
    X(void, cmdb_draw,                                                                                                             \
      (CommandBuffer * cb, GraphicsPipeline * pipeline, uint32_t primitiveCount, uint32_t instanceCount,                         \
       EPrimitiveTopology topology, uint8_t polygonMode),                                                                          \
      (cb, pipeline, primitiveCount, instanceCount, topology, polygonMode))                                                        \
    X(void, cmdb_draw_indirect,                                                                                                    \
      (CommandBuffer * cb, GraphicsPipeline * pipeline, GraphicsBuffer * arguments, uint64_t offset, EPrimitiveTopology topology, \
       uint8_t polygonMode),                                                                                                       \
      (cb, pipeline, arguments, offset, topology, polygonMode))                                                                    \
    /* slot 75: ray-tracing bindings */                                                                                            \
    VORN_GRAPHICS_BINDING_ENTRY_POINTS(X, rt_pipeline, RtPipeline, (GraphicsBuffer * buffer, uint64_t offset), (buffer, offset))  \
    /* slot 86 */                                                                                                                  \
    X(void, cmdb_trace_rays, (CommandBuffer * cb, RtPipeline * pipeline, uint32_t width, uint32_t height, uint32_t depth),        \
      (cb, pipeline, width, height, depth))                                                                                        \
    /* slot 87: acceleration-structure builds */                                                                                   \
    X(void, cmdb_build_blas, (CommandBuffer * cb, BLAS * blas), (cb, blas))                                                       \
    X(void, cmdb_build_blas_batch, (CommandBuffer * cb, BLAS* const* blases, uint32_t count), (cb, blases, count))                \
    X(void, cmdb_build_tlas, (CommandBuffer * cb, TLAS * tlas), (cb, tlas))                                                       \
    X(void, cmdb_build_tlas_batch, (CommandBuffer * cb, TLAS* const* tlases, uint32_t count), (cb, tlases, count))                \
    /* slot 91: barriers */                                                                                                        \
    X(void, cmdb_buffer_barrier, (CommandBuffer * cb, GraphicsBuffer * buffer), (cb, buffer))                                     \
    X(void, cmdb_texture_barrier, (CommandBuffer * cb, Texture * texture), (cb, texture))                                         \
    /* slot 93 */                                                                                                                  \
    X(void, cmdb_present, (CommandBuffer * cb, Texture * image, SwapChain * swapChain), (cb, image, swapChain))                    \
    /* slot 94 */                                                                                                                  \
    X(void, cmdb_render_texture_barrier, (CommandBuffer * cb, RenderTexture * texture), (cb, texture))                            \
    /* slot 95: timestamps */                                                                                                      \
    X(void, cmdb_begin_timestamp_query, (CommandBuffer * cb, TimestampQuery * query), (cb, query))                                \
    X(void, cmdb_end_timestamp_query, (CommandBuffer * cb, TimestampQuery * query), (cb, query))                                  \
    /* slot 97: markers */                                                                                                         \
    X(void, cmdb_begin_marker, (CommandBuffer * cb, const char* name, const float4* color), (cb, name, color))                    \
    X(void, cmdb_end_marker, (CommandBuffer * cb), (cb))                                                                          \
    /* slot 99 */                                                                                                                  \
    X(void, cmdb_encode_video_frame, (CommandBuffer * cb, VideoSession * session, Texture * input, GraphicsBuffer * bitstream),   \
      (cb, session, input, bitstream))                                                                                             \
    /* slot 100: pipelines */                                                                                                      \
    X(ComputeShader*, create_compute_shader, (GraphicsDevice * device, const ShaderSource* source), (device, source))             \
    X(void, destroy_compute_shader, (ComputeShader * shader), (shader))                                                           \
    X(GraphicsPipeline*, create_graphics_pipeline,                                                                                 \
      (GraphicsDevice * device, const GraphicsPipelineDesc* desc, const ShaderSource* vertex, const ShaderSource* fragment),      \
      (device, desc, vertex, fragment))                                                                                            \
    X(void, destroy_graphics_pipeline, (GraphicsPipeline * pipeline), (pipeline))                                                 \
    X(RtPipeline*, create_rt_pipeline,                                                                                             \
      (GraphicsDevice * device, const ShaderSource* rayGeneration, const ShaderSource* miss, const ShaderSource* closestHit),     \
      (device, rayGeneration, miss, closestHit))                                                                                   \
    X(void, destroy_rt_pipeline, (RtPipeline * pipeline), (pipeline))                                                             \
    /* slot 106: buffers, constant buffers, samplers */                                                                            \
    X(GraphicsBuffer*, create_buffer,                                                                                              \
      (GraphicsDevice * device, uint64_t size, uint32_t stride, EBufferUsage usage, EBufferFlags flags, const char* debugName),   \
      (device, size, stride, usage, flags, debugName))                                                                             \
    X(void, destroy_buffer, (GraphicsBuffer * buffer), (buffer))                                                                  \
    X(bool, set_buffer_data, (GraphicsBuffer * buffer, const void* data, uint64_t byteCount, uint64_t byteOffset),                \
      (buffer, data, byteCount, byteOffset))                                                                                       \
    X(void*, map_buffer, (GraphicsBuffer * buffer), (buffer))                                                                     \
    X(void, unmap_buffer, (GraphicsBuffer * buffer), (buffer))                                                                    \
    X(int64_t, get_buffer_native_pointer, (GraphicsBuffer * buffer), (buffer))                                                    \
    X(uint64_t, get_buffer_allocation_size, (GraphicsBuffer * buffer), (buffer))                                                  \
    X(ConstantBuffer*, create_constant_buffer, (GraphicsDevice * device, uint32_t size, EConstantBufferType type),                \
      (device, size, type))                                                                                                        \
    X(void, destroy_constant_buffer, (ConstantBuffer * constantBuffer), (constantBuffer))                                         \
    X(bool, set_constant_buffer_data, (ConstantBuffer * constantBuffer, const void* data, uint32_t byteCount),                    \
      (constantBuffer, data, byteCount))                                                                                           \
    X(Sampler*, create_sampler, (GraphicsDevice * device, const SamplerDesc* desc), (device, desc))                               \
    X(void, destroy_sampler, (Sampler * sampler), (sampler))                                                                      \
    /* slot 118: textures */                                                                                                       \
    X(Texture*, create_texture,                                                                                                    \
      (GraphicsDevice * device, ETextureType type, uint32_t width, uint32_t height, uint32_t depthOrLayers, uint32_t mipCount,    \
       bool unorderedAccess, EFormat format, const float4* clearValue, const char* debugName),                                    \
      (device, type, width, height, depthOrLayers, mipCount, unorderedAccess, format, clearValue, debugName))                     \
    X(void, destroy_texture, (Texture * texture), (texture))                                                                      \
    X(void, get_texture_size, (Texture * texture, uint32_t * outWidth, uint32_t * outHeight, uint32_t * outDepthOrLayers),        \
      (texture, outWidth, outHeight, outDepthOrLayers))                                                                            \
    X(RenderTexture*, create_render_texture,                                                                                       \
      (GraphicsDevice * device, ETextureType type, uint32_t width, uint32_t height, uint32_t layers, uint32_t mipCount,           \
       ESampleCount samples, bool unorderedAccess, EFormat format, const float4* clearValue, const char* debugName),              \
      (device, type, width, height, layers, mipCount, samples, unorderedAccess, format, clearValue, debugName))                   \
    X(void, destroy_render_texture, (RenderTexture * texture), (texture))                                                         \
    X(void, get_render_texture_size,                                                                                               \
      (RenderTexture * texture, uint32_t * outWidth, uint32_t * outHeight, uint32_t * outLayers),                                 \
      (texture, outWidth, outHeight, outLayers))                                                                                   \
    /* slot 124: acceleration structures */                                                                                        \
    X(BLAS*, create_blas,                                                                                                          \
      (GraphicsDevice * device, GraphicsBuffer * vertices, uint32_t maxVertex, uint32_t firstVertex, GraphicsBuffer * indices,    \
       uint32_t primitiveCount, uint32_t primitiveOffset, uint32_t vertexStride),                                                  \
      (device, vertices, maxVertex, firstVertex, indices, primitiveCount, primitiveOffset, vertexStride))                         \
    X(void, destroy_blas, (BLAS * blas), (blas))                                                                                  \
    X(TLAS*, create_tlas, (GraphicsDevice * device, uint32_t instanceCount), (device, instanceCount))                             \
    X(void, destroy_tlas, (TLAS * tlas), (tlas))                                                                                  \
    X(void, set_tlas_instance_blas, (TLAS * tlas, uint32_t index, BLAS * blas), (tlas, index, blas))                              \
    X(void, set_tlas_instance_transform, (TLAS * tlas, uint32_t index, const float4x4* transform), (tlas, index, transform))      \
    X(bool, upload_tlas_instances, (TLAS * tlas), (tlas))                                                                         \
    X(GraphicsBuffer*, get_tlas_instance_buffer, (TLAS * tlas), (tlas))                                                           \
    /* slot 132: timestamp queries */                                                                                              \
    X(TimestampQuery*, create_timestamp_query, (GraphicsDevice * device), (device))                                               \
    X(void, destroy_timestamp_query, (TimestampQuery * query), (query))                                                           \
    X(void, get_timestamp_query_results, (TimestampQuery * query, uint64_t * outBegin, uint64_t * outEnd, uint64_t * outDuration), \
      (query, outBegin, outEnd, outDuration))                                                                                      \
    /* slot 135: overlay */                                                                                                        \
    X(ImGuiInstance*, imgui_create, (GraphicsDevice * device, Window * window, EFormat format), (device, window, format))          \
    X(void, imgui_destroy, (ImGuiInstance * instance), (instance))                                                                \
    X(void, imgui_new_frame, (), ())                                                                                               \
    X(void, imgui_end_frame, (), ())                                                                                               \
    X(void, cmdb_draw_imgui, (CommandBuffer * cb, ImGuiInstance * instance, Texture * target), (cb, instance, target))            \
    X(void, imgui_release_window, (ImGuiInstance * instance), (instance))                                                         \
    X(void, imgui_set_window, (ImGuiInstance * instance, Window * window), (instance, window))                                    \
    /* slot 142: video encode */                                                                                                   \
    X(VideoSession*, create_video_session,                                                                                         \
      (GraphicsDevice * device, uint32_t width, uint32_t height, uint32_t bitrate, uint32_t frameRate, uint32_t gopSize),        \
      (device, width, height, bitrate, frameRate, gopSize))                                                                        \
    X(void, destroy_video_session, (VideoSession * session), (session))                                                           \
    X(uint32_t, get_video_encode_stats, (VideoSession * session), (session))                                                      \
    X(const uint8_t*, get_video_session_parameters, (VideoSession * session, uint32_t * outLength), (session, outLength))          \
    X(void, set_video_bitrate, (VideoSession * session, uint32_t bitrate), (session, bitrate))                                    \
    X(void, set_video_frame_rate, (VideoSession * session, uint32_t frameRate), (session, frameRate))                             \
    X(void, force_video_idr_frame, (VideoSession * session), (session))                                                           \
    X(bool, is_next_video_frame_idr, (VideoSession * session), (session))                                                         \
    /* slot 150 */                                                                                                                 \
    X(void, get_video_input_size, (VideoSession * session, uint32_t * outWidth, uint32_t * outHeight),                            \
      (session, outWidth, outHeight))                                                                                              \
    /* slot 151: memory shared with other APIs */                                                                                  \
    X(void, cmdb_acquire_external_buffer, (CommandBuffer * cb, GraphicsBuffer * buffer), (cb, buffer))                           \
    X(void, cmdb_release_external_buffer, (CommandBuffer * cb, GraphicsBuffer * buffer), (cb, buffer))                           \
    /* slot 153: uploads in parts */                                                                                               \
    X(void, cmdb_copy_buffer_to_texture_rows,                                                                                      \
      (CommandBuffer * cb, GraphicsBuffer * buffer, uint64_t bufferOffset, Texture * texture, uint32_t layer, uint32_t mip,       \
       uint32_t firstRow, uint32_t rowCount),                                                                                      \
      (cb, buffer, bufferOffset, texture, layer, mip, firstRow, rowCount))

// The eleven binding commands of one pipeline kind, in slot order. Only the
// storage-buffer command differs between kinds (graphics and ray tracing take a
// byte offset).
#define VORN_GRAPHICS_BINDING_ENTRY_POINTS(X, kind, Pipeline, bufferParams, bufferArgs)                                             \
    X(void, cmdb_set_##kind##_push_constants, (CommandBuffer * cb, Pipeline * pipeline, const void* data, uint32_t size),         \
      (cb, pipeline, data, size))                                                                                                  \
    X(void, cmdb_set_##kind##_cbuffer, (CommandBuffer * cb, Pipeline * pipeline, const char* name, ConstantBuffer* constantBuffer), \
      (cb, pipeline, name, constantBuffer))                                                                                        \
    X(void, cmdb_set_##kind##_buffer,                                                                                              \
      (CommandBuffer * cb, Pipeline * pipeline, const char* name, VORN_GRAPHICS_UNPAREN bufferParams),                            \
      (cb, pipeline, name, VORN_GRAPHICS_UNPAREN bufferArgs))                                                                     \
    X(void, cmdb_set_##kind##_texture, (CommandBuffer * cb, Pipeline * pipeline, const char* name, Texture* texture),             \
      (cb, pipeline, name, texture))                                                                                               \
    X(void, cmdb_set_##kind##_texture_mip,                                                                                         \
      (CommandBuffer * cb, Pipeline * pipeline, const char* name, Texture* texture, uint32_t mip),                                \
      (cb, pipeline, name, texture, mip))                                                                                          \
    X(void, cmdb_set_##kind##_render_texture,                                                                                      \
      (CommandBuffer * cb, Pipeline * pipeline, const char* name, RenderTexture* texture), (cb, pipeline, name, texture))         \
    X(void, cmdb_set_##kind##_sampler, (CommandBuffer * cb, Pipeline * pipeline, const char* name, Sampler* sampler),             \
      (cb, pipeline, name, sampler))                                                                                               \
    X(void, cmdb_set_##kind##_bindless_buffers,                                                                                    \
      (CommandBuffer * cb, Pipeline * pipeline, const char* name, GraphicsBuffer* const* buffers, uint32_t count),                \
      (cb, pipeline, name, buffers, count))                                                                                        \
    X(void, cmdb_set_##kind##_bindless_textures,                                                                                   \
      (CommandBuffer * cb, Pipeline * pipeline, const char* name, Texture* const* textures, uint32_t count),                      \
      (cb, pipeline, name, textures, count))                                                                                       \
    X(void, cmdb_set_##kind##_bindless_samplers,                                                                                   \
      (CommandBuffer * cb, Pipeline * pipeline, const char* name, Sampler* const* samplers, uint32_t count),                      \
      (cb, pipeline, name, samplers, count))                                                                                       \
    X(void, cmdb_set_##kind##_rtas, (CommandBuffer * cb, Pipeline * pipeline, const char* name, TLAS* tlas),                      \
      (cb, pipeline, name, tlas))

// Strips the parentheses from a grouped parameter or argument list so it can follow the shared
// leading parameters. In cmdb_set_graphics_pipeline_buffer, (GraphicsBuffer * buffer, uint64_t
// offset) becomes GraphicsBuffer * buffer, uint64_t offset after cb, pipeline, name. Passing the
// list in parentheses keeps its commas from splitting it into separate arguments of the binding
// macro.
#define VORN_GRAPHICS_UNPAREN(...) __VA_ARGS__
