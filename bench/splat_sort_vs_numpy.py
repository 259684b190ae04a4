#!/usr/bin/env python3
"""The GPU radix sort against numpy's stable argsort, and a splat frame.

Writes n = 64k, 1M and 4M random u32 keys, times numpy.argsort(kind="stable")
on them (median of the rounds, one thread), runs
build/bench/vorn_bench_splat_sort on the same keys files (keys and payload
already on the GPU, one submit-and-wait around the sort) and prints both in
Mkeys/s with their ratio (target: the GPU at least 2x numpy at 1M and 4M),
then the kernels' timestamps and a 100,000-splat 256 x 256 frame split into
keys, sort, view data and draw.

numpy lives in a virtual environment of this benchmark's own
(build/bench-venv-numpy), made on the first run; it is no runtime dependency.

    python3 bench/splat_sort_vs_numpy.py [--build DIR] [--rounds N]
"""

import argparse
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from bench_venv import ensure_venv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [1 << 16, 1 << 20, 1 << 22]
SPLATS = 100_000


def numpy_mkeys(keys, rounds):
    import numpy as np

    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        np.argsort(keys, kind="stable")
        times.append(time.perf_counter() - start)
    return len(keys) / statistics.median(times) / 1e6


def write_splats(path, count):
    """A degree-0 splat PLY: the file is Z-up, so file (x, y, z) lands at
    engine (y, z, x); the splats fill the view of a camera at the origin
    looking along -z."""
    import numpy as np

    rng = np.random.default_rng(5)
    names = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
             "rot_0", "rot_1", "rot_2", "rot_3"]
    data = np.empty((count, len(names)), dtype="<f4")
    data[:, 0] = rng.uniform(-8.0, -2.0, count)
    data[:, 1] = rng.uniform(-3.0, 3.0, count)
    data[:, 2] = rng.uniform(-3.0, 3.0, count)
    data[:, 3:6] = rng.normal(0.0, 1.0, (count, 3))
    data[:, 6] = rng.normal(0.0, 2.0, count)
    data[:, 7:10] = np.log(rng.uniform(0.005, 0.04, (count, 3)))
    data[:, 10:14] = rng.normal(0.0, 1.0, (count, 4))
    header = "ply\nformat binary_little_endian 1.0\nelement vertex %d\n" % count
    header += "".join("property float %s\n" % name for name in names) + "end_header\n"
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        out.write(data.tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    ensure_venv(args.build, "bench-venv-numpy", ["numpy"], ["numpy"])
    import numpy as np

    binary = os.path.join(args.build, "bench", "vorn_bench_splat_sort")
    if not os.path.exists(binary):
        sys.exit("splat_sort_vs_numpy: build vorn_bench_splat_sort first (tools/build.sh)")
    with tempfile.TemporaryDirectory() as directory:
        rng = np.random.default_rng(1)
        files, peer = [], {}
        for n in SIZES:
            keys = rng.integers(0, 1 << 32, n, dtype=np.uint32)
            path = os.path.join(directory, "keys_%d.bin" % n)
            keys.tofile(path)
            files.append(path)
            peer[n] = numpy_mkeys(keys, args.rounds)
        splats = os.path.join(directory, "splats.ply")
        write_splats(splats, SPLATS)
        result = subprocess.run([binary, "--rounds", str(args.rounds), "--splats", splats] + files,
                                capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("vorn_bench_splat_sort failed:\n" + result.stdout + result.stderr)

    print("Radix sort of u32 keys with a u32 payload (median of %d rounds)" % args.rounds)
    print("%10s %14s %14s %8s" % ("keys", "GPU Mkeys/s", "numpy Mkeys/s", "ratio"))
    for line in result.stdout.splitlines():
        match = re.match(r"sort n=(\d+) ms=([\d.]+) mkeys=([\d.]+)", line)
        if match:
            n, ours = int(match.group(1)), float(match.group(3))
            print("%10d %14.2f %14.2f %7.2fx" % (n, ours, peer[n], ours / peer[n]))
    print()
    for line in result.stdout.splitlines():
        if not line.startswith("sort "):
            print(line)


if __name__ == "__main__":
    main()
