#!/usr/bin/env python3
"""Both path tracers against each other and against Mitsuba 3 on a generated Cornell box.

The box: five diffuse walls (red left, green right, white floor, ceiling and
back), a short and a tall diffuse box, one point light under the ceiling (the
engine has no area lights). It is written as a scene file for the engine and
given to Mitsuba as a scene dictionary of the same shapes, materials, light
and camera (60 degrees vertically, looking along -z). The engine's walls are
dielectric at roughness 1 (a Lambertian base under a white GGX layer of F0
0.04, energy-conserving), Mitsuba's are Lambertian: the engine's layer adds a
few percent of white reflectance per bounce, which the converged means show.

All render 128 x 128 pixels in the same run, the engine through its frame
loop (build/bench/vorn_bench_reference_path_tracer, neutral sensor, linear
radiance read back) on this machine's Vulkan device:
- the reference path tracer (RefPathTracer), noise against Mitsuba 3.9.1's
  path integrator on its llvm_ad_rgb variant (all cores) at equal time:
  each renderer's sample count for the time budget comes from two timed
  calibration renders, the second at the first's estimate (a small render's
  fixed costs would overstate the cost of a sample); the warm-up renders
  (pipelines, JIT compilation) are not timed. Noise is the RMSE against the
  same renderer at 16 times the samples. Printed: times, samples per pixel
  and camera rays per second of both, the RMSE ratio engine / Mitsuba at
  equal time (target <= 3), also scaled by the square root of the two
  renders' time ratio where the machine's load made their times differ, at
  equal samples per pixel (target <= 1.1), and the mean difference of the
  two converged images (light units);
- the fast path tracer (FastPathTracer) converged over consecutive frames of
  16 samples (as many samples as the reference's converged image), and the
  mean radiance of every region of the box (each wall and each box face the
  camera sees, a pixel away from their outlines) in all three converged
  images: the fast tracer against the reference (target within 5%) and both
  against Mitsuba;
- the median frame time of both tracers at 4 samples per pixel, and with
  --baseline BUILD also the fast tracer's of another build's executable,
  timed alternately with this one's, and their ratio (target <= 1.25);
- with --planes NEAR:FAR,... the engine's camera at each of those near and
  far planes (Mitsuba's stays at 0.1 and 100): both tracers' converged
  regions again against Mitsuba's, their black pixels and their largest
  pixel difference from the images at 0.1 and 100.

Mitsuba lives in a virtual environment of this benchmark's own
(build/bench-mitsuba-venv), made on the first run; it is no runtime
dependency. Its LLVM back end needs LLVM 19's shared library (Debian's
libllvm19); older ones crash it.

    python3 bench/reference_path_tracer_vs_mitsuba.py [--build DIR] [--seconds S] [--baseline BUILD] [--planes NEAR:FAR,...] [--keep DIR]
"""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time

from bench_venv import ensure_venv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 128
VERTICAL_FOV = 60.0  # the default camera profile's: a 20.78 mm lens over 24 mm
LIGHT_POSITION = (0.0, 0.85, -2.75)
LIGHT_INTENSITY = 1.5
WHITE = (0.725, 0.71, 0.68)
RED = (0.63, 0.065, 0.05)
GREEN = (0.14, 0.45, 0.091)
LLVM_LIBRARIES = ("/usr/lib/x86_64-linux-gnu/libLLVM-19.so", "/usr/lib/x86_64-linux-gnu/libLLVM.so.19.1",
                  "/usr/lib/llvm-19/lib/libLLVM.so.1", "/usr/lib/llvm-19/lib/libLLVM-19.so")


def quaternion(axis, degrees):
    half = math.radians(degrees) / 2.0
    s = math.sin(half)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(half))


def cornell_box():
    """Shapes as (kind, position, rotation quaternion, scale, colour): the
    engine's primitives, a 1 x 1 plane in xz facing +y and a unit cube."""
    x_axis, y_axis, z_axis = (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)
    return [
        ("plane", (0.0, -1.0, -2.75), quaternion(x_axis, 0.0), (2.0, 1.0, 2.0), WHITE),   # floor
        ("plane", (0.0, 1.0, -2.75), quaternion(x_axis, 180.0), (2.0, 1.0, 2.0), WHITE),  # ceiling
        ("plane", (0.0, 0.0, -3.75), quaternion(x_axis, 90.0), (2.0, 1.0, 2.0), WHITE),   # back
        ("plane", (-1.0, 0.0, -2.75), quaternion(z_axis, -90.0), (2.0, 1.0, 2.0), RED),   # left
        ("plane", (1.0, 0.0, -2.75), quaternion(z_axis, 90.0), (2.0, 1.0, 2.0), GREEN),   # right
        ("box", (0.35, -0.7, -2.55), quaternion(y_axis, -18.0), (0.6, 0.6, 0.6), WHITE),
        ("box", (-0.33, -0.4, -3.1), quaternion(y_axis, 16.0), (0.6, 1.2, 0.6), WHITE),
    ]


