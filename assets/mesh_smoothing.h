#pragma once
// The pieces of normal smoothing (MeshAsset::smooth_normals): vertices are
// grouped by a quantised position key, each group is split into clusters of
// similar normals, and every cluster becomes one welded vertex.

#include <cstdint>

#include "core/math_types.h"

namespace vorn {

// One vertex while smoothing.
struct SmoothingRecord {
    float3 normal;               // as stored, not renormalised
    uint32_t vertex = 0;         // source vertex
    uint32_t cluster = 0;        // normal cluster inside the position group
    uint32_t newVertex = 0xFFFFFFFFu;  // welded vertex, once assigned
};

// Fraction of each axis extent added on both sides of the bounding box, so no
// position quantises onto the box's far face.
inline constexpr float kSmoothingBoxMargin = 0.001f;
// Quantisation steps per axis: 21 bits each fill a 64-bit Morton key.
inline constexpr float kPositionKeyResolution = 2097152.0f;
// Minimum dot product between a cluster's first normal and each member.
inline constexpr float kNormalClusterThreshold = 0.9f;
// Clusters are formed inside runs of this many records of a position group.
// Clustering costs a comparison per record and cluster, so a group of n
// records with n different normals (every corner of a broken file on one
// point) would cost n²/2; in runs it stays linear. Real meshes meet far fewer
// corners at one point.
inline constexpr uint32_t kMaxClusterRun = 256;

// The Morton key of p in the box: x in bits 3k + 2, y in 3k + 1, z in 3k.
// Each axis is quantised in single precision with halfway cases rounded away
// from zero. An axis of zero extent, a NaN and anything below the box
// contribute 0; anything beyond it the top step.
uint64_t position_key(float3 p, float3 boxMin, float3 boxMax);

// Sets the cluster of every record: in record order, each record without a
// cluster opens cluster c and gathers every later unassigned record of its run
// whose stored normal has dot(first, other) ≥ threshold. Members are compared
// with the cluster's first record only. Returns the number of normal
// comparisons made.
uint64_t cluster_normals(SmoothingRecord* records, uint32_t count, float threshold);

}  // namespace vorn
