#!/usr/bin/env bash
# Runs the video encoder benchmark (bench/video_encode_bench.py): the built
# module and the stage benchmark under the emulations' environment, beside
# the system's ffmpeg with libx264. Usage: bench/video_encode_bench.sh [frames]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [ ! -x "$build/bench/vorn_bench_video_encode_stages" ] || [ ! -x "$root/.venv/bin/python" ]; then
    echo "video_encode_bench: build first (tools/build.sh)" >&2
    exit 1
fi
PYTHONPATH="$build/python:$root/tools${PYTHONPATH:+:$PYTHONPATH}" \
    exec "$build/emulators/with-emulation" "$root/.venv/bin/python" "$root/bench/video_encode_bench.py" "$build" "${1:-60}"
