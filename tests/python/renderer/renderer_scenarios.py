"""GPU scenarios of the renderer module, each run in a child process of its
own (python renderer_scenarios.py NAME DIRECTORY) with the validation layer
on. A scenario prints "RESULT <json>" with what it measured; after it the
emulation's live allocations, mappings and imports, and its copy counts."""

import base64
import importlib.abc
import json
import multiprocessing
import os
import pathlib
import resource
import signal
import sys
import threading
import time

import numpy as np

# The project's scene authoring and CUDA memory helpers.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tools"))

import scene_authoring as sa  # noqa: E402
from cuda_memory import CudaMemory  # noqa: E402

import vorn_py_renderer as vr  # noqa: E402
import vorn_py_sdk as sdk  # noqa: E402

CUDA = CudaMemory()
SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def start(mode=vr.ERenderMode.Debug, view=vr.EDebugView.Albedo, size=(64, 64)):
    params = vr.BridgeStartupParams()
    params.maxViewportWidth, params.maxViewportHeight = size
    params.renderMode, params.debugView = mode, view
    renderer = vr.VornRenderer()
    renderer.startup(params)
    return renderer


def frame(renderer, camera=0):
    """A camera's frame as a numpy array (H, W, 3)."""
    return renderer.render_frame(camera).numpy().copy()


def upload(array):
    """A CUDA copy of a float32 or uint32 array; freed by free_all."""
    array = np.ascontiguousarray(array)
    pointer = CUDA.alloc(array.nbytes)
    CUDA.upload(pointer, array)
    UPLOADS.append(pointer)
    return pointer


UPLOADS = []


def free_all():
    for pointer in UPLOADS:
        CUDA.free(pointer)
    UPLOADS.clear()


def mask(image, color, tolerance=8):
    return (np.abs(image.astype(int) - np.array(color)).max(-1) <= tolerance)


def centroid(m):
    ys, xs = np.nonzero(m)
    return [float(xs.mean()), float(ys.mean())] if len(xs) else None


def srgb_byte(linear):
    """The byte an sRGB target stores for a linear value."""
    c = linear * 12.92 if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return round(c * 255)


@scenario
def debug_channels(directory):
    albedo = (0.25, 0.5, 1.0, 1.0)
    path = sa.write_scene(directory / "box.json", instances=[
        {"shape": "Box", "uuid": 11, "position": (0, 0, -4), "rotation": sa.quat_axis_angle((0, 1, 0), 45),
         "scale": (1.5, 1.5, 1.5), "albedo": albedo}], cameras=[{"resolution": (64, 48)}])
    out = {}
    for view in (vr.EDebugView.Albedo, vr.EDebugView.NormalWS):
        renderer = start(view=view)
        assert renderer.load_scene_from_file(path)
        image = frame(renderer)
        out[view.name] = {"shape": list(image.shape), "left": image[24, 26].tolist(), "right": image[24, 38].tolist(),
                          "corner": image[0, 0].tolist()}
        renderer.shutdown()
    # Material colours are stored as trunc(x * 255) bytes.
    out["expected_albedo"] = [srgb_byte(int(c * 255) / 255) for c in albedo[:3]]
    return out


def rotate(q, v):
    """Vectors v (..., 3) turned by the unit quaternion q = (x, y, z, w)."""
    u, w = np.array(q[:3]), q[3]
    return v + 2 * np.cross(u, np.cross(u, v) + w * v)


def pixel_rays(position, rotation, width, height, fov_y=np.radians(60)):
    """World-space directions through the pixel centres of a camera that
    looks down its -z axis."""
    y, x = np.mgrid[0:height, 0:width] + 0.5
    tan = np.tan(fov_y / 2)
    local = np.stack([(2 * x / width - 1) * tan * width / height, (1 - 2 * y / height) * tan, -np.ones_like(x)], -1)
    return np.asarray(position, float), rotate(rotation, local)


def hits_sphere(origin, directions, centre, radius):
    oc = origin - np.asarray(centre)
    b = directions @ oc
    c = oc @ oc - radius * radius
    a = (directions * directions).sum(-1)
    return b * b - a * c > 0


def hits_box(origin, directions, centre, rotation, half):
    """Slab test in the box's own frame."""
    inverse = (-rotation[0], -rotation[1], -rotation[2], rotation[3])
    o = rotate(inverse, origin - np.asarray(centre))
    d = rotate(inverse, directions)
    with np.errstate(divide="ignore", invalid="ignore"):
        t1, t2 = (-half - o) / d, (half - o) / d
    near = np.nanmax(np.minimum(t1, t2), -1)
    far = np.nanmin(np.maximum(t1, t2), -1)
    return (near <= far) & (far > 0)


def outline_check(drawn, expected):
    """Where a drawn mask and the exact one part: a pixel may differ only
    where the exact outline passes within a pixel of it (its 3 x 3
    neighbourhood holds both inside and outside)."""
    padded = np.pad(expected, 1, mode="edge")
    windows = [padded[dy:dy + expected.shape[0], dx:dx + expected.shape[1]] for dy in range(3) for dx in range(3)]
    edge = np.any(windows, 0) & ~np.all(windows, 0)
    differ = drawn != expected
    return {"area": int(expected.sum()), "differ": int(differ.sum()), "off_edge": int((differ & ~edge).sum())}


SILHOUETTE_CAMERA = {"position": (0.2, 0.1, 0.5), "rotation": sa.quat_axis_angle((0, 1, 0), 6), "resolution": (96, 64)}
SPHERE = {"centre": (-0.9, 0.25, -4.5), "radius": 0.8}
BOX = {"centre": (1.0, -0.3, -4.0), "rotation": sa.quat_axis_angle((0.6, 0.8, 0), 35), "size": 1.1}


@scenario
def forward_silhouettes(directory):
    """An emissive sphere and a turned box against the black of no
    environment, from a turned camera of another aspect than square: each
    outline where the camera's rays meet the exact shapes."""
    profile = sa.write_unit_exposure_profile(directory / "unit.json")
    path = sa.write_scene(directory / "silhouettes.json", instances=[
        {"shape": "Sphere", "uuid": 1, "position": SPHERE["centre"], "scale": (SPHERE["radius"],) * 3,
         "albedo": (0, 0, 0, 1), "emission": (1, 0, 0)},
        {"shape": "Box", "uuid": 2, "position": BOX["centre"], "rotation": BOX["rotation"],
         "scale": (BOX["size"],) * 3, "albedo": (0, 0, 0, 1), "emission": (0, 1, 0)}],
        cameras=[dict(SILHOUETTE_CAMERA, profile=profile)])
    width, height = SILHOUETTE_CAMERA["resolution"]
    renderer = start(mode=vr.ERenderMode.Forward, size=(width, height))
    assert renderer.load_scene_from_file(path)
    image = frame(renderer)
    renderer.shutdown()
    origin, rays = pixel_rays(SILHOUETTE_CAMERA["position"], SILHOUETTE_CAMERA["rotation"], width, height)
    sphere = hits_sphere(origin, rays, SPHERE["centre"], SPHERE["radius"])
    box = hits_box(origin, rays, BOX["centre"], BOX["rotation"], BOX["size"] / 2)
    return {"shape": list(image.shape), "red": outline_check(image[..., 0] > 127, sphere),
            "green": outline_check(image[..., 1] > 127, box),
            "inside": [image[sphere & ~box].min(0).tolist(), image[box & ~sphere].min(0).tolist()],
            "background": int(image[~sphere & ~box].max())}


