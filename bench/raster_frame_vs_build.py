#!/usr/bin/env python3
"""A Forward frame of this build against another build's, in interleaved rounds.

Runs build/bench/vorn_bench_raster_frame of both builds on the scene of
bench/raster_frame_vs_pyrender.py (spheres and boxes on a plane, about half a
million triangles, three lights), at SIZE x SIZE (1024 by default), shadows
off and on, AA 0 and MSAA 4x. Each round runs both builds once per shadow
setting, the one that goes first turning from round to round, so that the
machine's load weighs on both alike. Printed per configuration: the median
over the rounds of each run's median processor time per frame (the process's
CPU time, the driver's threads included: on a shared machine it moves less
with the load than the wall clock does) and of its wall-clock time, the ratio
this build / baseline of both, and the spread of the rounds' processor-time
ratios. --cores runs both under taskset on those cores only; with
LP_NUM_THREADS=0 in the environment lavapipe draws on the calling thread, so
one core measures the work alone.

Shadow rays leave a surface a few units of the float spacing off it, so that
narrow gaps and small parts are lit alike wherever the scene stands; rays
that start that close traverse the structure's nodes around their own
surface, which rays started a millimetre or more off it skip. On this
scene that is all of the shadowed frame's growth since they started 1 mm
times the point's largest coordinate off: at 384 x 384 on one core the
frame took 7% more processor time without MSAA and 11% more with it, and
with that offset put back (the rest as it is) 3% less and 1% more.

    python3 bench/raster_frame_vs_build.py --baseline BUILD [--build DIR] [--rounds N] [--frames N] [--size S] [--cores LIST]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

from raster_frame_vs_pyrender import write_scene_obj

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(executable, scene, shadows, frames, size, cores):
    """{aa: (wall ms, processor ms)} of one run, medians of its frames."""
    command = [executable, scene, str(shadows), str(frames), str(size)]
    if cores:
        command = ["taskset", "-c", cores] + command
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    results = {}
    for line in output.splitlines():
        if line.startswith("RESULT"):
            fields = dict(re.findall(r"(\w+)=(\S+)", line))
            results[fields["aa"]] = (float(fields["frame_ms"]), float(fields["cpu_ms"]))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="this build's directory")
    parser.add_argument("--baseline", required=True, help="the other build's directory")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--frames", type=int, default=7, help="frames timed per run and configuration")
    parser.add_argument("--size", type=int, default=1024, help="the image's side in pixels")
    parser.add_argument("--cores", help="a taskset core list for both builds' runs, e.g. 7")
    args = parser.parse_args()

    builds = {"this": args.build, "baseline": args.baseline}
    executables = {name: os.path.join(directory, "bench", "vorn_bench_raster_frame") for name, directory in builds.items()}
    for name, executable in executables.items():
        if not os.path.exists(executable):
            sys.exit(f"raster_frame_vs_build: no {executable}; build {builds[name]} first")

    # runs[(shadows, aa)][build] = [(wall, processor), ...], one a round.
    runs = {}
    with tempfile.TemporaryDirectory() as scratch:
        scene = os.path.join(scratch, "raster_scene.obj")
        triangles = write_scene_obj(scene)
        print(f"{triangles} triangles, {args.size} x {args.size}, {args.rounds} rounds of {args.frames} frames"
              f"{', cores ' + args.cores if args.cores else ''}")
        for round_index in range(args.rounds):
            order = ["this", "baseline"] if round_index % 2 == 0 else ["baseline", "this"]
            for shadows in (0, 1):
                for name in order:
                    for aa, times in run(executables[name], scene, shadows, args.frames, args.size, args.cores).items():
                        runs.setdefault((shadows, aa), {}).setdefault(name, []).append(times)
            print(f"  round {round_index + 1} done ({' then '.join(order)})", flush=True)

    print(f"\nthis build {args.build} against {args.baseline}: medians over the rounds, ms per frame")
    print("  shadows  AA      processor: this  baseline  ratio   (rounds' ratios)   wall: this  baseline  ratio")
    for (shadows, aa), by_build in sorted(runs.items()):
        this, base = by_build["this"], by_build["baseline"]
        cpu_this, cpu_base = statistics.median(t[1] for t in this), statistics.median(t[1] for t in base)
        wall_this, wall_base = statistics.median(t[0] for t in this), statistics.median(t[0] for t in base)
        ratios = [a[1] / b[1] for a, b in zip(this, base)]
        print(f"  {'on' if shadows else 'off':7s}  {aa:6s}  {cpu_this:16.1f} {cpu_base:9.1f} {cpu_this / cpu_base:6.3f}"
              f"   ({min(ratios):.3f} - {max(ratios):.3f})  {wall_this:11.1f} {wall_base:9.1f} {wall_this / wall_base:6.3f}")


if __name__ == "__main__":
    main()
