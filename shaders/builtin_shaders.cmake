# The built-in shaders of the library "vorn_sl.slbin", one line per built-in
# id (0 to 112), sources relative to this directory:
#
#   vorn_library_shader(<id> <source> [DEFINES NAME[=VALUE]...] [NAME <debug name>])
#
# The stage comes from the extension (.comp .vert .frag .rgen .rmiss .rchit
# .rahit .rint); the entry point is "main". Ids that ask for the same source
# and defines share one entry of the file. An id without a line is packed
# empty (uuid 0): the engine's code for it asks the library and gets nothing
# until its shader is written here.
#
# Example:
#   vorn_library_shader(107 interop/pack_rgb8.comp)
#   vorn_library_shader(105 encoder/to_nv12.comp DEFINES VORN_INPUT_TEXTURE=1 NAME to_nv12_texture)

# The pre-integrated FGD table of the global render resources.
vorn_library_shader(0 lighting/fgd.comp)

# Environment maps (the texture processor's image-based-lighting passes).
vorn_library_shader(1 environment/radiance_map.comp NAME radiance_map_2d)
vorn_library_shader(2 environment/radiance_map.comp DEFINES VORN_CUBE_SOURCE=1 NAME radiance_map_cube)
vorn_library_shader(3 environment/radiance_mips.comp)
vorn_library_shader(4 environment/prefilter.comp)
vorn_library_shader(5 environment/sh_projection.comp)
vorn_library_shader(6 environment/importance_cells.comp)
vorn_library_shader(7 environment/importance_totals.comp)

# The fast path tracer's tile CDFs, per MSAA sample count.
vorn_library_shader(10 path_tracing/fpt_tile_cdf.comp DEFINES VORN_MSAA_SAMPLES=1 NAME fpt_tile_cdf_1x)
vorn_library_shader(11 path_tracing/fpt_tile_cdf.comp DEFINES VORN_MSAA_SAMPLES=2 NAME fpt_tile_cdf_2x)
vorn_library_shader(12 path_tracing/fpt_tile_cdf.comp DEFINES VORN_MSAA_SAMPLES=4 NAME fpt_tile_cdf_4x)
vorn_library_shader(13 path_tracing/fpt_tile_cdf.comp DEFINES VORN_MSAA_SAMPLES=8 NAME fpt_tile_cdf_8x)

# The rendering scene: vertex connectivity and the deformation chain.
vorn_library_shader(14 scene/connectivity_clear.comp)
vorn_library_shader(15 scene/connectivity_build.comp)
vorn_library_shader(16 scene/deformation_reset.comp)
vorn_library_shader(17 scene/deformation_schedule.comp)
vorn_library_shader(18 scene/deformation_apply.comp)
vorn_library_shader(19 scene/vertex_update.comp)

# The sky behind the geometry.
vorn_library_shader(24 common/fullscreen.vert)
vorn_library_shader(25 sky/sky.frag)
# The CUDA interop: rigid poses, deformable vertices and triangles, and
# camera poses from the buffers shared with CUDA.
vorn_library_shader(20 interop/rigid_update.comp)
vorn_library_shader(21 interop/deformable_vertices.comp)
vorn_library_shader(22 interop/deformable_meshlets.comp)
vorn_library_shader(23 interop/camera_update.comp)

# The batch pass: the scene's meshlet instances sorted into four indirect draws.
vorn_library_shader(26 batch/batch_clear.comp)
vorn_library_shader(27 batch/batch_count.comp)
vorn_library_shader(28 batch/batch_arguments.comp)
vorn_library_shader(29 batch/batch_scatter.comp)

# The forward pass: one pipeline per batch, and its multisample resolve.
vorn_library_shader(30 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME forward_vertex)
vorn_library_shader(31 forward/forward.frag DEFINES VORN_BATCH=0 NAME forward_batch0)
vorn_library_shader(32 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME forward_vertex)
vorn_library_shader(33 forward/forward.frag DEFINES VORN_BATCH=1 NAME forward_batch1)
vorn_library_shader(34 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME forward_vertex)
vorn_library_shader(35 forward/forward.frag DEFINES VORN_BATCH=2 NAME forward_batch2)
vorn_library_shader(36 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME forward_vertex)
vorn_library_shader(37 forward/forward.frag DEFINES VORN_BATCH=3 NAME forward_batch3)
vorn_library_shader(38 forward/forward_resolve.comp)

# The visibility pass: one pipeline per batch, and its multisample resolve.
vorn_library_shader(41 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME visibility_vertex)
vorn_library_shader(42 raster/visibility.frag DEFINES VORN_BATCH=0 NAME visibility_batch0)
vorn_library_shader(43 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME visibility_vertex)
vorn_library_shader(44 raster/visibility.frag DEFINES VORN_BATCH=1 NAME visibility_batch1)
vorn_library_shader(45 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME visibility_vertex)
vorn_library_shader(46 raster/visibility.frag DEFINES VORN_BATCH=2 NAME visibility_batch2)
vorn_library_shader(47 raster/meshlet.vert DEFINES VORN_BATCH_INDIRECTION=1 NAME visibility_vertex)
vorn_library_shader(48 raster/visibility.frag DEFINES VORN_BATCH=3 NAME visibility_batch3)
vorn_library_shader(49 raster/visibility_resolve.comp)

