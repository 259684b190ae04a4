#!/usr/bin/env python3
"""Gaussian-splat loading against plyfile + numpy, and SPZ against gzip.

Generates 1,000,000 splats with the usual 62 float properties (x, y, z,
nx, ny, nz, f_dc_0-2, f_rest_0-44, opacity, scale_0-2, rot_0-3) as a binary
PLY file (248 MB) and the same splats as an SPZ file (version 3, SH degree
3). In the same run it times, best of three each:

- build/bench/vorn_bench_splat_load: create -> Ready -> release of the
  gaussian_field asset of each file;
- plyfile reading the PLY file plus numpy building the same 144-byte
  records (target: ours <= 0.5 x this);
- Python's gzip.decompress of the SPZ file (target: ours <= 1.5 x this).

plyfile and numpy live in a virtual environment of this benchmark's own
(build/bench-venv-plyfile), made on the first run; they are no runtime
dependency.

    python3 bench/splat_load_vs_plyfile.py [--build DIR] [--keep DIR] [--splats N]
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile
import time

from bench_venv import ensure_venv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = 3
PROPERTIES = (["x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"] + [f"f_rest_{i}" for i in range(45)]
              + ["opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"])


def random_splats(count):
    import numpy as np

    rng = np.random.default_rng(7)
    values = {name: rng.standard_normal(count, dtype=np.float32) for name in PROPERTIES}
    values["opacity"] *= 3.0
    for axis in range(3):
        values[f"scale_{axis}"] = values[f"scale_{axis}"] - 4.0
    for k in range(45):
        values[f"f_rest_{k}"] *= 0.2
    return values


def write_ply(path, values):
    import numpy as np

    count = len(values["x"])
    record = np.dtype([(name, "<f4") for name in PROPERTIES])
    vertices = np.empty(count, dtype=record)
    for name in PROPERTIES:
        vertices[name] = values[name]
    header = "ply\nformat binary_little_endian 1.0\nelement vertex %d\n" % count
    header += "".join(f"property float {name}\n" for name in PROPERTIES) + "end_header\n"
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        out.write(vertices.tobytes())


def write_spz(path, values):
    """Version 3, SH degree 3, 12 fractional bits, the format's block order."""
    import numpy as np

    count = len(values["x"])
    fixed = np.round(np.stack([values["x"], values["y"], values["z"]], 1) * 4096).astype(np.int32)
    positions = np.stack([(fixed >> shift) & 0xFF for shift in (0, 8, 16)], 2).astype(np.uint8).reshape(count, 9)
    alphas = np.round(255.0 / (1.0 + np.exp(-values["opacity"]))).astype(np.uint8)
    colors = np.clip(np.round((np.stack([values[f"f_dc_{c}"] for c in range(3)], 1) * 0.15 + 0.5) * 255), 0, 255)
    scales = np.clip(np.round((np.stack([values[f"scale_{a}"] for a in range(3)], 1) + 10) * 16), 0, 255)
    quats = np.stack([values["rot_1"], values["rot_2"], values["rot_3"], values["rot_0"]], 1)
    quats /= np.linalg.norm(quats, axis=1, keepdims=True)
    largest = np.argmax(np.abs(quats), 1)
    quats *= np.where(quats[np.arange(count), largest] < 0, -1.0, 1.0)[:, None]
    packed = largest.astype(np.uint32)
    for slot in range(4):
        keep = largest != slot
        magnitude = np.round(np.abs(quats[:, slot]) / np.sqrt(0.5) * 511).astype(np.uint32) & 0x1FF
        field = ((quats[:, slot] < 0).astype(np.uint32) << 9) | magnitude
        packed = np.where(keep, (packed << 10) | field, packed)
    rest = np.stack([values[f"f_rest_{c * 15 + k}"] for k in range(15) for c in range(3)], 1)
    sh = np.clip(np.round(rest * 128 + 128), 0, 255).astype(np.uint8)
    header = np.array([0x5053474E, 3, count], dtype="<u4").tobytes() + bytes([3, 12, 0, 0])
    content = b"".join([header, positions.tobytes(), alphas.tobytes(), colors.astype(np.uint8).tobytes(),
                        scales.astype(np.uint8).tobytes(), packed.astype("<u4").tobytes(), sh.tobytes()])
    with open(path, "wb") as out:
        out.write(gzip.compress(content, compresslevel=6))


