#!/usr/bin/env python3
"""Device loss at the queue submissions of the main job: the sample scene's
start-up, load and frames (with a pick and a traced ray each) in every render
mode, and the encoder's start-up and frames. The limits layer loses the device
at submission N (VORN_DEVICE_PROFILE=device-lost-at-submit=N), under the
validation layer, and each point is judged against a run without the loss:

  ok         every call before the loss answered as without it, and the one
             that met the loss and every later one raised RuntimeError saying
             the device was lost (shutdown excepted, which must still work);
  crash      the process died;            hang    it did not end in time;
  black      a frame of zeros came back after the loss;
  stale      a frame after the loss equals an earlier frame;
  wrong      any other answer after the loss (a load or a pick reported as if
             nothing had happened, another error), or before it, or work
             submitted to the lost device;
  vuid       a validation error, or an engine assertion, besides all that.

Validation cannot know that the submission the device was lost at never ran:
it holds what that submission used as in use, and says so when the engine
frees, resets or records it again. Those errors, in a run that lost its
device, are its own bookkeeping (BOOKKEEPING) and are not counted; the run
without a loss must have none.

  tools/device_loss_sweep.py [--modes forward,encoder,...] [--points 1,5-9] [--jobs 4]

tries every submission (or the ones named), each in a process of its own, and
prints a line per point that is not ok and the counts per mode.

  tools/device_loss_sweep.py --representative

tries the points the module tests try, in one process: the first submission
of start-up and of the load and each submission of a frame in Forward, the
frame's render in the other modes, and the encoder's start-up and a frame.
Both need the build (build/emulators/with-emulation runs them).
"""

import argparse
import collections
import concurrent.futures
import contextlib
import ctypes
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

from limits_profile import WITH_EMULATION, child_env

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODES = ["forward", "fast_path_tracer", "reference_path_tracer", "debug_normal_ws"]
ENCODER = "encoder"
FRAMES = 3
LOST = re.compile(r"device was lost", re.IGNORECASE)
STEP_MARK = "[device loss sweep] step "
LAYER_SUBMISSION = re.compile(r"\[vorn device limits\] queue submission (\d+)$")
LAYER_LOSS = re.compile(r"\[vorn device limits\] queue submission (\d+) loses the device")
LAYER_COUNT = re.compile(r"\[vorn device limits\] the device was given (\d+) queue submissions")
SEVERITY = ["ok", "vuid", "wrong", "stale", "black", "hang", "crash"]
# What validation says of an object it believes a submission still uses.
BOOKKEEPING = re.compile(r"in use|not yet completed|pending state")


# ---- one run: a render mode's calls, or the encoder's, step by step ----

def mark(step):
    """Says, in order with the layer's own lines, which step runs."""
    os.write(2, f"{STEP_MARK}{step}\n".encode())


def outcome(call):
    """What a step answered, in a form runs compare."""
    import numpy as np
    try:
        value = call()
    except RuntimeError as error:
        return {"error": "RuntimeError", "lost": bool(LOST.search(str(error))), "message": str(error)}
    except Exception as error:  # noqa: BLE001 - every other answer is judged too
        return {"error": type(error).__name__, "lost": False, "message": str(error)}
    if hasattr(value, "numpy"):
        pixels = value.cpu().numpy()
        return {"frame": hashlib.sha1(pixels.tobytes()).hexdigest(), "black": bool(pixels.max() == 0),
                "shape": list(pixels.shape)}
    if isinstance(value, np.ndarray):
        return {"bytes": hashlib.sha1(value.tobytes()).hexdigest(), "length": int(value.size)}
    return {"value": value}


