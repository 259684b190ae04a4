// Whether opaque geometry of "_RTAS" lies on the segment from origin along
// direction for distance: the shadow test of the passes that trace with ray
// queries (the first hit ends the query). The includer enables
// GL_EXT_ray_query and declares "_RTAS".

bool occluded(vec3 origin, vec3 direction, float distance) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, _RTAS, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, distance);
    while (rayQueryProceedEXT(query)) {
    }
    return rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT;
}
