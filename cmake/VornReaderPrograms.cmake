# The reader programs the engine holds in memory and starts on its first
# request (assets/reader_program.h): the image reader's and the model
# reader's, each built the same way.
#
# vorn_add_reader_program(<target> MAIN <source> SYMBOL <symbol> HEADER <header>
#                         WHAT <words> LIBS <libraries>...)
#
# Builds the program <target> from MAIN with LIBS, and the static library
# <target>_program that holds its bytes between <symbol>_begin and
# <symbol>_end, which HEADER (from the source tree's root) declares; WHAT
# names it in the build's log. The program carries the target property
# VORN_IMAGE_READER_ITSELF, so that a library that brings in the image
# reader's bytes leaves a reader program without a copy of it. The C++
# runtime is linked in, so that the program runs wherever the module does
# (the sanitizer build links its runtimes as they are).

set(VORN_EMBED_READER_PROGRAM_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_reader_program.cmake)

function(vorn_add_reader_program target)
    cmake_parse_arguments(ARG "" "MAIN;SYMBOL;HEADER;WHAT" "LIBS" ${ARGN})
    if(NOT ARG_MAIN OR NOT ARG_SYMBOL OR NOT ARG_HEADER OR NOT ARG_WHAT)
        message(FATAL_ERROR "vorn_add_reader_program(${target}) needs MAIN, SYMBOL, HEADER and WHAT")
    endif()
    add_executable(${target} ${ARG_MAIN})
    set_target_properties(${target} PROPERTIES VORN_IMAGE_READER_ITSELF ON)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} vorn_warnings)
    if(NOT VORN_SANITIZE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
        # Every symbol bound as the server starts: each forked reader would
        # otherwise bind again the ones it calls, one fault and lookup each.
        target_link_options(${target} PRIVATE -Wl,-z,now)
    endif()
    set(bytes ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}_bytes.cpp)
    add_custom_command(OUTPUT ${bytes}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${bytes} -DPROGRAM=$<TARGET_FILE:${target}>
                -DSYMBOL=${ARG_SYMBOL} -DHEADER=${ARG_HEADER} -P ${VORN_EMBED_READER_PROGRAM_SCRIPT}
        DEPENDS ${target} $<TARGET_FILE:${target}> ${VORN_EMBED_READER_PROGRAM_SCRIPT}
        COMMENT "Embedding the ${ARG_WHAT}")
    add_library(${target}_program STATIC ${bytes})
    target_include_directories(${target}_program PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