def engine_scene(spp, planes=(0.1, 100.0)):
    instances = []
    for kind, position, rotation, scale, colour in cornell_box():
        instances.append({
            "position": list(position), "rotation": list(rotation), "scale": list(scale),
            "instance_type": "primitive", "primitive_type": kind,
            "material_override": {"albedo_color": list(colour), "opacity": 1.0, "perceptual_roughness": 1.0, "metalness": 0.0},
        })
    return {
        "version": 1, "asset_root_path": "", "instance_array": instances,
        "camera_array": [{"position": [0.0, 0.0, 0.0], "rotation": [0.0, 0.0, 0.0, 1.0], "resolution": [SIZE, SIZE],
                          "near_plane": planes[0], "far_plane": planes[1], "spp": spp, "denoise": False, "anti_aliasing": "none"}],
        "light_array": [{"color": [1.0, 1.0, 1.0], "intensity": LIGHT_INTENSITY, "shadow": True, "unit": "lux", "type": "point",
                         "position": list(LIGHT_POSITION), "range": 0.0}],
        "environment_map_array": [], "animation_array": [], "light_field_array": [],
    }


def run_engine(build, scene_path, prefix, samples, fast=False, frames=1):
    """The device's name, and each sample count's median frame time and
    median process CPU time per frame, in seconds."""
    binary = os.path.join(build, "bench", "vorn_bench_reference_path_tracer")
    options = (["--fast"] if fast else []) + ["--frames", str(frames)]
    out = subprocess.run([binary, scene_path, prefix] + options + [str(s) for s in samples], check=True, capture_output=True,
                         text=True).stdout
    device = re.search(r"device: (.*)", out).group(1)
    found = list(re.finditer(r"spp (\d+) ms ([\d.]+) cpu_ms ([\d.]+)", out))
    times = {int(m.group(1)): float(m.group(2)) / 1000.0 for m in found}
    cpu_times = {int(m.group(1)): float(m.group(3)) / 1000.0 for m in found}
    return device, times, cpu_times


# ----------------------------------------------------------------------------
# Regions: each wall and box face the camera sees, found by casting the
# camera's pixel rays at the shapes of cornell_box().

def rotation_matrix(q):
    import numpy as np
    qx, qy, qz, qw = q
    return np.array([[1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * qw), 2 * (qx * qz + qy * qw)],
                     [2 * (qx * qy + qz * qw), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qx * qw)],
                     [2 * (qx * qz - qy * qw), 2 * (qy * qz + qx * qw), 1 - 2 * (qx * qx + qy * qy)]])


def region_labels():
    """Per pixel, the index of the region its centre sees (-1 for none, or a
    pixel beside an outline), and the regions' names."""
    import numpy as np
    half = math.tan(math.radians(VERTICAL_FOV) / 2)
    y, x = np.mgrid[0:SIZE, 0:SIZE] + 0.5
    directions = np.stack([(2 * x / SIZE - 1) * half, (1 - 2 * y / SIZE) * half, -np.ones_like(x)], axis=-1)
    nearest = np.full((SIZE, SIZE), np.inf)
    labels = np.full((SIZE, SIZE), -1)
    names = []
    wall_names = ["floor", "ceiling", "back wall", "left wall (red)", "right wall (green)"]
    for index, (kind, position, rotation, scale, _) in enumerate(cornell_box()):
        r = rotation_matrix(rotation)
        # Ray origin and direction in the shape's unit frame; t stays the world's.
        origin = r.T @ (-np.array(position)) / np.array(scale)
        local = directions @ r / np.array(scale)
        if kind == "plane":
            t = -origin[1] / local[..., 1]
            hit = origin + local * t[..., None]
            inside = (t > 0) & (np.abs(hit[..., 0]) <= 0.5) & (np.abs(hit[..., 2]) <= 0.5)
            faces = [(inside, t, wall_names[index])]
        else:
            block = "short block" if index == 5 else "tall block"
            with np.errstate(divide="ignore", invalid="ignore"):
                t0 = (-0.5 - origin) / local
                t1 = (0.5 - origin) / local
            near, far = np.minimum(t0, t1), np.maximum(t0, t1)
            entry, axis = near.max(axis=-1), near.argmax(axis=-1)
            inside = (entry > 0) & (entry <= far.min(axis=-1))
            faces = []
            for a, axis_name in enumerate("xyz"):
                for sign in (-1, 1):
                    # The face the ray enters through, named by its outward normal in the world.
                    on_face = inside & (axis == a) & (np.sign(-local[..., a]) == sign)
                    normal = r[:, a] * sign
                    side = "xyz"[int(np.argmax(np.abs(normal)))]
                    faces.append((on_face, entry, f"{block} face {'+' if normal['xyz'.index(side)] > 0 else '-'}{side}"))
        for mask, t, name in faces:
            closer = mask & (t < nearest)
            if closer.any():
                if name not in names:
                    names.append(name)
                nearest[closer] = t[closer]
                labels[closer] = names.index(name)
    # A pixel whose neighbours all see its region.
    padded = np.pad(labels, 1, constant_values=-2)
    interior = np.ones_like(labels, dtype=bool)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            interior &= padded[1 + dy:1 + dy + SIZE, 1 + dx:1 + dx + SIZE] == labels
    labels[~interior] = -1
    return labels, names


