"""The virtual environment a benchmark's Python peer runs in.

A peer library is only the benchmark's business, never a runtime dependency,
so each benchmark keeps its own environment under the build directory, made
on its first run.
"""

import importlib
import os
import subprocess
import sys


def ensure_venv(build_dir, name, modules, packages):
    """Re-runs the calling script inside build_dir/name unless the modules
    import already; packages are what pip installs there."""
    try:
        for module in modules:
            importlib.import_module(module)
        return
    except ImportError:
        pass
    venv = os.path.join(build_dir, name)
    python = os.path.join(venv, "bin", "python")
    script = os.path.basename(sys.argv[0])
    if os.path.realpath(sys.prefix) == os.path.realpath(venv):
        sys.exit(f"{script}: {', '.join(modules)} missing from {venv}")
    if not os.path.exists(python):
        print("Creating", venv, "with", " and ".join(packages) + "...", flush=True)
        subprocess.run([sys.executable, "-m", "venv", venv], check=True)
        subprocess.run([python, "-m", "pip", "install", "-q"] + packages, check=True)
    os.execv(python, [python] + sys.argv)