@scenario
def furnace(directory):
    """A white diffuse sphere in a uniform environment of radiance 1 brings
    the environment back, so it vanishes into the background; a grey one
    beside it stays darker. Both path tracers, one start-up each."""
    hdr = sa.write_radiance_hdr(directory / "white.hdr", np.ones((32, 64, 3)))
    profile = sa.write_unit_exposure_profile(directory / "unit.json")
    camera = {"resolution": (48, 32), "spp": 16, "profile": profile}
    path = sa.write_scene(directory / "furnace.json", instances=[
        {"shape": "Sphere", "uuid": 1, "position": (-1.15, 0, -5), "albedo": (1, 1, 1, 1), "roughness": 1.0,
         "metalness": 0.0},
        {"shape": "Sphere", "uuid": 2, "position": (1.15, 0, -5), "albedo": (0.25, 0.25, 0.25, 1), "roughness": 1.0,
         "metalness": 0.0}], cameras=[camera], env_maps=[{"texture": hdr}])
    origin, rays = pixel_rays((0, 0, 0), (0, 0, 0, 1), *camera["resolution"])
    # The spheres' cores, clear of their rims.
    white = hits_sphere(origin, rays, (-1.15, 0, -5), 0.8)
    grey = hits_sphere(origin, rays, (1.15, 0, -5), 0.8)
    background = ~hits_sphere(origin, rays, (-1.15, 0, -5), 1.2) & ~hits_sphere(origin, rays, (1.15, 0, -5), 1.2)
    out = {"expected_grey": srgb_byte(0.25)}
    for mode in ("FastPathTracer", "RefPathTracer"):
        renderer = start(mode=getattr(vr.ERenderMode, mode), size=camera["resolution"])
        assert renderer.load_scene_from_file(path)
        assert renderer.set_env_map(0)
        image = frame(renderer).astype(float)
        renderer.shutdown()
        out[mode] = {"white": [image[white].mean(), image[white].min()], "grey": image[grey].mean(),
                     "background": [image[background].mean(), image[background].min()]}
    return out


@scenario
def seams(directory):
    """Where surfaces meet: the main job's sample scene (a sphere sunk into
    the floor), a closed box of six walls lit by a point light inside it,
    which lights every point of its walls, and a room whose walls are boxes
    10 cm thick passing through each other at every edge, lit the same way
    and seen with a near plane of 0.1 mm, which leaves the depth buffer
    about a centimetre of resolution at its far corner. Each in Forward, the
    fast and the reference path tracer; the pixels black in the first two
    where the reference is lit."""
    import main_job
    sample = main_job.write_sample_scene(directory / "sample")
    walls = [  # (position, rotation, scale): unit planes facing +y, turned inwards
        ((0, -1, -1.75), (0, 0, 0), (2, 1, 4)), ((0, 1, -1.75), (1, 0, 0, 180), (2, 1, 4)),
        ((0, 0, -3.75), (1, 0, 0, 90), (2, 1, 2)), ((0, 0, 0.25), (1, 0, 0, -90), (2, 1, 2)),
        ((-1, 0, -1.75), (0, 0, 1, -90), (2, 1, 4)), ((1, 0, -1.75), (0, 0, 1, 90), (2, 1, 4))]
    instances = []
    for i, (position, rotation, scale) in enumerate(walls):
        turn = sa.quat_axis_angle(rotation[:3], rotation[3]) if len(rotation) == 4 else (0, 0, 0, 1)
        instances.append({"shape": "Plane", "uuid": i + 1, "position": position, "rotation": turn, "scale": scale,
                          "albedo": (0.7, 0.7, 0.7, 1), "roughness": 1.0, "metalness": 0.0})
    box = sa.write_scene(directory / "box.json", instances=instances,
                         cameras=[{"resolution": (128, 128), "spp": 4}],
                         lights=[{"type": "Point", "position": (0, 0.5, -2.75), "intensity": 8.0, "range": 0.0,
                                  "shadow": True}])
    slabs = [  # (position, scale) of boxes
        ((0, -0.05, 0), (4.2, 0.1, 4.2)), ((0, 2.55, 0), (4.2, 0.1, 4.2)), ((-2.05, 1.25, 0), (0.1, 2.7, 4.2)),
        ((2.05, 1.25, 0), (0.1, 2.7, 4.2)), ((0, 1.25, -2.05), (4.2, 2.7, 0.1)), ((0, 1.25, 2.05), (4.2, 2.7, 0.1))]
    room = sa.write_scene(directory / "room.json", instances=[
        {"shape": "Box", "uuid": i + 1, "position": position, "scale": scale, "albedo": (0.7, 0.7, 0.7, 1),
         "roughness": 1.0, "metalness": 0.0} for i, (position, scale) in enumerate(slabs)],
        cameras=[{"position": (0.3, 1.3, 1.8), "rotation": (-0.12854321, 0.17216259, 0.02266564, 0.97638259),
                  "resolution": (128, 128), "near": 0.0001, "spp": 4}],
        lights=[{"type": "Point", "position": (0.2, 2.2, 0.1), "intensity": 8.0, "range": 0.0, "shadow": True}])
    images = {}
    for name, path, size in (("sample", sample, main_job.RENDER_SIZE), ("box", box, (128, 128)), ("room", room, (128, 128))):
        for mode in ("Forward", "FastPathTracer", "RefPathTracer"):
            renderer = start(mode=getattr(vr.ERenderMode, mode), size=size)
            assert renderer.load_scene_from_file(str(path))
            if name == "sample":
                assert renderer.set_env_map(0)
            images.setdefault(name, {})[mode] = frame(renderer).astype(int).sum(axis=2)
            renderer.shutdown()
    out = {}
    for name, by_mode in images.items():
        lit = by_mode["RefPathTracer"] > 30
        out[name] = {"lit": int(lit.sum())}
        for mode in ("Forward", "FastPathTracer"):
            out[name][mode] = [[int(x), int(y)] for y, x in np.argwhere((by_mode[mode] <= 3) & lit)]
    return out


