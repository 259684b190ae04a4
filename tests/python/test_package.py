import importlib
import pathlib
import struct

import vorn_py_sdk


def test_the_package_directory_holds_the_modules_stub_and_shader_library():
    # Wherever the package was imported from (the build's package directory or
    # an installed wheel), everything it ships lies side by side.
    directory = pathlib.Path(vorn_py_sdk.__file__).parent
    for name in ("vorn_py_renderer", "vorn_py_video_encoder", "vorn_py_sdk"):
        module = importlib.import_module(name)
        assert pathlib.Path(module.__file__).parent == directory
    assert (directory / "vorn_py_sdk.pyi").is_file()
    library = (directory / "assets" / "vorn_sl.slbin").read_bytes()
    (builtin_count,) = struct.unpack_from("<I", library)
    assert builtin_count == 113
