#!/usr/bin/env python3
"""What a scene load holds at its most against the bytes its budget lets it
hold.

Each load runs in a process of its own (a scenario of
tests/python/renderer/renderer_scenarios.py), which reports how far its
resident memory peaked above what it held once the renderer had started,
and how long the load took:

1. With the default budget (half of the memory the process may use): an
   8192 x 4096 HDR sky, three more environment maps (1024 x 512, 1024 x 512,
   64 x 32) and sixteen distinct 4096 x 4096 textures.
2. Under VORN_LOAD_MEMORY_LIMIT=200M: seven 2048 x 2048 textures (they fit
   with their upload) and eight (refused).
3. Under VORN_LOAD_MEMORY_LIMIT=600M and 512M: the 8192 x 4096 sky alone
   (it fits in the first, not the second).

For each it prints the bound, whether the scene loaded, the peak growth and
its ratio to the bound (at most 1.0 for a bound that holds).

Run through bench/load_memory_bench.sh, which sets up the environment.
Usage: load_memory_bench.py [--keep DIR]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCENARIOS = ROOT / "tests" / "python" / "renderer" / "renderer_scenarios.py"


def default_share_mib():
    """Half of the least of physical memory and the process's limits, as
    the engine reads it (the cgroup's limit aside, which this reads too when
    it is set)."""
    share = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    for path in ("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"):
        try:
            text = pathlib.Path(path).read_text().strip()
            if text.isdigit():
                share = min(share, int(text))
        except OSError:
            pass
    return share / 2 / 2**20


def run(name, directory, *args, limit=None):
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    env.pop("VORN_LOAD_MEMORY_LIMIT", None)
    if limit is not None:
        env["VORN_LOAD_MEMORY_LIMIT"] = limit
    directory.mkdir(parents=True, exist_ok=True)
    result = subprocess.run([sys.executable, str(SCENARIOS), name, str(directory), *args], env=env, capture_output=True,
                            text=True, timeout=1800)
    for line in result.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    sys.exit(f"load_memory_bench: {name} failed\n{result.stdout}{result.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", help="write the generated files into this directory and keep them")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(args.keep or scratch)
        runs = [
            ("everyday content, default budget", "everyday_content", (), None, default_share_mib()),
            ("seven 2048^2 textures", "load_memory_limit", ("7",), "200M", 200),
            ("eight 2048^2 textures", "load_memory_limit", ("8",), "200M", 200),
            ("8192 x 4096 sky", "sky_alone", (), "600M", 600),
            ("8192 x 4096 sky", "sky_alone", (), "512M", 512),
        ]
        print(f"{'load':34} {'bound':>18} {'loaded':>7} {'peak growth':>12} {'ratio':>6} {'seconds':>8}")
        for index, (what, name, extra, limit, bound_mib) in enumerate(runs):
            result = run(name, folder / f"run{index}", *extra, limit=limit)
            bound = f"{limit}: {bound_mib:.0f} MiB" if limit else f"default: {bound_mib:.0f} MiB"
            growth = result["growth_mb"]
            seconds = result.get("load_seconds")
            print(f"{what:34} {bound:>18} {str(result['loaded']):>7} {growth:9.1f} MiB {growth / bound_mib:6.3f} "
                  f"{seconds if seconds is None else round(seconds, 2):>8}")


if __name__ == "__main__":
    main()
