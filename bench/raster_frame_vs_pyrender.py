#!/usr/bin/env python3
"""A rasterised 256 x 256 frame against pyrender, shadows off and on.

Generates one OBJ file: spheres and boxes on a plane, about half a million
triangles. build/bench/vorn_bench_raster_frame renders it under three lights
(one directional, two point) through the Forward mode's passes (batch,
forward, sky, post-process) and reads "ColorRT" back to the host, at AA 0
and at MSAA 4x. pyrender renders the same file, camera and lights offscreen
in the same run, through the Mesa OpenGL driver on the same CPU (llvmpipe,
over EGL without a surface, or OSMesa), and reads its colour back.

pyrender (with numpy < 2 and PyOpenGL 3.1) lives in a virtual environment of
this benchmark's own (build/bench-pyrender-venv), made on the first run; it is
no runtime dependency.

    python3 bench/raster_frame_vs_pyrender.py [--build DIR] [--frames N] [--keep DIR]
"""

import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from bench_venv import ensure_venv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 256
CAMERA_POSITION = (0.0, 6.0, 14.0)
CAMERA_PITCH = -0.4  # radians about +x: looking down
SUN_DIRECTION = (-0.4, -1.0, -0.3)
POINT_LIGHTS = ((-6.0, 5.0, 4.0), (6.0, 5.0, 4.0))


def sphere(centre, radius, rings, segments):
    cx, cy, cz = centre
    vertices, normals, faces = [], [], []
    for i in range(rings + 1):
        theta = math.pi * i / rings
        for j in range(segments + 1):
            phi = 2.0 * math.pi * j / segments
            n = (math.sin(theta) * math.cos(phi), math.cos(theta), math.sin(theta) * math.sin(phi))
            normals.append(n)
            vertices.append((cx + radius * n[0], cy + radius * n[1], cz + radius * n[2]))
    columns = segments + 1
    for i in range(rings):
        for j in range(segments):
            a, b = i * columns + j, i * columns + j + 1
            c, d = a + columns, b + columns
            if i > 0:
                faces.append((a, b, c))
            if i < rings - 1:
                faces.append((b, d, c))
    return vertices, normals, faces


def box(centre, size):
    h = size / 2.0
    cx, cy, cz = centre
    vertices, normals, faces = [], [], []
    for axis in range(3):
        for sign in (-1.0, 1.0):
            n = [0.0, 0.0, 0.0]
            n[axis] = sign
            u = [0.0, 0.0, 0.0]
            v = [0.0, 0.0, 0.0]
            u[(axis + 1) % 3] = 1.0
            v[(axis + 2) % 3] = 1.0
            if sign < 0:
                u, v = v, u
            base = len(vertices)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [n[k] * h + (du * u[k] + dv * v[k]) * h for k in range(3)]
                vertices.append((cx + p[0], cy + p[1], cz + p[2]))
                normals.append(tuple(n))
            faces += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
    return vertices, normals, faces