def drive_scene(directory):
    return sa.write_scene(directory / "drive.json", instances=[
        {"shape": "Box", "uuid": 101, "position": (-1.5, 1, -6), "scale": (0.8, 0.8, 0.8), "albedo": (1, 0, 0, 1)},
        {"shape": "Box", "uuid": 102, "position": (1.5, -1, -6), "scale": (0.8, 0.8, 0.8), "albedo": (0, 1, 0, 1)},
        {"type": "dynamic", "uuid": 103, "vertices": 4, "triangles": 2, "albedo": (0, 0, 1, 1)}],
        cameras=[{"resolution": (96, 64)}])


def cloth(y):
    """A quad facing the camera, its bottom edge at height y."""
    positions = np.array([[-2, y, -5], [-0.8, y, -5], [-0.8, y + 1.0, -5], [-2, y + 1.0, -5]], np.float32)
    uvs = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], np.float32)
    indices = np.array([[0, 1, 2], [0, 2, 3]], np.uint32)
    return positions, uvs, indices


def reference(uuid):
    """The reference of an instance the scene authoring named node<uuid>."""
    ref = vr.SceneReference()
    ref.targetUUID, ref.nodeName = uuid, f"node{uuid}"
    return ref


def drive_desc():
    desc = vr.BridgeUpdateDesc()
    desc.numRigidGeom, desc.numDeformVertices, desc.numDeformTriangles, desc.numDeformObjects = 2, 4, 2, 1
    desc.reference_resize(3)
    for slot, uuid in enumerate((101, 102, 103)):
        desc.set_reference(slot, reference(uuid))
    return desc


def drive_data(mover_x, cloth_y):
    data = vr.BridgeUpdateData()
    data.numRigidGeom = 2
    data.rigidGeomPosPtr = upload(np.array([[mover_x, 1, -6], [1.5, -1, -6]], np.float32))
    data.rigidGeomRotPtr = upload(np.array([[0, 0, 0, 1], [0, 0, 0, 1]], np.float32))
    positions, uvs, indices = cloth(cloth_y)
    data.numDeformVertices, data.numDeformTriangles, data.numDeformObjects = 4, 2, 1
    data.deformVertexPosPtr, data.deformVertexUVsPtr = upload(positions), upload(uvs)
    data.deformTriangleIndicesPtr = upload(indices)
    return data


@scenario
def drive(directory):
    renderer = start(size=(96, 64))
    assert renderer.load_scene_from_file(drive_scene(directory))
    desc = drive_desc()
    assert renderer.allocate_scene_buffers(desc)
    steps = []
    counts = []
    for step in range(5):
        data = drive_data(-2.0 + 0.5 * step, -2.5 + 0.3 * step)
        before = CUDA.copy_counts()
        assert renderer.update_scene_buffers(data)
        assert renderer.update()
        image = frame(renderer)
        after = CUDA.copy_counts()
        counts.append({k: after[k] - before[k] for k in after})
        steps.append({"red": centroid(mask(image, (255, 0, 0))), "green": centroid(mask(image, (0, 255, 0))),
                      "blue": centroid(mask(image, (0, 0, 255)))})
        free_all()

    # Picking the mover where it is now, and a ray through the static box.
    position, ref = sdk.float3(0, 0, 0), vr.SceneReference()
    red = steps[-1]["red"]
    picked = renderer.pick_pixel(0, sdk.uint2(int(red[0]), int(red[1])), position, ref)
    pick = [picked, ref.targetUUID, list(position)]
    ref = vr.SceneReference()
    traced = renderer.trace_ray(sdk.float3(1.5, -1, 0), sdk.float3(0, 0, -1), sdk.float2(0, 100), position, ref)
    trace = [traced, ref.targetUUID, list(position)]

    # No triangles of the cloth drawn, then all of them again.
    assert renderer.set_deform_entity_active_triangles(0, 0)
    assert renderer.update_scene_buffers(drive_data(0.0, -2.0))
    hidden = int(mask(frame(renderer), (0, 0, 255)).sum())
    assert renderer.set_deform_entity_active_triangles(0, 99)
    shown = int(mask(frame(renderer), (0, 0, 255)).sum())
    free_all()

    # A new allocation: the same scene driven by the first box only.
    small = vr.BridgeUpdateDesc()
    small.numRigidGeom = 1
    small.reference_resize(1)
    small.set_reference(0, reference(102))
    assert renderer.allocate_scene_buffers(small)
    # The previous addresses are forgotten: nothing to copy from yet.
    stale = renderer.update_scene()
    data = vr.BridgeUpdateData()
    data.numRigidGeom = 1
    data.rigidGeomPosPtr = upload(np.array([[0, 1, -6]], np.float32))
    data.rigidGeomRotPtr = upload(np.array([[0, 0, 0, 1]], np.float32))
    assert renderer.update_scene_buffers(data)
    green_moved = centroid(mask(frame(renderer), (0, 255, 0)))
    free_all()
    renderer_frame_device = renderer.render_frame(0).device.type
    del desc, small
    renderer.shutdown()
    return {"steps": steps, "copies": counts, "pick": pick, "trace": trace, "hidden": hidden, "shown": shown,
            "stale_update": stale, "green_moved": green_moved,
            "frame_device": renderer_frame_device}


@scenario
def cameras(directory):
    path = sa.write_scene(directory / "cameras.json", instances=[
        {"shape": "Box", "uuid": 5, "position": (0, 0, -5), "albedo": (1, 1, 1, 1)}],
        cameras=[{"resolution": (64, 64)}, {"resolution": (48, 32)}, {"resolution": (16, 40)}])
    renderer = start(size=(64, 64))
    assert renderer.load_scene_from_file(path)
    shapes = [list(renderer.render_frame(i).shape) for i in range(3)]
    first = renderer.render_frame(0)
    renderer.render_frame(1)
    again = renderer.render_frame(0)
    same = bool((first == again).all())
    kept = first.clone()
    renderer.render_frame(2)
    survives = bool((first == kept).all())
    # Camera 1 driven to look away from the box (turned 180 degrees), camera 0 left in place.
    desc = vr.BridgeUpdateDesc()
    desc.numCameras = 3
    assert renderer.allocate_scene_buffers(desc)
    data = vr.BridgeUpdateData()
    data.numCameras = 3
    data.camPosPtr = upload(np.zeros((3, 3), np.float32))
    data.camRotPtr = upload(np.array([[0, 0, 0, 1], sa.quat_axis_angle((0, 1, 0), 180), [0, 0, 0, 1]], np.float32))
    assert renderer.update_scene_buffers(data)
    lit = [int(renderer.render_frame(i).numpy().sum()) for i in range(2)]
    main = renderer.render_frame(vr.kMainCameraIndex)
    free_all()
    del desc
    renderer.shutdown()
    return {"shapes": shapes, "same": same, "survives": survives, "lit": lit, "main": main is None}


def raises(call):
    """The exception type a call raises, or None."""
    try:
        call()
    except Exception as error:  # noqa: BLE001
        return type(error).__name__
    return None