def print_regions(fast, reference, mitsuba):
    """Mean radiance per region (over RGB) of the three converged images."""
    labels, names = region_labels()
    print("  region                          pixels    fast     ref  Mitsuba   fast/ref  fast/Mitsuba  ref/Mitsuba")
    worst = 0.0
    worst_mitsuba = 0.0
    for index, name in enumerate(names):
        mask = labels == index
        if mask.sum() < 20:
            continue
        f, r, m = fast[mask].mean(), reference[mask].mean(), mitsuba[mask].mean()
        worst = max(worst, abs(f / r - 1))
        worst_mitsuba = max(worst_mitsuba, abs(f / m - 1), abs(r / m - 1))
        print(f"  {name:30s} {int(mask.sum()):7d} {f:7.4f} {r:7.4f} {m:8.4f}   {f / r:8.3f}  {f / m:12.3f}  {r / m:11.3f}")
    mask = labels >= 0
    f, r, m = fast[mask].mean(), reference[mask].mean(), mitsuba[mask].mean()
    print(f"  {'all regions':30s} {int(mask.sum()):7d} {f:7.4f} {r:7.4f} {m:8.4f}   {f / r:8.3f}  {f / m:12.3f}  {r / m:11.3f}")
    print(f"  largest region difference fast / reference: {100 * worst:.1f}% (target <= 5%); "
          f"either against Mitsuba: {100 * worst_mitsuba:.1f}%")


def frame_times(build, baseline, scene_path, work, rounds=5, frames=8):
    """Median frame times at 4 spp, wall clock and CPU time: the fast
    tracer's of this build and of the baseline's (alternately, run by run),
    and the reference tracer's. Each a dict of "wall" and "cpu" seconds."""
    import statistics
    runs = {"fast": [], "base": [], "reference": []}
    for _ in range(rounds):
        for name, directory, fast in (("fast", build, True), ("base", baseline, True), ("reference", build, False)):
            if directory:
                _, wall, cpu = run_engine(directory, scene_path, os.path.join(work, "time_" + name), [4], fast=fast, frames=frames)
                runs[name].append((wall[4], cpu[4]))
    return {name: {"wall": statistics.median(r[0] for r in values), "cpu": statistics.median(r[1] for r in values)}
            if values else None for name, values in runs.items()}


def load_rgb(path):
    import numpy as np
    return np.fromfile(path, dtype="<f4").reshape(SIZE, SIZE, 3)


# ----------------------------------------------------------------------------
# Mitsuba.

