// tinygltf, compiled once with the engine (and under its sanitizers): JSON
// through RapidJSON, images of ".gltf" files through the engine's stb build
// and its allocation hooks, no image writing.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