def write_scene_obj(path):
    """Spheres and boxes on a 30 x 30 plane, one object each, counter-clockwise
    faces with vertex normals."""
    parts = [([(-15, 0, -15), (15, 0, -15), (15, 0, 15), (-15, 0, 15)], [(0, 1, 0)] * 4, [(0, 2, 1), (0, 3, 2)])]
    for k in range(120):
        x, z = -11.0 + 2.0 * (k % 12), -12.0 + 2.2 * (k // 12)
        if k % 5 == 4:
            parts.append(box((x, 0.6, z), 1.2))
        else:
            parts.append(sphere((x, 0.8, z), 0.8, 34, 68))
    triangles = 0
    with open(path, "w") as out:
        out.write("# vorn raster benchmark scene\n")
        first = 1
        for index, (vertices, normals, faces) in enumerate(parts):
            out.write(f"o part{index}\n")
            out.write("".join(f"v {x:.5f} {y:.5f} {z:.5f}\n" for x, y, z in vertices))
            out.write("".join(f"vn {x:.5f} {y:.5f} {z:.5f}\n" for x, y, z in normals))
            out.write("".join(f"f {a + first}//{a + first} {b + first}//{b + first} {c + first}//{c + first}\n" for a, b, c in faces))
            first += len(vertices)
            triangles += len(faces)
    return triangles


WHERE_THE_TIME_GOES = """
Where the time goes (both renderers run on llvmpipe, whose vertex shading,
clipping and triangle setup run on one thread, while rasterisation and
fragment shading are spread over its worker threads): the forward pass draws
meshlets with non-indexed draws, 192 vertex invocations per meshlet, about
1.3 million for this scene, where pyrender's indexed draw shades each shared
vertex about once. That single thread is the frame's floor; run
build/bench/vorn_bench_raster_frame <obj> 0 7 64 to see it nearly unchanged at
64 x 64, where fragments cost almost nothing. Shadows add one ray query per
light and fragment on the CPU's traversal (pyrender draws one shadow map for
its directional light and none for point lights). With LP_NUM_THREADS=0 in the
environment both drivers run on one thread, and the times compare the work."""


def run_ours(executable, path, frames):
    results = {}
    for shadows in (0, 1):
        output = subprocess.run([executable, path, str(shadows), str(frames)], check=True, capture_output=True, text=True).stdout
        print(output.rstrip())
        for line in output.splitlines():
            if line.startswith("RESULT"):
                fields = dict(re.findall(r"(\w+)=(\S+)", line))
                results[(fields["aa"], int(fields["shadows"]))] = (float(fields["frame_ms"]), float(fields["cpu_ms"]))
    return results


def look(pitch, position):
    """A 4 x 4 pose: rotation about +x by pitch, then the translation."""
    import numpy as np

    c, s = math.cos(pitch), math.sin(pitch)
    pose = np.eye(4)
    pose[1, 1], pose[1, 2], pose[2, 1], pose[2, 2] = c, -s, s, c
    pose[:3, 3] = position
    return pose


def towards(direction, position=(0.0, 0.0, 0.0)):
    """A pose whose -z axis points along direction."""
    import numpy as np

    z = -np.asarray(direction, dtype=float)
    z /= np.linalg.norm(z)
    x = np.cross((0.0, 1.0, 0.0), z)
    x = x / np.linalg.norm(x) if np.linalg.norm(x) > 1e-6 else np.array((1.0, 0.0, 0.0))
    y = np.cross(z, x)
    pose = np.eye(4)
    pose[:3, 0], pose[:3, 1], pose[:3, 2], pose[:3, 3] = x, y, z, position
    return pose


def ensure_pyrender_venv(build_dir):
    """Runs the calling script in the benchmarks' pyrender environment, over
    EGL unless PYOPENGL_PLATFORM says otherwise."""
    if "PYOPENGL_PLATFORM" not in os.environ:
        os.environ["PYOPENGL_PLATFORM"] = "egl"
    # numpy's BLAS threads spin while idle and would count as pyrender's CPU
    # time; it does no linear algebra worth a thread here.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    ensure_venv(build_dir, "bench-pyrender-venv", ["pyrender", "trimesh", "numpy"],
                ["pyrender==0.1.45", "numpy<2", "PyOpenGL>=3.1,<3.2", "trimesh"])


_ALLOCATE = []


def set_framebuffer_samples(samples):
    """Makes the offscreen renderers made from now on allocate colour and
    depth with this many samples: pyrender always asks for 4."""
    import pyrender.renderer as renderer_module

    if not _ALLOCATE:
        _ALLOCATE.append(renderer_module.glRenderbufferStorageMultisample)
    allocate = _ALLOCATE[0]
    renderer_module.glRenderbufferStorageMultisample = (
        lambda target, _samples, internal, width, height: allocate(target, samples, internal, width, height))


def framebuffer_samples(renderer):
    """The sample count a renderer's framebuffer really has (after its first render)."""
    from OpenGL import GL

    GL.glBindRenderbuffer(GL.GL_RENDERBUFFER, renderer._renderer._main_cb_ms)
    return int(GL.glGetRenderbufferParameteriv(GL.GL_RENDERBUFFER, GL.GL_RENDERBUFFER_SAMPLES))


