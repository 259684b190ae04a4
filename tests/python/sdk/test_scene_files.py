import errno
import fcntl
import json
import math
import os
import signal
import struct

import pytest

import vorn_py_sdk as sdk
from conftest import engine_output, plain, refusal_of, run_python, sparse_file

ARRAYS = ["instance", "light", "camera", "env_map", "animation", "light_field"]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def elements(scene, x):
    return [getattr(scene, f"get_{x}")(i) for i in range(getattr(scene, f"{x}_size")())]


def add(scene, x, element):
    n = getattr(scene, f"{x}_size")()
    getattr(scene, f"{x}_resize")(n + 1)
    getattr(scene, f"set_{x}")(n, element)


def full_scene():
    """Every instance type, light type and light-field type, a box
    environment map, cameras with profile paths and an animated track."""
    s = sdk.SceneAsset()
    s.rootFolder = "assets/root"
    T, P = sdk.EInstanceType, sdk.EMaterialProperty

    mesh = sdk.InstanceAsset()
    mesh.uuid, mesh.name, mesh.mesh_uri = 10, "chair", "meshes/chair.glb"
    mesh.position = sdk.float3(1.5, -2.25, 3)
    mesh.rotation = sdk.quaternion(0, 0.6, 0, 0.8)
    mesh.scale = sdk.float3(2, 2, 0.5)
    mesh.smooth, mesh.convertAxis = True, True
    m = mesh.matOverride
    m.set_properties(P.Opacity | P.Clipping | P.Sidedness | P.NormalMode | P.Features | P.AlbedoColor | P.Emission
                     | P.PerceptualRoughness | P.Metalness | P.CutOffValue | P.Anisotropy | P.UVScale
                     | P.AlbedoTexture | P.NormalTexture | P.ArmTexture | P.EmissionTexture | P.Sampler)
    m.opacity, m.clipping = sdk.EMaterialOpacity.Transparent, sdk.EMaterialClipping.On
    m.sidedness, m.normalMode = sdk.EMaterialSidedness.Double, sdk.ENormalMode.Mirror
    m.features, m.anisotropy = sdk.EMaterialFeatures.Anisotropy, -0.5
    m.albedoColor = sdk.float4(0.25, 0.5, 0.75, 0.5)
    m.emission = sdk.float3(4, 0, 1)
    m.perceptualRoughness, m.metalness, m.cutOff = 0.3, 1, 0.25
    m.uvScale = sdk.float2(2, 0.5)
    m.albedoTexture, m.normalTexture = "textures/albedo.png", "textures/normal.png"
    m.armTexture, m.emissionTexture, m.sampler = "textures/arm.png", "textures/emission.exr", "aniso16_mirror"
    add(s, "instance", mesh)

    box = sdk.InstanceAsset()
    box.type, box.uuid = T.Primitive, 11
    box.primitive_type = sdk.EPrimitiveType.Box
    box.matOverride.set_properties(P.Metalness)
    box.matOverride.metalness = 0.5
    add(s, "instance", box)

    dynamic = sdk.InstanceAsset()
    dynamic.type, dynamic.uuid = T.DynamicMesh, 12
    dynamic.dynamicMesh_numVertices, dynamic.dynamicMesh_numTriangles = 300, 100
    dynamic.dynamicMesh_dynamicConnectivity = True
    add(s, "instance", dynamic)

    sub = sdk.InstanceAsset()
    sub.type, sub.uuid, sub.subscene_uri = T.SubScene, 13, "scenes/room.json"
    add(s, "instance", sub)

    L = sdk.ELightType
    for kind, setup in [
        (L.Directional, lambda l: setattr(l, "directional_direction", sdk.float3(0, -1, 0))),
        (L.Point, lambda l: (setattr(l, "point_position", sdk.float3(1, 2, 3)), setattr(l, "point_range", 10))),
        (L.Spot, lambda l: (setattr(l, "spot_position", sdk.float3(0, 4, 0)), setattr(l, "spot_range", 7),
                            setattr(l, "spot_direction", sdk.float3(0, -1, 0)), setattr(l, "spot_outerAngle", 40),
                            setattr(l, "spot_innerAngle", 20))),
        (L.Area, lambda l: (setattr(l, "area_position", sdk.float3(0, 3, 0)), setattr(l, "area_range", 5),
                            setattr(l, "area_rotation", sdk.quaternion(0.6, 0, 0, 0.8)))),
    ]:
        light = sdk.LightAsset()
        light.type, light.uuid = kind, 20 + kind.value
        light.color, light.intensity = sdk.float3(1, 0.5, 0.25), 1200
        light.unit, light.shadow = sdk.ELightUnit.Candela, kind is not L.Point
        setup(light)
        add(s, "light", light)

    env = sdk.EnvironmentMapAsset()
    env.uuid, env.texture, env.layout = 30, "hdri/studio.hdr", sdk.EEnvMapLayout.HorizontalCross
    env.multiplier, env.rotation, env.tint = 2, 90, sdk.float3(1, 0.9, 0.8)
    env.parallax = sdk.EEnvMapParallax.Box
    env.parallax_box_extent = sdk.float3(10, 3, 10)
    env.parallax_box_capture_origin = sdk.float3(0, 1.5, 0)
    env.parallax_box_world_position = sdk.float3(5, 0, -5)
    add(s, "env_map", env)

    for index, profile in enumerate(["profiles/wide.json", "profiles/tele.json"]):
        camera = sdk.CameraAsset()
        camera.uuid, camera.cameraProfileURI = 40 + index, profile
        camera.position = sdk.float3(index, 1.75, -4)
        camera.rotation = sdk.quaternion(0, 0, 0.6, 0.8)
        camera.resolution = sdk.uint2(640 + index, 480)
        camera.nearPlane, camera.farPlane, camera.spp = 0.05, 500, 16
        camera.denoise, camera.antiAliasing = True, sdk.EAntiAliasing.FXAA
        add(s, "camera", camera)

    s.animation_resize(1)
    track = s.get_animation(0)
    track.uuid, track.targetUUID, track.type = 50, 10, sdk.EAnimationType.Transform
    track.frame_resize(3)
    for t in range(3):
        frame = track.get_frame(t)
        frame.timeStamp = t * 0.5
        frame.transform_position = sdk.float3(t, 0, -t)
        frame.transform_rotation = sdk.quaternion(0, 0.6, 0, 0.8) if t % 2 else sdk.quaternion()
        track.set_frame(t, frame)
    s.set_animation(0, track)

    for uuid, kind, uri in [(60, sdk.ELightFieldType.GaussianField, "splats/garden.ply"),
                            (61, sdk.ELightFieldType.SparseGrid, "fields/room.bin")]:
        field = sdk.LightFieldAsset()
        field.uuid, field.type, field.uri = uuid, kind, uri
        field.position, field.tint = sdk.float3(0, 0, uuid), sdk.float3(0.5, 1, 1)
        add(s, "light_field", field)
    return s


