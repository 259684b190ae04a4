#!/usr/bin/env python3
"""The renderer module's frame as a user gets it, beside the GPU bridge
without Python and beside pyrender.

The scene is the main job's sample scene without its environment map (the
primitives, the OBJ crate with its PNG texture, a directional, a point and a
spot light), written by tools/main_job.py, in the Forward mode, anti-aliasing
off. Three measurements, medians over the rounds:

1. At 128 x 128: VornRenderer.render_frame (the frame back as a torch
   tensor) against GPUBridge::render_frame of the same scene in
   build/bench/vorn_bench_gpu_bridge, which also times the rendering
   server's frame and the bridge's copy into the CUDA output apart. What
   Python adds is the difference; the target is at most 10% of the Python
   frame. The frames' CPU time (every thread of the process) is printed
   too, as it varies less with other work on a shared machine, and the
   Python frame once more with torch's intra-op pool at one thread: the
   tensor's clone runs on that pool, whose threads compete with the Vulkan
   driver's for the cores.
2. 1, 4 and 16 scene cameras driven through CUDA buffers every round
   (positions and rotations copied in, the scene updated, every camera's
   frame taken): frames per second and the time per camera; the target is
   16 cameras' time per camera within 10% of one camera's.
3. pyrender with the same meshes, texture, lights and camera (shadows of the
   directional and spot lights; it has none for point lights), one sample
   per pixel, at 128 x 128 and 256 x 256 through the Mesa OpenGL driver on
   the same CPU; the target is vorn's frame at most 1.0x pyrender's at 256.
   Both once more at 256 without shadows, and the bridge's GPU scopes: vorn
   shadows every light with ray queries in its forward pass. pyrender runs
   in a child process in the environment the raster benchmark makes for it
   (build/bench-pyrender-venv).

Run through bench/renderer_module_bench.sh, which sets up the environment.
Usage: renderer_module_bench.py <build dir> [rounds]
"""

import json
import math
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROUNDS = 20
WARM_UP = 3
CAMERA_COUNTS = (1, 4, 16)
# The frames set beside pyrender's: (key, size, shadows).
NO_SHADOWS = 0
CASES = ((128, 128, True), (256, 256, True), (NO_SHADOWS, 256, False))


def label(key):
    return "256 x 256, no shadows" if key == NO_SHADOWS else f"{key} x {key}"


def median_ms(times):
    return statistics.median(times) * 1e3


def quaternion_multiply(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz)


# --- vorn, through the module -------------------------------------------------
# vorn, torch and the main job are imported where used: the pyrender child's
# environment has none of them.

def start_forward(size):
    import vorn_py_renderer as vr

    params = vr.BridgeStartupParams()
    params.maxViewportWidth = params.maxViewportHeight = size
    params.renderMode = vr.ERenderMode.Forward
    renderer = vr.VornRenderer()
    renderer.startup(params)
    return renderer


def module_frame(scene, size, rounds, torch_threads=None):
    """The medians of render_frame(0) over the rounds, wall-clock and the
    process's CPU time (ms); the scene update before each frame is not
    timed, as the bridge program does. torch_threads sets torch's intra-op
    thread count for the run."""
    import torch

    threads = torch.get_num_threads()
    if torch_threads:
        torch.set_num_threads(torch_threads)
    renderer = start_forward(size)
    try:
        if not renderer.load_scene_from_file(scene):
            sys.exit(f"renderer_module_bench: {scene} did not load")
        times, cpu = [], []
        for i in range(rounds + WARM_UP):
            renderer.update()
            cpu_start, start = time.process_time(), time.perf_counter()
            frame = renderer.render_frame(0)
            if i >= WARM_UP:
                times.append(time.perf_counter() - start)
                cpu.append(time.process_time() - cpu_start)
        if frame is None or tuple(frame.shape) != (size, size, 3) or float(frame.float().std()) < 1:
            sys.exit(f"renderer_module_bench: no real {size} x {size} frame")
    finally:
        renderer.shutdown()
        torch.set_num_threads(threads)
    return median_ms(times), median_ms(cpu)


def camera_poses(count, phase):
    """count cameras on the sample camera's circle about the scene's centre,
    a few degrees apart and turning with the phase, as (positions, rotations)."""
    import main_job

    camera = main_job.SAMPLE_CAMERA
    x0, height, z0 = camera["position"]
    radius = math.hypot(x0, z0)
    positions, rotations = [], []
    for i in range(count):
        angle = math.radians(phase + 3.0 * i)
        positions.append((radius * math.sin(angle), height, radius * math.cos(angle)))
        yaw = (0.0, math.sin(angle / 2), 0.0, math.cos(angle / 2))
        rotations.append(quaternion_multiply(yaw, camera["rotation"]))
    return np.array(positions, np.float32), np.array(rotations, np.float32)


