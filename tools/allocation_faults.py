"""Runs the main job's sample scene with one device-memory allocation failing,
as the limits layer's fail-allocation=K profile makes it fail
(emulators/vulkan_limits_layer/allocation_faults.h), and judges each run:

  crash  the child died (a signal, an uncaught exception);
  hang   it ran past the timeout;
  vuid   the validation layer reported an error;
  wrong  a frame came back that differs from the frame of a run without the
         failure, and no error line names the texture or environment map
         left out;
  ok     start-up raised, the load returned False, the frame was None (each
         with an error line), or every frame came back as without the failure.

    tools/allocation_faults.py sweep [--modes forward,...] [--jobs N] [--out DIR]

tries every allocation of start-up, the load and two frames of each mode (K
from 1 to the count a run without failures makes, which trace-allocations
counts) and prints the counts per mode and phase; `run MODE K` runs one.

    tools/allocation_faults.py encoder [--frames 3] [--jobs N] [--out DIR]

does the same for the video encoder: its start-up, the first frames of the
main job's 320x240 clip and its shutdown, judged as above, where "ok" is a
start-up that failed with an error line (max_buffer_size() then 0; one that
went on without what the device refused is "wrong"), a frame of 0 bytes with
an error line (the frames after it, which start again with an IDR frame, are
not compared), or every frame as without the failure; a leak reported at
shutdown is a verdict of its own. `run-encoder K` runs one.

    tools/allocation_faults.py many-meshes [--meshes 2500] [--max-allocations 4096]
    tools/allocation_faults.py large-mesh [--vertices 2750000] [--heap 256MiB]

load a scene of that many distinct meshes on a device of few memory
allocations, and one mesh of that many vertices on a device of a small
device-local heap, and say whether each was refused (and why) or drew what it
draws without the limit. The module tests import it for a few
representative points and for smaller versions of both scenes."""

import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import textwrap

from limits_profile import WITH_EMULATION, child_env

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODES = ["forward", "fast_path_tracer", "reference_path_tracer", "debug_normal_ws"]
PHASES = ["startup", "load", "frame", "shutdown"]
FRAMES = 2
# Layers before 1.3.240 compare the attachments' sample count with the
# pipeline's static one even when the pipeline sets it dynamically.
ALLOWED_VALIDATION = ("colorAttachmentCount-06188", "pDepthAttachment-06189")
TRACE = re.compile(r"\[vorn device limits\] vkAllocateMemory (\d+):")
# What names a texture or environment map the scene goes on without: the
# texture or environment map's radiance its placeholder stands for, the
# environment map not built.
LEFT_OUT = re.compile(r"^\[ERROR\]\[Texture Manager\] The (texture|(radiance|prefiltered) map of the environment map) .* "
                      r"could not be made on the device|"
                      r"^\[ERROR\]\[[^]]*\] IBL .* failed for: ", re.MULTILINE)

# One run in a fresh interpreter: each phase announced on standard error, so
# that the allocations traced between two announcements belong to it.
CHILD = """
    import json, sys
    sys.path.insert(0, {tools!r})
    import main_job
    import vorn_py_renderer as vr

    def phase(name):
        sys.stdout.flush()
        print("PHASE " + name, file=sys.stderr, flush=True)

    name, mode, view = next(entry for entry in main_job.RENDERS if entry[0] == {mode!r})
    out = {{"frames": []}}
    phase("startup")
    params = vr.BridgeStartupParams()
    params.maxViewportWidth, params.maxViewportHeight = 128, 128
    params.renderMode, params.debugView = mode, view
    renderer = vr.VornRenderer()
    try:
        renderer.startup(params)
    except RuntimeError as error:
        out["startup"] = str(error)
        renderer = None
    if renderer is not None:
        phase("load")
        out["loaded"] = renderer.load_scene_from_file({scene!r})
        if out["loaded"]:
            renderer.set_env_map(0)
            for _ in range({frames}):
                phase("frame")
                renderer.update()
                image = renderer.render_frame(0)
                out["frames"].append(None if image is None else image.numpy().tobytes().hex())
        phase("shutdown")
        renderer.shutdown()
    print("RESULT " + json.dumps(out), flush=True)
    """


def write_scene(directory):
    sys.path.insert(0, str(ROOT / "tools"))
    import main_job
    return str(main_job.write_sample_scene(pathlib.Path(directory) / "sample"))


def run_child(mode, scene, profile, timeout=300):
    """(result or None, output, returncode or "timeout") of one run on the profile's device."""
    return run_code(CHILD.format(tools=str(ROOT / "tools"), mode=mode, scene=scene, frames=FRAMES), profile, timeout)