def snapshot(scene):
    return {x: [plain(e) for e in elements(scene, x)] for x in ARRAYS}


def animation_frames(scene):
    return [[plain(t.get_frame(i)) for i in range(t.frame_size())] for t in elements(scene, "animation")]


def test_round_trip(sdk, tmp_path):
    scene = full_scene()
    path = tmp_path / "scene.json"
    assert sdk.export_scene_file(str(path), scene) is None
    text = path.read_bytes()
    data = json.loads(text)

    # What an independent reader sees.
    assert data["version"] == 1 and data["asset_root_path"] == "assets/root"
    instances = data["instance_array"]
    assert [i["instance_type"] for i in instances] == ["mesh", "primitive", "dynamic_mesh", "subscene"]
    assert instances[0]["uri"] == "meshes/chair.glb" and instances[0]["name"] == "chair"
    assert instances[0]["position"] == [1.5, -2.25, 3] and instances[0]["rotation"] == [0, f32(0.6), 0, f32(0.8)]
    override = instances[0]["material_override"]
    assert override["albedo_texture"] == "textures/albedo.png" and override["sampler"] == "aniso16_mirror"
    assert override["opacity_type"] == "transparent" and override["perceptual_roughness"] == f32(0.3)
    assert instances[1]["primitive_type"] == "box" and instances[1]["material_override"] == {"metalness": 0.5}
    assert (instances[2]["num_vertices"], instances[2]["num_triangles"]) == (300, 100)
    assert instances[3]["uri"] == "scenes/room.json"
    assert [l["type"] for l in data["light_array"]] == ["directional", "point", "spot", "area"]
    assert data["light_array"][2]["inner_cone_angle"] == 20 and data["light_array"][1]["range"] == 10
    assert [c["camera_profile"] for c in data["camera_array"]] == ["profiles/wide.json", "profiles/tele.json"]
    assert data["camera_array"][1]["resolution"] == [641, 480]
    env = data["environment_map_array"][0]
    assert env["parallax"] == "box" and env["parallax_box_capture_position"] == [0, 1.5, 0]
    assert env["texture"] == "hdri/studio.hdr" and env["layout"] == "horizontal_cross"
    frames = data["animation_array"][0]["frame_array"]
    assert [f["time_stamp"] for f in frames] == [0, 0.5, 1] and frames[2]["position"] == [2, 0, -2]
    assert [(f["type"], f["uri"]) for f in data["light_field_array"]] == [
        ("gaussian_field", "splats/garden.ply"), ("sparse_grid", "fields/room.bin")]

    back = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), back) is True
    assert back.version == 1 and back.rootFolder == "assets/root"
    assert snapshot(back) == snapshot(scene)
    assert animation_frames(back) == animation_frames(scene)

    again = tmp_path / "again.json"
    sdk.export_scene_file(str(again), back)
    assert again.read_bytes() == text


