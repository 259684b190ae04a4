import importlib

import pytest


@pytest.mark.parametrize("name", ["vorn_py_renderer", "vorn_py_video_encoder", "vorn_py_sdk"])
def test_module_imports_with_version(name):
    module = importlib.import_module(name)
    assert module.__version__ == "0.1.6"
