#!/usr/bin/env python3
"""Mesh loading (read, convert, smooth, tangents, meshlets) against trimesh.

Generates one 512 x 512 wavy grid (263,169 vertices, 524,288 triangles) as a
binary STL file, as OBJ with its MTL (positions, texture coordinates and
normals; once as triangles, once as the grid's 262,144 quads, which the
importer cuts itself) and as GLB, loads each with build/bench/vorn_bench_mesh_load (five
loads through the asset database) and with trimesh.load in the same run, and
prints the medians, their ratios and both meshes' counts and bounds. For OBJ
and GLB it also prints the importer's own part, the read and load steps.
The STL load smooths its normals, as scenes load STL; OBJ and GLB bring
their normals and load without smoothing.

trimesh and numpy live in a virtual environment of this benchmark's own
(build/bench-venv), made on the first run; they are no runtime dependency.

    python3 bench/mesh_load_vs_trimesh.py [--build DIR] [--keep DIR]
"""

import argparse
import json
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
RUNS = 5


def wavy_grid(n=512):
    """An n x n grid of quads over [-1, 1]^2 with a wave along y: points,
    counter-clockwise triangles (seen from +y), unit normals and uvs."""
    import numpy as np

    t = np.linspace(-1.0, 1.0, n + 1, dtype=np.float32)
    x, z = np.meshgrid(t, t, indexing="xy")
    y = 0.1 * np.sin(6.0 * x) * np.cos(4.0 * z)
    points = np.stack([x, y, z], axis=-1).reshape(-1, 3).astype(np.float32)
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="xy")
    a = (j * (n + 1) + i).ravel()
    b, c, d = a + 1, a + n + 1, a + n + 2
    faces = np.concatenate([np.stack([a, c, b], 1), np.stack([b, c, d], 1)]).astype(np.uint32)
    # The surface's analytic normal: (-dy/dx, 1, -dy/dz), normalised.
    dydx = 0.6 * np.cos(6.0 * x) * np.cos(4.0 * z)
    dydz = -0.4 * np.sin(6.0 * x) * np.sin(4.0 * z)
    normals = np.stack([-dydx, np.ones_like(x), -dydz], axis=-1).reshape(-1, 3)
    normals = (normals / np.linalg.norm(normals, axis=1, keepdims=True)).astype(np.float32)
    uvs = np.stack([(x + 1) / 2, (z + 1) / 2], axis=-1).reshape(-1, 2).astype(np.float32)
    return points, faces, normals, uvs


def write_stl(path, grid):
    """Binary STL with facet normals, the way exporters write them."""
    import numpy as np

    points, faces, _, _ = grid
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


def write_obj_faces(path, grid, faces):
    """OBJ text with v, vt and vn lines, the faces (rows of 1-based corners)
    naming all three, and an MTL."""
    points, _, normals, uvs = grid
    mtl = os.path.splitext(path)[0] + ".mtl"
    with open(mtl, "w") as out:
        out.write("newmtl grid\nKd 0.8 0.8 0.8\nPr 0.5\nPm 0\n")
    with open(path, "w") as out:
        out.write(f"mtllib {os.path.basename(mtl)}\n")
        out.write("".join("v %.6f %.6f %.6f\n" % tuple(p) for p in points))
        out.write("".join("vt %.6f %.6f\n" % tuple(t) for t in uvs))
        out.write("".join("vn %.6f %.6f %.6f\n" % tuple(n) for n in normals))
        out.write("usemtl grid\n")
        out.write("".join("f" + "".join(" %d/%d/%d" % (k, k, k) for k in face) + "\n" for face in faces.tolist()))


def write_obj(path, grid):
    """The grid's triangles as OBJ faces."""
    import numpy as np

    write_obj_faces(path, grid, grid[1].astype(np.int64) + 1)


def write_obj_quads(path, grid):
    """The same OBJ with each pair of triangles written as the quad they make."""
    import numpy as np

    faces = grid[1]
    half = len(faces) // 2
    # Triangles (a, c, b) and (b, c, d) share the edge b-c: the quad a, c, d, b.
    a, c, b = faces[:half, 0], faces[:half, 1], faces[:half, 2]
    d = faces[half:, 2]
    write_obj_faces(path, grid, np.stack([a, c, d, b], 1).astype(np.int64) + 1)