def driven_cameras(directory, count, rounds):
    """The median time of one round for count cameras, wall-clock and CPU
    (ms): the poses copied in from CUDA memory, the scene updated, each
    camera's frame taken."""
    import vorn_py_renderer as vr
    from cuda_memory import CudaMemory

    import main_job

    scene = main_job.write_sample_scene(directory, camera_count=count, resolution=(128, 128), environment=False)
    cuda = CudaMemory()
    positions, rotations = cuda.alloc(count * 12), cuda.alloc(count * 16)
    renderer = start_forward(128)
    try:
        if not renderer.load_scene_from_file(scene):
            sys.exit(f"renderer_module_bench: {scene} did not load")
        desc = vr.BridgeUpdateDesc()
        desc.numCameras = count
        if not renderer.allocate_scene_buffers(desc):
            sys.exit("renderer_module_bench: no camera buffers")
        data = vr.BridgeUpdateData()
        data.numCameras, data.camPosPtr, data.camRotPtr = count, positions, rotations
        times, cpu = [], []
        for i in range(rounds + WARM_UP):
            # The simulation's side: new poses in CUDA memory.
            p, r = camera_poses(count, 2.0 * i)
            cuda.upload(positions, p)
            cuda.upload(rotations, r)
            cpu_start, start = time.process_time(), time.perf_counter()
            if not (renderer.update_scene_buffers(data) and renderer.update()):
                sys.exit("renderer_module_bench: the camera update was refused")
            frames = [renderer.render_frame(c) for c in range(count)]
            if i >= WARM_UP:
                times.append(time.perf_counter() - start)
                cpu.append(time.process_time() - cpu_start)
        lit = sum(float(f.float().std()) >= 1 for f in frames)
        if lit != count:
            sys.exit(f"renderer_module_bench: {count - lit} of {count} cameras drew one colour")
        del desc, data
    finally:
        renderer.shutdown()
        cuda.free(positions)
        cuda.free(rotations)
    return median_ms(times), median_ms(cpu)


def bridge_frame(build, scene, size, rounds):
    """The bridge program's medians (ms): its frame, wall-clock and CPU, the
    server's frame, the copy, and under "scopes" the frame's GPU scopes."""
    import vorn_py_renderer as vr

    executable = os.path.join(build, "bench", "vorn_bench_gpu_bridge")
    output = subprocess.run([executable, scene, str(size), str(size), str(vr.ERenderMode.Forward.value), str(rounds)],
                            check=True, capture_output=True, text=True).stdout
    # Its medians among the engine's log lines.
    fields = [line.split() for line in output.splitlines()]
    result = {f[0]: float(f[1]) for f in fields if len(f) == 2 and f[0].endswith("_ms")}
    result["scopes"] = {f[1]: float(f[2]) for f in fields if len(f) == 3 and f[0] == "gpu_scope_ms"}
    return result


# --- pyrender, in its own environment -----------------------------------------

def uv_sphere(rings, segments):
    """The unit sphere the engine makes for its "sphere" primitive: the same
    rings, segments and triangles."""
    import trimesh

    theta = np.pi * np.arange(rings + 1) / rings
    phi = 2 * np.pi * np.arange(segments + 1) / segments
    t, p = np.meshgrid(theta, phi, indexing="ij")
    vertices = np.stack([np.sin(t) * np.cos(p), np.cos(t), np.sin(t) * np.sin(p)], -1).reshape(-1, 3)
    a = (np.arange(rings)[:, None] * (segments + 1) + np.arange(segments)[None, :]).ravel()
    b, c = a + 1, a + segments + 1
    faces = np.concatenate([np.stack([a, b, c], -1), np.stack([b, c + 1, c], -1)])
    return trimesh.Trimesh(vertices, faces, vertex_normals=vertices, process=False)


def pose(position=(0, 0, 0), rotation=(0, 0, 0, 1), scale=(1, 1, 1)):
    x, y, z, w = rotation
    matrix = np.eye(4)
    matrix[:3, :3] = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                               [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                               [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]) * scale
    matrix[:3, 3] = position
    return matrix


