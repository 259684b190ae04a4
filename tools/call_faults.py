"""Runs the main job's sample scene, and the encoder of its clip, with one
call of one Vulkan command failing once, as the limits layer's
fail-call=NAME:K profile makes it fail (emulators/vulkan_limits_layer/
call_faults.h), each beside a run without the failure, and judges each run:

  crash          the child died (a signal, an uncaught exception);
  hang           it ran past the timeout;
  vuid           the validation layer reported an error;
  wrong          a frame, pick or coded frame came back that differs from the
                 run without the failure, or a pick answered a miss for a
                 query that did not run;
  left-out       the load went on without a texture or environment map an
                 error line names (the README's rule when its memory could not
                 be had), and the scene loaded again draws as without the
                 failure: nothing failed stays cached as failed;
  unrecovered    the failure was refused with an error line, but the same
                 start-up, load, frame or encode done again did not give what
                 the run without the failure gave;
  recovered      everything the run handed back equals the run without the
                 failure, the step that met the failure refused (start-up
                 raised, the load returned False, the frame was None, the pick
                 raised, the encoded frame was 0 bytes) and was done again;
  unreached      the run made fewer calls than K.

The frame after one the encoder refused is an IDR picture: an encoder run
that refused a later frame is compared with a run without failures that
forces an IDR picture at that frame. A frame the device coded but whose
bytes were lost has passed the rate control and may be coded again
differently: unrecovered, when the whole stream decodes.

The renderer's run: start-up, the load, two frames, a pick, the scene unloaded
and loaded again and a frame of it; the encoder's: start-up and three frames.
A step that is refused is done once more (start-up with a new object).

    tools/call_faults.py sweep [--kinds renderer,encoder] [--commands vkCreateImageView,...] [--jobs N] [--out DIR] [--every N]

tries every call of every command the runs make (which trace-calls counts),
or every N-th of each with --every, and prints per kind and command the
cases, how many recovered, how many were left out and drawn as without the
failure once loaded again, and how many were refused cleanly (recovered,
left out or unrecovered, with nothing wrong handed back), then each case
that was not clean.
`run KIND NAME K` runs one (KIND renderer or encoder) and prints its verdict.
The module tests import it for representative points."""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import pathlib
import re
import sys
import tempfile

import allocation_faults
from allocation_faults import run_code, validation_errors

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODE = "forward"
FAILED = re.compile(r"\[vorn device limits\] call (\d+) of (\w+) fails with (\w+)")
TRACED = re.compile(r"\[vorn device limits\] call (\w+) (\d+) ")

RENDERER_CHILD = """
    import hashlib, json, sys
    sys.path.insert(0, {tools!r})
    import main_job
    import vorn_py_renderer as vr
    import vorn_py_sdk as sdk

    def phase(name):
        sys.stdout.flush()
        print("PHASE " + name, file=sys.stderr, flush=True)

    def digest(image):
        return None if image is None else hashlib.sha256(image.numpy().tobytes()).hexdigest()

    name, mode, view = next(entry for entry in main_job.RENDERS if entry[0] == {mode!r})
    out = {{"refused": [], "frames": [], "picks": []}}

    def start():
        params = vr.BridgeStartupParams()
        params.maxViewportWidth, params.maxViewportHeight = 128, 128
        params.renderMode, params.debugView = mode, view
        renderer = vr.VornRenderer()
        renderer.startup(params)
        return renderer

    def attempt(step, work, refused):
        # The step, and once more when it was refused.
        phase(step)
        try:
            value = work()
        except RuntimeError as error:
            value, why = None, str(error)
        else:
            why = None if not refused(value) else "refused"
        if why is None:
            return value
        out["refused"].append(step + ": " + why)
        phase(step + "-again")
        try:
            return work()
        except RuntimeError as error:
            out["refused"].append(step + " again: " + str(error))
            return None

    renderer = attempt("startup", start, lambda value: False)
    if renderer is not None:
        def load():
            loaded = renderer.load_scene_from_file({scene!r})
            if loaded:
                renderer.set_env_map(0)
            return loaded
        def frame():
            return digest(renderer.render_frame(0))
        def pick():
            position, ref = sdk.float3(0, 0, 0), vr.SceneReference()
            hit = renderer.pick_pixel(0, sdk.uint2(32, 40), position, ref)
            return [hit, ref.targetUUID, [round(c, 4) for c in position]]
        out["loaded"] = attempt("load", load, lambda value: not value)
        if out["loaded"]:
            for _ in range(2):
                renderer.update()
                out["frames"].append(attempt("frame", frame, lambda value: value is None))
            out["picks"].append(attempt("pick", pick, lambda value: False))
            def load_again():
                renderer.unload_scene()
                return load()
            for n in range(2, 2 + {reloads}):
                out[f"loaded{{n}}"] = attempt(f"load{{n}}", load_again, lambda value: not value)
                if not out[f"loaded{{n}}"]:
                    break
                renderer.update()
                out["frames"].append(attempt(f"frame{{n}}", frame, lambda value: value is None))
        phase("shutdown")
        renderer.shutdown()
    print("RESULT " + json.dumps(out), flush=True)
    """

