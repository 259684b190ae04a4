import importlib
import pathlib
import struct

import vorn_py_sdk


def test_the_package_directory_holds_the_modules_stubs_and_assets():
    # Wherever the package was imported from (the build's package directory or
    # an installed wheel), everything it ships lies side by side; the renderer
    # module tests then start renderers on these assets.
    directory = pathlib.Path(vorn_py_sdk.__file__).parent
    for name in ("vorn_py_renderer", "vorn_py_video_encoder", "vorn_py_sdk"):
        module = importlib.import_module(name)
        assert pathlib.Path(module.__file__).parent == directory
    for stub in ("vorn_py_sdk.pyi", "vorn_py_renderer.pyi"):
        assert (directory / stub).is_file(), stub
    assets = directory / "assets"
    noise = ["rank1_sequence.bin"] + [f"scrambling_key_{1 << t}spp.bin" for t in range(9)]
    for name in [f"noise/{n}" for n in noise] + ["textures/smaa/area_tex.tga", "textures/smaa/search_tex.tga"]:
        assert (assets / name).stat().st_size > 0, name
    library = (assets / "vorn_sl.slbin").read_bytes()
    (builtin_count,) = struct.unpack_from("<I", library)
    assert builtin_count == 113
