// The surface a pixel of a raster-started mode shows: the triangle the
// raster pass drew there, met by the pixel's camera ray, unless that ray
// meets another surface first. The depth test chose the triangle only up to
// the depth buffer's resolution (camera_depth_resolution): where boxes meet
// or pass through each other, a face hidden inside another box a few
// millimetres behind the face in front can win it, and a point found on it
// lies inside that box, where every ray leaving it is blocked. One ray
// query over that stretch of the pixel's ray, up to the drawn triangle's
// plane, finds the surface in front. The includer enables GL_EXT_ray_query,
// declares "_RTAS" and brings in scene_bindings.glsl and camera_rays.glsl.

struct EyeSurface {
    uvec2 triangle;     // meshlet instance and triangle
    vec2 barycentrics;  // of its second and third corners, on the triangle
};

// The surface the camera ray from eye along direction shows where a raster
// pass drew triangle drawn, whose world corners are p0, p1 and p2.
EyeSurface eye_surface(uvec2 drawn, vec3 p0, vec3 p1, vec3 p2, vec3 eye, vec3 direction) {
    vec3 plane = scene_ray_plane(p0, p1, p2, eye, direction);
    EyeSurface surface;
    surface.triangle = drawn;
    surface.barycentrics = scene_on_triangle(plane.yz);
    if (!(plane.x > 0.0)) return surface;
    rayQueryEXT query;
    float from = max(plane.x - camera_depth_resolution(direction, plane.x), 0.0);
    rayQueryInitializeEXT(query, _RTAS, gl_RayFlagsOpaqueEXT, 0xFF, eye, from, direction, plane.x);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT) {
        uvec2 first = scene_hit_triangle(uint(rayQueryGetIntersectionInstanceIdEXT(query, true)),
                                         uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)));
        // Only a surface the raster passes draw there: not one they cull
        // seen from behind, nor one whose alpha test may cut it.
        uint flags = gpu_instance(first.x).flags;
        bool drawable = (flags & kGpuInstanceClipped) == 0u &&
                        (rayQueryGetIntersectionFrontFaceEXT(query, true) || (flags & kGpuInstanceDoubleSided) != 0u);
        if (first != drawn && drawable) {
            surface.triangle = first;
            surface.barycentrics = scene_on_triangle(rayQueryGetIntersectionBarycentricsEXT(query, true));
        }
    }
    return surface;
}
