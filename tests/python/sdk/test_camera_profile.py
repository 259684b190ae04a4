import json
import math
import struct

import pytest

import vorn_py_sdk as sdk
from conftest import engine_output, fields, refusal_of, sparse_file


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


# class: {property: default}, in registration order
DEFAULTS = {
    "LensOpticalData": {"focalLength": f32(20.784611)},
    "LensDistortionData": {"k1": 0.0, "k2": 0.0, "k3": 0.0},
    "ChromaticAberrationData": {"lateralRScale": 0.0, "lateralBScale": 0.0},
    "LensVignetteData": {"tint": (1, 1, 1), "strength": 0.0, "k1": 0.0, "k2": 0.0},
    "LensApertureData": {"apertureFStops": 4.0},
    "SensorExposureData": {"iso": 32000.0, "minISO": 50.0, "maxISO": 51200.0, "shutterSpeed": f32(1 / 24),
                           "exposureCompensation": 0.0},
    "SensorNoiseData": {"baseISO": 100.0, "strength": 0.0},
    "SensorData": {"sensorHeight": 24.0, "sensorResolutionY": 1440},
    "ColorManagementData": {"toneMapper": sdk.EToneMapper.Off, "lutURI": ""},
}
PROPERTY_ORDER = {
    "LensData": ["optical", "distortion", "chromaticAberration", "vignette", "aperture"],
    "SensorData": ["sensorHeight", "sensorResolutionY", "exposure", "noise"],
    "CameraProfileAsset": ["lens", "sensor", "colorManagement"],
}


@pytest.mark.parametrize("name", list(DEFAULTS))
def test_defaults(name):
    obj = getattr(sdk, name)()
    assert fields(obj, DEFAULTS[name]) == DEFAULTS[name]
    order = PROPERTY_ORDER.get(name, list(DEFAULTS[name]))
    assert [n for n, v in vars(type(obj)).items() if isinstance(v, property)] == order


def test_nested_defaults_and_repr():
    p = sdk.CameraProfileAsset()
    assert fields(p.lens.vignette, DEFAULTS["LensVignetteData"]) == DEFAULTS["LensVignetteData"]
    assert fields(p.sensor.exposure, DEFAULTS["SensorExposureData"]) == DEFAULTS["SensorExposureData"]
    assert repr(p) == "CameraProfileAsset(focalLength=20.7846, sensorHeight=24, toneMapper=none)"
    assert repr(sdk.LensData()).startswith("<vorn_py_sdk.LensData object at")
    assert sdk.CameraProfileAsset.__doc__ == "Optical and imaging settings of a camera, stored as a reusable asset."
    assert sdk.LensVignetteData.tint.__doc__ == "Vignette chromatic tint color (RGB). Realistic values are close to cyan."


def test_field_of_view():
    p = sdk.CameraProfileAsset()
    assert abs(p.fov_y() - math.pi / 3) <= 2.0**-23  # one 32-bit ulp at pi/3
    for angle in (0.2, 1.0, 2.5):
        p.set_fov_y(angle)
        assert abs(p.fov_y() - angle) < 1e-6 * max(1.0, angle)
        assert p.sensor.sensorHeight == 24
    p.set_fov_y(0)
    assert p.lens.optical.focalLength == math.inf
    p.lens.optical.focalLength = 0
    assert p.fov_y() == pytest.approx(math.pi, rel=1e-7)
    assert sdk.CameraProfileAsset.set_fov_y.__doc__.startswith("set_fov_y(self, fov_y: float) -> None\n\n")
    assert sdk.CameraProfileAsset.fov_y.__doc__.startswith("fov_y(self) -> float\n\n")


def test_repr_with_other_values():
    p = sdk.CameraProfileAsset()
    p.sensor.sensorHeight = 36
    p.set_fov_y(0.5)
    p.colorManagement.toneMapper = sdk.EToneMapper.ACES_1_3
    assert repr(p) == f"CameraProfileAsset(focalLength={36 / (2 * math.tan(0.25)):.6g}, sensorHeight=36, toneMapper=aces_1_3)"


def test_views_chain_and_keep_their_owners_alive():
    p = sdk.CameraProfileAsset()
    p.lens.optical.focalLength = 50
    assert p.lens.optical.focalLength == 50
    p.sensor.exposure.iso = 800
    p.lens.vignette.tint.y = 0.5
    assert p.sensor.exposure.iso == 800 and p.lens.vignette.tint.y == 0.5
    optical = p.lens.optical
    del p
    optical.focalLength = 12
    assert optical.focalLength == 12


def test_assignment_copies_whole_records():
    p = sdk.CameraProfileAsset()
    lens = sdk.LensData()
    lens.distortion.k2 = 0.25
    lens.aperture.apertureFStops = 1.4
    p.lens = lens
    lens.aperture.apertureFStops = 8
    assert p.lens.distortion.k2 == 0.25 and p.lens.aperture.apertureFStops == f32(1.4)
    with pytest.raises(TypeError):
        p.lens = sdk.SensorData()
    with pytest.raises(TypeError):
        p.sensor.sensorResolutionY = -1
    with pytest.raises(TypeError):
        p.sensor.sensorResolutionY = 2**32


def test_tone_mapper_takes_members_and_their_values():
    c = sdk.ColorManagementData()
    c.toneMapper = 4
    assert c.toneMapper is sdk.EToneMapper.LUT
    with pytest.raises(TypeError):
        c.toneMapper = 5


