// tinygltf, compiled once with the engine (and under its sanitizers): JSON
// through RapidJSON, no image writing, and no image file read: the texture
// kind reads and decodes the images materials use, each file once.
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
