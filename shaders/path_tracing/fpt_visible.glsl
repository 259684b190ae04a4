// The surface a pixel of the fast path tracer shows (eye_surface.glsl). The
// includer enables GL_EXT_ray_query and includes pt_scene.glsl and
// visibility_shared.h.

#include "shaders/common/eye_surface.glsl"

// The surface the pixel's camera ray (from the camera along direction)
// shows, given the visibility pass's value there: true when the visibility
// pass drew that surface, so that its G-buffers describe it.
bool fpt_visible_hit(uint visibility, vec3 camera, vec3 direction, out PtHit h) {
    uvec2 drawn = uvec2(visibility_instance(visibility), visibility_triangle(visibility));
    PtTriangle tri = pt_triangle(drawn.x, drawn.y);
    EyeSurface seen = eye_surface(drawn, tri.p0, tri.p1, tri.p2, camera, direction);
    if (seen.triangle == drawn) {
        h = pt_hit(tri, seen.barycentrics, direction);
        return true;
    }
    PtTriangle front = pt_triangle(seen.triangle.x, seen.triangle.y);
    h = pt_hit(front, seen.barycentrics, direction);
    // The other triangle of a flat face of the same mesh shows what the
    // visibility pass drew.
    return seen.triangle.x == drawn.x && dot(front.faceNormal, tri.faceNormal) > 0.99999;
}