def full_profile():
    p = sdk.CameraProfileAsset()
    p.lens.optical.focalLength = 35.5
    p.lens.distortion.k1, p.lens.distortion.k2, p.lens.distortion.k3 = 0.1, -0.02, 0.003
    p.lens.chromaticAberration.lateralRScale = 0.5
    p.lens.chromaticAberration.lateralBScale = -0.25
    p.lens.vignette.tint = sdk.float3(0.2, 0.9, 1.0)
    p.lens.vignette.strength, p.lens.vignette.k1, p.lens.vignette.k2 = 0.75, 0.125, -0.0625
    p.lens.aperture.apertureFStops = 2.8
    p.sensor.sensorHeight = 15.6
    p.sensor.sensorResolutionY = 2160
    e = p.sensor.exposure
    e.iso, e.minISO, e.maxISO, e.shutterSpeed, e.exposureCompensation = 400, 100, 25600, 1 / 250, -1.5
    p.sensor.noise.baseISO, p.sensor.noise.strength = 200, 0.5
    p.colorManagement.toneMapper = sdk.EToneMapper.LUT
    p.colorManagement.lutURI = "luts/film.cube"
    return p


def profile_values(p):
    return {
        "lens.optical": fields(p.lens.optical, ["focalLength"]),
        "lens.distortion": fields(p.lens.distortion, ["k1", "k2", "k3"]),
        "lens.chromaticAberration": fields(p.lens.chromaticAberration, ["lateralRScale", "lateralBScale"]),
        "lens.vignette": fields(p.lens.vignette, ["tint", "strength", "k1", "k2"]),
        "lens.aperture": fields(p.lens.aperture, ["apertureFStops"]),
        "sensor": fields(p.sensor, ["sensorHeight", "sensorResolutionY"]),
        "sensor.exposure": fields(p.sensor.exposure, list(DEFAULTS["SensorExposureData"])),
        "sensor.noise": fields(p.sensor.noise, ["baseISO", "strength"]),
        "colorManagement": fields(p.colorManagement, ["toneMapper", "lutURI"]),
    }


def test_file_round_trip(sdk, tmp_path):
    path = tmp_path / "profile.json"
    profile = full_profile()
    assert sdk.export_camera_profile_file(str(path), profile) is None
    text = path.read_bytes()
    data = json.loads(text)
    assert data["lens"]["focal_length"] == f32(35.5)
    assert data["sensor"]["exposure"]["shutter_speed"] == f32(1 / 250)
    assert data["color_management"] == {"tone_mapper": "lut", "lut_uri": "luts/film.cube"}
    assert text.startswith(b'{\n    "')  # indented by four spaces
    back = sdk.CameraProfileAsset()
    assert sdk.import_camera_profile_file(str(path), back) is True
    assert profile_values(back) == profile_values(profile)
    again = tmp_path / "again.json"
    sdk.export_camera_profile_file(str(again), back)
    assert again.read_bytes() == text


def test_import_overwrites_only_what_the_file_holds(sdk, tmp_path):
    path = tmp_path / "focal.json"
    path.write_text('{"lens": {"focal_length": 85}}')
    p = full_profile()
    before = profile_values(p)
    assert sdk.import_camera_profile_file(str(path), p)
    before["lens.optical"]["focalLength"] = 85.0
    assert profile_values(p) == before


def test_import_failures_leave_the_profile(sdk, tmp_path, capfd):
    p = full_profile()
    before = profile_values(p)
    (tmp_path / "bad.json").write_text('{"lens": {"focal_length": 85}')
    assert sdk.import_camera_profile_file(str(tmp_path / "missing.json"), p) is False
    assert sdk.import_camera_profile_file(str(tmp_path / "bad.json"), p) is False
    assert profile_values(p) == before
    assert "The document is empty." in engine_output(capfd)
    with pytest.raises(TypeError):
        sdk.import_camera_profile_file(tmp_path / "bad.json", p)


def test_a_camera_profile_past_its_cap_is_refused_unread(sdk, tmp_path, capfd):
    """A camera profile of more than 1 MiB is refused before it is read, with a
    line naming it, its size and the cap."""
    path = sparse_file(tmp_path / "huge.json", (1 << 20) + 1)
    p = full_profile()
    before = profile_values(p)
    engine_output(capfd)
    assert sdk.import_camera_profile_file(str(path), p) is False
    assert refusal_of(path, (1 << 20) + 1, 1 << 20, "camera profile") in engine_output(capfd)
    assert profile_values(p) == before


def test_export_failures_raise_and_create_nothing(sdk, tmp_path):
    target = tmp_path / "missing-dir" / "p.json"
    with pytest.raises(FileNotFoundError) as error:
        sdk.export_camera_profile_file(str(target), sdk.CameraProfileAsset())
    assert error.value.filename == str(target)
    assert not target.parent.exists()
    with pytest.raises(IsADirectoryError):
        sdk.export_camera_profile_file(str(tmp_path), sdk.CameraProfileAsset())
    with pytest.raises(ValueError):
        sdk.export_camera_profile_file(str(tmp_path / "p.json") + "\x00.txt", sdk.CameraProfileAsset())
    # A field of view of 0 is an infinite focal length, which JSON cannot hold.
    flat = sdk.CameraProfileAsset()
    flat.set_fov_y(0)
    with pytest.raises(ValueError, match="export_camera_profile_file: the camera profile cannot be written as JSON"):
        sdk.export_camera_profile_file(str(tmp_path / "p.json"), flat)
    assert list(tmp_path.iterdir()) == []
