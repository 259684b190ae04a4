"""The main job: load the three vorn modules and report what they are."""

import sys

import vorn_py_renderer
import vorn_py_sdk
import vorn_py_video_encoder


def main() -> int:
    for module in (vorn_py_renderer, vorn_py_video_encoder, vorn_py_sdk):
        print(f"{module.__name__} {module.__version__}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
