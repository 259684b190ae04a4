"""Texture decoding against Pillow, measured in the same run.

Writes a 2048 x 2048 RGBA PNG with Pillow, times Pillow opening and loading
it and reducing it by 2 down to 1 x 1, runs vorn_bench_texture_decode on the
same file and prints every figure with its ratio to the peer.

Usage: python texture_decode_bench.py <vorn_bench_texture_decode> [rounds]
(run by texture_decode_bench.sh, which gives Pillow its own environment).
"""

import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image


def median_ms(run, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def make_png(path, size=2048):
    # A gradient with texture-like noise: neither flat nor incompressible.
    noise = Image.effect_noise((size, size), 40).convert("L")
    gradient = Image.linear_gradient("L").resize((size, size))
    image = Image.merge("RGBA", (gradient, noise, gradient.transpose(Image.Transpose.ROTATE_90), noise))
    image.save(path)


def pillow_load(path):
    with Image.open(path) as image:
        image.load()


def pillow_reduce_chain(image):
    while image.size != (1, 1):
        width, height = image.size
        image = image.reduce((2 if width > 1 else 1, 2 if height > 1 else 1))


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    with tempfile.TemporaryDirectory() as scratch:
        png = Path(scratch) / "rgba_2048.png"
        make_png(png)
        pillow_open = median_ms(lambda: pillow_load(png), rounds)
        with Image.open(png) as image:
            image.load()
            base = image.copy()
        pillow_mips = median_ms(lambda: pillow_reduce_chain(base), rounds)

        output = subprocess.run([binary, str(png), scratch, str(rounds)], check=True, capture_output=True, text=True)
    figures = {}
    for line in output.stdout.splitlines():
        name, *values = line.split()
        figures[name] = [float(v) for v in values]

    print("image: 2048 x 2048 RGBA PNG written by Pillow")
    print(f"Pillow open+load          {pillow_open:9.2f} ms")
    print(f"Pillow reduce(2) chain    {pillow_mips:9.2f} ms")
    rows = [
        ("decode_image", figures["decode_image"][0], pillow_open, "Pillow open+load", 2.0),
        ("generate_mips (format 13)", figures["generate_mips"][0], pillow_mips, "Pillow reduce(2) chain", 1.0),
        ("load, cache hit", figures["load_cache_hit"][0], figures["load_decoding"][0], "load, decoding", 0.2),
        ("load_dds 2048^2 BC3 chain", figures["load_dds"][0], figures["memcpy_dds"][0], "memcpy of its bytes", 2.0),
    ]
    print(f"load, decoding            {figures['load_decoding'][0]:9.2f} ms")
    print(f"memcpy of the DDS bytes   {figures['memcpy_dds'][0]:9.2f} ms")
    for name, ours, peer, peer_name, limit in rows:
        ratio = ours / peer if peer > 0 else float("inf")
        verdict = "ok" if ratio <= limit else "OVER"
        print(f"{name:26s}{ours:9.2f} ms  = {ratio:5.2f} x {peer_name} (limit {limit} x, {verdict})")


if __name__ == "__main__":
    main()
