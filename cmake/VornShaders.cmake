# GLSL to SPIR-V at build time, and the shader library file.
#
# Every shader is compiled by glslc for Vulkan 1.3 with the repository root on
# the include path, so GLSL includes headers the way C++ does:
#     #include "shaders/shared/gpu_shared.h"
# glslc writes a depfile beside each SPIR-V file, so editing an included
# header recompiles exactly the shaders that include it. The stage comes from
# the file extension: .vert .frag .comp .rgen .rmiss .rchit .rahit .rint.
#
#   vorn_compile_shaders(<target> OUTPUT_DIR <dir> SOURCES <file>... [DEFINES <NAME[=VALUE]>...])
#       Builds <dir>/<file name>.spv for each source (relative to the current
#       source directory) under the custom target <target>.
#   vorn_use_shaders(<executable> <shader or library target> <macro>)
#       Builds the target before the executable and gives it
#       -D<macro>="<its output directory>".
#   vorn_shader_library(<target> OUTPUT_DIR <dir> SOURCE_DIR <dir> MANIFEST <file.cmake>)
#       Compiles the shaders a manifest lists and packs them with
#       vorn_shader_packer into <OUTPUT_DIR>/vorn_sl.slbin. The manifest is a
#       CMake file of vorn_library_shader() lines, one per built-in id:
#           vorn_library_shader(<id> <source under SOURCE_DIR> [DEFINES <NAME[=VALUE]>...] [NAME <debug name>])
#       Ids without a line are packed empty (uuid 0).

find_program(VORN_GLSLC glslc REQUIRED)

set(VORN_GLSL_FLAGS --target-env=vulkan1.3 -Werror)
# Must match kBuiltinShaderCount (assets/shader_library.h); the packer checks it again.
set(VORN_BUILTIN_SHADER_COUNT 113)

# The stage name glslc and the packer know a source by: its extension.
function(_vorn_glsl_stage source out_var)
    get_filename_component(ext ${source} LAST_EXT)
    string(SUBSTRING "${ext}" 1 -1 stage)
    set(known vert frag comp rgen rmiss rchit rahit rint)
    if(NOT stage IN_LIST known)
        message(FATAL_ERROR "${source}: unknown shader stage '${ext}' (expected one of ${known})")
    endif()
    set(${out_var} ${stage} PARENT_SCOPE)
endfunction()

# One glslc run: SOURCE (absolute) to OUTPUT with the given defines.
function(vorn_compile_glsl)
    cmake_parse_arguments(ARG "" "SOURCE;OUTPUT" "DEFINES" ${ARGN})
    _vorn_glsl_stage(${ARG_SOURCE} stage)
    set(define_flags)
    foreach(define IN LISTS ARG_DEFINES)
        list(APPEND define_flags -D${define})
    endforeach()
    get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
    file(MAKE_DIRECTORY ${output_dir})
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${ARG_SOURCE})
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${VORN_GLSLC} ${VORN_GLSL_FLAGS} -I ${CMAKE_SOURCE_DIR} ${define_flags}
                -MD -MF ${ARG_OUTPUT}.d -MT ${ARG_OUTPUT} -o ${ARG_OUTPUT} ${ARG_SOURCE}
        DEPENDS ${ARG_SOURCE}
        DEPFILE ${ARG_OUTPUT}.d
        COMMENT "Compiling shader ${shown}"
        VERBATIM)
endfunction()

function(vorn_compile_shaders target)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;DEFINES" ${ARGN})
    set(outputs)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        get_filename_component(name ${source} NAME)
        set(output ${ARG_OUTPUT_DIR}/${name}.spv)
        vorn_compile_glsl(SOURCE ${path} OUTPUT ${output} DEFINES ${ARG_DEFINES})
        list(APPEND outputs ${output})
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${outputs})
    set_target_properties(${target} PROPERTIES VORN_SHADER_OUTPUT_DIR ${ARG_OUTPUT_DIR})
endfunction()