@scenario
def bad_inputs(directory):
    renderer = start(size=(96, 64))
    out = {}
    (directory / "broken.urdf").write_text("<robot name='r'><link name='a'><visual><geometry>"
                                           "<box size='1 x 1'/></geometry></visual></link>")
    (directory / "broken.json").write_text("{ not json")
    out["missing"] = renderer.load_scene_from_file(str(directory / "missing.json"))
    out["broken_json"] = renderer.load_scene_from_file(str(directory / "broken.json"))
    flat = sa.write_scene(directory / "flat.json", instances=[{"shape": "Box", "uuid": 5, "position": (0, 0, -5)}],
                          cameras=[{"resolution": (48, 0)}])
    out["flat_camera"] = renderer.load_scene_from_file(flat)
    # Sizes the camera record cuts to 16 bits (65600 would be drawn 64 wide),
    # or the device cannot draw: refused, whatever the viewport.
    out["huge_cameras"] = {}
    for width, height in ((65536, 48), (65600, 48), (48, 70000), (17000, 48)):
        huge = sa.write_scene(directory / f"huge{width}x{height}.json", instances=[
            {"shape": "Box", "uuid": 5, "position": (0, 0, -5)}], cameras=[{"resolution": (width, height)}])
        out["huge_cameras"][f"{width}x{height}"] = renderer.load_scene_from_file(huge)
    # A wall behind everything: every pixel of the image hits it, and no pick
    # past the image's edge may.
    wall = sa.write_scene(directory / "wall.json", instances=[
        {"shape": "Box", "uuid": 5, "position": (0, 0, -10), "scale": (100, 100, 1)}], cameras=[{"resolution": (96, 64)}])
    assert renderer.load_scene_from_file(wall)
    assert renderer.allocate_scene_buffers(vr.BridgeUpdateDesc())
    out["picks"] = {f"{x},{y}": renderer.pick_pixel(0, sdk.uint2(x, y), sdk.float3(0, 0, 0), vr.SceneReference())
                    for x, y in ((0, 0), (95, 63), (96, 0), (140, 32), (0, 64), (95, 90), (4294967295, 0))}
    assert renderer.unload_scene()
    try:
        renderer.load_scene_from_file(str(directory / "broken.urdf"))
        out["urdf"] = None
    except RuntimeError as error:
        out["urdf"] = str(error)
    # Cut at the NUL, the path would name drive.json, which would load.
    out["nul_path"] = raises(lambda: renderer.load_scene_from_file(drive_scene(directory) + "\x00other.json"))
    assert renderer.load_scene_from_file(drive_scene(directory))
    out["second_load"] = renderer.load_scene_from_file(drive_scene(directory))
    out["unknown_camera"] = raises(lambda: renderer.render_frame(7))
    out["unknown_pick"] = raises(lambda: renderer.pick_pixel(7, sdk.uint2(0, 0), sdk.float3(0, 0, 0),
                                                             vr.SceneReference()))
    out["nan_ray"] = renderer.trace_ray(sdk.float3(float("nan"), 0, 0), sdk.float3(0, 0, -1), sdk.float2(0, 100),
                                        sdk.float3(0, 0, 0), vr.SceneReference())
    out["env_map"] = renderer.set_env_map(0)
    out["deform_range"] = renderer.set_deform_entity_active_triangles(5, 1)

    desc = drive_desc()
    assert renderer.allocate_scene_buffers(desc)
    good = drive_data(-1, -2)
    assert renderer.update_scene_buffers(good)
    host = np.zeros(64, np.float32)
    short = upload(np.zeros((1, 3), np.float32))

    def data(**fields):
        record = drive_data(-1, -2)
        for name, value in fields.items():
            setattr(record, name, value)
        return record
    cases = {
        "count_changed": data(numRigidGeom=3),
        "zero_rotation": data(rigidGeomRotPtr=0),
        "host_memory": data(rigidGeomPosPtr=host.ctypes.data),
        "short_array": data(rigidGeomPosPtr=short),
        "inside_short": data(rigidGeomRotPtr=data().rigidGeomRotPtr + 20),
        "too_many_triangles": data(numDeformTriangles=3),
        "unknown_address": data(deformVertexUVsPtr=12345),
    }
    out["refused"] = {name: renderer.update_scene_buffers(record) for name, record in cases.items()}
    # A refused record leaves the accepted one in place.
    out["update_after"] = renderer.update_scene()
    free_all()
    del desc
    renderer.shutdown()
    after = [renderer.update(), renderer.render_frame(0), renderer.load_scene_from_file(drive_scene(directory))]
    out["after_shutdown"] = after
    return out


@scenario
def allocations(directory):
    renderer = start(size=(96, 64))
    assert renderer.load_scene_from_file(drive_scene(directory))
    out = {}

    def allocate(**counts):
        desc = vr.BridgeUpdateDesc()
        for name, value in counts.items():
            setattr(desc, name, value)
        return renderer.allocate_scene_buffers(desc)

    # Each asks for an array past what one shared buffer holds (4 GiB).
    huge = 2**32 - 1
    out["refused"] = {
        "rigid": allocate(numRigidGeom=huge),
        "cameras": allocate(numCameras=huge),
        "vertices": allocate(numDeformVertices=huge, numDeformTriangles=2, numDeformObjects=1),
        "triangles": allocate(numDeformVertices=4, numDeformTriangles=huge, numDeformObjects=1),
        "rigid_with_cameras": allocate(numRigidGeom=2, numCameras=huge),
    }
    # The bodies of a refused allocation are not driven: it allocated nothing.
    data = drive_data(-1, -2)
    data.numDeformVertices = data.numDeformTriangles = data.numDeformObjects = 0
    out["update_after_refusal"] = renderer.update_scene_buffers(data)
    free_all()

    # A cloth whose triangles are still to come.
    desc = vr.BridgeUpdateDesc()
    desc.numDeformVertices, desc.numDeformObjects = 4, 1
    desc.reference_resize(1)
    desc.set_reference(0, reference(103))
    out["no_triangles_yet"] = renderer.allocate_scene_buffers(desc)
    del desc

    # Buffers allocated while no scene is loaded are bound to none; the
    # renderer must not keep the ones they replaced either.
    desc = drive_desc()
    assert renderer.allocate_scene_buffers(desc)
    assert renderer.unload_scene()
    out["without_scene"] = allocate()
    assert renderer.load_scene_from_file(drive_scene(directory))
    out["renders_after"] = int(mask(frame(renderer), (255, 0, 0)).sum()) > 0

    # Then the whole drive works as ever.
    assert renderer.allocate_scene_buffers(desc)
    moved = []
    for x in (-2.0, -1.0):
        assert renderer.update_scene_buffers(drive_data(x, -2.5))
        moved.append(centroid(mask(frame(renderer), (255, 0, 0)))[0])
        free_all()
    out["drives"] = moved[1] > moved[0] + 3
    del desc
    renderer.shutdown()
    return out


