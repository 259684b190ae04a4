#!/usr/bin/env python3
"""The reference path tracer against Mitsuba 3 on a generated Cornell box.

The box: five diffuse walls (red left, green right, white floor, ceiling and
back), a short and a tall diffuse box, one point light under the ceiling (the
engine has no area lights). It is written as a scene file for the engine and
given to Mitsuba as a scene dictionary of the same shapes, materials, light
and camera (60 degrees vertically, looking along -z). The engine's walls are
dielectric at roughness 1 (a Lambertian base under a white GGX layer of F0
0.04, energy-conserving), Mitsuba's are Lambertian: the engine's layer adds a
few percent of white reflectance per bounce, which the converged means show.

Both render 128 x 128 pixels in the same run:
- build/bench/vorn_bench_reference_path_tracer with the engine's reference
  path tracer on this machine's Vulkan device, linear radiance read back;
- Mitsuba 3.9.1's path integrator on its llvm_ad_rgb variant (all cores).

Each renderer's sample count for the time budget comes from two timed
calibration renders, the second at the first's estimate (a small render's
fixed costs would overstate the cost of a sample); the warm-up renders
(pipelines, JIT compilation) are not timed. Noise is the RMSE against the
same renderer at 16 times the samples. Printed: times, samples per pixel and
camera rays per second of both, the RMSE ratio engine / Mitsuba at equal
time (target <= 3), also scaled by the square root of the two renders' time
ratio (noise falls with the square root of the samples) where the machine's
load made their times differ, at equal samples per pixel (target <= 1.1),
and the mean difference of the two converged images (light units).

Mitsuba lives in a virtual environment of this benchmark's own
(build/bench-mitsuba-venv), made on the first run; it is no runtime
dependency. Its LLVM back end needs LLVM 19's shared library (Debian's
libllvm19); older ones crash it.

    python3 bench/reference_path_tracer_vs_mitsuba.py [--build DIR] [--seconds S] [--keep DIR]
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


def engine_scene(spp):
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
                          "near_plane": 0.1, "far_plane": 100.0, "spp": spp, "denoise": False, "anti_aliasing": "none"}],
        "light_array": [{"color": [1.0, 1.0, 1.0], "intensity": LIGHT_INTENSITY, "shadow": True, "unit": "lux", "type": "point",
                         "position": list(LIGHT_POSITION), "range": 0.0}],
        "environment_map_array": [], "animation_array": [], "light_field_array": [],
    }


def run_engine(build, scene_path, prefix, samples):
    binary = os.path.join(build, "bench", "vorn_bench_reference_path_tracer")
    out = subprocess.run([binary, scene_path, prefix] + [str(s) for s in samples], check=True, capture_output=True, text=True).stdout
    device = re.search(r"device: (.*)", out).group(1)
    times = {int(m.group(1)): float(m.group(2)) / 1000.0 for m in re.finditer(r"spp (\d+) ms ([\d.]+)", out)}
    return device, times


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
    device, calibration = run_engine(args.build, scene_path, os.path.join(work, "engine_calibration"), [4])
    guess = max(1, round(args.seconds / (calibration[4] / 4.0)))
    _, calibration = run_engine(args.build, scene_path, os.path.join(work, "engine_calibration"), [guess])
    spp = max(1, round(guess * args.seconds / calibration[guess]))
    _, times = run_engine(args.build, scene_path, os.path.join(work, "engine"), [spp, 16 * spp])
    engine = load_rgb(os.path.join(work, f"engine_{spp}.rgb"))
    engine_reference = load_rgb(os.path.join(work, f"engine_{16 * spp}.rgb"))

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
    if not args.keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
