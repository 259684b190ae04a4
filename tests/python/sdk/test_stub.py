import ast
import enum
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import vorn_py_sdk as sdk
from conftest import REGISTRATION_ORDER

STUB = pathlib.Path(sdk.__file__).with_name("vorn_py_sdk.pyi")


@pytest.fixture(scope="module")
def stub():
    assert STUB.is_file(), f"no stub beside {sdk.__file__}"
    return ast.parse(STUB.read_text())


def rendered(function):
    """A stub definition as nanobind renders signatures, without the name."""
    text = f"({ast.unparse(function.args)})"
    if function.returns is not None:
        text += f" -> {ast.unparse(function.returns)}"
    return text.replace("'", "").replace('"', "")


def signatures(doc, name):
    """The signature lines heading a docstring, with the function's name and
    the module prefixes taken off (property accessors are rendered without
    their name unless it was given explicitly)."""
    lines = []
    for line in doc.split("\n"):
        if line.startswith(f"{name}("):
            line = line[len(name):]
        elif not line.startswith("("):
            break
        lines.append(line.replace("vorn_py_sdk.", "").replace("typing.", ""))
    return lines


def decorators(function):
    return [ast.unparse(d) for d in function.decorator_list]


def test_top_level_names_in_registration_order(stub):
    names = [node.name for node in stub.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    assert names == REGISTRATION_ORDER


def test_module_functions(stub):
    functions = [node for node in stub.body if isinstance(node, ast.FunctionDef)]
    assert functions
    for function in functions:
        assert signatures(getattr(sdk, function.name).__doc__, function.name) == [rendered(function)]


def test_classes(stub):
    classes = [node for node in stub.body if isinstance(node, ast.ClassDef)]
    checked = 0
    for node in classes:
        cls = getattr(sdk, node.name)
        assert ast.get_docstring(node) == cls.__doc__
        if isinstance(cls, enum.EnumMeta):
            assert [ast.unparse(b) for b in node.bases] == ["enum." + ("IntFlag" if issubclass(cls, enum.IntFlag) else "Enum")]
            members = [n for n in node.body if isinstance(n, ast.Assign) and isinstance(n.value, ast.Constant)]
            assert [(m.targets[0].id, m.value.value) for m in members] == [(m.name, m.value) for m in cls]
            continue
        assert node.bases == []  # no base class shows
        definitions = [n for n in node.body if isinstance(n, ast.FunctionDef)]
        overloads = {}
        for function in definitions:
            marks = decorators(function)
            attribute = cls.__dict__[function.name]
            if "property" in marks:
                assert signatures(attribute.fget.__doc__, function.name) == [rendered(function)]
            elif f"{function.name}.setter" in marks:
                assert signatures(attribute.fset.__doc__, function.name) == [rendered(function)]
            elif "overload" in marks:
                overloads.setdefault(function.name, []).append(rendered(function))
            else:
                assert signatures(attribute.__doc__, function.name) == [rendered(function)], function.name
            checked += 1
        for name, forms in overloads.items():
            assert signatures(cls.__dict__[name].__doc__, name) == forms
        # Every property and method of the class is in the stub, in order.
        runtime = [n for n, v in vars(cls).items()
                   if isinstance(v, property) or type(v).__name__ == "nb_method"]
        assert list(dict.fromkeys(f.name for f in definitions)) == runtime
    assert checked > 300


AUTHORING = """
    import vorn_py_sdk as sdk

    def build(path: str) -> int:
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.rootFolder = "assets"
        scene.instance_resize(1)
        instance: sdk.InstanceAsset = scene.get_instance(0)
        instance.type = sdk.EInstanceType.Primitive
        instance.primitive_type = sdk.EPrimitiveType.Box
        instance.position = sdk.float3_z_up_to_y_up_a(sdk.float3(1.0, 2.0, 3.0))
        instance.rotation = sdk.quaternion_mul(sdk.quaternion(), sdk.quaternion(0.0, 0.0, 0.0, 1.0))
        instance.matOverride.set_properties(sdk.EMaterialProperty.Metalness | sdk.EMaterialProperty.Emission)
        scene.set_instance(0, instance)
        profile = sdk.CameraProfileAsset()
        profile.set_fov_y(1.0)
        profile.lens.optical.focalLength = 35.0
        fov: float = profile.fov_y()
        ok: bool = sdk.import_scene_file(path, scene)
        sdk.export_scene_file(path, scene)
        count: int = scene.instance_size()
        sdk.shutdown()
        return count + sdk.generate_uuid() + int(fov) + int(ok)
"""


def mypy(tmp_path, script):
    """Type-checks a script against the stub alone (a copy in its own
    directory, so nothing else of the installed package is seen)."""
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(STUB, stubs)
    (tmp_path / "script.py").write_text(textwrap.dedent(script))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "script.py"],
                          cwd=tmp_path, env={"MYPYPATH": str(stubs), "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True, timeout=300)


def test_mypy_accepts_a_typed_authoring_script(tmp_path):
    result = mypy(tmp_path, AUTHORING)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_finds_misuse(tmp_path):
    result = mypy(tmp_path, AUTHORING.replace("scene.get_instance(0)", 'scene.get_instance("0")')
                  .replace("profile.set_fov_y(1.0)", "profile.set_fov_y(sdk.float2())"))
    assert result.returncode == 1
    assert 'Argument 1 to "get_instance" of "SceneAsset" has incompatible type "str"' in result.stdout
    assert 'Argument 1 to "set_fov_y" of "CameraProfileAsset" has incompatible type "float2"' in result.stdout
