"""Lookup-table loading against numpy, measured in the same run.

Writes a 65-point ".cube" (text, red fastest) and the same table as a
".smcube" (float32 RGB, no filter), times numpy.loadtxt on the ".cube", runs
vorn_bench_lut_load on both files and prints every figure with its ratio to
the peer: the ".cube" against numpy.loadtxt, the ".smcube" against a copy of
its bytes.

Usage: python lut_load_bench.py <vorn_bench_lut_load> [rounds]
(run by lut_load_bench.sh, which gives numpy its own environment).
"""

import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

SIZE = 65


def median_ms(run, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def make_table():
    # A smooth grade: every entry different, values with a few digits.
    axis = np.linspace(0.0, 1.0, SIZE, dtype=np.float32)
    b, g, r = np.meshgrid(axis, axis, axis, indexing="ij")
    return np.stack([r ** 0.9, g * 0.95 + 0.02, np.sqrt(b)], axis=-1).reshape(-1, 3).astype(np.float32)


def write_cube(path, table):
    header = f'TITLE "bench"\nLUT_3D_SIZE {SIZE}\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n'
    with open(path, "w") as out:
        out.write(header)
        np.savetxt(out, table, fmt="%.6f")
    return header.count("\n")


def write_smcube(path, table):
    header = struct.pack("<7I", 3, 3, 0, 0, SIZE, SIZE, SIZE)
    data = header + table.tobytes()
    with open(path, "wb") as out:
        out.write(b"SML1" + b"ALut" + struct.pack("<Q", len(data)) + data)


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    table = make_table()
    with tempfile.TemporaryDirectory() as scratch:
        cube = Path(scratch) / "grade.cube"
        smcube = Path(scratch) / "grade.smcube"
        header_lines = write_cube(cube, table)
        write_smcube(smcube, table)
        numpy_cube = median_ms(lambda: np.loadtxt(cube, dtype=np.float32, skiprows=header_lines), rounds)
        output = subprocess.run([binary, str(cube), str(smcube), str(rounds)], check=True, capture_output=True, text=True)
        cube_kb = cube.stat().st_size / 1024
        smcube_kb = smcube.stat().st_size / 1024
    figures = {}
    for line in output.stdout.splitlines():
        name, value = line.split()
        figures[name] = float(value)

    print(f"table: {SIZE}-point 3D, .cube {cube_kb:.0f} KiB, .smcube {smcube_kb:.0f} KiB; median of {rounds} rounds")
    print(f"numpy.loadtxt of the .cube    {numpy_cube:9.2f} ms")
    print(f"memcpy of the .smcube bytes   {figures['memcpy_smcube']:9.2f} ms")
    rows = [
        ("load_lut .cube", figures["load_lut_cube"], numpy_cube, "numpy.loadtxt", 0.5),
        ("load_lut .smcube", figures["load_lut_smcube"], figures["memcpy_smcube"], "memcpy of its bytes", 3.0),
    ]
    for name, ours, peer, peer_name, limit in rows:
        ratio = ours / peer if peer > 0 else float("inf")
        verdict = "ok" if ratio <= limit else "OVER"
        print(f"{name:30s}{ours:9.2f} ms  = {ratio:5.2f} x {peer_name} (limit {limit} x, {verdict})")


if __name__ == "__main__":
    main()
