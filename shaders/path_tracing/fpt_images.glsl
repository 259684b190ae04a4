// The visibility pass's images as the fast path tracer reads them, whatever
// their sample count: VORN_MSAA_SAMPLES is 1 for the single-sampled images
// and 2, 4 or 8 for the multisampled ones (8 for the shaders every
// multisampled level shares, which read the count from their push
// constants). The includer declares the images it reads by defining
// VORN_FPT_VISIBILITY, VORN_FPT_GBUFFER0, VORN_FPT_GBUFFER1 to their binding
// numbers first.

#extension GL_EXT_samplerless_texture_functions : require

#ifdef VORN_FPT_VISIBILITY
#if VORN_MSAA_SAMPLES > 1
layout(set = 0, binding = VORN_FPT_VISIBILITY) uniform utexture2DMS _VBufferTextureMS;
uint fpt_visibility(ivec2 pixel, int s) { return texelFetch(_VBufferTextureMS, pixel, s).r; }
#else
layout(set = 0, binding = VORN_FPT_VISIBILITY) uniform utexture2D _VBufferTexture;
uint fpt_visibility(ivec2 pixel, int s) { return texelFetch(_VBufferTexture, pixel, 0).r; }
#endif
#endif

#ifdef VORN_FPT_GBUFFER0
#if VORN_MSAA_SAMPLES > 1
layout(set = 0, binding = VORN_FPT_GBUFFER0) uniform utexture2DMS _GBuffer0TextureMS;
uvec2 fpt_gbuffer0(ivec2 pixel, int s) { return texelFetch(_GBuffer0TextureMS, pixel, s).xy; }
#else
layout(set = 0, binding = VORN_FPT_GBUFFER0) uniform utexture2D _GBuffer0Texture;
uvec2 fpt_gbuffer0(ivec2 pixel, int s) { return texelFetch(_GBuffer0Texture, pixel, 0).xy; }
#endif
#endif

#ifdef VORN_FPT_GBUFFER1
#if VORN_MSAA_SAMPLES > 1
layout(set = 0, binding = VORN_FPT_GBUFFER1) uniform utexture2DMS _GBuffer1TextureMS;
uint fpt_gbuffer1(ivec2 pixel, int s) { return texelFetch(_GBuffer1TextureMS, pixel, s).r; }
#else
layout(set = 0, binding = VORN_FPT_GBUFFER1) uniform utexture2D _GBuffer1Texture;
uint fpt_gbuffer1(ivec2 pixel, int s) { return texelFetch(_GBuffer1Texture, pixel, 0).r; }
#endif
#endif