def write_glb(path, grid):
    """A binary glTF: one mesh with positions, normals, uvs and u32 indices."""
    points, faces, normals, uvs = grid
    blobs = [points.tobytes(), normals.tobytes(), uvs.tobytes(), faces.tobytes()]
    views, offset = [], 0
    for blob in blobs:
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(blob)})
        offset += len(blob)
    count = len(points)
    document = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": offset}],
        "bufferViews": views,
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3",
             "min": points.min(axis=0).tolist(), "max": points.max(axis=0).tolist()},
            {"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": count, "type": "VEC2"},
            {"bufferView": 3, "componentType": 5125, "count": faces.size, "type": "SCALAR"},
        ],
        "materials": [{"name": "grid", "pbrMetallicRoughness": {"metallicFactor": 0, "roughnessFactor": 0.5}}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2},
                                    "indices": 3, "material": 0}]}],
        "nodes": [{"mesh": 0}],
        "scenes": [{"nodes": [0]}],
        "scene": 0,
    }
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    binary = b"".join(blobs)
    binary += b"\0" * (-len(binary) % 4)
    with open(path, "wb") as out:
        out.write(struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text) + 8 + len(binary)))
        out.write(struct.pack("<I4s", len(text), b"JSON") + text)
        out.write(struct.pack("<I4s", len(binary), b"BIN\0") + binary)


def run_ours(executable, path, smooth):
    command = [executable] + ([] if smooth else ["--no-smooth"]) + [path]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    print(output.rstrip())
    result = dict(re.findall(r"(\w+)=(\S+)", next(l for l in output.splitlines() if l.startswith("RESULT"))))
    box = [float(v) for v in result["box"].split(",")]
    return {"total": float(result["total_ms"]) / 1e3, "read_load": float(result["read_load_ms"]) / 1e3,
            "vertices": int(result["vertices"]), "triangles": int(result["triangles"]), "box": [box[:3], box[3:]]}


def run_trimesh(path):
    import trimesh

    times = []
    loaded = None
    for _ in range(RUNS):
        start = time.perf_counter()
        loaded = trimesh.load(path)
        times.append(time.perf_counter() - start)
    meshes = list(loaded.geometry.values()) if isinstance(loaded, trimesh.Scene) else [loaded]
    return {"time": statistics.median(times), "vertices": sum(len(m.vertices) for m in meshes),
            "faces": sum(len(m.faces) for m in meshes), "bounds": loaded.bounds.tolist()}


def report(name, ours, theirs, targets):
    print(f"\n{name}")
    print(f"  trimesh.load: median {theirs['time'] * 1e3:.1f} ms, {theirs['vertices']} vertices, "
          f"{theirs['faces']} faces, bounds {theirs['bounds']}")
    print(f"  vorn read + load: median {ours['read_load'] * 1e3:.1f} ms; full asset load: median "
          f"{ours['total'] * 1e3:.1f} ms; {ours['vertices']} vertices, {ours['triangles']} triangles, "
          f"bounds {ours['box']} (engine axes: x -> z, z -> -x)")
    for label, key, target in targets:
        print(f"  {label} speed-up over trimesh: {theirs['time'] / ours[key]:.2f}x (target at least {target}x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory")
    parser.add_argument("--keep", help="write the generated files into this directory and keep them")
    args = parser.parse_args()
    ensure_venv(args.build, "bench-venv", ["numpy", "trimesh"], ["trimesh", "numpy"])

    executable = os.path.join(args.build, "bench", "vorn_bench_mesh_load")
    if not os.path.exists(executable):
        sys.exit("mesh_load_vs_trimesh: build " + executable + " first (tools/build.sh)")
    grid = wavy_grid()
    files = [
        ("STL", "wavy_grid_512.stl", write_stl, True, [("full load", "total", 1.5)]),
        ("OBJ + MTL", "wavy_grid_512.obj", write_obj, False,
         [("read + load", "read_load", 3), ("full load", "total", 2)]),
        ("OBJ quads + MTL", "wavy_grid_512_quads.obj", write_obj_quads, False,
         [("read + load", "read_load", 3), ("full load", "total", 2)]),
        ("GLB", "wavy_grid_512.glb", write_glb, False, [("read + load", "read_load", 1.5)]),
    ]
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        results = []
        for name, file_name, writer, smooth, targets in files:
            path = os.path.join(folder, file_name)
            writer(path, grid)
            print(f"{path}: {len(grid[0])} grid vertices, {len(grid[1])} triangles, "
                  f"{os.path.getsize(path) / 1e6:.1f} MB\n")
            ours = run_ours(executable, path, smooth)
            theirs = run_trimesh(path)
            results.append((name, ours, theirs, targets))
    for name, ours, theirs, targets in results:
        report(name, ours, theirs, targets)


if __name__ == "__main__":
    main()
