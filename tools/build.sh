#!/usr/bin/env bash
# Configures (once) and builds vorn. Usage:
#   tools/build.sh [--sanitize|--sanitize-gcc] [--no-cpu-suites]
#   default         build/          the engine, its tests and the three Python
#                                   modules; with --no-cpu-suites without the
#                                   suites that need no GPU, which the
#                                   sanitizer build has (CI's first system),
#                                   and so on in that tree until it is
#                                   configured with -DVORN_CPU_TEST_SUITES=ON
#   --sanitize      build-asan/     the CPU-side engine tests under ASan + UBSan
#                                   and the file readers' fuzz drivers on
#                                   libFuzzer, built with the clang that
#                                   tools/install-deps.sh installs
#   --sanitize-gcc  build-asan-gcc/ the same built with gcc, the fuzz drivers
#                                   on their standalone runner
# Needs the project's environment (tools/install-deps.sh makes it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ ! -x "$root/.venv/bin/cmake" ]; then
    echo "build.sh: no project environment in $root/.venv; run tools/install-deps.sh first" >&2
    exit 1
fi
. "$root/tools/project-env.sh"

dir=build
extra=()
compiler=
cpu_suites=
for arg in "$@"; do
    case "$arg" in
        --no-cpu-suites) cpu_suites=OFF ;;
        --sanitize)
            dir=build-asan
            clang="$("$root/tools/install-deps.sh" --clang)"
            compiler="$(command -v "${clang/clang/clang++}" || true)"
            if [ -z "$compiler" ]; then
                echo "build.sh: ${clang:-clang} for the sanitizer build is missing; run tools/install-deps.sh" >&2
                exit 1
            fi
            extra+=(-DVORN_SANITIZE=ON -DVORN_LIBFUZZER=ON -DCMAKE_BUILD_TYPE=Debug
                    -DCMAKE_C_COMPILER="$(command -v "$clang")" -DCMAKE_CXX_COMPILER="$compiler") ;;
        --sanitize-gcc) dir=build-asan-gcc; extra+=(-DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
        *) echo "build.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done

python="$VIRTUAL_ENV/bin/python"
# A build directory configured by another CMake or Python (one from PATH
# before the environment existed), or by another compiler than it needs, is
# configured afresh with the project's.
cache="$dir/CMakeCache.txt"
if [ ! -f "$dir/build.ninja" ] ||
   ! grep -q "^CMAKE_COMMAND:INTERNAL=$VIRTUAL_ENV/" "$cache" ||
   { [ -n "$compiler" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$compiler" "$cache"; } ||
   { [ "$dir" = build ] && ! grep -qx "Python_EXECUTABLE:[A-Z]*=$python" "$cache"; }; then
    cmake --fresh -S . -B "$dir" -G Ninja -DPython_EXECUTABLE="$python" -DVORN_CPU_TEST_SUITES=${cpu_suites:-ON} "${extra[@]}" >/dev/null
elif [ -n "$cpu_suites" ] && ! grep -qx "VORN_CPU_TEST_SUITES:BOOL=$cpu_suites" "$cache"; then
    cmake -S . -B "$dir" -DVORN_CPU_TEST_SUITES=$cpu_suites >/dev/null
fi
cmake --build "$dir"

if [ "$dir" = build ] && [ "${VORN_NO_PTH:-0}" != 1 ]; then
    # Make the freshly built modules importable in the project's environment:
    # a .pth entry pointing at the build's package directory (pip install .
    # gives the same layout in a wheel).
    site="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
    want="$root/build/python"
    if [ "$(cat "$site/vorn-dev.pth" 2>/dev/null)" != "$want" ]; then
        echo "$want" > "$site/vorn-dev.pth"
    fi
fi
