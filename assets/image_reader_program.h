#pragma once
// The image reader program (image_reader_main.cpp), built into every
// program that decodes images: the engine starts it from memory, so nothing
// has to be found beside the module, and the build tree and an installed
// wheel run the same. cmake/embed_reader_program.cmake writes the definition;
// assets/CMakeLists.txt links it into the programs and modules that use the
// asset library, the reader program itself excepted.

extern "C" const unsigned char vorn_image_reader_program_begin[];
extern "C" const unsigned char vorn_image_reader_program_end[];