def pyrender_scene(spec):
    import pyrender
    import trimesh

    from raster_frame_vs_pyrender import towards

    shapes = {
        "Plane": lambda: trimesh.Trimesh([[-0.5, 0, -0.5], [0.5, 0, -0.5], [0.5, 0, 0.5], [-0.5, 0, 0.5]],
                                         [[0, 2, 1], [0, 3, 2]], process=False),
        "Box": lambda: trimesh.creation.box(extents=(1, 1, 1)),
        "Sphere": lambda: uv_sphere(64, 128),
    }
    scene = pyrender.Scene(ambient_light=(0, 0, 0), bg_color=(0, 0, 0, 1))
    for instance in spec["instances"]:
        if instance.get("type") == "mesh":
            loaded = trimesh.load(os.path.join(spec["directory"], instance["uri"]), force="mesh", process=False)
            mesh = pyrender.Mesh.from_trimesh(loaded)
        else:
            material = pyrender.MetallicRoughnessMaterial(
                baseColorFactor=instance["albedo"], metallicFactor=instance.get("metalness", 0.0),
                roughnessFactor=instance.get("roughness", 0.5))
            mesh = pyrender.Mesh.from_trimesh(shapes[instance["shape"]](), material=material,
                                              smooth=instance["shape"] == "Sphere")
        scene.add(mesh, pose=pose(instance["position"], instance.get("rotation", (0, 0, 0, 1)),
                                  instance.get("scale", (1, 1, 1))))
    for light in spec["lights"]:
        color, intensity = light.get("color", (1, 1, 1)), light["intensity"]
        if light["type"] == "Directional":
            scene.add(pyrender.DirectionalLight(color=color, intensity=intensity), pose=towards(light["direction"]))
        elif light["type"] == "Point":
            scene.add(pyrender.PointLight(color=color, intensity=intensity, range=light.get("range", 20.0)),
                      pose=towards((0, -1, 0), light["position"]))
        else:
            scene.add(pyrender.SpotLight(color=color, intensity=intensity, range=light.get("range", 20.0),
                                         innerConeAngle=math.radians(light.get("inner", 30.0)),
                                         outerConeAngle=math.radians(light.get("outer", 40.0))),
                      pose=towards(light["direction"], light["position"]))
    camera = spec["camera"]
    scene.add(pyrender.PerspectiveCamera(yfov=math.pi / 3, aspectRatio=1.0, znear=camera.get("near", 0.1),
                                         zfar=camera.get("far", 100.0)),
              pose=pose(camera["position"], camera["rotation"]))
    return scene


def pyrender_frames(spec_path, rounds):
    """Median frame times of the cases, one sample per pixel, each frame
    read back."""
    import pyrender

    from raster_frame_vs_pyrender import framebuffer_samples, set_framebuffer_samples

    with open(spec_path) as file:
        scene = pyrender_scene(json.load(file))
    set_framebuffer_samples(0)
    results = {}
    for key, size, shadows in CASES:
        flags = pyrender.RenderFlags.SHADOWS_DIRECTIONAL | pyrender.RenderFlags.SHADOWS_SPOT if shadows else pyrender.RenderFlags.NONE
        renderer = pyrender.OffscreenRenderer(size, size)
        times, cpu = [], []
        for i in range(rounds + WARM_UP):
            cpu_start, start = time.process_time(), time.perf_counter()
            color, _ = renderer.render(scene, flags=flags)
            if i >= WARM_UP:
                times.append(time.perf_counter() - start)
                cpu.append(time.process_time() - cpu_start)
        results[key] = {"ms": median_ms(times), "cpu_ms": median_ms(cpu), "samples": framebuffer_samples(renderer),
                        "lit": int((color.sum(axis=2) > 0).sum())}
        renderer.delete()
    print("PYRENDER " + json.dumps(results), flush=True)


