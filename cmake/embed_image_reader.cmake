# Writes OUTPUT, a C++ source that includes the image reader program at
# PROGRAM as bytes, through the assembler (a multi-megabyte array would take
# the compiler far longer). Run at build time by assets/CMakeLists.txt:
# cmake -DOUTPUT=... -DPROGRAM=... -P
file(WRITE ${OUTPUT}
"// Made by cmake/embed_image_reader.cmake; not edited by hand. It is
// rewritten whenever the program is rebuilt, so that it is assembled again.
#include \"assets/image_reader_program.h\"

asm(\".pushsection .rodata.vorn_image_reader, \\\"a\\\"\\n\"
    \".balign 64\\n\"
    \".globl vorn_image_reader_program_begin\\n\"
    \".hidden vorn_image_reader_program_begin\\n\"
    \"vorn_image_reader_program_begin:\\n\"
    \".incbin \\\"${PROGRAM}\\\"\\n\"
    \".globl vorn_image_reader_program_end\\n\"
    \".hidden vorn_image_reader_program_end\\n\"
    \"vorn_image_reader_program_end:\\n\"
    \".popsection\\n\");
")