def run_pyrender(path, frames):
    """Median frame times by (samples, shadows) and the sample counts the
    renderer's framebuffer really had. For AA 0 the framebuffer is asked for
    no multisampling. pyrender has no shadows for point lights, so shadows on
    means the directional light's shadow map."""
    import pyrender
    import trimesh

    mesh = trimesh.load(path, force="mesh", process=False)
    scene = pyrender.Scene(ambient_light=(0.0, 0.0, 0.0), bg_color=(0.0, 0.0, 0.0, 1.0))
    scene.add(pyrender.Mesh.from_trimesh(mesh, smooth=True))
    scene.add(pyrender.PerspectiveCamera(yfov=math.pi / 3.0, aspectRatio=1.0, znear=0.1, zfar=100.0), pose=look(CAMERA_PITCH, CAMERA_POSITION))
    scene.add(pyrender.DirectionalLight(color=(1.0, 0.95, 0.9), intensity=2.0), pose=towards(SUN_DIRECTION))
    for position in POINT_LIGHTS:
        scene.add(pyrender.PointLight(color=(0.9, 0.9, 1.0), intensity=20.0), pose=towards((0, -1, 0), position))

    results, counts = {}, {}
    for samples in (0, 4):
        set_framebuffer_samples(samples)
        renderer = pyrender.OffscreenRenderer(SIZE, SIZE)
        renderer.render(scene)
        counts[samples] = framebuffer_samples(renderer)
        for shadows in (0, 1):
            flags = pyrender.RenderFlags.SHADOWS_DIRECTIONAL if shadows else pyrender.RenderFlags.NONE
            times, cpu = [], []
            for i in range(frames + 2):
                start, cpu_start = time.perf_counter(), time.process_time()
                color, _ = renderer.render(scene, flags=flags)
                if i >= 2:
                    times.append(time.perf_counter() - start)
                    cpu.append(time.process_time() - cpu_start)
            results[(samples, shadows)] = (statistics.median(times) * 1e3, statistics.median(cpu) * 1e3)
            print(f"pyrender, {counts[samples]} samples, shadows {'on' if shadows else 'off'}: "
                  f"median frame {results[(samples, shadows)][0]:.2f} ms, CPU {results[(samples, shadows)][1]:.2f} ms "
                  f"({int((color.sum(axis=2) > 0).sum())} lit pixels)")
        renderer.delete()
    return results, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory")
    parser.add_argument("--frames", type=int, default=15, help="frames timed per configuration")
    parser.add_argument("--keep", help="write the generated scene into this directory and keep it")
    args = parser.parse_args()
    ensure_pyrender_venv(args.build)

    executable = os.path.join(args.build, "bench", "vorn_bench_raster_frame")
    if not os.path.exists(executable):
        sys.exit("raster_frame_vs_pyrender: build " + executable + " first (tools/build.sh)")
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "raster_scene.obj")
        triangles = write_scene_obj(path)
        print(f"{path}: {triangles} triangles, {os.path.getsize(path) / 1e6:.1f} MB\n")
        ours = run_ours(executable, path, args.frames)
        theirs, counts = run_pyrender(path, args.frames)
    print(f"\npyrender over {os.environ['PYOPENGL_PLATFORM']}: framebuffer samples {counts[0]} for AA 0, {counts[4]} for 4x")
    print("median frame: wall clock, and CPU time of the whole process (every driver thread; it moves less with the")
    print("machine's load than the wall clock does)")
    print(f"{'':22}{'vorn ms':>10}{'pyrender':>10}{'ratio':>8}{'vorn CPU':>10}{'pyrender':>10}{'ratio':>8}")
    for shadows in (0, 1):
        for aa, samples in (("off", 0), ("msaa4", 4)):
            mine = ours.get((aa, shadows), (float("nan"), float("nan")))
            peer = theirs[(samples, shadows)]
            label = f"AA {'0' if aa == 'off' else '4x'}, shadows {'on' if shadows else 'off'}"
            print(f"{label:22}{mine[0]:10.2f}{peer[0]:10.2f}{mine[0] / peer[0]:8.2f}{mine[1]:10.2f}{peer[1]:10.2f}{mine[1] / peer[1]:8.2f}")
    print("target: vorn at most 1.0x pyrender at AA 0 with shadows off")
    print(WHERE_THE_TIME_GOES)


if __name__ == "__main__":
    main()
