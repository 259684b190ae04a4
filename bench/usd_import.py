#!/usr/bin/env python3
"""USD import against its peers, measured in the same run.

Writes two crate stages with pxr and loads each with
build/bench/vorn_bench_usd_import (median of five loads of each step: the read
step, where OpenUSD opens the stage and reads it in its reading process, and
the load step, which builds the mesh), then times a peer on the same stage,
opening it included, against both steps together:

- one mesh of 1M quads with faceVarying uvs, against numpy doing the same fan
  triangulation and np.unique de-duplication of (point, uv) corners on the
  arrays pxr returns;
- 10,000 small meshes under transforms, some with material subsets, against a
  pure-pxr traversal making the same queries (visibility, purpose, world
  transform, arrays, subsets, bindings), the floor of any OpenUSD importer;
- one face of 12,500, 50,000 and 200,000 corners alternating between radius 1
  and 1.5 (a star, every other corner reflex), against a convex face of as
  many corners, which is fanned: the cost of cutting a large non-convex face
  over the floor of emitting its triangles.

numpy and pxr are the project environment's own (usd-core is a runtime
dependency), so no environment of the benchmark's own is needed. With
--baseline, another build (an earlier commit's) loads the same stages in the
same run, and each line adds the ratio of this build's time to its.

    .venv/bin/python bench/usd_import.py [--build DIR] [--keep DIR] [--baseline DIR]

Figures on the development machine (busy, shared: run it twice): grid 0.48-0.51x
numpy, many meshes 1.9-2.2x pxr opening and traversing the stage (with the old
in-process reading, the same script gave 0.48-0.49x and 1.8-2.0x); star faces
15 ms, 70 ms and 0.32 s for 12,500, 50,000 and 200,000 corners, 1.1-2.5x the
convex face (the ear clipper they replaced took 0.7 s, 9.2 s and 147 s).
With the reader under kernel-held limits and its walk carrying bindings down
the stage, against the build before it (--baseline): grid 0.97-0.99x, many
meshes 0.95-1.06x, star faces 0.92-1.08x.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from pxr import Sdf, Usd, UsdGeom, UsdShade, Vt

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = 5


def write_big_grid(path, n=1000):
    """An n x n grid of quads, one uv per face corner (faceVarying)."""
    stage = Usd.Stage.CreateNew(path)
    t = np.linspace(0.0, 1.0, n + 1, dtype=np.float32)
    x, z = np.meshgrid(t, t, indexing="xy")
    points = np.stack([x, 0.05 * np.sin(8 * x) * np.cos(8 * z), z], axis=-1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="xy")
    a = (j * (n + 1) + i).ravel()
    quads = np.stack([a, a + n + 1, a + n + 2, a + 1], axis=1).astype(np.int32)
    mesh = UsdGeom.Mesh.Define(stage, "/Grid")
    mesh.CreatePointsAttr(Vt.Vec3fArray.FromNumpy(points.astype(np.float32)))
    mesh.CreateFaceVertexCountsAttr(Vt.IntArray.FromNumpy(np.full(n * n, 4, dtype=np.int32)))
    mesh.CreateFaceVertexIndicesAttr(Vt.IntArray.FromNumpy(quads.ravel()))
    mesh.CreateSubdivisionSchemeAttr("none")
    st = points[quads.ravel()][:, [0, 2]].astype(np.float32)
    primvar = UsdGeom.PrimvarsAPI(mesh).CreatePrimvar("st", Sdf.ValueTypeNames.TexCoord2fArray, "faceVarying")
    primvar.Set(Vt.Vec2fArray.FromNumpy(st))
    stage.GetRootLayer().Save()
    return 1


def write_many_meshes(path, count=10000):
    """count small boxes, each under its own transform, bound to one of four
    materials; every tenth splits its faces between two through subsets."""
    stage = Usd.Stage.CreateNew(path)
    materials = []
    for k in range(4):
        material = UsdShade.Material.Define(stage, "/Looks/M%d" % k)
        shader = UsdShade.Shader.Define(stage, "/Looks/M%d/S" % k)
        shader.CreateIdAttr("UsdPreviewSurface")
        shader.CreateInput("roughness", Sdf.ValueTypeNames.Float).Set(0.25 * k)
        material.CreateSurfaceOutput().ConnectToSource(shader.ConnectableAPI(), "surface")
        materials.append(material)
    box_points = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
    box_faces = [0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 3]
    for i in range(count):
        xform = UsdGeom.Xform.Define(stage, "/World/X%d" % i)
        xform.AddTranslateOp().Set((i % 100, 0, i // 100))
        mesh = UsdGeom.Mesh.Define(stage, "/World/X%d/Box" % i)
        mesh.CreatePointsAttr(box_points)
        mesh.CreateFaceVertexCountsAttr([4] * 6)
        mesh.CreateFaceVertexIndicesAttr(box_faces)
        mesh.CreateSubdivisionSchemeAttr("none")
        api = UsdShade.MaterialBindingAPI.Apply(mesh.GetPrim())
        api.Bind(materials[i % 4])
        if i % 10 == 0:
            subset = api.CreateMaterialBindSubset("top", Vt.IntArray([2, 3]))
            UsdShade.MaterialBindingAPI.Apply(subset.GetPrim()).Bind(materials[(i + 1) % 4])
    stage.GetRootLayer().Save()
    return count


STAR_CORNERS = (12500, 50000, 200000)


def write_face(path, corners, star):
    """One face of corners points around the origin: radius 1 and 1.5 in turn
    for a star, radius 1 throughout for a convex face."""
    stage = Usd.Stage.CreateNew(path)
    angle = np.arange(corners) * (2.0 * np.pi / corners)
    radius = np.where(np.arange(corners) % 2 == 1, 1.5, 1.0) if star else np.ones(corners)
    points = np.stack([radius * np.cos(angle), np.zeros(corners), -radius * np.sin(angle)], axis=1)
    mesh = UsdGeom.Mesh.Define(stage, "/Face")
    mesh.CreatePointsAttr(Vt.Vec3fArray.FromNumpy(points.astype(np.float32)))
    mesh.CreateFaceVertexCountsAttr(Vt.IntArray([corners]))
    mesh.CreateFaceVertexIndicesAttr(Vt.IntArray.FromNumpy(np.arange(corners, dtype=np.int32)))
    mesh.CreateSubdivisionSchemeAttr("none")
    stage.GetRootLayer().Save()


def run_ours(executable, path):
    output = subprocess.run([executable, path], check=True, capture_output=True, text=True).stdout
    line = next(l for l in output.splitlines() if l.startswith("RESULT"))
    return {k: v for k, v in re.findall(r"(\w+)=(\S+)", line)}


def numpy_peer(path):
    """Opens the stage, reads the arrays through pxr, fans every face and
    de-duplicates the (point, uv) corners."""
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        stage = Usd.Stage.Open(path)
        mesh = UsdGeom.Mesh(stage.GetPrimAtPath("/Grid"))
        points = np.asarray(mesh.GetPointsAttr().Get())
        counts = np.asarray(mesh.GetFaceVertexCountsAttr().Get())
        indices = np.asarray(mesh.GetFaceVertexIndicesAttr().Get())
        st = np.asarray(UsdGeom.PrimvarsAPI(mesh).GetPrimvar("st").ComputeFlattened())
        starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
        tris_per_face = counts - 2
        face = np.repeat(np.arange(len(counts)), tris_per_face)
        k = np.arange(tris_per_face.sum()) - np.repeat(np.cumsum(tris_per_face) - tris_per_face, tris_per_face)
        corner_fv = np.stack([starts[face], starts[face] + k + 1, starts[face] + k + 2], axis=1).ravel()
        keys = np.stack([indices[corner_fv], corner_fv], axis=1)
        unique, inverse = np.unique(keys, axis=0, return_inverse=True)
        vertices = points[unique[:, 0]]
        uvs = st[unique[:, 1]]
        times.append(time.perf_counter() - start)
    return statistics.median(times), len(unique), len(corner_fv) // 3


def pxr_peer(path):
    """Opening the stage and the queries any importer makes of every mesh,
    and nothing else."""
    predicate = Usd.TraverseInstanceProxies(Usd.PrimDefaultPredicate)
    default = Usd.TimeCode.Default()
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        stage = Usd.Stage.Open(path)
        cache = UsdGeom.XformCache(default)
        prims = 0
        for prim in stage.Traverse(predicate):
            if not prim.IsA(UsdGeom.Mesh):
                continue
            imageable = UsdGeom.Imageable(prim)
            if imageable.ComputeVisibility(default) == "invisible" or imageable.ComputePurpose() in ("proxy", "guide"):
                continue
            mesh = UsdGeom.Mesh(prim)
            memoryview(mesh.GetPointsAttr().Get())
            memoryview(mesh.GetFaceVertexCountsAttr().Get())
            memoryview(mesh.GetFaceVertexIndicesAttr().Get())
            mesh.GetOrientationAttr().Get()
            primvars = UsdGeom.PrimvarsAPI(prim)
            if mesh.GetSubdivisionSchemeAttr().Get() == "none" and not mesh.GetNormalsAttr().Get():
                primvars.GetPrimvar("normals").IsDefined()
            primvars.GetPrimvar("st").IsDefined()
            primvars.GetPrimvarsWithValues()
            memoryview(cache.GetLocalToWorldTransform(prim))
            for subset in UsdGeom.Subset.GetGeomSubsets(imageable, "face", "materialBind"):
                subset.GetIndicesAttr().Get()
                UsdShade.MaterialBindingAPI(subset.GetPrim()).ComputeBoundMaterial()
            UsdShade.MaterialBindingAPI(prim).ComputeBoundMaterial()
            prims += 1
        times.append(time.perf_counter() - start)
    return statistics.median(times), prims


def baseline_ratio(executable, baseline, path, steps=("open_s", "load_s")):
    """This build's and the baseline build's times of the same steps on
    path, each the median of three runs taken in turn (a shared machine's
    load falls on both alike), as the end of a line; empty without a
    baseline."""
    if baseline is None:
        return ""
    times = {executable: [], baseline: []}
    for _ in range(3):
        for build in times:
            result = run_ours(build, path)
            times[build].append(sum(float(result[step]) for step in steps))
    this, base = statistics.median(times[executable]), statistics.median(times[baseline])
    return f" | this={this:.3f}s baseline={base:.3f}s this/baseline={this / base:.2f}x"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--keep", help="write the stages here and keep them (reused when already there)")
    parser.add_argument("--baseline", help="another build directory to time on the same stages")
    args = parser.parse_args()
    executable = os.path.join(args.build, "bench", "vorn_bench_usd_import")
    if not os.path.exists(executable):
        sys.exit(f"{executable} is missing: build the project first")
    baseline = os.path.join(args.baseline, "bench", "vorn_bench_usd_import") if args.baseline else None
    if baseline is not None and not os.path.exists(baseline):
        sys.exit(f"{baseline} is missing: build the baseline first")
    directory = args.keep or tempfile.mkdtemp(prefix="vorn-usd-bench-")
    os.makedirs(directory, exist_ok=True)

    big = os.path.join(directory, "grid.usdc")
    many = os.path.join(directory, "many.usdc")
    big_prims = 1 if args.keep and os.path.exists(big) else write_big_grid(big)
    many_prims = 10000 if args.keep and os.path.exists(many) else write_many_meshes(many)

    ours = run_ours(executable, big)
    peer_s, peer_vertices, peer_triangles = numpy_peer(big)
    open_s, load_s = float(ours["open_s"]), float(ours["load_s"])
    print(f"grid: prims={big_prims} triangles={ours['triangles']} vertices={ours['vertices']} "
          f"open={open_s:.3f}s load={load_s:.3f}s | numpy open+fan+unique={peer_s:.3f}s "
          f"(triangles={peer_triangles} vertices={peer_vertices}) | ratio={(open_s + load_s) / peer_s:.2f}x"
          f"{baseline_ratio(executable, baseline, big)}")

    ours = run_ours(executable, many)
    peer_s, peer_prims = pxr_peer(many)
    open_s, load_s = float(ours["open_s"]), float(ours["load_s"])
    print(f"many: prims={many_prims} triangles={ours['triangles']} vertices={ours['vertices']} "
          f"submeshes={ours['submeshes']} open={open_s:.3f}s load={load_s:.3f}s | "
          f"pxr open+traversal={peer_s:.3f}s (prims={peer_prims}) | ratio={(open_s + load_s) / peer_s:.2f}x"
          f"{baseline_ratio(executable, baseline, many)}")

    for corners in STAR_CORNERS:
        star, convex = (os.path.join(directory, f"{kind}{corners}.usdc") for kind in ("star", "convex"))
        for path, is_star in ((star, True), (convex, False)):
            if not (args.keep and os.path.exists(path)):
                write_face(path, corners, is_star)
        ours, floor = run_ours(executable, star), run_ours(executable, convex)
        # The load step alone: the triangulation is all that differs.
        load_s, floor_s = float(ours["load_s"]), float(floor["load_s"])
        print(f"star face: corners={corners} triangles={ours['triangles']} load={load_s:.4f}s "
              f"({load_s / corners * 1e6:.2f} us per corner) | convex face={floor_s:.4f}s | ratio={load_s / floor_s:.2f}x"
              f"{baseline_ratio(executable, baseline, star, ('load_s',))}")


if __name__ == "__main__":
    main()