def test_what_the_file_does_not_carry(sdk, tmp_path):
    scene = sdk.SceneAsset()
    instance = sdk.InstanceAsset()
    instance.enabled = False
    add(scene, "instance", instance)
    light = sdk.LightAsset()
    light.type = sdk.ELightType.Area
    light.area_shape = sdk.EAreaShape.Disc
    add(scene, "light", light)
    add(scene, "light", sdk.LightAsset())  # no type: written without one, skipped on reading
    path = tmp_path / "s.json"
    sdk.export_scene_file(str(path), scene)
    back = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), back)
    assert back.get_instance(0).enabled is True
    assert back.light_size() == 1 and back.get_light(0).area_shape is sdk.EAreaShape.Rectangle


def test_importing_twice_appends(sdk, tmp_path):
    path = tmp_path / "scene.json"
    sdk.export_scene_file(str(path), full_scene())
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), scene) and sdk.import_scene_file(str(path), scene)
    # Instances, lights, cameras and environment maps append; animations and
    # light fields are matched to the file's entries in place.
    assert [getattr(scene, f"{x}_size")() for x in ARRAYS] == [8, 8, 4, 2, 1, 2]
    assert [c.uuid for c in elements(scene, "camera")] == [40, 41, 40, 41]


def test_import_failures_leave_the_scene(sdk, tmp_path, capfd):
    scene = full_scene()
    before = snapshot(scene)
    (tmp_path / "v2.json").write_text('{"version": 2, "camera_array": [{}]}')
    (tmp_path / "broken.json").write_text('{"version": 1, "camera_array": [{}]')
    engine_output(capfd)
    assert sdk.import_scene_file(str(tmp_path / "v2.json"), scene) is False
    assert engine_output(capfd) == ""  # a wrong version is refused without a message
    assert sdk.import_scene_file(str(tmp_path / "missing.json"), scene) is False
    assert "Error while parsing the json data: The document is empty." in engine_output(capfd)
    assert sdk.import_scene_file(str(tmp_path / "broken.json"), scene) is False
    assert snapshot(scene) == before and scene.version == 4294967295