@scenario
def lifecycle(directory):
    out = {}
    path = drive_scene(directory)
    for attempt in range(3):
        renderer = start(size=(96, 64))
        assert renderer.load_scene_from_file(path)
        assert renderer.render_frame(0) is not None
        if attempt == 1:
            assert renderer.unload_scene()
            out["unload_twice"] = renderer.unload_scene()
        renderer.shutdown()
    first = start(size=(96, 64))
    other = vr.VornRenderer()
    out["second_startup"] = raises(lambda: other.startup(vr.BridgeStartupParams()))
    out["same_startup"] = raises(lambda: first.startup(vr.BridgeStartupParams()))
    # The other one never started: its shutdown leaves the first one's services.
    other.shutdown()
    assert first.load_scene_from_file(path)
    out["first_still_renders"] = first.render_frame(0) is not None
    # From another thread: refused.
    errors = []
    worker = threading.Thread(target=lambda: errors.append(raises(lambda: first.render_frame(0))))
    worker.start()
    worker.join()
    out["other_thread"] = errors
    first.shutdown()
    # A failed start-up undoes itself.
    params = vr.BridgeStartupParams()
    params.cudaDevice = 7
    failed = vr.VornRenderer()
    out["failed_startup"] = raises(lambda: failed.startup(params))
    out["after_failed"] = start(size=(96, 64)).load_scene_from_file(path)
    # That renderer is dropped without shutdown: dropping it shuts it down.
    out["dropped"] = start(size=(96, 64)).update()
    return out


def exception_text(call):
    """'Type: message' of what a call raises, or None."""
    try:
        call()
    except Exception as error:  # noqa: BLE001
        return f"{type(error).__name__}: {error}"
    return None


@scenario
def records_across_threads(directory):
    """Records whose members use the renderer's string cache or memory, used
    on a worker while the main thread loads, allocates, updates and renders:
    the worker is refused every time, and what the engine reads was copied."""
    renderer = start(size=(96, 64))
    path = drive_scene(directory)
    desc = drive_desc()
    data = drive_data(-1, -2)
    good_pointer, named = data.rigidGeomPosPtr, reference(101)
    results = {}
    stop = threading.Event()

    def record(name, call):
        results.setdefault(name, set()).add(exception_text(call))

    def worker():
        while not stop.is_set():
            time.sleep(0.001)
            record("set nodeName", lambda: setattr(named, "nodeName", "elsewhere"))
            record("get nodeName", lambda: named.nodeName)
            record("reference_resize", lambda: desc.reference_resize(7))
            record("new descriptor resize", lambda: vr.BridgeUpdateDesc().reference_resize(2))
            # Plain copies of the descriptor's slots go on on any thread.
            record("set_reference", lambda: desc.set_reference(0, desc.get_reference(0)))
            # What the engine takes was copied before it let go of the lock.
            data.rigidGeomPosPtr, data.numRigidGeom = 12345, 3
            data.rigidGeomPosPtr, data.numRigidGeom = good_pointer, 2
    thread = threading.Thread(target=worker)
    thread.start()
    loads = allocations = updates = frames = 0
    for _ in range(4):
        loads += renderer.load_scene_from_file(path)
        allocations += renderer.allocate_scene_buffers(desc)
        updates += renderer.update_scene_buffers(data) in (True, False)
        frames += renderer.render_frame(0) is not None
        renderer.unload_scene()
    stop.set()
    thread.join()
    name = named.nodeName
    renderer.shutdown()
    after = threading.Thread(target=lambda: record("nodeName after shutdown",
                                                   lambda: setattr(named, "nodeName", "later")))
    after.start()
    after.join()
    free_all()
    del desc
    return {"counts": [loads, allocations, updates, frames],
            "worker": {call: sorted(str(text) for text in texts) for call, texts in results.items()}, "name": name}


def waited_child(child, timeout=60):
    """The exit code of a forked child, which is killed when it does not end
    within the timeout (None then)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status = os.waitpid(child, os.WNOHANG)
        if pid == child:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)
    return None


def in_forked_child(calls, exit_code=3):
    """What each call raises in a fork() child, which then leaves with
    sys.exit (the interpreter's whole teardown) and the exit code."""
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read)
        os.write(write, json.dumps({name: exception_text(call) for name, call in calls.items()}).encode())
        os.close(write)
        sys.exit(exit_code)
    os.close(write)
    code = waited_child(child)
    with os.fdopen(read) as pipe:
        text = pipe.read()
    return {"raised": json.loads(text) if text else None, "exit": code}


def sdk_scene_size(uuid):
    """An SDK round trip in a pool worker: no renderer call."""
    sdk.startup()
    scene = sdk.SceneAsset()
    scene.instance_resize(uuid)
    size = scene.instance_size()
    del scene
    sdk.shutdown()
    return size


@scenario
def fork_children(directory):
    """fork() children of a process with a started renderer: every call of
    theirs raises, their exit leaves the parent's device alone, and children
    that never call it go on as ever."""
    import torch
    import torch.utils.data
    renderer = start(size=(96, 64))
    path = drive_scene(directory)
    assert renderer.load_scene_from_file(path)
    before = frame(renderer, 0)
    calls = {
        "render_frame": lambda: renderer.render_frame(0),
        "load_scene_from_file": lambda: renderer.load_scene_from_file(path),
        "unload_scene": renderer.unload_scene,
        "shutdown": renderer.shutdown,
        "startup": lambda: vr.VornRenderer().startup(vr.BridgeStartupParams()),
    }
    out = {"child": in_forked_child(calls)}
    with multiprocessing.get_context("fork").Pool(2) as pool:
        out["pool"] = pool.map(sdk_scene_size, [1, 2, 3])
    loader = torch.utils.data.DataLoader(torch.arange(6), batch_size=2, num_workers=2,
                                         multiprocessing_context="fork")
    out["data_loader"] = [batch.tolist() for batch in loader]
    out["parent_frame_unchanged"] = bool((frame(renderer, 0) == before).all())
    out["parent_reloads"] = renderer.unload_scene() and renderer.load_scene_from_file(path)
    renderer.shutdown()
    return out


