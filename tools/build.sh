#!/usr/bin/env bash
# Configures (once) and builds vorn. Usage: tools/build.sh [--sanitize] [--quiet]
#   default     build/       the engine, its tests and the three Python modules
#   --sanitize  build-asan/  the CPU-side engine tests under ASan + UBSan
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

dir=build
extra=()
for arg in "$@"; do
    case "$arg" in
        --sanitize) dir=build-asan; extra+=(-DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
        *) echo "build.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done

python="${VORN_PYTHON:-$(command -v python3)}"
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DPython_EXECUTABLE="$python" "${extra[@]}" >/dev/null
fi
cmake --build "$dir"

if [ "$dir" = build ] && [ "${VORN_NO_PTH:-0}" != 1 ]; then
    # Make the freshly built modules importable: a .pth entry pointing at the
    # build's package directory (pip install . gives the same layout in a wheel).
    site="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
    pth="$site/vorn-dev.pth"
    want="$root/build/python"
    if [ ! -f "$pth" ] || [ "$(cat "$pth")" != "$want" ]; then
        echo "$want" > "$pth" 2>/dev/null || echo "build.sh: note: could not write $pth; use PYTHONPATH=$want" >&2
    fi
fi