ENCODER_CHILD = """
    import hashlib, json, sys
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
    out = {{"refused": [], "frames": []}}

    def start():
        params = ve.VideoEncoderStartupParams()
        params.frameWidth, params.frameHeight = main_job.WIDTH, main_job.HEIGHT
        params.gopSize, params.frameRate = main_job.GOP, 30
        encoder = ve.GPUVideoEncoder()
        encoder.startup(params)
        return encoder

    phase("startup")
    encoder = start()
    if not encoder.max_buffer_size():
        out["refused"].append("startup")
        encoder.shutdown()
        phase("startup-again")
        encoder = start()
    size = encoder.max_buffer_size()
    stream = bytearray()
    if size:
        buffer = np.zeros(size, np.uint8)
        for t in range({frames}):
            phase("frame")
            if t == {idr_at}:
                encoder.force_next_frame_as_idr()
            cuda.upload(frame, main_job.clip_frame(t))
            length = encoder.encode_frame_srgb_to_cpu(frame, buffer.ctypes.data)
            if not length:
                out["refused"].append("frame")
                out.setdefault("refusedAt", []).append(t)
                phase("frame-again")
                length = encoder.encode_frame_srgb_to_cpu(frame, buffer.ctypes.data)
            out["frames"].append(hashlib.sha256(buffer[:length].tobytes()).hexdigest() if length else None)
            stream += buffer[:length].tobytes()
    else:
        out["refused"].append("startup again")
    phase("shutdown")
    encoder.shutdown()
    cuda.free(frame)
    if {stream!r}:
        with open({stream!r}, "wb") as file:
            file.write(stream)
    print("RESULT " + json.dumps(out), flush=True)
    """
ENCODER_FRAMES = 3


def run_child(kind, scene, profile, timeout=300, idr_at=-1, stream="", reloads=1):
    """(result or None, output, returncode or "timeout") of one run on the
    profile's device. The encoder's forces an IDR picture at frame idr_at
    and writes its stream to the file stream, where given; the renderer's
    loads the scene again reloads times after its first load."""
    if kind == "encoder":
        code = ENCODER_CHILD.format(tools=str(ROOT / "tools"), frames=ENCODER_FRAMES, idr_at=idr_at, stream=str(stream))
    else:
        code = RENDERER_CHILD.format(tools=str(ROOT / "tools"), mode=MODE, scene=scene, reloads=reloads)
    return run_code(code, profile, timeout)


def traced_calls(output):
    """{command: {call number: phase}} of a run under trace-calls."""
    calls, current = collections.defaultdict(dict), "startup"
    for line in output.splitlines():
        if line.startswith("PHASE "):
            current = line[6:].strip()
        elif (match := TRACED.search(line)) is not None:
            calls[match.group(1)][int(match.group(2))] = current
    return calls


def traced_sequence(output):
    """[(command, call number, phase)] of a run under trace-calls, in the order called."""
    sequence, current = [], "startup"
    for line in output.splitlines():
        if line.startswith("PHASE "):
            current = line[6:].strip()
        elif (match := TRACED.search(line)) is not None:
            sequence.append((match.group(1), int(match.group(2)), current))
    return sequence


