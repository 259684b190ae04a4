// The query both picking shaders run: the first opaque hit along a ray and
// the result record it becomes. The includer declares _SceneRTAS and
// _RayCastResBufferRW.

struct PickingHit {
    vec3 position;
    uint entity;
};

PickingHit trace_scene(vec3 origin, vec3 direction, float tMin, float tMax) {
    PickingHit hit = PickingHit(vec3(0.0), kPickingMiss);
    // A range the driver cannot trace (reversed, negative, not a number),
    // and an origin or a direction that is not finite (a camera posed with
    // one), hit nothing.
    if (!(tMin >= 0.0) || !(tMax >= tMin) || !(length(direction) > 0.0)) return hit;
    if (any(isnan(origin)) || any(isinf(origin)) || any(isnan(direction)) || any(isinf(direction))) return hit;
    rayQueryEXT query;
    rayQueryInitializeEXT(query, _SceneRTAS, gl_RayFlagsOpaqueEXT, 0xFF, origin, tMin, direction, tMax);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
        hit.position = origin + rayQueryGetIntersectionTEXT(query, true) * direction;
        hit.entity = uint(rayQueryGetIntersectionInstanceIdEXT(query, true));
    }
    return hit;
}

void write_result(PickingHit hit) {
    result.result.position[0] = hit.position.x;
    result.result.position[1] = hit.position.y;
    result.result.position[2] = hit.position.z;
    result.result.entity = hit.entity;
}