@scenario
def interrupted_torch_import(directory):
    """Ctrl-C inside the first render_frame's import of PyTorch: the interrupt
    comes once the import is whole, and the renderer renders on."""
    assert "torch" not in sys.modules
    # A process started with SIGINT ignored (a shell's background job) has no
    # Python handler for it: Ctrl-C's own is put in place.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    class InterruptMidway(importlib.abc.MetaPathFinder):
        fired = False

        def find_spec(self, name, path=None, target=None):
            # Half way through PyTorch's own import, as a Ctrl-C would land.
            if name == "torch.nn" and not InterruptMidway.fired:
                InterruptMidway.fired = True
                signal.raise_signal(signal.SIGINT)
            return None
    renderer = start(size=(96, 64))
    assert renderer.load_scene_from_file(drive_scene(directory))
    sys.meta_path.insert(0, InterruptMidway())
    outcomes = []
    for _ in range(3):
        try:
            outcomes.append(list(renderer.render_frame(0).shape))
        except KeyboardInterrupt:
            outcomes.append("KeyboardInterrupt")
    renderer.shutdown()
    return {"fired": InterruptMidway.fired, "outcomes": outcomes,
            "handler_back": signal.getsignal(signal.SIGINT) is signal.default_int_handler}


class Interrupted(Exception):
    pass


def interrupt_one_frame(renderer, camera=vr.kMainCameraIndex):
    """Renders a camera while another thread waits to run Python.

    Once it runs and finds the main thread still inside render_frame, the call
    has let go of the interpreter lock; it then signals the main thread while
    still holding the lock, so the call cannot have checked for signals yet.
    Returns when the signal went out (None: the frame ended before the thread
    ran), the name of the exception the call raised, the copies it made, when
    it returned and what it returned."""
    state = {"in_call": False, "sent": None}
    entered = threading.Event()

    def interrupt():
        entered.wait()
        if state["in_call"]:
            signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
            state["sent"] = time.monotonic()
    sender = threading.Thread(target=interrupt)
    sender.start()
    copies = CUDA.copy_counts()["dtod"]
    raised = returned = None
    state["in_call"] = True
    entered.set()
    try:
        # The main camera's frame makes no tensor: the frame's own work is
        # the only time the call lets go of the lock.
        returned = renderer.render_frame(camera)
    except (Interrupted, KeyboardInterrupt) as error:
        raised = type(error).__name__
    state["in_call"] = False
    ended = time.monotonic()
    sender.join()
    return state["sent"], raised, CUDA.copy_counts()["dtod"] - copies, ended, returned


def interrupted_frame(renderer, camera, handler):
    """A frame of the camera during which handler ran as SIGUSR1's handler,
    as interrupt_one_frame gives it. A loaded machine may not run the
    signalling thread before a short frame ends: then again."""
    signal.signal(signal.SIGUSR1, handler)
    # Without time slicing the waiting thread runs Python only when the main
    # thread lets go of the lock itself, never between setting in_call and
    # entering render_frame.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        for attempt in range(1, 51):
            result = interrupt_one_frame(renderer, camera)
            if result[0] is not None or result[1] is not None:
                break
    finally:
        sys.setswitchinterval(interval)
        signal.signal(signal.SIGUSR1, signal.SIG_DFL)
    print(f"interrupted_frame: {attempt} attempt(s)", flush=True)
    return result


@scenario
def lock_and_signals(directory):
    renderer = start(size=(96, 64))
    assert renderer.load_scene_from_file(drive_scene(directory))
    assert renderer.render_frame(0) is not None  # builds the pipelines: later frames are short

    def handler(signum, frame):
        raise Interrupted()
    sent, raised, copies, ended, _ = interrupted_frame(renderer, vr.kMainCameraIndex, handler)
    again = renderer.render_frame(0) is not None
    renderer.shutdown()
    return {"lock_released_in_frame": sent is not None, "interrupted": raised,
            "sent_before_frame_end": sent is not None and sent < ended, "frame_copied": copies == 1,
            "renders_again": again}


@scenario
def handlers_inside_a_frame(directory):
    """Signal handlers that run inside render_frame, after the frame, and
    change what the renderer holds: the frame comes back whole all the same."""
    path = sa.write_scene(directory / "two.json", instances=[
        {"shape": "Box", "uuid": 1, "position": (0, 0, -4), "albedo": (1, 0, 0, 1)},
        {"shape": "Sphere", "uuid": 2, "position": (0, 0, 4), "albedo": (0, 1, 0, 1)}],
        cameras=[{"resolution": (64, 48)},
                 {"resolution": (32, 40), "rotation": sa.quat_axis_angle((0, 1, 0), 180)}])
    out = {}
    for action in ("render_other", "unload_scene", "shutdown", "keyboard_interrupt"):
        renderer = start(size=(64, 64))
        assert renderer.load_scene_from_file(path)
        expected = renderer.render_frame(0).clone()
        other = {}

        def handler(signum, frame):
            if action == "render_other":
                other["frame"] = renderer.render_frame(1)
            elif action == "unload_scene":
                other["unloaded"] = renderer.unload_scene()
            elif action == "shutdown":
                renderer.shutdown()
            else:
                raise KeyboardInterrupt
        sent, raised, _, _, returned = interrupted_frame(renderer, 0, handler)
        result = {"in_frame": sent is not None, "raised": raised}
        if returned is not None:
            result.update(shape=list(returned.shape), whole=bool((returned == expected).all()))
        if "frame" in other:
            result["other"] = {"shape": list(other["frame"].shape), "green": int(other["frame"][..., 1].max())}
        try:
            result["after"] = None if renderer.render_frame(0) is None else "frame"
        except IndexError as error:
            result["after"] = type(error).__name__
        result["unloaded"] = other.get("unloaded")
        out[action] = result
        renderer.shutdown()
    return out


@scenario
def no_torch(directory):
    sys.modules["torch"] = None  # as if PyTorch were not installed
    renderer = start(size=(96, 64))
    assert renderer.load_scene_from_file(drive_scene(directory))
    error = raises(lambda: renderer.render_frame(0))
    main = renderer.render_frame(vr.kMainCameraIndex)
    renderer.shutdown()
    return {"error": error, "main": main is None}


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def guard_against_hangs_and_growth(limit_mb):
    """A load that waits for ever or takes the memory ends the process at once
    (loads release the interpreter lock, so this thread keeps watching)."""
    signal.alarm(300)
    base = resident_mb()

    def watch():
        while True:
            if resident_mb() > base + limit_mb:
                print(f"hostile_files: resident memory grew past {limit_mb} MB", flush=True)
                os._exit(3)
            time.sleep(0.05)
    threading.Thread(target=watch, daemon=True).start()