def reference(kind, scene):
    """The result of a run without failures and the calls it makes."""
    result, output, code = run_child(kind, scene, "trace-calls")
    if code != 0 or result is None or result["refused"] or validation_errors(output):
        raise RuntimeError(f"the {kind} does not run without failures:\n{output}")
    return result, traced_calls(output)


def judge(result, output, code, expected, name, k):
    """The verdict of one run with the K-th call of name failing, and why."""
    failed = allocation_faults.run_failure(result, output, code)
    if failed:
        return failed
    reached = any(match.group(2) == name and int(match.group(1)) == k for match in FAILED.finditer(output))
    if not reached:
        return "unreached", "the run made fewer calls"
    compared = [key for key in ("frames", "picks", "loaded", "loaded2", "loaded3") if key in expected]
    differs = [key for key in compared if result.get(key) != expected[key]]
    wrong = [key for key in differs if key in ("frames", "picks")
             and any(got is not None and got != want for got, want in zip(result.get(key) or [], expected[key]))]
    # A texture or environment map the load goes on without, named by an
    # error line, as when its memory could not be had.
    if wrong and (left_out := allocation_faults.LEFT_OUT.search(output)):
        why = "drawn without what an error line names: " + left_out.group(0)
        # The scene loaded again (after every other step) must draw as
        # without the failure: what failed was not kept as failed.
        frames, want = result.get("frames") or [], expected.get("frames") or []
        last = max((n for n in (2, 3) if f"loaded{n}" in result), default=0)
        if last and result[f"loaded{last}"] and frames and want and frames[-1] == want[-1] and \
                f"load{last}" not in str(result["refused"]):
            return "left-out", why + "; loaded again, the scene draws as without the failure"
        return "unrecovered", why + "; loaded again, the scene still does not draw as without the failure"
    if wrong:
        return "wrong", f"{wrong[0]} differ from the run without the failure"
    if result["refused"] and "[ERROR]" not in output:
        return "wrong", "refused without an error line"
    if differs:
        return "unrecovered", f"{differs[0]} not as without the failure after {result['refused']}"
    return "recovered", "; ".join(result["refused"]) or "nothing refused, everything as without the failure"


def same_rule(scene, t, cache={}):
    """The encoder's run without failures that forces an IDR picture at
    frame t, as the encoder does after a frame it refused, and its stream."""
    if t not in cache:
        stream = pathlib.Path(tempfile.mkdtemp()) / "same_rule.h264"
        result, output, code = run_child("encoder", scene, "", idr_at=t, stream=stream)
        if code != 0 or result is None or result["refused"]:
            raise RuntimeError(f"the encoder does not run with an IDR picture at frame {t}:\n{output}")
        cache[t] = result
    return cache[t]


def run_point(kind, scene, expected, name, k):
    if kind != "encoder":
        result, output, code = run_child(kind, scene, f"fail-call={name}:{k}")
        verdict, why = judge(result, output, code, expected, name, k)
        if verdict == "unrecovered" and why.startswith("drawn without"):
            # Left out by the run's last load (the second): a third shows
            # whether the scene loaded again draws as without the failure.
            result, output, code = run_child(kind, scene, f"fail-call={name}:{k}", reloads=2)
            more = dict(expected, frames=expected["frames"] + expected["frames"][-1:], loaded3=expected.get("loaded2"))
            verdict, why = judge(result, output, code, more, name, k)
        return verdict, why, output
    with tempfile.TemporaryDirectory() as directory:
        stream = pathlib.Path(directory) / "stream.h264"
        result, output, code = run_child(kind, scene, f"fail-call={name}:{k}", stream=stream)
        # The frame after one the encoder refused is an IDR picture: the run
        # is compared with one that has the same rule.
        refused_at = (result or {}).get("refusedAt") or [0]
        if refused_at[0] > 0:
            expected = same_rule(scene, refused_at[0])
        verdict, why = judge(result, output, code, expected, name, k)
        # A frame the device coded but whose bytes were not read back has
        # passed the rate control: coded again it may differ, but must decode.
        if verdict == "wrong" and why.startswith("frames differ") and result["refused"]:
            sys.path.insert(0, str(ROOT / "tools"))
            import main_job
            try:
                decoded = main_job.decoded_frames(stream.read_bytes())
            except RuntimeError as error:
                why += f"; and the stream does not decode: {error}"
            else:
                if decoded == ENCODER_FRAMES:
                    verdict, why = "unrecovered", "coded again unlike the run with the same rule; the stream decodes"
    return verdict, why, output


