"""Fixtures of the renderer module tests."""

import pathlib
import sys

# The scenario helpers beside this file.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