@scenario
def hostile_files(directory):
    """Small hostile files a user may get with a model, each loaded as (or
    through) a scene: what each load returned or raised, and how far the
    process grew while they loaded."""
    guard_against_hangs_and_growth(1024)
    renderer = start()
    base = peak_mb()
    box = {"shape": "Box", "uuid": 1, "position": (0, 0, -3)}
    # A camera profile whose lookup table is a size line and nothing else.
    (directory / "empty.cube").write_bytes(b"LUT_3D_SIZE 2\n")
    (directory / "look.json").write_text(json.dumps({"color_management": {"tone_mapper": "lut", "lut_uri": "empty.cube"}}))
    scenes = {"cube": sa.write_scene(directory / "lut.json", instances=[box],
                                     cameras=[{"resolution": (64, 64), "profile": "look.json"}])}
    # OBJ files naming a device, a path out of their directory and a FIFO as
    # their material library.
    os.mkfifo(directory / "pipe.mtl")
    triangle = "v 0 0 -3\nv 1 0 -3\nv 0 1 -3\nf 1 2 3\n"
    for name, library in (("zero", "/dev/zero"), ("climb", "../../../../dev/zero"), ("fifo", "pipe.mtl")):
        (directory / f"{name}.obj").write_text(f"mtllib {library}\n{triangle}")
        scenes[f"obj_{name}"] = sa.write_scene(directory / f"obj_{name}.json", cameras=[{"resolution": (64, 64)}],
                                               instances=[{"type": "mesh", "uri": f"{name}.obj", "uuid": 2}])
    # A URDF whose stray quote hid 60,000 nested elements.
    (directory / "stack.urdf").write_text('<robot name="r"><x"/>' + "<a>" * 60000)
    scenes["urdf"] = str(directory / "stack.urdf")
    # A scene whose floor has a scale of NaN.
    floor = json.loads(pathlib.Path(sa.write_scene(directory / "floor.json", instances=[box])).read_text())
    floor["instance_array"][0]["scale"][0] = float("nan")
    (directory / "nan.json").write_text(json.dumps(floor))
    scenes["nan"] = str(directory / "nan.json")

    out = {}
    for name, path in scenes.items():
        try:
            out[name] = renderer.load_scene_from_file(path)
        except RuntimeError as error:
            out[name] = f"RuntimeError: {error}"
        if out[name] is True:
            if name == "cube":
                out["cube_frame"] = list(frame(renderer).shape)
            renderer.unload_scene()
    out["growth_mb"] = peak_mb() - base
    renderer.shutdown()
    return out


def write_flat_hdr(path, width, height, rgbe=(51, 128, 230, 128)):
    """A Radiance .hdr of one RGBE value, every scanline run-length encoded
    (a few bytes a scanline, whatever its width)."""
    runs = bytearray()
    for value in rgbe:
        left = width
        while left > 0:
            count = min(left, 127)
            runs += bytes([128 + count, value])
            left -= count
    scanline = bytes([2, 2, width >> 8, width & 0xFF]) + bytes(runs)
    with open(path, "wb") as f:
        f.write(f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {height} +X {width}\n".encode())
        f.write(scanline * height)
    return str(path)


@scenario
def large_textures(directory):
    """A box textured with a 4096 x 4096 Radiance image (256 MiB of float
    texels), then with images whose headers promise more than the device
    makes, each loaded through a scene: what each load returned, the colour
    the box shows and how far the process grew while it loaded."""
    guard_against_hangs_and_growth(1536)
    renderer = start()
    headers = {"wide": (16385, 16), "huge": (16384, 16384)}
    write_flat_hdr(directory / "large.hdr", 4096, 4096)
    for name, (width, height) in headers.items():
        (directory / f"{name}.hdr").write_bytes(f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {height} +X {width}\n".encode())
    out = {}
    for name in ("large", *headers):
        scene = sa.write_scene(directory / f"{name}.json", cameras=[{"resolution": (64, 64)}],
                               instances=[{"shape": "Box", "uuid": 1, "position": (0, 0, -3), "texture": f"{name}.hdr"}])
        base = peak_mb()
        out[name] = renderer.load_scene_from_file(scene)
        out[f"{name}_growth_mb"] = peak_mb() - base
        out[f"{name}_centre"] = frame(renderer)[32, 32].tolist()
        renderer.unload_scene()
    renderer.shutdown()
    return out


def tenfold(directory, prefix, levels, leaf):
    """<prefix>0.json holds leaf, each <prefix>k.json names <prefix>(k-1).json
    ten times; the top file's path."""
    (directory / f"{prefix}0.json").write_text(json.dumps(leaf))
    for level in range(1, levels + 1):
        instances = [{"instance_type": "subscene", "uri": f"{prefix}{level - 1}.json", "position": [i, 0, 0]} for i in range(10)]
        (directory / f"{prefix}{level}.json").write_text(json.dumps({"version": 1, "instance_array": instances}))
    return str(directory / f"{prefix}{levels}.json")


def gltf_of_many_scenes(path, scenes, nodes, triangles):
    """Every scene lists node 0, whose children each draw one mesh."""
    positions = np.array([[t, 0, 0, t + 1, 0, 0, t, 1, 0] for t in range(triangles)], dtype=np.float32).tobytes()
    path.write_text(json.dumps({
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(positions),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(positions).decode()}],
        "bufferViews": [{"buffer": 0, "byteLength": len(positions)}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3 * triangles, "type": "VEC3"}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
        "nodes": [{"children": list(range(1, nodes + 1))}] + [{"mesh": 0}] * nodes,
        "scenes": [{"nodes": [0]}] * scenes}, separators=(",", ":")))


def usd_of_tenfold_classes(path, levels):
    """Class Lk holds ten prims referencing L(k-1); /World references the top one."""
    text = ['#usda 1.0', 'class "L0"', '{', '    def Mesh "m"', '    {', '        int[] faceVertexCounts = [3]',
            '        int[] faceVertexIndices = [0, 1, 2]', '        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]', '    }', '}']
    for level in range(1, levels + 1):
        text += [f'class "L{level}"', '{'] + [f'    def Xform "c{i}" (references = </L{level - 1}>) {{}}' for i in range(10)] + ['}']
    path.write_text("\n".join(text + [f'def Xform "World" (references = </L{levels}>) {{}}', '']))


@scenario
def multiplying_files(directory):
    """Small legal files naming their content ten times a level, each loaded
    through a scene: what each load returned, and how far the process grew."""
    guard_against_hangs_and_growth(1536)
    renderer = start()
    base = peak_mb()
    camera = {"resolution": [64, 64]}
    box = {"instance_type": "primitive", "primitive_type": "box"}
    scenes = {
        "boxes": tenfold(directory, "box", 7, {"version": 1, "instance_array": [box]}),
        "lights": tenfold(directory, "light", 6, {"version": 1, "light_array": [{"type": "point", "intensity": 3}]}),
        "cameras": tenfold(directory, "camera", 6, {"version": 1, "camera_array": [camera]}),
    }
    gltf_of_many_scenes(directory / "scenes.gltf", 1000, 1000, 100)
    usd_of_tenfold_classes(directory / "classes.usda", 7)
    for name, mesh in (("gltf", "scenes.gltf"), ("usd", "classes.usda")):
        (directory / f"{name}.json").write_text(json.dumps({"version": 1, "camera_array": [camera],
                                                            "instance_array": [{"instance_type": "mesh", "uri": mesh}]}))
        scenes[name] = str(directory / f"{name}.json")
    out = {name: renderer.load_scene_from_file(path) for name, path in scenes.items()}
    out["growth_mb"] = peak_mb() - base
    renderer.shutdown()
    return out


