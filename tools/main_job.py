"""The main job: load the three vorn modules and report what they are; author
a sample scene with the SDK and render it in every render mode to PNG files;
then encode a short clip from CUDA memory and check that ffmpeg decodes it."""

import argparse
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

import scene_authoring
import vorn_py_renderer
import vorn_py_sdk
import vorn_py_video_encoder
from cuda_memory import CudaMemory

WIDTH, HEIGHT, FRAMES, GOP = 320, 240, 24, 12


def clip_frame(t):
    """Frame t of a moving colour gradient with a bright square."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    rgb = np.stack([(x + 4 * t) % 256, (y + 2 * t) % 256, (x + y) // 3 % 256], axis=-1).astype(np.uint8)
    left = 10 + 9 * t
    rgb[100:140, left:left + 40] = (250, 240, 40)
    return rgb


def encode_clip():
    """The clip as one Annex B stream."""
    params = vorn_py_video_encoder.VideoEncoderStartupParams()
    params.frameWidth, params.frameHeight, params.gopSize, params.frameRate = WIDTH, HEIGHT, GOP, 30
    encoder = vorn_py_video_encoder.GPUVideoEncoder()
    encoder.startup(params)
    if encoder.max_buffer_size() == 0:
        raise RuntimeError("the encoder did not start")
    cuda = CudaMemory()
    frame = cuda.alloc(WIDTH * HEIGHT * 3)
    out = np.zeros(encoder.max_buffer_size(), np.uint8)
    stream = bytearray()
    try:
        for t in range(FRAMES):
            cuda.upload(frame, clip_frame(t))
            length = encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data)
            if length == 0:
                raise RuntimeError(f"frame {t} was not encoded")
            stream += out[:length].tobytes()
    finally:
        cuda.free(frame)
        encoder.shutdown()
    return bytes(stream)


def decoded_frames(stream):
    """How many frames ffmpeg decodes from the stream, failing on any error it reports."""
    with tempfile.NamedTemporaryFile(suffix=".h264") as file:
        file.write(stream)
        file.flush()
        result = subprocess.run(["ffmpeg", "-v", "error", "-err_detect", "explode", "-i", file.name, "-f", "rawvideo",
                                 "-pix_fmt", "gray", "-"], capture_output=True, check=False)
    if result.returncode != 0 or result.stderr:
        raise RuntimeError(f"ffmpeg could not decode the clip: {result.stderr.decode(errors='replace')}")
    return len(result.stdout) // (WIDTH * HEIGHT)


RENDER_SIZE = (128, 96)
# (file name, render mode, debug view): one start-up each, as the mode is fixed at start-up.
RENDERS = [
    ("forward", vorn_py_renderer.ERenderMode.Forward, vorn_py_renderer.EDebugView.Meshlet),
    ("fast_path_tracer", vorn_py_renderer.ERenderMode.FastPathTracer, vorn_py_renderer.EDebugView.Meshlet),
    ("reference_path_tracer", vorn_py_renderer.ERenderMode.RefPathTracer, vorn_py_renderer.EDebugView.Meshlet),
    ("debug_normal_ws", vorn_py_renderer.ERenderMode.Debug, vorn_py_renderer.EDebugView.NormalWS),
]

# A unit cube with its own uv square on every face, in OBJ with its MTL.
CUBE_OBJ = """mtllib crate.mtl
v -0.5 -0.5 -0.5
v 0.5 -0.5 -0.5
v 0.5 0.5 -0.5
v -0.5 0.5 -0.5
v -0.5 -0.5 0.5
v 0.5 -0.5 0.5
v 0.5 0.5 0.5
v -0.5 0.5 0.5
vt 0 0
vt 1 0
vt 1 1
vt 0 1
usemtl crate
f 5/1 6/2 7/3 8/4
f 2/1 1/2 4/3 3/4
f 6/1 2/2 3/3 7/4
f 1/1 5/2 8/3 4/4
f 8/1 7/2 3/3 4/4
f 1/1 2/2 6/3 5/4
"""
CUBE_MTL = """newmtl crate
Kd 1 1 1
map_Kd crate.png
"""


def write_sample_assets(directory):
    """The OBJ mesh with its generated PNG texture and a generated sky as .hdr."""
    y, x = np.mgrid[0:64, 0:64]
    checker = ((x // 8 + y // 8) % 2).astype(bool)
    texture = np.where(checker[..., None], [200, 120, 40], [250, 230, 180]).astype(np.uint8)
    Image.fromarray(texture).save(directory / "crate.png")
    (directory / "crate.obj").write_text(CUBE_OBJ)
    (directory / "crate.mtl").write_text(CUBE_MTL)
    # Brighter and bluer towards the zenith, warm at the horizon, dark below.
    elevation = np.cos(np.linspace(0, np.pi, 64))[:, None, None] * np.ones((1, 128, 1))
    sky = np.where(elevation > 0, [0.4, 0.6, 1.0] * (0.3 + elevation) + [0.3, 0.2, 0.1] * (1 - elevation),
                   [0.08, 0.07, 0.06])
    scene_authoring.write_radiance_hdr(directory / "sky.hdr", sky)


# The sample scene in scene_authoring's terms: a floor, a sphere, a box and the
# textured crate under a directional, a point and a spot light.
SAMPLE_INSTANCES = [
    {"shape": "Plane", "uuid": 1, "position": (0, 0, 0), "scale": (8, 1, 8), "albedo": (0.6, 0.6, 0.6, 1)},
    {"shape": "Sphere", "uuid": 2, "position": (-1.2, 0.6, -0.5), "scale": (1.2, 1.2, 1.2),
     "albedo": (0.8, 0.15, 0.1, 1), "roughness": 0.35},
    {"shape": "Box", "uuid": 3, "position": (1.3, 0.4, -1.0), "scale": (0.8, 0.8, 0.8),
     "rotation": scene_authoring.quat_axis_angle((0, 1, 0), 30), "albedo": (0.1, 0.4, 0.8, 1)},
    {"type": "mesh", "uri": "crate.obj", "uuid": 4, "position": (0.1, 0.35, 0.6), "scale": (0.7, 0.7, 0.7),
     "rotation": scene_authoring.quat_axis_angle((0, 1, 0), -20)},
]
SAMPLE_LIGHTS = [
    {"type": "Directional", "direction": (-0.4, -1.0, -0.3), "intensity": 2.0, "color": (1.0, 0.95, 0.9)},
    {"type": "Point", "position": (-1.5, 2.0, 1.5), "intensity": 40.0, "color": (1.0, 0.8, 0.6)},
    {"type": "Spot", "position": (2.0, 3.0, 1.0), "direction": (-0.4, -1.0, -0.4), "intensity": 60.0},
]
SAMPLE_CAMERA = {"position": (0, 1.6, 4.2), "rotation": scene_authoring.quat_axis_angle((1, 0, 0), -12),
                 "resolution": RENDER_SIZE, "spp": 4}


def write_sample_scene(directory, camera_count=1, resolution=RENDER_SIZE, environment=True, shadows=True):
    """The sample scene's file in directory, with its assets beside it; its
    cameras all start where the sample camera stands."""
    directory.mkdir(parents=True, exist_ok=True)
    write_sample_assets(directory)
    return scene_authoring.write_scene(
        directory / "sample_scene.json", instances=SAMPLE_INSTANCES,
        lights=[dict(light, shadow=shadows) for light in SAMPLE_LIGHTS],
        cameras=[dict(SAMPLE_CAMERA, resolution=resolution)] * camera_count,
        env_maps=[{"texture": "sky.hdr"}] if environment else [])


def render_modes(scene, out_dir):
    """Each render mode's frame of the sample scene as a PNG; the paths."""
    paths = []
    for name, mode, view in RENDERS:
        params = vorn_py_renderer.BridgeStartupParams()
        params.maxViewportWidth, params.maxViewportHeight = 128, 128
        params.renderMode, params.debugView = mode, view
        renderer = vorn_py_renderer.VornRenderer()
        renderer.startup(params)
        try:
            if not renderer.load_scene_from_file(scene):
                raise RuntimeError(f"the sample scene did not load in {name}")
            renderer.set_env_map(0)
            renderer.update()
            frame = renderer.render_frame(0)
        finally:
            renderer.shutdown()
        if frame is None:
            raise RuntimeError(f"{name}: the renderer drew no frame")
        frame = frame.cpu().numpy()
        if frame.shape != (RENDER_SIZE[1], RENDER_SIZE[0], 3) or frame.std() < 1:
            raise RuntimeError(f"{name}: a {frame.shape} frame of one colour")
        path = out_dir / f"{name}.png"
        Image.fromarray(frame).save(path)
        print(f"rendered {mode.name}{'/' + view.name if mode.name == 'Debug' else ''}: {path}")
        paths.append(path)
    return paths


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parents[1] / "build" / "main-job",
                        help="where the sample scene and its renders go")
    args = parser.parse_args()
    for module in (vorn_py_renderer, vorn_py_video_encoder, vorn_py_sdk):
        print(f"{module.__name__} {module.__version__}")
    args.out.mkdir(parents=True, exist_ok=True)
    render_modes(write_sample_scene(args.out), args.out)
    stream = encode_clip()
    frames = decoded_frames(stream)
    print(f"encoded {FRAMES} frames of {WIDTH}x{HEIGHT} into {len(stream)} bytes of H.264; ffmpeg decoded {frames}")
    return 0 if frames == FRAMES else 1


if __name__ == "__main__":
    sys.exit(main())
