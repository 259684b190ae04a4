# Writes OUTPUT, a C++ source holding the USD reading process's two files as
# byte arrays: GUARD, the open guard's shared library, and SCRIPT, the
# reader script (followed by a NUL, so it reads as text). Run at build time
# by importers/CMakeLists.txt: cmake -DOUTPUT=... -DGUARD=... -DSCRIPT=... -P
function(vorn_bytes_of file variable)
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # One line per 32 bytes keeps the source readable by tools.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
    set(${variable} "${bytes}" PARENT_SCOPE)
endfunction()

vorn_bytes_of(${GUARD} guard)
vorn_bytes_of(${SCRIPT} script)
file(WRITE ${OUTPUT}.tmp
"// Made by cmake/embed_usd_reader.cmake from usd_open_guard.c's library and
// usd_reader.py; not edited by hand.
#include \"importers/usd_reader_files.h\"

namespace vorn::usd {

const unsigned char kUsdOpenGuardLibrary[] = {
${guard}
};
const unsigned long kUsdOpenGuardLibrarySize = sizeof(kUsdOpenGuardLibrary);

const char kUsdReaderScript[] = {
${script}
0x00};

}  // namespace vorn::usd
")
# Rewritten only when it changes, so the engine recompiles only then.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
