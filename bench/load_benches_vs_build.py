#!/usr/bin/env python3
"""Texture decoding and scene loading of this build against another build's, in one run.

Runs build/bench/vorn_bench_texture_decode (on a 2048 x 2048 RGBA PNG that
Pillow writes, as bench/texture_decode_bench.py does) and
build/bench/vorn_bench_scene_load of both builds in interleaved rounds, the
one that goes first turning from round to round, so that the machine's load
weighs on both alike. Printed per figure: the median over the rounds of each
build's figure, the ratio this build / baseline and the spread of the rounds'
ratios. With pxr at hand (the project environment's), the USD import
benchmark's two crate stages (bench/usd_import.py writes them: one grid of
1M quads, 10,000 small meshes) are loaded by build/bench/vorn_bench_usd_import
of both builds in the same rounds, read step and load step together;
--no-usd leaves them out.

    .venv/bin/python bench/load_benches_vs_build.py --baseline BUILD [--build DIR] [--rounds N]
        [--texture-rounds N] [--instances N] [--cores LIST] [--no-usd]

Pillow comes from build/bench/pillow-venv (texture_decode_bench.sh makes it)
or from the Python running the script.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_png(path, build):
    """The texture benchmark's PNG, written by a Python that has Pillow."""
    code = (
        "import sys\n"
        f"sys.path.insert(0, {os.path.join(ROOT, 'bench')!r})\n"
        "from texture_decode_bench import make_png\n"
        "make_png(sys.argv[1])\n"
    )
    candidates = [os.path.join(build, "bench", "pillow-venv", "bin", "python"), sys.executable]
    for python in candidates:
        if os.path.exists(python) and subprocess.run([python, "-c", code, path]).returncode == 0:
            return
    sys.exit("load_benches_vs_build: no Python with Pillow (run bench/texture_decode_bench.sh once)")


def prefixed(command, cores):
    return ["taskset", "-c", cores] + command if cores else command


def texture_figures(executable, png, rounds, cores):
    """{figure: ms} of one run of the texture benchmark."""
    with tempfile.TemporaryDirectory() as scratch:
        output = subprocess.run(prefixed([executable, png, scratch, str(rounds)], cores), check=True,
                                capture_output=True, text=True).stdout
    figures = {}
    for line in output.splitlines():
        name, *values = line.split()
        if name != "size" and values:
            figures[name] = float(values[0])
    return figures


def scene_figures(executable, instances, cores):
    """{figure: s} of one run of the scene benchmark."""
    output = subprocess.run(prefixed([executable, "--runs", "3", "--instances", str(instances)], cores), check=True,
                            capture_output=True, text=True).stdout
    figures = {}
    for line in output.splitlines():
        match = re.match(r"\((\w)\) ([\w+]+):\s+([\d.]+) s", line)
        if match:
            figures[f"scene {match.group(2)}"] = float(match.group(3))
    return figures


def usd_stages(directory):
    """{figure: stage path} of the USD import benchmark's stages, written
    here; empty without pxr."""
    try:
        sys.path.insert(0, os.path.join(ROOT, "bench"))
        from usd_import import write_big_grid, write_many_meshes
    except ImportError as error:
        print(f"  (no USD figures: {error})", flush=True)
        return {}
    stages = {"usd grid open+load": os.path.join(directory, "grid.usdc"),
              "usd many open+load": os.path.join(directory, "many.usdc")}
    write_big_grid(stages["usd grid open+load"])
    write_many_meshes(stages["usd many open+load"])
    return stages


def usd_figures(executable, stages, cores):
    """{figure: s} of one load of each stage: its read and load steps."""
    figures = {}
    for figure, path in stages.items():
        output = subprocess.run(prefixed([executable, path], cores), check=True, capture_output=True,
                                text=True).stdout
        line = next(line for line in output.splitlines() if line.startswith("RESULT"))
        values = dict(re.findall(r"(\w+)=(\S+)", line))
        figures[figure] = float(values["open_s"]) + float(values["load_s"])
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="this build's directory")
    parser.add_argument("--baseline", required=True, help="the other build's directory")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each build")
    parser.add_argument("--texture-rounds", type=int, default=9, help="the texture benchmark's own rounds a run")
    parser.add_argument("--instances", type=int, default=40000, help="the scene benchmark's instances")
    parser.add_argument("--cores", help="a taskset core list for both builds' runs, e.g. 7")
    parser.add_argument("--no-usd", action="store_true", help="leave the USD import figures out")
    args = parser.parse_args()

    builds = {"this": args.build, "baseline": args.baseline}
    for directory in builds.values():
        for name in ("vorn_bench_texture_decode", "vorn_bench_scene_load") + (() if args.no_usd else ("vorn_bench_usd_import",)):
            if not os.path.exists(os.path.join(directory, "bench", name)):
                sys.exit(f"load_benches_vs_build: no {name} in {directory}/bench; build it first")

    runs = {}  # runs[figure][build] = [value, ...], one a round
    with tempfile.TemporaryDirectory() as scratch:
        png = os.path.join(scratch, "rgba_2048.png")
        write_png(png, args.build)
        stages = {} if args.no_usd else usd_stages(scratch)
        for round_index in range(args.rounds):
            order = ["this", "baseline"] if round_index % 2 == 0 else ["baseline", "this"]
            for name in order:
                bench = os.path.join(builds[name], "bench")
                figures = texture_figures(os.path.join(bench, "vorn_bench_texture_decode"), png, args.texture_rounds,
                                          args.cores)
                figures.update(scene_figures(os.path.join(bench, "vorn_bench_scene_load"), args.instances, args.cores))
                if stages:
                    figures.update(usd_figures(os.path.join(bench, "vorn_bench_usd_import"), stages, args.cores))
                for figure, value in figures.items():
                    runs.setdefault(figure, {}).setdefault(name, []).append(value)
            print(f"  round {round_index + 1} done ({' then '.join(order)})", flush=True)

    print(f"\nthis build {args.build} against {args.baseline}: medians over {args.rounds} rounds"
          " (texture figures in ms, scene and USD figures in s)")
    print(f"  {'figure':34s} {'this':>10s} {'baseline':>10s}  ratio  (rounds' ratios)")
    for figure, by_build in runs.items():
        this, base = by_build.get("this", []), by_build.get("baseline", [])
        if not this or not base:
            continue
        ratios = [a / b for a, b in zip(this, base) if b > 0]
        mine, theirs = statistics.median(this), statistics.median(base)
        print(f"  {figure:34s} {mine:10.3f} {theirs:10.3f}  {mine / theirs:5.2f}  ({min(ratios):.2f} - {max(ratios):.2f})")


if __name__ == "__main__":
    main()
