#pragma once
// The model reader program (model_reader_main.cpp), built into every program
// that links the importers, which start it from memory as they start the
// image reader's (assets/image_reader_program.h). cmake/embed_reader_program.cmake
// writes the definition.

extern "C" const unsigned char vorn_model_reader_program_begin[];
extern "C" const unsigned char vorn_model_reader_program_end[];