def run_renderer(mode_name, directory, frames=FRAMES):
    sys.path.insert(0, str(ROOT / "tools"))
    import numpy as np
    import main_job
    import vorn_py_renderer as vr
    import vorn_py_sdk as sdk
    from cuda_memory import CudaMemory

    _, mode, view = next(render for render in main_job.RENDERS if render[0] == mode_name)
    scene = str(directory / "sample_scene.json")
    steps = []
    cuda = CudaMemory()
    state = {}

    def step(name, call):
        mark(name)
        steps.append([name, outcome(call)])

    def startup():
        params = vr.BridgeStartupParams()
        params.maxViewportWidth, params.maxViewportHeight = 128, 128
        params.renderMode, params.debugView = mode, view
        renderer = vr.VornRenderer()
        state["renderer"] = renderer
        renderer.startup(params)

    def allocate():
        desc = vr.BridgeUpdateDesc()
        desc.numCameras = 1
        state["desc"] = desc
        return state["renderer"].allocate_scene_buffers(desc)

    def move_camera(f):
        # Each frame from a little further back, so that no two frames match.
        data = vr.BridgeUpdateData()
        data.numCameras = 1
        data.camPosPtr, data.camRotPtr = state["position"], state["rotation"]
        cuda.upload(data.camPosPtr, np.float32([0, 1.6, 4.2 + 0.4 * f]))
        cuda.upload(data.camRotPtr, np.float32([-0.104528, 0, 0, 0.994522]))
        renderer = state["renderer"]
        updated = renderer.update_scene_buffers(data)
        renderer.update()
        return updated

    def pick():
        position, hit = sdk.float3(0, 0, 0), vr.SceneReference()
        return [state["renderer"].pick_pixel(0, sdk.uint2(64, 60), position, hit), round(position.y, 3)]

    def trace():
        position, hit = sdk.float3(0, 0, 0), vr.SceneReference()
        found = state["renderer"].trace_ray(sdk.float3(0.05, 3, 0.05), sdk.float3(0, -1, 0), sdk.float2(0, 10), position, hit)
        return [found, round(position.y, 3)]

    state["position"], state["rotation"] = cuda.alloc(12), cuda.alloc(16)
    try:
        step("startup", startup)
        # A start-up that raised left nothing to call but shutdown.
        if "error" not in steps[-1][1]:
            renderer = state["renderer"]
            step("load", lambda: renderer.load_scene_from_file(scene))
            step("allocate", allocate)
            for f in range(frames):
                step(f"update {f}", lambda f=f: move_camera(f))
                step(f"frame {f}", lambda: renderer.render_frame(0))
                step(f"pick {f}", pick)
                step(f"trace {f}", trace)
            state.pop("desc", None)
        step("shutdown", state["renderer"].shutdown)
    finally:
        cuda.free(state["position"])
        cuda.free(state["rotation"])
    return steps


def run_encoder(directory, frames=FRAMES):
    sys.path.insert(0, str(ROOT / "tools"))
    import numpy as np
    import main_job
    import vorn_py_video_encoder as ve
    from cuda_memory import CudaMemory

    width, height = 64, 48
    steps = []
    encoder = ve.GPUVideoEncoder()
    cuda = CudaMemory()
    frame = cuda.alloc(width * height * 3)
    out = np.zeros(width * height * 2 + 4096, np.uint8)

    def step(name, call):
        mark(name)
        steps.append([name, outcome(call)])

    def startup():
        params = ve.VideoEncoderStartupParams()
        params.frameWidth, params.frameHeight, params.gopSize, params.frameRate = width, height, 2, 30
        encoder.startup(params)
        return encoder.max_buffer_size()

    def encode(t):
        cuda.upload(frame, main_job.clip_frame(t)[:height, :width])
        length = encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data)
        return out[:length].copy()

    try:
        step("startup", startup)
        if "error" not in steps[-1][1]:
            for t in range(frames):
                step(f"encode {t}", lambda t=t: encode(t))
        step("shutdown", encoder.shutdown)
    finally:
        cuda.free(frame)
    return steps


def run(mode, directory, frames=FRAMES):
    return run_encoder(directory, frames) if mode == ENCODER else run_renderer(mode, directory, frames)


# ---- judging a run ----