def write_flat_png(path, size, rgb):
    """A size x size RGB PNG of one colour, compressed row by row, so that
    writing it holds no image in memory."""
    import struct
    import zlib
    row = b"\x00" + bytes(rgb) * size
    packer = zlib.compressobj(1)
    data = b"".join(packer.compress(row) for _ in range(size)) + packer.flush()

    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))
    return str(path)


def sixteen_colours():
    return [((37 * i) % 256, (91 * i + 40) % 256, (151 * i + 200) % 256) for i in range(16)]


def everyday_scene(directory, texture_size=4096, sky=(8192, 4096)):
    """Sixteen boxes in a 4 x 4 grid, each with a texture of its own colour,
    under an HDR sky and three more environment maps (1024 x 512, 1024 x 512
    and 64 x 32), each of one colour."""
    boxes = []
    for i, rgb in enumerate(sixteen_colours()):
        texture = write_flat_png(directory / f"t{i}.png", texture_size, rgb)
        x, y = (i % 4 - 1.5) * 2.5, (1.5 - i // 4) * 2.5
        boxes.append({"shape": "Box", "uuid": 100 + i, "position": (x, y, -12), "scale": (2, 2, 2), "texture": texture})
    maps = [("sky.hdr", sky, (200, 40, 40, 128)), ("a.hdr", (1024, 512), (40, 200, 40, 128)),
            ("b.hdr", (1024, 512), (40, 40, 200, 128)), ("c.hdr", (64, 32), (200, 200, 40, 128))]
    env_maps = [{"texture": write_flat_hdr(directory / name, w, h, rgbe)} for name, (w, h), rgbe in maps]
    return sa.write_scene(directory / "everyday.json", instances=boxes, cameras=[{"resolution": (64, 64)}],
                          env_maps=env_maps)


def measured_load(renderer, scene):
    """Whether the scene loaded, the seconds it took and how far the
    process's peak grew above what it had held once started."""
    started = peak_mb()
    began = time.monotonic()
    out = {"loaded": renderer.load_scene_from_file(scene)}
    out["load_seconds"] = time.monotonic() - began
    out["growth_mb"] = peak_mb() - started
    return out


def box_pixel(i):
    """The pixel at the centre of box i of everyday_scene in a 64 x 64 frame."""
    half = 12 * np.tan(np.radians(30))
    x, y = (i % 4 - 1.5) * 2.5, (1.5 - i // 4) * 2.5
    return int(32 + x / half * 32), int(32 - y / half * 32)


@scenario
def everyday_content(directory):
    """The content a user meets every day, loaded with the default budget:
    an 8192 x 4096 HDR sky, three more environment maps and sixteen distinct
    4096 x 4096 textures. Whether it loaded, each box's colour (albedo view),
    the sky each environment map shows (forward), the time the load took and
    how far the process grew."""
    guard_against_hangs_and_growth(8192)
    scene = everyday_scene(directory)
    out = {}
    renderer = start()
    out.update(measured_load(renderer, scene))
    image = frame(renderer)
    out["boxes"] = [image[y, x].tolist() for x, y in map(box_pixel, range(16))]
    out["colours"] = sixteen_colours()
    renderer.shutdown()
    # The skies in a scene of the environment maps alone.
    skies = json.loads(pathlib.Path(scene).read_text())
    skies["instance_array"] = []
    (directory / "skies.json").write_text(json.dumps(skies))
    renderer = start(mode=vr.ERenderMode.Forward)
    out["forward_loaded"] = renderer.load_scene_from_file(str(directory / "skies.json"))
    out["skies"] = []
    for index in range(4):
        out["skies"].append(renderer.set_env_map(index))
        renderer.update()
        out["skies"].append(frame(renderer)[1, 1].tolist())
    renderer.shutdown()
    return out


@scenario
def load_memory_limit(directory, count):
    """count boxes with 2048 x 2048 textures of their own under
    VORN_LOAD_MEMORY_LIMIT: whether the scene loaded, the colours it shows,
    and the most the process held beside what it held once started."""
    count = int(count)
    boxes = []
    for i, rgb in enumerate(sixteen_colours()[:count]):
        texture = write_flat_png(directory / f"t{i}.png", 2048, rgb)
        x, y = (i % 4 - 1.5) * 2.5, (1.5 - i // 4) * 2.5
        boxes.append({"shape": "Box", "uuid": 100 + i, "position": (x, y, -12), "scale": (2, 2, 2), "texture": texture})
    scene = sa.write_scene(directory / "limited.json", instances=boxes, cameras=[{"resolution": (64, 64)}])
    renderer = start()
    out = measured_load(renderer, scene)
    if out["loaded"]:
        image = frame(renderer)
        out["boxes"] = [image[y, x].tolist() for x, y in map(box_pixel, range(count))]
    renderer.shutdown()
    return out


@scenario
def sky_alone(directory):
    """An 8192 x 4096 HDR sky over a box, loaded under whatever
    VORN_LOAD_MEMORY_LIMIT says: whether it loaded, how far the process grew
    beside what it held once started, and the seconds the load took."""
    sky = write_flat_hdr(directory / "sky.hdr", 8192, 4096)
    scene = sa.write_scene(directory / "sky.json", cameras=[{"resolution": (64, 64)}], env_maps=[{"texture": sky}],
                           instances=[{"shape": "Box", "uuid": 1, "position": (0, 0, -3)}])
    renderer = start()
    out = measured_load(renderer, scene)
    renderer.shutdown()
    return out


@scenario
def device_modes(directory):
    """The main job's sample scene in every render mode, on the device the
    environment presents: per mode the refusal start-up raised, or whether the
    scene loaded and the frame's shape, mean and spread."""
    import main_job
    sample = str(main_job.write_sample_scene(directory / "sample"))
    out = {}
    for name, mode, view in main_job.RENDERS:
        try:
            renderer = start(mode=mode, view=view, size=(128, 128))
        except RuntimeError as error:
            out[name] = {"startup": str(error)}
            continue
        loaded = renderer.load_scene_from_file(sample)
        out[name] = {"loaded": loaded}
        if loaded:
            renderer.set_env_map(0)
            renderer.update()
            image = renderer.render_frame(0)
            if image is None:
                out[name]["frame"] = None
            else:
                image = image.numpy().astype(float)
                out[name]["frame"] = {"shape": list(image.shape), "mean": image.mean(), "std": image.std()}
        renderer.shutdown()
    return out


if __name__ == "__main__":
    name, directory = sys.argv[1], pathlib.Path(sys.argv[2])
    result = SCENARIOS[name](directory, *sys.argv[3:])
    print("RESULT " + json.dumps(result), flush=True)
    print("STATS " + json.dumps(CUDA.emulation_stats()), flush=True)
