// What the reference path tracer's rays hand back to the ray generation: the
// hit's barycentrics, distance, top-level instance and triangle, or a
// negative distance for a miss. Shadow rays skip the closest-hit shader, so
// they start with distance 0 and only a miss changes it.

struct RefPtPayload {
    vec2 barycentrics;
    float t;
    uint entity;
    uint primitive;
};
