#pragma once
// How many bytes a file of each kind may hold before the engine reads it
// whole. A reader takes at most its kind's cap and refuses a larger file
// before it allocates anything for it, saying so (log_file_over_cap).

#include <cstdint>

namespace vorn {

struct FileCap {
    uint64_t bytes;
    const char* kind;  // names the kind in the refusal ("a mesh file")
};

inline constexpr uint64_t kMiB = uint64_t(1) << 20;
// The most a payload holds: its size is 32 bits.
inline constexpr uint64_t kPayloadBytes = 0xFFFFFFFFull;

// What reaches the GPU goes through single allocations, which Vulkan promises
// up to 1 GiB of and lavapipe makes up to 2 GiB.
inline constexpr uint64_t kDeviceAllocationBytes = 2048 * kMiB;

// Meshes (OBJ, STL, glTF, GLB and the buffers a glTF file names): what a
// mesh file holds becomes vertices and indices bound whole, and loaded, a
// mesh takes more bytes than its file spends on it (a 48-byte vertex for
// every 12 to 50 bytes of file).
inline constexpr FileCap kMeshFileCap = {kDeviceAllocationBytes, "mesh"};
// Images of textures and environment maps: a texture's texels are staged
// for the GPU in one allocation, and its file holds them (or fewer, packed)
// and a header.
inline constexpr FileCap kTextureFileCap = {kDeviceAllocationBytes + kMiB, "texture"};
// Gaussian splats (PLY, SPZ): one splat buffer holds some 30 million splats,
// which a PLY file with every coefficient spends 7 GB on; only a payload's
// size bounds them.
inline constexpr FileCap kSplatFileCap = {kPayloadBytes, "Gaussian splat"};
// The engine's own blobs, whose records reach a payload's size: light
// fields, cached textures, plain binary assets.
inline constexpr FileCap kLightFieldFileCap = {kPayloadBytes, "light-field"};
inline constexpr FileCap kCacheFileCap = {kPayloadBytes, "cache"};
inline constexpr FileCap kBinaryFileCap = {kPayloadBytes, "binary"};
// Scene JSON: the SDK writes an instance, light or camera in 600 bytes or so
// (1.5 KB with a whole material override), and the reader holds the text and
// its parsed document at once; 1 GiB is over a million instances.
inline constexpr FileCap kSceneFileCap = {1024 * kMiB, "scene"};
// URDF robots name their links, joints and mesh files in a few hundred bytes
// each (the meshes are read as meshes): 64 MiB is a hundred thousand links.
inline constexpr FileCap kUrdfFileCap = {64 * kMiB, "URDF"};
// A camera profile is a few dozen numbers and the name of its lookup table,
// about a kilobyte as the SDK writes it.
inline constexpr FileCap kCameraProfileFileCap = {1 * kMiB, "camera profile"};
// Lookup tables: the largest the readers take, 256^3 entries, is 270 MB of
// .smcube floats, or 800 MB of .cube text at 48 characters an entry.
inline constexpr FileCap kLutFileCap = {1024 * kMiB, "lookup table"};
// An MTL library spends a few lines on a material.
inline constexpr FileCap kMtlFileCap = {16 * kMiB, "material library"};
// A captured dataset's transforms.json: a path and a 4 x 4 matrix per frame,
// some 300 bytes; 64 MiB is two hundred thousand frames.
inline constexpr FileCap kTransformsFileCap = {64 * kMiB, "transforms.json"};
// The engine's own resources: its shader library (113 shaders in 2.4 MB) and
// its blue-noise tables (a few hundred kilobytes).
inline constexpr FileCap kShaderLibraryFileCap = {256 * kMiB, "shader library"};
inline constexpr FileCap kNoiseTableFileCap = {64 * kMiB, "blue-noise table"};

// Logs at ERROR, under tag, that the file at path is larger than its kind's
// cap: the file, its size and the cap.
void log_file_over_cap(const char* tag, const char* path, const FileCap& cap);

}  // namespace vorn