def render_mitsuba(out_dir, budget, equal_spp):
    llvm = next((path for path in LLVM_LIBRARIES if os.path.exists(path)), None)
    if llvm is None:
        sys.exit("Mitsuba's LLVM back end needs LLVM 19's shared library: apt-get install libllvm19")
    os.environ["DRJIT_LIBLLVM_PATH"] = llvm
    import drjit as dr
    import mitsuba as mi
    import numpy as np
    mi.set_variant("llvm_ad_rgb")
    T = mi.ScalarTransform4f

    def transform(position, rotation, scale, base):
        qx, qy, qz, qw = rotation
        # Rotation of the unit quaternion as a 4 x 4 matrix.
        r = [[1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * qw), 2 * (qx * qz + qy * qw), 0],
             [2 * (qx * qy + qz * qw), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qx * qw), 0],
             [2 * (qx * qz - qy * qw), 2 * (qy * qz + qx * qw), 1 - 2 * (qx * qx + qy * qy), 0], [0, 0, 0, 1]]
        return T().translate(list(position)) @ T(r) @ T().scale(list(scale)) @ base

    shapes = {}
    for i, (kind, position, rotation, scale, colour) in enumerate(cornell_box()):
        # Mitsuba's rectangle spans [-1, 1]^2 facing +z, its cube [-1, 1]^3.
        base = T().rotate([1, 0, 0], -90.0) @ T().scale(0.5) if kind == "plane" else T().scale(0.5)
        bsdf = {"type": "diffuse", "reflectance": {"type": "rgb", "value": list(colour)}}
        shapes[f"shape{i}"] = {"type": "rectangle" if kind == "plane" else "cube",
                               "to_world": transform(position, rotation, scale, base),
                               "bsdf": {"type": "twosided", "material": bsdf}}
    scene = mi.load_dict({
        "type": "scene",
        "integrator": {"type": "path", "max_depth": 10, "rr_depth": 4},
        "sensor": {"type": "perspective", "fov": VERTICAL_FOV, "fov_axis": "y", "near_clip": 0.1, "far_clip": 100.0,
                   "to_world": T().look_at(origin=[0, 0, 0], target=[0, 0, -1], up=[0, 1, 0]),
                   "sampler": {"type": "independent"},
                   "film": {"type": "hdrfilm", "width": SIZE, "height": SIZE, "rfilter": {"type": "box"}, "pixel_format": "rgb"}},
        "light": {"type": "point", "position": list(LIGHT_POSITION), "intensity": {"type": "rgb", "value": LIGHT_INTENSITY}},
        **shapes,
    })

    def render(spp, seed):
        start = time.perf_counter()
        image = mi.render(scene, spp=spp, seed=seed)
        dr.eval(image)
        array = np.array(image, dtype=np.float32)
        return time.perf_counter() - start, array

    render(4, 0)  # warm-up: the JIT compiles the kernels for this scene
    calibration, _ = render(16, 1)
    guess = max(1, round(budget / (calibration / 16.0)))
    calibration, _ = render(guess, 5)
    spp = max(1, round(guess * budget / calibration))
    results = {"calibration": calibration}
    for name, count, seed in (("timed", spp, 2), ("reference", 16 * spp, 3), ("equal", equal_spp, 4)):
        seconds, array = render(count, seed)
        array.tofile(os.path.join(out_dir, f"mitsuba_{name}.rgb"))
        results[name] = {"spp": count, "seconds": seconds}
    return results


# ----------------------------------------------------------------------------