def run_code(code, profile, timeout):
    """(result or None, output, returncode or "timeout") of a child's code on the profile's device."""
    code = textwrap.dedent(code)
    try:
        result = subprocess.run([str(WITH_EMULATION), sys.executable, "-c", code], env=child_env(profile), capture_output=True,
                                text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode(errors="replace") + (expired.stderr or b"").decode(errors="replace")
        return None, output, "timeout"
    output = result.stdout + result.stderr
    line = next((line for line in result.stdout.splitlines() if line.startswith("RESULT ")), None)
    return (json.loads(line[7:]) if line else None), output, result.returncode


def allocation_phases(output):
    """The phase each traced allocation fell in, by its number."""
    phases, current = {}, "startup"
    for line in output.splitlines():
        if line.startswith("PHASE "):
            current = line[6:].strip()
        elif (match := TRACE.search(line)) is not None:
            phases[int(match.group(1))] = current
    return phases


def validation_errors(output):
    return [line for line in output.splitlines()
            if "Validation Error" in line and not any(allowed in line for allowed in ALLOWED_VALIDATION)]


def reference(mode, scene):
    """The frames of a run without failures and the phase of each of its allocations."""
    result, output, code = run_child(mode, scene, "trace-allocations")
    if code != 0 or result is None or not result.get("loaded") or None in result["frames"] or validation_errors(output):
        raise RuntimeError(f"{mode} does not render without failures:\n{output}")
    return result["frames"], allocation_phases(output)


def run_failure(result, output, code):
    """(verdict, why) of a run that hung, crashed or broke validation; None otherwise."""
    if code == "timeout":
        return "hang", "ran past the timeout"
    if code != 0 or result is None:
        return "crash", f"exit status {code}"
    if errors := validation_errors(output):
        return "vuid", errors[0]
    return None


def judge(result, output, code, frames):
    """The verdict of one run with a failure, and why."""
    if failed := run_failure(result, output, code):
        return failed
    left_out = LEFT_OUT.search(output)
    for got, expected in zip(result["frames"], frames):
        if got is not None and got != expected:
            if not left_out:
                return "wrong", "a frame differs with no error line naming what was left out"
            return "ok", "drawn without what an error line names: " + left_out.group(0)
    if "startup" in result:
        return "ok", "start-up raised: " + result["startup"]
    if not result.get("loaded"):
        return "ok", "the load returned False"
    if None in result["frames"]:
        return "ok", "a frame was None"
    return "ok", "every frame as without the failure"


def run_point(mode, scene, k, frames):
    result, output, code = run_child(mode, scene, f"fail-allocation={k}")
    verdict, why = judge(result, output, code, frames)
    # A refusal must say what could not be made.
    if verdict == "ok" and why != "every frame as without the failure" and "[ERROR]" not in output and "ASSERT" not in output:
        verdict, why = "wrong", why + " without an error line"
    return verdict, why, output


def sweep(modes, jobs, out):
    with tempfile.TemporaryDirectory() as directory:
        scene = write_scene(directory)
        totals = {}
        for mode in modes:
            frames, phases = reference(mode, scene)
            counts, reasons = {}, {}
            print(f"{mode}: {len(phases)} allocations "
                  + ", ".join(f"{p} {sum(1 for v in phases.values() if v == p)}" for p in PHASES), flush=True)
            with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                futures = {pool.submit(run_point, mode, scene, k, frames): k for k in sorted(phases)}
                for future in concurrent.futures.as_completed(futures):
                    k = futures[future]
                    verdict, why, output = future.result()
                    counts.setdefault(verdict, 0)
                    counts[verdict] += 1
                    if verdict == "ok":
                        kind = why.split(":")[0]
                        reasons[kind] = reasons.get(kind, 0) + 1
                    if verdict != "ok":
                        print(f"  {mode} k={k} ({phases[k]}): {verdict}: {why}", flush=True)
                        if out is not None:
                            out.mkdir(parents=True, exist_ok=True)
                            (out / f"{mode}-{k}-{verdict}.log").write_text(output)
            totals[mode] = counts
            print(f"{mode}: " + ", ".join(f"{v} {counts.get(v, 0)}" for v in ("crash", "hang", "vuid", "wrong", "ok")), flush=True)
            for reason, count in sorted(reasons.items()):
                print(f"  ok, {reason}: {count}", flush=True)
        return totals


# One run of a scene of its own: load it, draw one frame of camera 0.
SCENE_CHILD = """
    import json, sys
    import vorn_py_renderer as vr
    params = vr.BridgeStartupParams()
    params.maxViewportWidth, params.maxViewportHeight = 64, 64
    params.renderMode = vr.ERenderMode.{mode}
    renderer = vr.VornRenderer()
    renderer.startup(params)
    out = {{"loaded": renderer.load_scene_from_file({scene!r})}}
    if out["loaded"]:
        renderer.update()
        image = renderer.render_frame(0)
        out["frame"] = None if image is None else image.numpy().tobytes().hex()
    renderer.shutdown()
    print("RESULT " + json.dumps(out), flush=True)
    """


def run_scene(scene, profile, mode="Forward", timeout=900):
    """(result or None, output, returncode or "timeout") of loading a scene
    and drawing a frame on the profile's device (the machine's own for an
    empty profile)."""
    code = textwrap.dedent(SCENE_CHILD.format(mode=mode, scene=str(scene)))
    env = child_env(profile)
    if not profile:
        env.pop("VORN_DEVICE_PROFILE")
    try:
        result = subprocess.run([str(WITH_EMULATION), sys.executable, "-c", code], env=env, capture_output=True, text=True,
                                timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "", "timeout"
    line = next((line for line in result.stdout.splitlines() if line.startswith("RESULT ")), None)
    return (json.loads(line[7:]) if line else None), result.stdout + result.stderr, result.returncode


CAMERA = {"position": (0, 2, 12), "resolution": (64, 64)}
LIGHTS = [{"type": "Directional", "direction": (-0.3, -1.0, -0.4), "intensity": 2.0}]


def write_many_meshes(directory, count):
    """A scene of count distinct meshes (an OBJ box each, of its own
    height) on a grid; its path."""
    sys.path.insert(0, str(ROOT / "tools"))
    import scene_authoring
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    side = max(1, int(count ** 0.5 + 0.999))
    instances = []
    for i in range(count):
        h = 0.2 + 0.6 * (i % 7) / 7
        (directory / f"box{i}.obj").write_text(
            f"v 0 0 0\nv 1 0 0\nv 1 {h} 0\nv 0 {h} 0\nv 0 0 1\nv 1 0 1\nv 1 {h} 1\nv 0 {h} 1\n"
            "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n")
        x, z = i % side, i // side
        instances.append({"type": "mesh", "uri": f"box{i}.obj", "uuid": i + 1,
                          "position": (10 * (x / side - 0.5), 0, 10 * (z / side - 0.5)), "scale": (10 / side,) * 3})
    return scene_authoring.write_scene(directory / "many_meshes.json", instances=instances, cameras=[CAMERA], lights=LIGHTS)


def write_large_mesh(directory, vertices):
    """A scene of one binary STL mesh of about that many vertices (three a
    facet, none shared: a triangulated grid, front faces up); its path."""
    import numpy as np
    sys.path.insert(0, str(ROOT / "tools"))
    import scene_authoring
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    facets = vertices // 3
    side = max(1, int((facets / 2) ** 0.5))
    rows = (facets + 2 * side - 1) // (2 * side)
    i = np.arange(facets)
    cell, upper = i // 2, i % 2
    x0, z0 = (cell % side).astype(np.float32) / side, (cell // side).astype(np.float32) / max(rows, 1)
    dx, dz = np.float32(1 / side), np.float32(1 / max(rows, 1))
    corners = np.zeros((facets, 3, 3), np.float32)
    corners[:, 0, 0], corners[:, 0, 2] = x0, z0
    corners[:, 1, 0], corners[:, 1, 2] = np.where(upper, x0 + dx, x0), np.where(upper, z0 + dz, z0 + dz)
    corners[:, 2, 0], corners[:, 2, 2] = np.where(upper, x0 + dx, x0 + dx), np.where(upper, z0, z0)
    # Each facet shrunk about its centre: no two share a corner, so that the
    # import welds none and the mesh keeps three vertices a facet.
    corners = corners.mean(axis=1, keepdims=True) + np.float32(0.8) * (corners - corners.mean(axis=1, keepdims=True))
    records = np.zeros(facets, np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")]))
    records["normal"][:, 1] = 1
    records["corners"] = corners
    with open(directory / "large.stl", "wb") as stl:
        stl.write(b"\0" * 80 + np.uint32(facets).tobytes())
        stl.write(records.tobytes())
    instances = [{"type": "mesh", "uri": "large.stl", "uuid": 1, "position": (-4, 0, -4), "scale": (8, 1, 8)}]
    return scene_authoring.write_scene(directory / "large_mesh.json", instances=instances, cameras=[CAMERA], lights=LIGHTS)


def limited(scene, profile):
    """What the scene does on the limited device against the machine's own:
    "refused" (with the error lines), "same" (the frame drawn without the
    limit), or what went wrong."""
    result, output, code = run_scene(scene, profile)
    errors = [line for line in output.splitlines() if "[ERROR]" in line and "ASSERT" not in line]
    if code != 0 or result is None:
        return "crash", [f"exit status {code}"] + output.splitlines()[-20:]
    if validation_errors(output):
        return "vuid", validation_errors(output)[:3]
    if not result["loaded"]:
        return ("refused" if errors else "refused without an error line"), errors
    baseline, base_output, base_code = run_scene(scene, "")
    if base_code != 0 or baseline is None or not baseline.get("loaded"):
        return "the scene does not load without the limit either", base_output.splitlines()[-20:]
    if result["frame"] is None:
        return ("no frame" if errors else "no frame without an error line"), errors
    return ("same" if result["frame"] == baseline["frame"] else "wrong"), errors


# One run of the encoder: start-up, the clip's first frames, shutdown.
ENCODER_CHILD = """
    import json, sys
    sys.path.insert(0, {tools!r})
    import numpy as np
    import main_job
    import vorn_py_video_encoder as ve
    from cuda_memory import CudaMemory

    def phase(name):
        sys.stdout.flush()
        print("PHASE " + name, file=sys.stderr, flush=True)

    cuda = CudaMemory()
    frame = cuda.alloc(main_job.WIDTH * main_job.HEIGHT * 3)
    out = {{"frames": []}}
    phase("startup")
    params = ve.VideoEncoderStartupParams()
    params.frameWidth, params.frameHeight = main_job.WIDTH, main_job.HEIGHT
    params.gopSize, params.frameRate = main_job.GOP, 30
    encoder = ve.GPUVideoEncoder()
    encoder.startup(params)
    out["max_buffer_size"] = encoder.max_buffer_size()
    if out["max_buffer_size"]:
        buffer = np.zeros(out["max_buffer_size"], np.uint8)
        for t in range({frames}):
            phase("frame")
            cuda.upload(frame, main_job.clip_frame(t))
            length = encoder.encode_frame_srgb_to_cpu(frame, buffer.ctypes.data)
            out["frames"].append(buffer[:length].tobytes().hex() if length else None)
    phase("shutdown")
    encoder.shutdown()
    cuda.free(frame)
    out["cuda"] = cuda.emulation_stats()
    print("RESULT " + json.dumps(out), flush=True)
    """
ENCODER_FRAMES = 3
ENCODER_PHASES = ["startup", "frame", "shutdown"]


def run_encoder_child(profile, frames=ENCODER_FRAMES, timeout=300):
    """(result or None, output, returncode or "timeout") of one encoder run on the profile's device."""
    return run_code(ENCODER_CHILD.format(tools=str(ROOT / "tools"), frames=frames), profile, timeout)


def encoder_reference(frames=ENCODER_FRAMES):
    """The frames of an encoder run without failures and the phase of each of its allocations."""
    result, output, code = run_encoder_child("trace-allocations", frames)
    if (code != 0 or result is None or not result["max_buffer_size"] or None in result["frames"] or validation_errors(output)
            or "leak" in output.lower()):
        raise RuntimeError(f"the encoder does not encode without failures:\n{output}")
    return result["frames"], allocation_phases(output)


def judge_encoder(result, output, code, frames, phase=None):
    """The verdict of one encoder run with a failure (of an allocation made
    in phase), and why."""
    if failed := run_failure(result, output, code):
        return failed
    if "leak" in output.lower() or result.get("cuda") not in (None, {"allocations": 0, "mappings": 0, "imports": 0}):
        return "leak", next((line for line in output.splitlines() if "leak" in line.lower()), str(result.get("cuda")))
    errors = "[ERROR]" in output or "ASSERT_FAILURE" in output
    if not result["max_buffer_size"]:
        return ("ok", "start-up failed") if errors else ("wrong", "start-up failed without an error line")
    # Start-up keeps what it makes whole or fails: one that goes on without a
    # part the device refused reports a failure as success.
    if phase == "startup":
        return "wrong", "start-up reported success though an allocation of it failed"
    for got, expected in zip(result["frames"], frames):
        if got is None:
            # A dropped frame makes the next one an IDR frame: the rest differ.
            return ("ok", "a frame was not encoded") if errors else ("wrong", "a frame of 0 bytes without an error line")
        if got != expected:
            return "wrong", "a frame came back other than without the failure"
    return "ok", "every frame as without the failure"


def encoder_sweep(jobs, out, frames=ENCODER_FRAMES):
    reference_frames, phases = encoder_reference(frames)
    print(f"encoder: {len(phases)} allocations "
          + ", ".join(f"{p} {sum(1 for v in phases.values() if v == p)}" for p in ENCODER_PHASES), flush=True)
    counts, reasons = {}, {}

    def point(k):
        result, output, code = run_encoder_child(f"fail-allocation={k}", frames)
        return judge_encoder(result, output, code, reference_frames, phases[k]), output

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(point, k): k for k in sorted(phases)}
        for future in concurrent.futures.as_completed(futures):
            k = futures[future]
            (verdict, why), output = future.result()
            counts[verdict] = counts.get(verdict, 0) + 1
            if verdict == "ok":
                reasons[why] = reasons.get(why, 0) + 1
                continue
            print(f"  encoder k={k} ({phases[k]}): {verdict}: {why}", flush=True)
            if out is not None:
                out.mkdir(parents=True, exist_ok=True)
                (out / f"encoder-{k}-{verdict}.log").write_text(output)
    print("encoder: " + ", ".join(f"{v} {counts.get(v, 0)}" for v in ("crash", "hang", "vuid", "leak", "wrong", "ok")), flush=True)
    for reason, count in sorted(reasons.items()):
        print(f"  ok, {reason}: {count}", flush=True)
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    every = commands.add_parser("sweep", help="every allocation of every mode")
    every.add_argument("--modes", default=",".join(MODES))
    every.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    every.add_argument("--out", type=pathlib.Path, help="where the output of each run that was not ok goes")
    one = commands.add_parser("run", help="one mode with allocation K failing")
    one.add_argument("mode", choices=MODES)
    one.add_argument("k", type=int)
    many = commands.add_parser("many-meshes", help="distinct meshes on a device of few memory allocations")
    many.add_argument("--meshes", type=int, default=2500)
    many.add_argument("--max-allocations", type=int, default=4096)
    large = commands.add_parser("large-mesh", help="one large mesh on a device of a small device-local heap")
    large.add_argument("--vertices", type=int, default=2750000)
    large.add_argument("--heap", default="256MiB")
    encoder = commands.add_parser("encoder", help="every allocation of the encoder's start-up and first frames")
    encoder.add_argument("--frames", type=int, default=ENCODER_FRAMES)
    encoder.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    encoder.add_argument("--out", type=pathlib.Path, help="where the output of each run that was not ok goes")
    one_encoder = commands.add_parser("run-encoder", help="the encoder with allocation K failing")
    one_encoder.add_argument("k", type=int)
    args = parser.parse_args()
    if args.command == "encoder":
        counts = encoder_sweep(args.jobs, args.out, args.frames)
        print(json.dumps(counts))
        return 0 if set(counts) <= {"ok"} else 1
    if args.command == "run-encoder":
        frames, phases = encoder_reference()
        result, output, code = run_encoder_child(f"fail-allocation={args.k}")
        verdict, why = judge_encoder(result, output, code, frames, phases.get(args.k))
        print(output)
        print(f"encoder k={args.k} ({phases.get(args.k, 'past the run')}): {verdict}: {why}")
        return 0 if verdict == "ok" else 1
    if args.command in ("many-meshes", "large-mesh"):
        with tempfile.TemporaryDirectory() as directory:
            if args.command == "many-meshes":
                scene, profile = write_many_meshes(directory, args.meshes), f"max-allocations={args.max_allocations}"
            else:
                scene, profile = write_large_mesh(directory, args.vertices), f"device-local-heap={args.heap}"
            verdict, lines = limited(scene, profile)
        print(f"{args.command} on {profile}: {verdict}")
        for line in lines:
            print("  " + line)
        return 0 if verdict in ("refused", "same") else 1
    if args.command == "sweep":
        totals = sweep(args.modes.split(","), args.jobs, args.out)
        print(json.dumps(totals))
        return 0 if all(set(counts) <= {"ok"} for counts in totals.values()) else 1
    with tempfile.TemporaryDirectory() as directory:
        scene = write_scene(directory)
        frames, phases = reference(args.mode, scene)
        verdict, why, output = run_point(args.mode, scene, args.k, frames)
        print(output)
        print(f"{args.mode} k={args.k} ({phases.get(args.k, 'past the run')}): {verdict}: {why}")
        return 0 if verdict == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
