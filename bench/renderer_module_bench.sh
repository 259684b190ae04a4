#!/usr/bin/env bash
# Runs the renderer module benchmark (bench/renderer_module_bench.py): the
# built module and vorn_bench_gpu_bridge under the emulations' environment,
# beside pyrender in its own environment. Usage: bench/renderer_module_bench.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [ ! -x "$build/bench/vorn_bench_gpu_bridge" ] || [ ! -x "$root/.venv/bin/python" ]; then
    echo "renderer_module_bench: build first (tools/build.sh)" >&2
    exit 1
fi
PYTHONPATH="$build/python:$root/tools${PYTHONPATH:+:$PYTHONPATH}" \
    exec "$build/emulators/with-emulation" "$root/.venv/bin/python" "$root/bench/renderer_module_bench.py" "$build" "${1:-20}"