# The fast path tracer: direct and indirect lighting per MSAA sample count
# (indirect with and without the analytic lights), dispatch arguments, tile
# classification, the signal step and the noise heat map.
vorn_library_shader(50 path_tracing/fpt_direct.comp DEFINES VORN_MSAA_SAMPLES=1 NAME fpt_direct_1x)
vorn_library_shader(51 path_tracing/fpt_direct.comp DEFINES VORN_MSAA_SAMPLES=2 NAME fpt_direct_2x)
vorn_library_shader(52 path_tracing/fpt_direct.comp DEFINES VORN_MSAA_SAMPLES=4 NAME fpt_direct_4x)
vorn_library_shader(53 path_tracing/fpt_direct.comp DEFINES VORN_MSAA_SAMPLES=8 NAME fpt_direct_8x)
vorn_library_shader(54 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=1 VORN_PT_LIGHTS=1 NAME fpt_indirect_lights_1x)
vorn_library_shader(55 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=1 NAME fpt_indirect_1x)
vorn_library_shader(56 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=2 VORN_PT_LIGHTS=1 NAME fpt_indirect_lights_2x)
vorn_library_shader(57 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=4 VORN_PT_LIGHTS=1 NAME fpt_indirect_lights_4x)
vorn_library_shader(58 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=8 VORN_PT_LIGHTS=1 NAME fpt_indirect_lights_8x)
vorn_library_shader(59 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=2 NAME fpt_indirect_2x)
vorn_library_shader(60 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=4 NAME fpt_indirect_4x)
vorn_library_shader(61 path_tracing/fpt_indirect.comp DEFINES VORN_MSAA_SAMPLES=8 NAME fpt_indirect_8x)
vorn_library_shader(62 path_tracing/fpt_arguments.comp)
vorn_library_shader(63 path_tracing/fpt_classify.comp DEFINES VORN_MSAA_SAMPLES=1 NAME fpt_classify_1x)
vorn_library_shader(64 path_tracing/fpt_classify.comp DEFINES VORN_MSAA_SAMPLES=8 NAME fpt_classify_msaa)
vorn_library_shader(65 path_tracing/fpt_signal.comp)
vorn_library_shader(66 path_tracing/fpt_heatmap.comp)

# The reference path tracer: ray generation, miss and closest hit, and the
# full-screen draw of its hit depth into the frame's depth.
vorn_library_shader(67 path_tracing/reference.rgen)
vorn_library_shader(68 path_tracing/reference.rmiss)
vorn_library_shader(69 path_tracing/reference.rchit)
vorn_library_shader(112 path_tracing/reference_depth.frag)

# The GPU radix sort of the Gaussian splatting pass (shared/radix_sort_shared.h).
vorn_library_shader(70 sort/radix_clear.comp)
vorn_library_shader(71 sort/radix_upsweep.comp)
vorn_library_shader(72 sort/radix_scan.comp)
vorn_library_shader(73 sort/radix_downsweep.comp)

# The Gaussian splatting pass (shared/splat_shared.h).
vorn_library_shader(74 splat/splat_draw_init.comp)
vorn_library_shader(75 splat/splat_keys.comp)
vorn_library_shader(76 splat/splat_dispatch_args.comp)
vorn_library_shader(77 splat/splat_view_data.comp)
vorn_library_shader(78 splat/splat.vert)
vorn_library_shader(79 splat/splat.frag)

# The voxel light-field trace and the light-field composite (shared/light_field_shared.h).
vorn_library_shader(80 light_field/vlf_trace.comp)
vorn_library_shader(81 light_field/lf_composite.comp NAME lf_composite_copy)
vorn_library_shader(82 light_field/lf_composite.comp DEFINES VORN_COMPOSITE_BLEND=1 NAME lf_composite_blend)

# The post-process pass: FXAA, SMAA's three steps, the camera's sensor and
# colour management, and the copy into the output target.
vorn_library_shader(85 common/fullscreen.vert)
vorn_library_shader(86 post/fxaa.frag)
vorn_library_shader(87 common/fullscreen.vert)
vorn_library_shader(88 post/smaa_edges.frag)
vorn_library_shader(89 common/fullscreen.vert)
vorn_library_shader(90 post/smaa_weights.frag)
vorn_library_shader(91 common/fullscreen.vert)
vorn_library_shader(92 post/smaa_blend.frag)
vorn_library_shader(93 post/final.comp)

# The debug view.
vorn_library_shader(94 raster/meshlet.vert NAME debug_view_vertex)
vorn_library_shader(95 raster/debug_view.frag)

# The denoiser: its planes packed from the radiance and G-buffer 0, and the
# filtered plane written back.
vorn_library_shader(83 denoise/convert_in.comp)
vorn_library_shader(84 denoise/convert_out.comp)

# The video encoder's colour conversion: a texture or a packed sRGB buffer to NV12.
vorn_library_shader(105 encoder/to_nv12.comp DEFINES VORN_INPUT_TEXTURE=1 NAME to_nv12_texture)
vorn_library_shader(106 encoder/to_nv12.comp NAME to_nv12_buffer)

# The full-screen copy (shared by the passes that draw into the output target).
vorn_library_shader(110 common/fullscreen.vert)
vorn_library_shader(111 post/copy.frag)
# The frame as tightly packed RGB8 rows, for the interop and readback components.
vorn_library_shader(107 interop/pack_rgb8.comp)

# Scene picking: a world-space ray and the surface under a camera's pixel.
vorn_library_shader(108 picking/ray_query.comp)
vorn_library_shader(109 picking/pixel_query.comp)