def rmse(image, reference):
    import numpy as np
    return float(np.sqrt(np.mean((image - reference) ** 2)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=4.0, help="the time budget of the equal-time renders")
    parser.add_argument("--baseline", help="another build directory whose fast path tracer's frame time to compare")
    parser.add_argument("--planes", help="near:far pairs of the engine's camera to compare too, comma-separated")
    parser.add_argument("--keep", help="keep the scene and the images in this directory")
    args = parser.parse_args()
    ensure_venv(args.build, "bench-mitsuba-venv", ["mitsuba", "numpy"], ["mitsuba==3.9.1", "numpy"])
    import numpy as np

    work = args.keep or tempfile.mkdtemp(prefix="vorn-refpt-bench-")
    os.makedirs(work, exist_ok=True)
    scene_path = os.path.join(work, "cornell_box.json")
    with open(scene_path, "w") as f:
        json.dump(engine_scene(1), f, indent=4)

    # The engine: its cost per sample from two calibration renders, then the
    # budget's sample count and sixteen times that.
    device, calibration, _ = run_engine(args.build, scene_path, os.path.join(work, "engine_calibration"), [4])
    guess = max(1, round(args.seconds / (calibration[4] / 4.0)))
    _, calibration, _ = run_engine(args.build, scene_path, os.path.join(work, "engine_calibration"), [guess])
    spp = max(1, round(guess * args.seconds / calibration[guess]))
    _, times, _ = run_engine(args.build, scene_path, os.path.join(work, "engine"), [spp, 16 * spp])
    engine = load_rgb(os.path.join(work, f"engine_{spp}.rgb"))
    engine_reference = load_rgb(os.path.join(work, f"engine_{16 * spp}.rgb"))
    # The fast tracer converged over frames of 16 samples, as many in all.
    fast_frames = max(1, round(16 * spp / 16))
    run_engine(args.build, scene_path, os.path.join(work, "fast"), [16], fast=True, frames=fast_frames)
    fast = load_rgb(os.path.join(work, "fast_16.rgb"))
    times_at_4 = frame_times(args.build, args.baseline, scene_path, work)

    mitsuba = render_mitsuba(work, args.seconds, spp)
    timed = load_rgb(os.path.join(work, "mitsuba_timed.rgb"))
    reference = load_rgb(os.path.join(work, "mitsuba_reference.rgb"))
    equal = load_rgb(os.path.join(work, "mitsuba_equal.rgb"))

    pixels = SIZE * SIZE
    e_rmse, m_rmse = rmse(engine, engine_reference), rmse(timed, reference)
    e_equal, m_equal = e_rmse, rmse(equal, reference)
    print(f"Cornell box, {SIZE} x {SIZE}, time budget {args.seconds:.1f} s (warm-up renders not timed)")
    print(f"  engine  ({device}): {spp:5d} spp in {times[spp]:7.2f} s, {pixels * spp / times[spp]:12.0f} camera rays/s, "
          f"RMSE {e_rmse:.5f} (reference {16 * spp} spp in {times[16 * spp]:.1f} s)")
    m_spp, m_seconds = mitsuba["timed"]["spp"], mitsuba["timed"]["seconds"]
    print(f"  Mitsuba (llvm_ad_rgb):  {m_spp:5d} spp in {m_seconds:7.2f} s, {pixels * m_spp / m_seconds:12.0f} camera rays/s, "
          f"RMSE {m_rmse:.5f} (reference {mitsuba['reference']['spp']} spp in {mitsuba['reference']['seconds']:.1f} s)")
    print(f"  RMSE ratio engine / Mitsuba at equal time: {e_rmse / m_rmse:6.2f}   (target <= 3); "
          f"scaled to equal times: {e_rmse / m_rmse * math.sqrt(times[spp] / m_seconds):6.2f}")
    print(f"  RMSE ratio engine / Mitsuba at {spp} spp each: {e_equal / m_equal:6.2f}   (target <= 1.1; Mitsuba RMSE {m_equal:.5f})")
    difference = engine_reference.mean(axis=(0, 1)) - reference.mean(axis=(0, 1))
    print(f"  converged means: engine {engine_reference.mean():.5f}, Mitsuba {reference.mean():.5f}; "
          f"difference (R, G, B) {difference[0]:+.5f} {difference[1]:+.5f} {difference[2]:+.5f} (light units)")
    print(f"Converged regions: fast path tracer {fast_frames} frames x 16 spp, reference {16 * spp} spp, "
          f"Mitsuba {mitsuba['reference']['spp']} spp")
    print_regions(fast, engine_reference, reference)
    fast_time, reference_time, base_time = times_at_4["fast"], times_at_4["reference"], times_at_4["base"]
    print("Frame time at 4 spp (medians of 5 runs of 8 frames; wall clock, and the process's CPU time):")
    print(f"  fast path tracer      {1000 * fast_time['wall']:7.1f} ms  {1000 * fast_time['cpu']:7.1f} ms CPU")
    print(f"  reference path tracer {1000 * reference_time['wall']:7.1f} ms  {1000 * reference_time['cpu']:7.1f} ms CPU")
    if base_time:
        print(f"  fast path tracer of {args.baseline}: {1000 * base_time['wall']:.1f} ms, {1000 * base_time['cpu']:.1f} ms CPU; "
              f"this build / baseline {fast_time['wall'] / base_time['wall']:.2f} wall clock, "
              f"{fast_time['cpu'] / base_time['cpu']:.2f} CPU (target <= 1.25)")
    for pair in args.planes.split(",") if args.planes else []:
        planes = tuple(float(value) for value in pair.split(":"))
        path = os.path.join(work, f"cornell_box_{pair}.json")
        with open(path, "w") as f:
            json.dump(engine_scene(1, planes), f, indent=4)
        run_engine(args.build, path, os.path.join(work, "planes_ref"), [16 * spp])
        run_engine(args.build, path, os.path.join(work, "planes_fast"), [16], fast=True, frames=fast_frames)
        planes_reference = load_rgb(os.path.join(work, f"planes_ref_{16 * spp}.rgb"))
        planes_fast = load_rgb(os.path.join(work, "planes_fast_16.rgb"))
        black = [int((image.sum(axis=-1) <= 0).sum()) for image in (planes_fast, planes_reference, fast, engine_reference)]
        print(f"Near plane {planes[0]:g}, far plane {planes[1]:g}: black pixels fast {black[0]}, reference {black[1]} "
              f"(at 0.1 and 100: {black[2]} and {black[3]}); largest pixel difference from 0.1 and 100: "
              f"fast {float(abs(planes_fast - fast).max()):.5f}, reference {float(abs(planes_reference - engine_reference).max()):.5f}")
        print_regions(planes_fast, planes_reference, reference)
    if not args.keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