def best_of(function):
    best, result = float("inf"), None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def plyfile_records(path):
    """What the engine's reader builds, with plyfile and numpy."""
    import numpy as np
    from plyfile import PlyData

    v = PlyData.read(path)["vertex"].data
    count = len(v)
    record = np.dtype([("position", "<f4", 3), ("rotation", "<f4", 4), ("scale", "<f4", 3), ("shDC", "<f2", 3),
                       ("shRest", "<f2", 45), ("opacity", "<f4"), ("instanceIndex", "<u4")])
    out = np.zeros(count, dtype=record)
    out["position"] = np.stack([v["y"], v["z"], v["x"]], 1)
    q = np.stack([v["rot_2"], v["rot_3"], v["rot_1"], v["rot_0"]], 1)
    length = np.linalg.norm(q, axis=1, keepdims=True)
    out["rotation"] = np.divide(q, length, out=q, where=length > 0)
    out["scale"] = np.exp(np.stack([v["scale_1"], v["scale_2"], v["scale_0"]], 1))
    out["shDC"] = np.stack([v["f_dc_0"], v["f_dc_1"], v["f_dc_2"]], 1)
    out["shRest"] = np.stack([v[f"f_rest_{c * 15 + k}"] for k in range(15) for c in range(3)], 1)
    out["opacity"] = 1.0 / (1.0 + np.exp(-v["opacity"]))
    return out


def checksum(records):
    import numpy as np

    return float(records["position"].astype(np.float64).sum() + records["opacity"].astype(np.float64).sum()
                 + records["shDC"][:, 0].astype(np.float64).sum())


def run_ours(executable, paths):
    output = subprocess.run([executable] + paths, check=True, capture_output=True, text=True).stdout
    results = {}
    for line in output.splitlines():
        if line.startswith("RESULT"):
            fields = dict(re.findall(r"(\w+)=(\S+)", line))
            results[fields["file"]] = (float(fields["best_ms"]) / 1e3, int(fields["splats"]), float(fields["checksum"]))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory")
    parser.add_argument("--keep", help="write the generated files into this directory and keep them")
    parser.add_argument("--splats", type=int, default=1_000_000, help="how many splats to generate")
    args = parser.parse_args()
    ensure_venv(args.build, "bench-venv-plyfile", ["numpy", "plyfile"], ["plyfile", "numpy"])

    executable = os.path.join(args.build, "bench", "vorn_bench_splat_load")
    if not os.path.exists(executable):
        sys.exit("splat_load_vs_plyfile: build " + executable + " first (tools/build.sh)")
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        ply_path = os.path.join(folder, "splats.ply")
        spz_path = os.path.join(folder, "splats.spz")
        values = random_splats(args.splats)
        write_ply(ply_path, values)
        write_spz(spz_path, values)
        del values
        ply_mb = os.path.getsize(ply_path) / 1e6
        spz_mb = os.path.getsize(spz_path) / 1e6

        ours = run_ours(executable, [ply_path, spz_path])
        plyfile_time, records = best_of(lambda: plyfile_records(ply_path))
        with open(spz_path, "rb") as f:
            spz_bytes = f.read()
        gzip_time, content = best_of(lambda: gzip.decompress(spz_bytes))

    ply_time, ply_splats, ply_sum = ours[ply_path]
    spz_time, spz_splats, _ = ours[spz_path]
    peer_sum = checksum(records)
    print(f"PLY: {ply_splats} splats, {ply_mb:.1f} MB, best of {RUNS}")
    print(f"  vorn (create -> Ready -> release)  {ply_time * 1e3:8.1f} ms  {ply_mb / ply_time:7.1f} MB/s")
    print(f"  plyfile + numpy records            {plyfile_time * 1e3:8.1f} ms  {ply_mb / plyfile_time:7.1f} MB/s")
    print(f"  ratio vorn / plyfile: {ply_time / plyfile_time:.2f} (target at most 0.5); checksums "
          f"{ply_sum:.6e} vs {peer_sum:.6e}")
    print(f"SPZ: {spz_splats} splats, version 3, SH degree 3, {spz_mb:.1f} MB ({len(content) / 1e6:.1f} MB inflated)")
    print(f"  vorn (create -> Ready -> release)  {spz_time * 1e3:8.1f} ms  {spz_mb / spz_time:7.1f} MB/s")
    print(f"  gzip.decompress                    {gzip_time * 1e3:8.1f} ms  {spz_mb / gzip_time:7.1f} MB/s")
    print(f"  ratio vorn / gzip.decompress: {spz_time / gzip_time:.2f} (target at most 1.5)")


if __name__ == "__main__":
    main()
