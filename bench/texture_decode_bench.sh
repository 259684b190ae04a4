#!/usr/bin/env bash
# Runs the texture decoding benchmark beside Pillow. Pillow lives in a virtual
# environment of its own under the build directory, never among vorn's
# dependencies. Usage: bench/texture_decode_bench.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$root/build/bench/vorn_bench_texture_decode"
venv="$root/build/bench/pillow-venv"
if [ ! -x "$binary" ]; then
    echo "texture_decode_bench: build first (tools/build.sh)" >&2
    exit 1
fi
if [ ! -x "$venv/bin/python" ]; then
    "$root/.venv/bin/python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q Pillow
fi
exec "$venv/bin/python" "$root/bench/texture_decode_bench.py" "$binary" "${1:-9}"