def submitted_after_loss(stderr):
    """Whether a submission reached the device after it was lost (with
    count-submissions, the layer numbers each one as it comes)."""
    lost = False
    for line in stderr.splitlines():
        if LAYER_LOSS.search(line):
            lost = True
        elif lost and LAYER_SUBMISSION.search(line):
            return True
    return False


def loss_step(stderr):
    """The step during which the layer lost the device, or None."""
    step = None
    for line in stderr.splitlines():
        if line.startswith(STEP_MARK):
            step = line[len(STEP_MARK):]
        elif LAYER_LOSS.search(line):
            return step
    return None


def submission_steps(stderr):
    """The step each submission came in (count-submissions' lines), by number."""
    step, steps = None, {}
    for line in stderr.splitlines():
        if line.startswith(STEP_MARK):
            step = line[len(STEP_MARK):]
        elif match := LAYER_SUBMISSION.search(line):
            steps[int(match.group(1))] = step
    return steps


def log_records(output):
    """The output's lines with each validation message whole: newer layers
    write its text on the lines after the one naming its VUID, up to the next
    log record ("[LEVEL][tag] ...")."""
    records = []
    for line in output.splitlines():
        if records and "Validation Error" in records[-1] and line.strip() and not line.startswith(("[", "RESULT ")):
            records[-1] += " " + line.strip()
        else:
            records.append(line)
    return records


def problems(output, lost=False):
    """Validation errors and engine assertions; after a loss, not validation's
    bookkeeping of the submission that never ran."""
    found = []
    for line in log_records(output):
        if "Validation Error" in line and lost and BOOKKEEPING.search(line):
            continue
        if "Validation Error" in line or "ASSERT_FAILURE" in line:
            found.append(line.strip()[:240])
    return found


def judge(reference, steps, stderr, stdout):
    """(verdict, reason) of a run against the run without a loss."""
    lost_at = loss_step(stderr)
    earlier_frames = set()
    after = False
    if len(steps) > len(reference):
        return "wrong", f"{len(steps)} steps ran, {len(reference)} without a loss"
    for (name, answer), (expected_name, expected) in zip(steps, reference):
        after = after or name == lost_at
        if not after:
            if name != expected_name or answer != expected:
                return "wrong", f"{name} answered {answer} before the loss, {expected} without it"
            if "frame" in answer:
                earlier_frames.add(answer["frame"])
            continue
        if name == "shutdown":
            if "error" in answer:
                return "wrong", f"shutdown raised {answer['message']}"
            continue
        if "frame" in answer:
            if answer["black"]:
                return "black", f"{name} returned a black frame after the loss"
            if answer["frame"] in earlier_frames:
                return "stale", f"{name} returned an earlier frame after the loss"
            return "wrong", f"{name} returned a frame after the loss"
        if not answer.get("lost"):
            return "wrong", f"{name} answered {answer} after the loss"
    if lost_at is None and len(steps) != len(reference):
        return "wrong", "fewer steps ran without a loss"
    if submitted_after_loss(stderr):
        return "wrong", "work was submitted to the device after its loss"
    found = problems(stderr + stdout, lost=lost_at is not None)
    if found:
        return "vuid", found[0]
    return "ok", lost_at or "no loss"


# ---- every point, each in a process of its own ----

