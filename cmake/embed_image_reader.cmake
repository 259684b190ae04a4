# Writes OUTPUT, a C++ source that includes the reader program at PROGRAM
# as bytes, through the assembler (a multi-megabyte array would take the
# compiler far longer), between the symbols SYMBOL_begin and SYMBOL_end that
# HEADER declares (by default the image reader's). Run at build time by
# assets/CMakeLists.txt and importers/CMakeLists.txt:
# cmake -DOUTPUT=... -DPROGRAM=... [-DSYMBOL=... -DHEADER=...] -P
if(NOT SYMBOL)
    set(SYMBOL vorn_image_reader_program)
endif()
if(NOT HEADER)
    set(HEADER assets/image_reader_program.h)
endif()
file(WRITE ${OUTPUT}
"// Made by cmake/embed_image_reader.cmake; not edited by hand. It is
// rewritten whenever the program is rebuilt, so that it is assembled again.
#include \"${HEADER}\"

asm(\".pushsection .rodata.${SYMBOL}, \\\"a\\\"\\n\"
    \".balign 64\\n\"
    \".globl ${SYMBOL}_begin\\n\"
    \".hidden ${SYMBOL}_begin\\n\"
    \"${SYMBOL}_begin:\\n\"
    \".incbin \\\"${PROGRAM}\\\"\\n\"
    \".globl ${SYMBOL}_end\\n\"
    \".hidden ${SYMBOL}_end\\n\"
    \"${SYMBOL}_end:\\n\"
    \".popsection\\n\");
")
