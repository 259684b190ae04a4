"""Scene files authored through the SDK module as a caller would: primitives,
meshes, dynamic meshes, cameras, lights and environment maps, each given as
a small dict. The main job, the renderer module's tests and its benchmark
write their scenes this way."""

import math

import vorn_py_sdk as sdk


def quat_axis_angle(axis, degrees):
    """An (x, y, z, w) rotation about a unit axis."""
    s = math.sin(math.radians(degrees) / 2)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(math.radians(degrees) / 2))


def _material(albedo=None, texture=None, emission=None, roughness=None, metalness=None):
    material = sdk.MaterialAsset()
    flag = sdk.EMaterialProperty
    if albedo is not None:
        material.albedoColor = sdk.float4(*albedo)
        material.set_properties(flag.AlbedoColor)
    if texture is not None:
        material.albedoTexture = texture
        material.set_properties(flag.AlbedoTexture)
    if emission is not None:
        material.emission = sdk.float3(*emission)
        material.set_properties(flag.Emission)
    if roughness is not None:
        material.perceptualRoughness = roughness
        material.set_properties(flag.PerceptualRoughness)
    if metalness is not None:
        material.metalness = metalness
        material.set_properties(flag.Metalness)
    return material


def _instance(spec):
    instance = sdk.InstanceAsset()
    kind = spec.get("type", "primitive")
    instance.type = {"primitive": sdk.EInstanceType.Primitive, "mesh": sdk.EInstanceType.Mesh,
                     "dynamic": sdk.EInstanceType.DynamicMesh}[kind]
    if kind == "primitive":
        instance.primitive_type = getattr(sdk.EPrimitiveType, spec["shape"])
    elif kind == "mesh":
        instance.mesh_uri = spec["uri"]
    else:
        instance.dynamicMesh_numVertices = spec["vertices"]
        instance.dynamicMesh_numTriangles = spec["triangles"]
    instance.uuid = spec["uuid"]
    instance.name = spec.get("name", f"node{spec['uuid']}")
    instance.position = sdk.float3(*spec.get("position", (0, 0, 0)))
    instance.rotation = sdk.quaternion(*spec.get("rotation", (0, 0, 0, 1)))
    instance.scale = sdk.float3(*spec.get("scale", (1, 1, 1)))
    material = {k: spec[k] for k in ("albedo", "texture", "emission", "roughness", "metalness") if k in spec}
    if material:
        instance.matOverride = _material(**material)
    return instance


def _camera(spec):
    camera = sdk.CameraAsset()
    camera.uuid = spec.get("uuid", sdk.generate_uuid())
    camera.position = sdk.float3(*spec.get("position", (0, 0, 0)))
    camera.rotation = sdk.quaternion(*spec.get("rotation", (0, 0, 0, 1)))
    camera.resolution = sdk.uint2(*spec.get("resolution", (64, 64)))
    camera.nearPlane = spec.get("near", 0.1)
    camera.farPlane = spec.get("far", 100.0)
    camera.spp = spec.get("spp", 1)
    if "profile" in spec:
        camera.cameraProfileURI = spec["profile"]
    return camera


def _light(spec):
    light = sdk.LightAsset()
    light.uuid = spec.get("uuid", sdk.generate_uuid())
    light.type = getattr(sdk.ELightType, spec["type"])
    light.color = sdk.float3(*spec.get("color", (1, 1, 1)))
    light.intensity = spec.get("intensity", 1.0)
    if "shadow" in spec:
        light.shadow = spec["shadow"]
    if spec["type"] == "Directional":
        light.directional_direction = sdk.float3(*spec["direction"])
    elif spec["type"] == "Point":
        light.point_position = sdk.float3(*spec["position"])
        light.point_range = spec.get("range", 20.0)
    elif spec["type"] == "Spot":
        light.spot_position = sdk.float3(*spec["position"])
        light.spot_direction = sdk.float3(*spec["direction"])
        light.spot_range = spec.get("range", 20.0)
        light.spot_outerAngle = spec.get("outer", 40.0)
        light.spot_innerAngle = spec.get("inner", 30.0)
    elif spec["type"] == "Area":
        light.area_position = sdk.float3(*spec["position"])
        light.area_rotation = sdk.quaternion(*spec.get("rotation", (0, 0, 0, 1)))
        light.area_range = spec.get("range", 20.0)
    return light


def _env_map(spec):
    env = sdk.EnvironmentMapAsset()
    env.uuid = spec.get("uuid", sdk.generate_uuid())
    env.texture = spec["texture"]
    env.layout = sdk.EEnvMapLayout.LongLat
    env.multiplier = spec.get("multiplier", 1.0)
    return env


def write_radiance_hdr(path, rgb):
    """An (H, W, 3) float array as a Radiance .hdr file (flat RGBE scanlines)."""
    import numpy as np
    rgb = np.asarray(rgb, np.float64)
    height, width = rgb.shape[:2]
    peak = rgb.max(-1)
    mantissa, exponent = np.frexp(peak)
    scale = np.where(peak > 1e-32, mantissa * 256.0 / np.maximum(peak, 1e-32), 0.0)
    rgbe = np.zeros((height, width, 4), np.uint8)
    rgbe[..., :3] = np.clip(rgb * scale[..., None], 0, 255).astype(np.uint8)
    rgbe[..., 3] = np.where(peak > 1e-32, exponent + 128, 0).astype(np.uint8)
    with open(path, "wb") as f:
        f.write(f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {height} +X {width}\n".encode())
        f.write(rgbe.tobytes())
    return str(path)


def write_unit_exposure_profile(path):
    """A camera profile that maps a radiance of 1 to white: ISO 120 at f/1
    for 1 s gives an exposure of exactly 1, and its tone mapper is off."""
    sdk.startup()
    try:
        _export_unit_exposure_profile(str(path))
    finally:
        sdk.shutdown()
    return str(path)


def _export_unit_exposure_profile(path):
    profile = sdk.CameraProfileAsset()
    profile.sensor.exposure.iso = 120.0
    profile.sensor.exposure.shutterSpeed = 1.0
    profile.lens.aperture.apertureFStops = 1.0
    sdk.export_camera_profile_file(path, profile)


def write_scene(path, instances=(), cameras=(), lights=(), env_maps=()):
    """Writes a scene file with the SDK (started and shut down around it)."""
    sdk.startup()
    try:
        _export(str(path), instances, cameras, lights, env_maps)
    finally:
        sdk.shutdown()
    return str(path)


def _export(path, instances, cameras, lights, env_maps):
    # Every SDK object lives only in this call, so that shutdown finds its memory free.
    scene = sdk.SceneAsset()
    for kind, specs, make in (("instance", instances, _instance), ("camera", cameras, _camera),
                              ("light", lights, _light), ("env_map", env_maps, _env_map)):
        getattr(scene, f"{kind}_resize")(len(specs))
        for i, spec in enumerate(specs):
            getattr(scene, f"set_{kind}")(i, make(spec))
    sdk.export_scene_file(path, scene)