def run_child(mode, directory, profile, timeout):
    """(status, steps, stderr text, stdout text): status "done", "crash" or "hang"."""
    command = [str(WITH_EMULATION), sys.executable, str(pathlib.Path(__file__).resolve()), "--child", mode, str(directory)]
    try:
        result = subprocess.run(command, env=child_env(profile), capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        def text(x):
            return x.decode(errors="replace") if isinstance(x, bytes) else (x or "")
        return "hang", None, text(expired.stderr), text(expired.stdout)
    lines = [line for line in result.stdout.splitlines() if line.startswith("RESULT ")]
    if result.returncode != 0 or not lines:
        return "crash", None, result.stderr, result.stdout
    return "done", json.loads(lines[-1][7:]), result.stderr, result.stdout


def judge_child(reference, status, steps, stderr, stdout):
    if status != "done":
        return status, (stderr.strip().splitlines() or [""])[-1][:200]
    return judge(reference, steps, stderr, stdout)


def reference_of(mode, directory, timeout):
    """The run without a loss and its submission count; it must be clean."""
    status, steps, stderr, stdout = run_child(mode, directory, "count-submissions", timeout)
    if status != "done":
        raise SystemExit(f"{mode}: the run without a loss ended in a {status}:\n{stderr[-3000:]}")
    found = problems(stderr + stdout)
    if found:
        raise SystemExit(f"{mode}: the run without a loss is not clean: {found[0]}")
    counts = [int(match.group(1)) for match in LAYER_COUNT.finditer(stderr)]
    return steps, max(counts) if counts else 0


def parse_points(text, total):
    if not text:
        return list(range(1, total + 1))
    points = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        points.extend(range(int(first), int(last or first) + 1))
    return [point for point in points if point <= total]


def sweep(args, directory):
    totals = collections.Counter()
    for mode in args.modes.split(","):
        reference, count = reference_of(mode, directory, args.timeout)
        points = parse_points(args.points, count)
        verdicts = collections.Counter()
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            runs = {point: pool.submit(run_child, mode, directory, f"device-lost-at-submit={point},count-submissions", args.timeout)
                    for point in points}
            for point, result in runs.items():
                verdict, reason = judge_child(reference, *result.result())
                verdicts[verdict] += 1
                if verdict != "ok":
                    print(f"{mode} n={point}: {verdict}: {reason}", flush=True)
        summary = ", ".join(f"{verdicts[v]} {v}" for v in reversed(SEVERITY) if verdicts[v])
        print(f"{mode}: {count} submissions, {len(points)} points: {summary}", flush=True)
        totals.update(verdicts)
    print("all: " + ", ".join(f"{totals[v]} {v}" for v in reversed(SEVERITY) if totals[v]))
    return 0 if set(totals) <= {"ok"} else 1


# ---- the representative points, in this process ----

@contextlib.contextmanager
def captured_output(into):
    """Standard output and error of the process (C stdio and the layers'
    included) into a dict's "stdout" and "stderr"."""
    libc = ctypes.CDLL(None)
    files, saved = {}, {}
    sys.stdout.flush()
    libc.fflush(None)
    for fd, name in ((1, "stdout"), (2, "stderr")):
        files[name] = tempfile.TemporaryFile()
        saved[name] = os.dup(fd)
        os.dup2(files[name].fileno(), fd)
    try:
        yield
    finally:
        sys.stdout.flush()
        libc.fflush(None)
        for fd, name in ((1, "stdout"), (2, "stderr")):
            os.dup2(saved[name], fd)
            os.close(saved[name])
            files[name].seek(0)
            into[name] = files[name].read().decode(errors="replace")
            files[name].close()


def run_on(profile, mode, directory, frames):
    """A run on a device with the profile: (steps, stderr, stdout)."""
    os.environ["VORN_DEVICE_PROFILE"] = profile
    output = {}
    with captured_output(output):
        steps = run(mode, directory, frames)
    return steps, output["stderr"], output["stdout"]


# (mode, [(step, which of its submissions)]): the first and the last
# submission of start-up (the asset services', the renderer's) and of the load
# (an asset's, the rendering scene's), and each of a frame's (pre-render,
# render, post-render) in Forward; the frame's render in the other modes; the
# encoder's start-up and each submission of a frame.
REPRESENTATIVE = [("forward", [("startup", 0), ("startup", -1), ("load", 0), ("load", -1), ("frame 0", 0), ("frame 0", 1),
                               ("frame 0", 2)]),
                  ("fast_path_tracer", [("frame 0", 1)]),
                  ("reference_path_tracer", [("frame 0", 1)]),
                  ("debug_normal_ws", [("frame 0", 1)]),
                  (ENCODER, [("startup", 0), ("encode 0", 0), ("encode 0", 1), ("encode 0", 2)])]


def representative_points(directory, frames=1, plan=REPRESENTATIVE):
    """Each representative point's verdict: [mode, step lost in, point, verdict, reason]."""
    results = []
    mapping = None
    for mode, points in plan:
        # The submissions of a step are the same in every render mode: the
        # first mode's run without a loss maps them for all.
        if mapping is None or mode == ENCODER:
            reference, stderr, stdout = run_on("count-submissions", mode, directory, frames)
            found = problems(stderr + stdout)
            if found:
                results.append([mode, "no loss", 0, "vuid", found[0]])
            mapping = collections.defaultdict(list)
            for point, step in sorted(submission_steps(stderr).items()):
                mapping[step].append(point)
        if mode != "forward" and mode != ENCODER:
            reference, stderr, stdout = None, None, None
        for step, index in points:
            if not -len(mapping[step]) <= index < len(mapping[step]):
                results.append([mode, step, 0, "wrong", f"{step} made {len(mapping[step])} submissions"])
                continue
            point = mapping[step][index]
            steps, stderr, stdout = run_on(f"device-lost-at-submit={point},count-submissions", mode, directory, frames)
            if reference is None:
                # Without a run of its own, the mode's run must only show the loss
                # where it was asked for, with no frame after it.
                verdict, reason = judge_alone(steps, stderr, stdout)
            else:
                verdict, reason = judge(reference, steps, stderr, stdout)
            lost_in = loss_step(stderr)
            if verdict == "ok" and lost_in != step:
                verdict, reason = "wrong", f"the device was lost in {lost_in}, not {step}"
            results.append([mode, step, point, verdict, reason])
    return results


def judge_alone(steps, stderr, stdout):
    """A run judged without a run of its own mode: before the loss, no error and
    frames of their own; from it on, the loss raised."""
    lost_at = loss_step(stderr)
    reference = []
    frames = set()
    for name, answer in steps:
        if name == lost_at:
            break
        if "error" in answer or answer.get("black") or ("frame" in answer and answer["frame"] in frames):
            return "wrong", f"{name} answered {answer} before the loss"
        frames.add(answer.get("frame"))
        reference.append([name, answer])
    # What ran after the loss is judged as against a run that matched until it.
    padded = reference + [[name, None] for name, _ in steps[len(reference):]]
    return judge(padded, steps, stderr, stdout)


def write_scene(directory):
    sys.path.insert(0, str(ROOT / "tools"))
    import main_job
    return main_job.write_sample_scene(directory)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--modes", default=",".join(MODES + [ENCODER]))
    parser.add_argument("--points", default="", help="submissions to lose the device at (all by default)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=180)
    parser.add_argument("--representative", action="store_true", help="the module tests' points, in this process")
    parser.add_argument("--child", nargs=2, metavar=("MODE", "DIRECTORY"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        mode, directory = args.child
        print("RESULT " + json.dumps(run(mode, pathlib.Path(directory))), flush=True)
        return 0
    if args.representative and not os.environ.get("VORN_DEVICE_LOSS_SWEEP_RUN"):
        # The points run in one process, on the emulations, under validation;
        # a profile at launch puts the limits layer in the stack.
        env = dict(child_env("count-submissions"), VORN_DEVICE_LOSS_SWEEP_RUN="1")
        return subprocess.run([str(WITH_EMULATION), sys.executable, *sys.argv], env=env).returncode
    with tempfile.TemporaryDirectory() as scratch:
        directory = pathlib.Path(scratch)
        write_scene(directory)
        if not args.representative:
            return sweep(args, directory)
        results = representative_points(directory)
        for mode, step, point, verdict, reason in results:
            print(f"{mode} n={point} ({step}): {verdict}: {reason}")
        return 0 if all(result[3] == "ok" for result in results) else 1


if __name__ == "__main__":
    sys.exit(main())