def test_a_scene_file_past_its_cap_is_refused_unread(sdk, tmp_path, capfd):
    """A scene file of more than 1 GiB (sparse: it costs no disk) is refused
    before it is read, with a line naming it, its size and the cap."""
    path = sparse_file(tmp_path / "huge.json", (1 << 30) + 1)
    scene = full_scene()
    before = snapshot(scene)
    engine_output(capfd)
    assert sdk.import_scene_file(str(path), scene) is False
    assert refusal_of(path, (1 << 30) + 1, 1 << 30, "scene") in engine_output(capfd)
    assert snapshot(scene) == before


def test_export_failures_raise_and_create_nothing(sdk, tmp_path):
    scene = full_scene()
    target = tmp_path / "no-such-dir" / "scene.json"
    with pytest.raises(FileNotFoundError) as error:
        sdk.export_scene_file(str(target), scene)
    assert error.value.filename == str(target)
    with pytest.raises(IsADirectoryError):
        sdk.export_scene_file(str(tmp_path), scene)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("killed", [False, True], ids=["refused", "killed"])
@pytest.mark.parametrize("export", ["export_scene_file", "export_camera_profile_file"])
def test_an_export_that_cannot_finish_leaves_the_previous_file(tmp_path, export, killed):
    # In a child whose files may not grow past 512 bytes: crossing the limit is
    # refused (a full disk), or ends the process half way through the write
    # as a kill would. Either way the file written before stays whole, and
    # nothing else is left beside it.
    target = tmp_path / "out.json"
    result = run_python(f"""
        import resource, signal
        import vorn_py_sdk as sdk
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.instance_resize(100)
        record = scene if {export!r} == "export_scene_file" else sdk.CameraProfileAsset()
        getattr(sdk, {export!r})({str(target)!r}, sdk.SceneAsset() if record is scene else record)
        print("previous", open({str(target)!r}).read().count("\\n") > 1, flush=True)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))
        if {killed!r}:
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if record is not scene:
            record.lens.optical.focalLength = 35.5
        try:
            getattr(sdk, {export!r})({str(target)!r}, record)
            print("exported")
        except OSError as error:
            print("OSError", error.errno, error.filename == {str(target)!r})
        del scene, record
        sdk.shutdown()
    """)
    previous = target.read_bytes()
    if killed:
        assert result.returncode == -signal.SIGXFSZ, (result.returncode, result.stdout, result.stderr)
        assert result.stdout.splitlines() == ["previous True"], result.stdout
    else:
        assert result.returncode == 0, (result.stdout, result.stderr)
        assert [line for line in result.stdout.splitlines() if not line.startswith("[")] == [
            "previous True", f"OSError {errno.EFBIG} True"], result.stdout
        assert "leak" not in result.stdout.lower()
    assert json.loads(previous) and b"35.5" not in previous
    left = sorted(p.name for p in tmp_path.iterdir())
    if killed and not makes_unnamed_files(tmp_path):
        # The named new file a killed export leaves where no unnamed one can be made.
        assert left[1:] == ["out.json"] and left[0].startswith(".out.json."), left
    else:
        assert left == ["out.json"]


FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_APPEND_FL = 0x80086601, 0x40086602, 0x20


def set_append_only(directory, on):
    """Sets or clears chattr +a on a directory; False where this process may not."""
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        flags = struct.unpack("i", fcntl.ioctl(fd, FS_IOC_GETFLAGS, struct.pack("i", 0)))[0]
        flags = flags | FS_APPEND_FL if on else flags & ~FS_APPEND_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", flags))
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


@pytest.mark.parametrize("export", ["export_scene_file", "export_camera_profile_file"])
def test_an_export_into_an_append_only_directory_leaves_nothing_beside_the_target(sdk, tmp_path, export):
    # No name can be taken back there: a new file is made whole in one step,
    # and an existing one, which cannot be replaced, is refused before
    # anything is made. (The engine's suite emulates the attribute where it
    # cannot be set.)
    directory = tmp_path / "log"
    directory.mkdir()
    (directory / "old.json").write_text("previous")
    if not set_append_only(directory, True):
        pytest.skip("this process may not set the append-only attribute")
    try:
        record = sdk.SceneAsset() if export == "export_scene_file" else sdk.CameraProfileAsset()
        getattr(sdk, export)(str(directory / "new.json"), record)
        made = json.loads((directory / "new.json").read_text())
        refused = []
        for name in ("old.json", "new.json"):
            with pytest.raises(PermissionError) as error:
                getattr(sdk, export)(str(directory / name), record)
            refused.append((error.value.errno, error.value.filename == str(directory / name)))
        names = sorted(p.name for p in directory.iterdir())
        old = (directory / "old.json").read_text()
        del record
    finally:
        set_append_only(directory, False)
    assert made and refused == [(errno.EPERM, True)] * 2
    assert names == ["new.json", "old.json"] and old == "previous"