def run_pyrender(build, spec, rounds):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump(spec, file)
    try:
        output = subprocess.run([sys.executable, os.path.abspath(__file__), build, str(rounds), "--pyrender", file.name],
                                check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(file.name)
    line = next(line for line in output.splitlines() if line.startswith("PYRENDER "))
    results = {int(key): value for key, value in json.loads(line.split(" ", 1)[1]).items()}
    if not all(value["lit"] for value in results.values()):
        sys.exit("renderer_module_bench: pyrender drew nothing")
    return results


# --- the report ---------------------------------------------------------------

def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    if "--pyrender" in sys.argv:
        from raster_frame_vs_pyrender import ensure_pyrender_venv

        ensure_pyrender_venv(build)
        pyrender_frames(sys.argv[sys.argv.index("--pyrender") + 1], rounds)
        return

    import main_job

    with tempfile.TemporaryDirectory() as scratch:
        directory = pathlib.Path(scratch)
        print(f"Forward, the main job's sample scene without its environment, {rounds} rounds\n")
        scenes, bridges, python, python_cpu = {}, {}, {}, {}
        for key, size, shadows in CASES:
            scenes[key] = main_job.write_sample_scene(directory / str(key), resolution=(size, size), environment=False,
                                                      shadows=shadows)
            bridges[key] = bridge_frame(build, scenes[key], size, rounds)
            python[key], python_cpu[key] = module_frame(scenes[key], size, rounds)
        one_thread, one_thread_cpu = module_frame(scenes[128], 128, rounds, torch_threads=1)
        per_camera, cpu_per_camera = {}, {}
        for count in CAMERA_COUNTS:
            wall, cpu = driven_cameras(directory / f"cameras{count}", count, rounds)
            per_camera[count], cpu_per_camera[count] = wall / count, cpu / count
        spec = {"directory": str(directory / "128"), "instances": main_job.SAMPLE_INSTANCES,
                "lights": main_job.SAMPLE_LIGHTS, "camera": main_job.SAMPLE_CAMERA}
        theirs = run_pyrender(build, spec, rounds)

    bridge, own = bridges[128], python[128] - bridges[128]["bridge_render_frame_ms"]
    own_one_thread = one_thread - bridge["bridge_render_frame_ms"]
    print("128 x 128, medians:")
    print(f"  rendering server's frame (render and RGB8 pack) {bridge['server_render_frame_ms']:8.3f} ms")
    print(f"  bridge's copy into the CUDA output              {bridge['bridge_copy_ms']:8.3f} ms")
    print(f"  GPUBridge::render_frame                         {bridge['bridge_render_frame_ms']:8.3f} ms")
    print(f"  Python render_frame (a torch tensor back)       {python[128]:8.3f} ms")
    print(f"  Python's part: {own:.3f} ms, {100 * own / python[128]:.1f}% of the Python frame (target <= 10%)")
    print(f"  in CPU time of all threads: bridge {bridge['bridge_render_frame_cpu_ms']:.3f} ms, Python "
          f"{python_cpu[128]:.3f} ms, Python's part {python_cpu[128] - bridge['bridge_render_frame_cpu_ms']:.3f} ms")
    print(f"  Python render_frame with torch on one thread: {one_thread:.3f} ms, CPU {one_thread_cpu:.3f} ms; "
          f"Python's part {own_one_thread:.3f} ms ({100 * own_one_thread / one_thread:.1f}%)\n")

    print("Driven cameras at 128 x 128 (poses from CUDA memory, update, every frame):")
    for count in CAMERA_COUNTS:
        print(f"  {count:2} cameras: {1e3 / per_camera[count]:7.1f} frames/s, {per_camera[count]:7.3f} ms per camera "
              f"({per_camera[count] / per_camera[1]:.2f}x one camera's), CPU {cpu_per_camera[count]:7.3f} ms "
              f"per camera ({cpu_per_camera[count] / cpu_per_camera[1]:.2f}x)")
    print("  target: 16 cameras' time per camera within 10% of one camera's\n")

    print("Against pyrender (EGL on llvmpipe, framebuffer samples " + ", ".join(str(v["samples"]) for v in theirs.values())
          + "), frame to host memory:")
    print(f"  {'':22}{'Python':>10}{'bridge':>10}{'pyrender':>10}{'ratio':>8}{'bridge':>8}"
          f"{'CPU: Python':>13}{'bridge':>8}{'pyrender':>10}{'ratio':>8}{'bridge':>8}")
    for key, _, _ in CASES:
        frame, bare, peer = python[key], bridges[key]["bridge_render_frame_ms"], theirs[key]["ms"]
        frame_cpu, bare_cpu, peer_cpu = python_cpu[key], bridges[key]["bridge_render_frame_cpu_ms"], theirs[key]["cpu_ms"]
        print(f"  {label(key):22}{frame:10.2f}{bare:10.2f}{peer:10.2f}{frame / peer:8.2f}{bare / peer:8.2f}"
              f"{frame_cpu:13.2f}{bare_cpu:8.2f}{peer_cpu:10.2f}{frame_cpu / peer_cpu:8.2f}{bare_cpu / peer_cpu:8.2f}")
    print("  (ms, wall-clock then CPU time of every thread; Python: the module's render_frame, bridge:")
    print("  GPUBridge::render_frame; ratios to pyrender)")
    print("  target: vorn at most 1.0x pyrender at 256 x 256")
    print("\nWhere vorn's frame goes (GPUBridge::render_frame, the GPU scopes over 1 ms):")
    for key, _, _ in CASES:
        scopes = bridges[key]["scopes"]
        named = ", ".join(f"{name} {ms:.1f}" for name, ms in scopes.items() if ms >= 1 and name != "Rdr")
        print(f"  {label(key):22} frame {bridges[key]['bridge_render_frame_ms']:.1f} ms, "
              f"render {scopes.get('Rdr', 0):.1f} ms: {named}")


if __name__ == "__main__":
    main()
