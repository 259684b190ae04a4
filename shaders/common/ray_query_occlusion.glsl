// Whether opaque geometry of "_RTAS" lies on the segment from origin along
// direction for distance: the shadow test of the passes that trace with ray
// queries (the first hit ends the query). The includer enables
// GL_EXT_ray_query and declares "_RTAS".

// The shadow test's first hit that the query kept: its distance along the
// ray, or -1 when nothing lies there, and whether the ray met it from
// behind (the side its winding faces away from). A ray that starts on the
// free side of every surface near it, as rays leaving a surface do, meets
// none of those from behind near its start: one that does started behind
// it, or the surface is open.
float occlusion(vec3 origin, vec3 direction, float distance, out bool behind) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, _RTAS, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, distance);
    while (rayQueryProceedEXT(query)) {
    }
    behind = false;
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT) return -1.0;
    behind = !rayQueryGetIntersectionFrontFaceEXT(query, true);
    return rayQueryGetIntersectionTEXT(query, true);
}

bool occluded(vec3 origin, vec3 direction, float distance) {
    bool behind;
    return occlusion(origin, direction, distance, behind) >= 0.0;
}
