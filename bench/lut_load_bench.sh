#!/usr/bin/env bash
# Runs the lookup-table benchmark beside numpy. numpy lives in a virtual
# environment of its own under the build directory, never among vorn's
# dependencies. Usage: bench/lut_load_bench.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$root/build/bench/vorn_bench_lut_load"
venv="$root/build/bench/numpy-venv"
if [ ! -x "$binary" ]; then
    echo "lut_load_bench: build first (tools/build.sh)" >&2
    exit 1
fi
if [ ! -x "$venv/bin/python" ]; then
    python3 -m venv "$venv"
    "$venv/bin/python" -m pip install -q numpy
fi
exec "$venv/bin/python" "$root/bench/lut_load_bench.py" "$binary" "${1:-9}"
