#!/usr/bin/env bash
# Runs the load memory benchmark (bench/load_memory_bench.py) with the built
# modules under the emulations' environment. Usage: bench/load_memory_bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [ ! -d "$build/python" ] || [ ! -x "$root/.venv/bin/python" ]; then
    echo "load_memory_bench: build first (tools/build.sh)" >&2
    exit 1
fi
PYTHONPATH="$build/python:$root/tools${PYTHONPATH:+:$PYTHONPATH}" \
    exec "$build/emulators/with-emulation" "$root/.venv/bin/python" "$root/bench/load_memory_bench.py" "$@"
