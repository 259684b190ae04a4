// tinyobjloader, compiled once with the engine (and under its sanitizers).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
