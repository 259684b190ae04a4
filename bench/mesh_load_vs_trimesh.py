#!/usr/bin/env python3
"""Full mesh load (read, convert, smooth, tangents, meshlets) against trimesh.

Generates a 512 x 512 wavy grid (263,169 vertices, 524,288 triangles) as a
binary STL file, loads it with build/bench/vorn_bench_mesh_load (five loads
through the asset database, smoothing on) and with trimesh.load in the same
run, and prints both medians, their ratio and both meshes' counts.

trimesh and numpy live in a virtual environment of this benchmark's own
(build/bench-venv), made on the first run; they are no runtime dependency.

    python3 bench/mesh_load_vs_trimesh.py [--build DIR] [--keep DIR]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from bench_venv import ensure_venv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = 5


def write_wavy_grid_stl(path, n=512):
    """An n x n grid of quads over [-1, 1]^2 with a wave along y, as binary
    STL with facet normals, the way exporters write them."""
    import numpy as np

    t = np.linspace(-1.0, 1.0, n + 1, dtype=np.float32)
    x, z = np.meshgrid(t, t, indexing="xy")
    y = 0.1 * np.sin(6.0 * x) * np.cos(4.0 * z)
    points = np.stack([x, y, z], axis=-1).reshape(-1, 3).astype(np.float32)
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="xy")
    a = (j * (n + 1) + i).ravel()
    b, c, d = a + 1, a + n + 1, a + n + 2
    faces = np.concatenate([np.stack([a, c, b], 1), np.stack([b, c, d], 1)])
    corners = points[faces]
    normals = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    record = np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attributes", "<u2")])
    facets = np.zeros(len(faces), dtype=record)
    facets["normal"] = normals
    facets["corners"] = corners
    with open(path, "wb") as out:
        out.write(b"vorn benchmark grid".ljust(80, b" "))
        out.write(np.uint32(len(faces)).tobytes())
        out.write(facets.tobytes())
    return len(points), len(faces)


def run_ours(executable, path):
    output = subprocess.run([executable, path], check=True, capture_output=True, text=True).stdout
    print(output.rstrip())
    result = dict(re.findall(r"(\w+)=(\S+)", next(l for l in output.splitlines() if l.startswith("RESULT"))))
    return float(result["total_ms"]) / 1e3, int(result["vertices"]), int(result["triangles"])


def run_trimesh(path):
    import trimesh

    times = []
    mesh = None
    for _ in range(RUNS):
        start = time.perf_counter()
        mesh = trimesh.load(path)
        times.append(time.perf_counter() - start)
    return statistics.median(times), len(mesh.vertices), len(mesh.faces), mesh.bounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory")
    parser.add_argument("--keep", help="write the generated file into this directory and keep it")
    args = parser.parse_args()
    ensure_venv(args.build, "bench-venv", ["numpy", "trimesh"], ["trimesh", "numpy"])

    executable = os.path.join(args.build, "bench", "vorn_bench_mesh_load")
    if not os.path.exists(executable):
        sys.exit("mesh_load_vs_trimesh: build " + executable + " first (tools/build.sh)")
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "wavy_grid_512.stl")
        vertices, triangles = write_wavy_grid_stl(path)
        print(f"{path}: {vertices} grid vertices, {triangles} triangles, {os.path.getsize(path) / 1e6:.1f} MB\n")
        ours, our_vertices, our_triangles = run_ours(executable, path)
        theirs, their_vertices, their_triangles, bounds = run_trimesh(path)
    print(f"\ntrimesh.load: median {theirs * 1e3:.1f} ms, {their_vertices} vertices, {their_triangles} triangles, "
          f"bounds {bounds.tolist()}")
    print(f"vorn full load (smoothing, tangents, meshlets): median {ours * 1e3:.1f} ms, {our_vertices} vertices, "
          f"{our_triangles} triangles")
    print(f"speed-up over trimesh: {theirs / ours:.2f}x (target at least 1.5x)")


if __name__ == "__main__":
    main()