def test_an_export_to_a_fifo_needs_a_reader_and_lets_other_threads_run_while_it_writes(tmp_path):
    # In a child, so that a regression fails by its timeout rather than hangs.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    result = run_python(f"""
        import json, os, select, threading, time
        import vorn_py_sdk as sdk
        sdk.startup()
        try:
            sdk.export_scene_file({str(fifo)!r}, sdk.SceneAsset())
        except OSError as error:
            print("no reader", error.errno, error.filename == {str(fifo)!r}, flush=True)
        scene = sdk.SceneAsset()
        scene.rootFolder = "first"
        scene.instance_resize(2000)  # far more text than a pipe holds
        # A reader on a Python thread: it runs only while the export lets go
        # of the interpreter lock, and it changes the scene meanwhile, which
        # the text already made does not see. The reader opens its end
        # before the export starts (a blocking open would wait for the
        # writer, and the export refuses a pipe nobody reads yet), then
        # waits for the first bytes, so the export is writing meanwhile.
        received = []
        opened = threading.Event()

        def read():
            end = os.open({str(fifo)!r}, os.O_RDONLY | os.O_NONBLOCK)
            opened.set()
            select.select([end], [], [])
            time.sleep(0.2)
            scene.rootFolder = "changed"
            os.set_blocking(end, True)
            with os.fdopen(end, "rb") as pipe:
                received.append(pipe.read())
        reader = threading.Thread(target=read)
        reader.start()
        opened.wait()
        sdk.export_scene_file({str(fifo)!r}, scene)
        reader.join()
        text = json.loads(received[0])
        print("read", len(text["instance_array"]), text["asset_root_path"], scene.rootFolder, flush=True)
        del scene
        sdk.shutdown()
        """)
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert [line for line in result.stdout.splitlines() if not line.startswith("[")] == [
        f"no reader {errno.ENXIO} True", "read 2000 first changed"], result.stdout
    assert "leak" not in result.stdout.lower()


def makes_unnamed_files(directory):
    try:
        os.close(os.open(directory, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except OSError:
        return False


def test_values_json_cannot_hold_raise_and_leave_the_file(sdk, tmp_path, capfd):
    # NaN and infinities are no JSON: the export refuses them instead of
    # writing a file that Python's json and the engine's reader reject.
    target = tmp_path / "scene.json"
    target.write_text("previous")
    for value in (math.nan, math.inf, -math.inf):
        scene = sdk.SceneAsset()
        scene.camera_resize(1)
        camera = scene.get_camera(0)
        camera.farPlane = value
        scene.set_camera(0, camera)
        engine_output(capfd)
        with pytest.raises(ValueError, match="not finite"):
            sdk.export_scene_file(str(target), scene)
        assert "which JSON cannot represent; nothing was written." in engine_output(capfd)
        assert target.read_text() == "previous"
        del scene, camera
    target.write_text('{"version": 1, "camera_array": [{"far_plane": NaN}]}')
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(str(target), scene) is False
    assert "Error while parsing the json data: Invalid value." in engine_output(capfd)
    assert scene.camera_size() == 0


def test_values_the_reader_refuses_are_not_exported(sdk, tmp_path, capfd):
    # What the engine's readers refuse (a number past a float's range, a
    # light without a direction, a profile without a field of view), the
    # export never writes: it raises and leaves the file alone.
    target = tmp_path / "scene.json"
    target.write_text("previous")
    for kind, attribute in ((sdk.ELightType.Directional, "directional_direction"), (sdk.ELightType.Spot, "spot_direction")):
        scene = sdk.SceneAsset()
        light = sdk.LightAsset()
        light.type = kind
        setattr(light, attribute, sdk.float3(0, 0, 0))
        add(scene, "light", light)
        with pytest.raises(ValueError, match="light 0 has a direction of no length"):
            sdk.export_scene_file(str(target), scene)
        assert target.read_text() == "previous"
        setattr(light, attribute, sdk.float3(0, -1, 0))
        scene.set_light(0, light)
        sdk.export_scene_file(str(target), scene)
        back = sdk.SceneAsset()
        assert sdk.import_scene_file(str(target), back) and back.light_size() == 1
        target.write_text("previous")
        del scene, light, back
    # A float set from Python past its range is an infinity, which is refused too.
    scene = sdk.SceneAsset()
    scene.camera_resize(1)
    camera = scene.get_camera(0)
    camera.farPlane = 1e39
    scene.set_camera(0, camera)
    with pytest.raises(ValueError, match="not finite"):
        sdk.export_scene_file(str(target), scene)
    assert target.read_text() == "previous"
    del scene, camera

    profile_path = tmp_path / "profile.json"
    for focal_length in (0.0, 1e-45):
        profile = sdk.CameraProfileAsset()
        profile.lens.optical.focalLength = focal_length
        with pytest.raises(ValueError, match="give no field of view"):
            sdk.export_camera_profile_file(str(profile_path), profile)
        assert not profile_path.exists()
        del profile

    engine_output(capfd)
    target.write_text('{"version": 1, "environment_map_array": [{"multiplier": 1e39}]}')
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(str(target), scene) is False
    assert "Error while parsing the json data: Number too big to be stored in float." in engine_output(capfd)
    assert scene.env_map_size() == 0
    profile_path.write_text('{"lens": {"focal_length": 1e-45}}')
    profile = sdk.CameraProfileAsset()
    assert sdk.import_camera_profile_file(str(profile_path), profile) is False
    assert "The camera profile is refused: the sensor height 24 and focal length 1.4013e-45 give no field of view." in engine_output(capfd)
    assert profile.lens.optical.focalLength == pytest.approx(20.784611)
    del scene, profile


def test_texts_kept_across_a_shutdown_are_not_exported_blank(tmp_path):
    # Text properties are ids into the string cache, which shutdown empties:
    # a record kept across shutdown and startup holds ids the new cache does
    # not know. Exported, its names and paths would be written as "".
    scene_path, profile_path = tmp_path / "scene.json", tmp_path / "profile.json"
    result = run_python(f"""
        import vorn_py_sdk as sdk
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.instance_resize(2)
        chair = scene.get_instance(1)
        chair.name, chair.mesh_uri = "chair", "chair.obj"
        scene.set_instance(1, chair)
        profile = sdk.CameraProfileAsset()
        profile.colorManagement.toneMapper = sdk.EToneMapper.LUT
        profile.colorManagement.lutURI = "film.cube"
        sdk.shutdown()
        sdk.startup()
        exports = ((sdk.export_scene_file, scene, {str(scene_path)!r}),
                   (sdk.export_camera_profile_file, profile, {str(profile_path)!r}))
        for export, record, path in exports:
            open(path, "w").write("previous")
            try:
                export(path, record)
                print("exported")
            except ValueError as error:
                print("ValueError", error)
        # Set again, the texts are known and written.
        chair.name, chair.mesh_uri = "chair", "chair.obj"
        scene.set_instance(1, chair)
        profile.colorManagement.lutURI = "film.cube"
        for export, record, path in exports:
            export(path, record)
        del scene, chair
        sdk.shutdown()
    """)
    assert result.returncode == 0, (result.stdout, result.stderr)
    lost = "holds a text the string cache does not know (one set before the cache was last shut down), which would " \
           "be written as \"\"; nothing was written."
    assert [line for line in result.stdout.splitlines() if not line.startswith("[")] == [
        f'ValueError export_scene_file: the scene cannot be written as JSON: instance 1 "name" {lost}',
        f'ValueError export_camera_profile_file: the camera profile cannot be written as JSON: "lut_uri" {lost}'], \
        result.stdout
    assert json.loads(scene_path.read_text())["instance_array"][1]["name"] == "chair"
    assert json.loads(profile_path.read_text())["color_management"]["lut_uri"] == "film.cube"


def test_a_path_with_a_nul_names_no_file(sdk, tmp_path):
    # Cut at the NUL, these would read and overwrite "scene.json".
    (tmp_path / "scene.json").write_text('{"version": 1, "camera_array": [{}]}')
    scene = sdk.SceneAsset()
    named = str(tmp_path / "scene.json") + "\x00.bak"
    with pytest.raises(ValueError, match="embedded null byte"):
        sdk.import_scene_file(named, scene)
    with pytest.raises(ValueError, match="embedded null byte"):
        sdk.export_scene_file(named, scene)
    with pytest.raises(ValueError, match="embedded null byte"):
        sdk.import_camera_profile_file(named, sdk.CameraProfileAsset())
    assert scene.camera_size() == 0
    assert (tmp_path / "scene.json").read_text() == '{"version": 1, "camera_array": [{}]}'


def test_damaged_files_are_refused_without_a_crash(tmp_path):
    # In a child with MALLOC_PERTURB_, so that a read of freed or unset memory
    # while parsing shows as wrong results or a crash.
    result = run_python(f"""
        import random, sys
        sys.path.insert(0, {str(tmp_path)!r})
        import vorn_py_sdk as sdk
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.camera_resize(2)
        scene.animation_resize(1)
        track = scene.get_animation(0)
        track.frame_resize(4)
        scene.set_animation(0, track)
        scene.rootFolder = "root"
        profile = sdk.CameraProfileAsset()
        sdk.export_scene_file({str(tmp_path / "s.json")!r}, scene)
        sdk.export_camera_profile_file({str(tmp_path / "p.json")!r}, profile)
        random.seed(7)
        results = []
        for name, read in (("s.json", lambda p: sdk.import_scene_file(p, sdk.SceneAsset())),
                           ("p.json", lambda p: sdk.import_camera_profile_file(p, sdk.CameraProfileAsset()))):
            text = open({str(tmp_path)!r} + "/" + name, "rb").read()
            damaged = {str(tmp_path / "d.json")!r}
            # Every cut short version is incomplete JSON.
            for end in range(0, len(text) - 1, 7):
                open(damaged, "wb").write(text[:end])
                results.append(("cut", read(damaged)))
            # Breaking a structural character always makes invalid JSON.
            structural = [i for i, c in enumerate(text) if c in b'{{}}[]:,"']
            for i in random.sample(structural, 60):
                open(damaged, "wb").write(text[:i] + b"x" + text[i + 1:])
                results.append(("broken", read(damaged)))
            # Any other byte changed: the reader may accept it, but must not crash.
            for _ in range(200):
                i = random.randrange(len(text))
                open(damaged, "wb").write(text[:i] + bytes([random.randrange(256)]) + text[i + 1:])
                results.append(("mutated", read(damaged)))
        del scene, track
        sdk.shutdown()
        refused = all(ok is False for kind, ok in results if kind != "mutated")
        print("RESULT", len(results), refused, all(isinstance(ok, bool) for _, ok in results))
    """)
    assert result.returncode == 0, (result.returncode, result.stdout[-2000:], result.stderr[-2000:])
    last = result.stdout.strip().splitlines()[-1]
    assert last.startswith("RESULT ") and last.endswith(" True True"), last
    assert "leak" not in result.stdout.lower()


def test_a_camera_read_with_an_msaa_mode(sdk, tmp_path):
    path = tmp_path / "msaa.json"
    path.write_text('{"version": 1, "camera_array": [{"anti_aliasing": "msaa_4x"}]}')
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), scene)
    camera = scene.get_camera(0)
    with pytest.raises(ValueError) as error:
        camera.antiAliasing
    assert str(error.value) == "4 is not a valid EAntiAliasing."
    assert "antiAliasing=msaa_4x" in repr(camera)
