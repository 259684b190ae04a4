# Writes OUTPUT, a C++ source that includes the reader program at PROGRAM
# as bytes, through the assembler (a multi-megabyte array would take the
# compiler far longer), between the symbols SYMBOL_begin and SYMBOL_end that
# HEADER declares. Run at build time by vorn_add_reader_program
# (VornReaderPrograms.cmake):
# cmake -DOUTPUT=... -DPROGRAM=... -DSYMBOL=... -DHEADER=... -P
foreach(argument OUTPUT PROGRAM SYMBOL HEADER)
    if(NOT ${argument})
        message(FATAL_ERROR "embed_reader_program.cmake needs ${argument}")
    endif()
endforeach()
file(WRITE ${OUTPUT}
"// Made by cmake/embed_reader_program.cmake; not edited by hand. It is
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