def sweep(commands, jobs, out, every, kinds=("renderer", "encoder")):
    with tempfile.TemporaryDirectory() as directory:
        scene = allocation_faults.write_scene(directory)
        totals = collections.defaultdict(collections.Counter)
        for kind in kinds:
            expected, calls = reference(kind, scene)
            cases = [(name, k) for name in sorted(calls) if not commands or name in commands
                     for i, k in enumerate(sorted(calls[name])) if i % every == 0]
            print(f"{kind}: {sum(len(c) for c in calls.values())} calls of {len(calls)} commands, {len(cases)} cases", flush=True)
            with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                futures = {pool.submit(run_point, kind, scene, expected, name, k): (name, k) for name, k in cases}
                for future in concurrent.futures.as_completed(futures):
                    name, k = futures[future]
                    verdict, why, output = future.result()
                    totals[(kind, name)][verdict] += 1
                    if verdict not in ("recovered", "unreached"):
                        print(f"  {kind} {name}:{k} ({calls[name][k]}): {verdict}: {why}", flush=True)
                        if out is not None:
                            out.mkdir(parents=True, exist_ok=True)
                            (out / f"{kind}-{name}-{k}-{verdict}.log").write_text(output)
        print(f"{'kind':<9} {'command':<40} {'cases':>6} {'recovered':>10} {'left-out':>9} {'refused-cleanly':>16} {'other':>6}")
        for (kind, name), counts in sorted(totals.items()):
            cases = sum(counts.values()) - counts["unreached"]
            clean = counts["recovered"] + counts["left-out"] + counts["unrecovered"]
            print(f"{kind:<9} {name:<40} {cases:>6} {counts['recovered']:>10} {counts['left-out']:>9} {clean:>16} {cases - clean:>6}")
        for kind in kinds:
            counts = sum((c for (k, _), c in totals.items() if k == kind), collections.Counter())
            cases = sum(counts.values()) - counts["unreached"]
            clean = counts["recovered"] + counts["left-out"] + counts["unrecovered"]
            print(f"{kind:<9} {'all':<40} {cases:>6} {counts['recovered']:>10} {counts['left-out']:>9} {clean:>16} {cases - clean:>6}")
        return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    sweep_parser = sub.add_parser("sweep")
    sweep_parser.add_argument("--kinds", default="renderer,encoder")
    sweep_parser.add_argument("--commands", default="")
    sweep_parser.add_argument("--jobs", type=int, default=2)
    sweep_parser.add_argument("--every", type=int, default=1)
    sweep_parser.add_argument("--out", type=pathlib.Path)
    run_parser = sub.add_parser("run")
    run_parser.add_argument("kind", choices=["renderer", "encoder"])
    run_parser.add_argument("name")
    run_parser.add_argument("k", type=int)
    args = parser.parse_args()
    if args.command == "sweep":
        commands = set(filter(None, args.commands.split(",")))
        kinds = [kind for kind in ("renderer", "encoder") if kind in args.kinds.split(",")]
        totals = sweep(commands, args.jobs, args.out, max(1, args.every), kinds)
        bad = sum(counts[v] for counts in totals.values() for v in ("crash", "hang", "vuid", "wrong"))
        return 1 if bad else 0
    with tempfile.TemporaryDirectory() as directory:
        scene = allocation_faults.write_scene(directory)
        expected, _ = reference(args.kind, scene)
        verdict, why, output = run_point(args.kind, scene, expected, args.name, args.k)
    print(output)
    print(f"{args.kind} {args.name}:{args.k}: {verdict}: {why}")
    return 0 if verdict in ("recovered", "unreached", "left-out", "unrecovered") else 1


if __name__ == "__main__":
    sys.exit(main())