function(vorn_use_shaders executable shader_target macro)
    add_dependencies(${executable} ${shader_target})
    # Read at generation time, so the shader target may be defined later.
    target_compile_definitions(${executable} PRIVATE ${macro}="$<TARGET_PROPERTY:${shader_target},VORN_SHADER_OUTPUT_DIR>")
endfunction()

# One manifest line; only valid inside a manifest read by vorn_shader_library.
function(vorn_library_shader id source)
    cmake_parse_arguments(ARG "" "NAME" "DEFINES" ${ARGN})
    if(NOT DEFINED _vorn_library_source_dir)
        message(FATAL_ERROR "vorn_library_shader(${id} ${source}) outside a shader library manifest")
    endif()
    if(NOT id MATCHES "^[0-9]+$" OR id GREATER_EQUAL VORN_BUILTIN_SHADER_COUNT)
        message(FATAL_ERROR "${_vorn_library_manifest}: built-in id '${id}' is not in 0..${VORN_BUILTIN_SHADER_COUNT} (exclusive)")
    endif()
    if(id IN_LIST _vorn_library_ids)
        message(FATAL_ERROR "${_vorn_library_manifest}: built-in id ${id} is listed twice")
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${_vorn_library_source_dir})
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "${_vorn_library_manifest}: shader ${source} of built-in id ${id} does not exist")
    endif()
    _vorn_glsl_stage(${path} stage)
    get_filename_component(file ${source} NAME)
    set(name ${file})
    if(ARG_NAME)
        set(name ${ARG_NAME})
    endif()

    # One SPIR-V file per distinct build, shared by the ids that ask for it.
    string(SHA1 key "${source}|${ARG_DEFINES}")
    string(SUBSTRING ${key} 0 12 key)
    set(spirv ${_vorn_library_spirv_dir}/${file}.${key}.spv)
    if(NOT spirv IN_LIST _vorn_library_spirv)
        vorn_compile_glsl(SOURCE ${path} OUTPUT ${spirv} DEFINES ${ARG_DEFINES})
        list(APPEND _vorn_library_spirv ${spirv})
    endif()

    set(line "${id}\t${stage}\tmain\t${path}\t${spirv}\t${name}")
    foreach(define IN LISTS ARG_DEFINES)
        string(APPEND line "\t${define}")
    endforeach()
    string(APPEND _vorn_library_lines "${line}\n")
    list(APPEND _vorn_library_ids ${id})
    set(_vorn_library_lines "${_vorn_library_lines}" PARENT_SCOPE)
    set(_vorn_library_spirv "${_vorn_library_spirv}" PARENT_SCOPE)
    set(_vorn_library_ids "${_vorn_library_ids}" PARENT_SCOPE)
endfunction()

function(vorn_shader_library target)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR;SOURCE_DIR;MANIFEST" "" ${ARGN})
    set(_vorn_library_source_dir ${ARG_SOURCE_DIR})
    set(_vorn_library_manifest ${ARG_MANIFEST})
    set(_vorn_library_spirv_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.spirv)
    set(_vorn_library_lines "")
    set(_vorn_library_spirv "")
    set(_vorn_library_ids "")
    include(${ARG_MANIFEST})

    # The packer's manifest: one tab-separated line per built-in id with
    # id, stage, entry point, GLSL source, SPIR-V file, debug name, then one
    # field per define. Rewritten only when its content changes.
    set(packer_manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    file(GENERATE OUTPUT ${packer_manifest}
        CONTENT "# id\tstage\tentry\tsource\tspirv\tname\tdefines...\n${_vorn_library_lines}")

    set(library ${ARG_OUTPUT_DIR}/vorn_sl.slbin)
    add_custom_command(
        OUTPUT ${library}
        COMMAND $<TARGET_FILE:vorn_shader_packer> --manifest ${packer_manifest}
                --source-dir ${ARG_SOURCE_DIR} --output-dir ${ARG_OUTPUT_DIR}
        DEPENDS vorn_shader_packer ${packer_manifest} ${_vorn_library_spirv}
        COMMENT "Packing shader library ${library}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${library})
    set_target_properties(${target} PROPERTIES VORN_SHADER_OUTPUT_DIR ${ARG_OUTPUT_DIR})
endfunction()
