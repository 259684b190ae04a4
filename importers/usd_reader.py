"""Reads USD stages in processes of their own and hands what the importer
needs to the engine that asked.

OpenUSD composes and reads inside calls no caller can bound: a few small
files can keep it busy for minutes or make it take gigabytes. So the engine
starts this script once (usd_reader_server.cpp) as a server that imports
and warms up OpenUSD, and for each stage the server forks a reader whose
limits the kernel holds: address space (mapped layers included) sized from
what the load has left, processor time raised only as the engine credits
what the file has earned (usd_reader_process.cpp), nothing written. The
open guard preloaded into the server (usd_open_guard.c), armed in each
reader, judges every file the reader opens: OpenUSD opens layers by its own
resolution, and the guard sees each one as the kernel reached it. The
engine builds the mesh and materials from the records written here and
says everything that is reported; this script decides nothing the engine
reports.

OpenUSD is imported here and nowhere in the engine's process: the server
answers the engine's plugin check, and runs isolated from the caller's
module path and site (-I -S), with the one directory the engine found pxr
in added after the standard library.

    python -I -S -B -c SOURCE ENGINE_PID IDLE_SECONDS -- PXR_DIRECTORY

Descriptors of the server: 3 the guard (preloaded through LD_PRELOAD), 4
the control socket. A request names the stage, its directory and the
limits, and brings three descriptors: the usage page shared with the engine
and the guard, the record stream and the pipe for OpenUSD's messages. The
record layout is usd_reader_stream.h's, the usage page usd_reader_usage.h's."""

import os
import re
import struct
import sys

CONTROL_FD = 4
RESULT_FD = 5
USAGE_FD = 4
# UsdReaderUsage's fields this script writes.
USAGE_ADDRESS_SPACE, USAGE_PRIMS, USAGE_LAYER_BYTES = 0, 8, 16
# How often the server looks for the engine when it cannot be told of its
# end (a kernel without pidfd).
ENGINE_POLL_SECONDS = 1.0
# The five plugins a stage needs.
PLUGINS = ("ar", "sdf", "usd", "usdGeom", "usdShade")
# Descriptors a read may hold at once: the layers it opens are mapped and
# closed, so a few hundred are plenty; the open guard names the limit when
# the caller's is lower.
DESCRIPTORS = 1024

# Record kinds.
STAGE, MATERIAL, MESH, TEXTURE, END, FAILED, LEFT_OUT = 1, 2, 3, 4, 5, 6, 7
# Reasons of a FAILED record.
NOT_OPENED, LAYERS, PRIMS, ARRAYS, NO_OPENUSD, NO_GUARD, RAISED, UNREADABLE = 1, 2, 3, 4, 5, 6, 7, 8
# Array formats.
A_NONE, A_F32, A_F64, A_F16, A_I32, A_BYTES, A_OTHER = 0, 1, 2, 3, 4, 5, 6
# Value kinds.
V_NONE, V_BOOL, V_NUMBER, V_VECTOR, V_ASSET, V_OTHER = 0, 1, 2, 3, 4, 5
# Input sources.
S_ABSENT, S_VALUE, S_TEXTURE, S_UNSUPPORTED = 0, 1, 2, 3
# Surfaces.
SURFACE_OTHER, SURFACE_PREVIEW, SURFACE_OMNIPBR = 0, 1, 2
NONE_ID = (1 << 64) - 1
# Exit status when the interpreter runs out of memory: the engine names the
# limit.
MEMORY_EXIT = 87

PREVIEW_INPUTS = ("diffuseColor", "opacity", "opacityThreshold", "roughness", "metallic", "occlusion", "normal",
                  "emissiveColor")
OMNIPBR_INPUTS = ("diffuse_color_constant", "diffuse_texture", "reflection_roughness_constant",
                  "reflectionroughness_texture", "reflection_roughness_texture_influence", "metallic_constant",
                  "metallic_texture", "metallic_texture_influence", "enable_ORM_texture", "ORM_texture", "ao_texture",
                  "normalmap_texture", "enable_emission", "emissive_color", "emissive_color_texture",
                  "emissive_intensity", "enable_opacity", "opacity_constant", "opacity_threshold", "texture_scale")
DIRECT_BINDING = "material:binding"
COLLECTION_BINDING = "material:binding:collection:"
# What a binding to a prim that is no material binds.
NO_MATERIAL = ()
# Levels below the pseudo-root within which a prim's visibility, purpose
# and material are OpenUSD's own queries (each walks the prim's ancestors);
# deeper prims carry them down from their parents.
SHALLOW = 32


# OpenUSD's modules, imported once the module path is set (import_openusd).
Ar = Plug = Sdf = Tf = Usd = UsdGeom = UsdShade = Work = None

# (format, item size) of a buffer -> array format.
ARRAY_FORMATS = {("f", 4): A_F32, ("d", 8): A_F64, ("e", 2): A_F16, ("i", 4): A_I32, ("B", 1): A_BYTES}


def import_openusd():
    global Ar, Plug, Sdf, Tf, Usd, UsdGeom, UsdShade, Work
    from pxr import Ar, Plug, Sdf, Tf, Usd, UsdGeom, UsdShade, Work  # noqa: F811


class Stop(Exception):
    """Ends the read after a FAILED record."""


def attempt(call, *args):
    """call(*args), or None when OpenUSD raised: a value it cannot give is a
    value the file does not have."""
    try:
        return call(*args)
    except MemoryError:
        raise
    except Stop:
        raise
    except Exception:
        return None


def openusd_errors(error):
    """What OpenUSD said when it raised: each error's own text (a parse
    error names the file, line and column and what was expected), without
    the library's internal namespace."""
    texts = []
    for item in getattr(error, "args", ()):
        text = getattr(item, "commentary", None)
        texts.append(text if isinstance(text, str) else str(item))
    text = "; ".join(t.strip() for t in texts if t and t.strip()) or str(error).strip()
    text = re.sub(r"pxrInternal_v\w*?__pxrReserved__::", "", text)
    return text if len(text) <= 2000 else text[:2000] + " ..."


class Records:
    """The record stream: each record a header (u32 kind, u32 0, u64 payload
    bytes) and a payload of 8-byte aligned fields. Small fields are gathered
    into one buffer; large arrays are written straight from their own
    buffers."""

    LARGE = 1 << 16

    def __init__(self, fd, most):
        self.fd, self.most, self.sent = fd, most, 0
        self.parts, self.gathered, self.size = [], bytearray(), 0

    def _add(self, data):
        length = len(data)
        if length >= self.LARGE:
            if self.gathered:
                self.parts.append(self.gathered)
                self.gathered = bytearray()
            self.parts.append(data)
        else:
            self.gathered += data
        pad = -length % 8
        if pad:
            self.gathered += bytes(pad)
        self.size += length + pad

    def u64(self, value):
        self._add(struct.pack("<Q", value & NONE_ID))

    def f64(self, value):
        self._add(struct.pack("<d", value))

    def f64s(self, values):
        self._add(struct.pack("<%dd" % len(values), *values))

    def text(self, value):
        data = (value if isinstance(value, str) else "").encode("utf-8", "replace")
        self._add(struct.pack("<Q", len(data)) + data + b"\0")

    def array(self, value):
        """An array as format, width, rows and its bytes; arrays without a
        plain numeric buffer go as A_OTHER (A_NONE when there is no value)."""
        if value is None:
            self._add(struct.pack("<IIQQ", A_NONE, 0, 0, 0))
            return
        try:
            view = memoryview(value)
        except TypeError:
            self._add(struct.pack("<IIQQ", A_OTHER, 0, 0, 0))
            return
        code = ARRAY_FORMATS.get((view.format.lstrip("<=@"), view.itemsize), A_OTHER)
        if code == A_OTHER or view.ndim not in (1, 2) or not view.c_contiguous:
            self._add(struct.pack("<IIQQ", A_OTHER, 0, 0, 0))
            return
        width = view.shape[1] if view.ndim == 2 else 1
        self._add(struct.pack("<IIQQ", code, width, view.shape[0], view.nbytes))
        if view.nbytes:
            self._add(view.cast("B"))

    def value(self, value):
        if value is None:
            self._add(struct.pack("<II", V_NONE, 0))
        elif isinstance(value, bool):
            self._add(struct.pack("<II", V_BOOL, int(value)))
        elif isinstance(value, (int, float)):
            try:
                number = float(value)
            except OverflowError:
                self._add(struct.pack("<II", V_OTHER, 0))
                return
            self._add(struct.pack("<II", V_NUMBER, 1))
            self.f64(number)
        elif isinstance(value, Sdf.AssetPath):
            resolved = value.resolvedPath
            package = packaged = ""
            if resolved and Ar.IsPackageRelativePath(resolved):
                package, packaged = Ar.SplitPackageRelativePathOuter(resolved)
            self._add(struct.pack("<II", V_ASSET, 5))
            for text in (value.evaluatedPath, value.path, resolved, package, packaged):
                self.text(text)
        else:
            numbers = None
            if not isinstance(value, (str, bytes)):
                try:
                    items = list(value)
                    if 0 < len(items) <= 4 and all(isinstance(x, (int, float)) and not isinstance(x, bool)
                                                   for x in items):
                        numbers = [float(x) for x in items]
                except (TypeError, OverflowError):
                    numbers = None
            if numbers is None:
                self._add(struct.pack("<II", V_OTHER, 0))
                return
            self._add(struct.pack("<II", V_VECTOR, len(numbers)))
            self.f64s(numbers)

    def send(self, kind):
        """Writes the fields added since the last record as one record of
        kind; past the bytes the engine takes, a FAILED record instead."""
        if self.gathered:
            self.parts.append(self.gathered)
        parts, size = self.parts, self.size
        self.parts, self.gathered, self.size = [], bytearray(), 0
        if kind not in (END, FAILED) and self.sent + size + 16 > self.most:
            self.fail(ARRAYS, self.sent + size + 16)
        header = struct.pack("<IIQ", kind, 0, size)
        if parts and isinstance(parts[0], bytearray):
            parts[0] = header + parts[0]
        else:
            parts.insert(0, header)
        for part in parts:
            self._write(part)
        self.sent += size + 16

    def fail(self, reason, number=0, detail=""):
        self.parts, self.gathered, self.size = [], bytearray(), 0
        self.u64(reason)
        self.u64(number)
        self.text(detail)
        self.send(FAILED)
        raise Stop()

    def _write(self, data):
        view = memoryview(data).cast("B")
        while view:
            written = os.write(self.fd, view)
            view = view[written:]


class Usage:
    """The page the engine reads the read's progress from."""

    def __init__(self):
        import mmap
        self.page = mmap.mmap(USAGE_FD, 4096)
        # Each count in one 8-byte store: struct.pack_into clears its bytes
        # before writing them, and the engine, reading meanwhile, would see
        # the count fall to nothing and stop the read for time unearned.
        self.counts = memoryview(self.page).cast("Q")

    def set(self, offset, value):
        self.counts[offset // 8] = value


def mapped_bytes():
    """The address space this process has mapped."""
    with open("/proc/self/statm", "rb") as statm:
        return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


def lower_limit(which, soft, hard):
    """Sets a limit, never above the one it has: the caller's stays the
    bound where it is lower. Values past what the kernel counts mean no
    limit."""
    import resource
    unlimited = (1 << 63) - 1
    _, old_hard = resource.getrlimit(which)
    hard = min(hard, unlimited if old_hard == resource.RLIM_INFINITY else old_hard)
    soft = min(soft, hard)
    resource.setrlimit(which, tuple(resource.RLIM_INFINITY if value >= unlimited else value for value in (soft, hard)))


def limit_this_process(address_space, cpu_soft, cpu_hard, parent, usage):
    """The limits the kernel holds for the read: no core and nothing
    written; address space (mapped files included) of what the process has
    mapped now and address_space more; processor time of cpu_soft seconds,
    which the engine raises as the file earns more, never past cpu_hard;
    and the descriptors a read needs, as far as the caller's limit allows."""
    import ctypes
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
    mapped = mapped_bytes()
    lower_limit(resource.RLIMIT_AS, mapped + address_space, mapped + address_space)
    usage.set(USAGE_ADDRESS_SPACE, resource.getrlimit(resource.RLIMIT_AS)[1] & NONE_ID)
    lower_limit(resource.RLIMIT_CPU, cpu_soft, cpu_hard)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < DESCRIPTORS:
        resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTORS if hard == resource.RLIM_INFINITY
                                                    else min(DESCRIPTORS, hard), hard))
    # Ends with the server, and not after it.
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
    if os.getppid() != parent:
        os._exit(1)


def warm_up():
    """Runs every call the read makes once on a stage in memory, so that
    OpenUSD reads its plugin descriptions and schemas before the guard is
    armed: they lie outside every model's directory."""
    for extension in ("usda", "usdc", "usdz", "usd"):
        Sdf.FileFormat.FindByExtension(extension)
    Ar.GetResolver()
    stage = Usd.Stage.CreateInMemory()
    UsdGeom.SetStageUpAxis(stage, "Z")
    mesh = UsdGeom.Mesh.Define(stage, "/W/m")
    mesh.CreatePointsAttr([(0, 0, 0), (1, 0, 0), (0, 1, 0)])
    UsdGeom.PrimvarsAPI(mesh).CreatePrimvar("st", Sdf.ValueTypeNames.TexCoord2fArray, "vertex")
    material = UsdShade.Material.Define(stage, "/W/M")
    shader = UsdShade.Shader.Define(stage, "/W/M/S")
    shader.CreateIdAttr("UsdPreviewSurface")
    texture = UsdShade.Shader.Define(stage, "/W/M/T")
    texture.CreateIdAttr("UsdUVTexture")
    texture.CreateInput("file", Sdf.ValueTypeNames.Asset).Set("t.png")
    shader.CreateInput("diffuseColor", Sdf.ValueTypeNames.Color3f).ConnectToSource(
        texture.ConnectableAPI(), "rgb")
    material.CreateSurfaceOutput().ConnectToSource(shader.ConnectableAPI(), "surface")
    binding = UsdShade.MaterialBindingAPI.Apply(mesh.GetPrim())
    binding.Bind(material)
    subset = binding.CreateMaterialBindSubset("s", [0])
    UsdShade.MaterialBindingAPI.Apply(subset.GetPrim()).Bind(material)
    collection = Usd.CollectionAPI.Apply(stage.GetPrimAtPath("/W"), "c")
    collection.CreateIncludesRel().AddTarget("/W/m")
    UsdShade.MaterialBindingAPI.Apply(stage.GetPrimAtPath("/W")).Bind(collection, material, "c")
    UsdGeom.PointInstancer.Define(stage, "/W/P")
    UsdGeom.Sphere.Define(stage, "/W/S")
    StageWalk(stage, None).run()
    deep = StageWalk(stage, None)
    deep.shallow = 0
    deep.run()
    masked = Usd.Stage.OpenMasked(stage.GetRootLayer(), Usd.StagePopulationMask(), Usd.Stage.LoadAll)
    cache = masked._GetPcpCache()
    cache.ComputePrimIndex(Sdf.Path("/W"))[0].ComputePrimChildNames()
    cache.GetUsedLayersRevision()
    LayerCredit(None).update(cache)
    masked.SetPopulationMask(Usd.StagePopulationMask.All())
    Sdf.VariableExpression.IsExpression("`'a'`")
    stage.GetRootLayer().expressionVariables
    Ar.SplitPackageRelativePathOuter("a.usdz[b.png]")
    UsdGeom.GetStageMetersPerUnit(stage)
    stage.GetRootLayer().GetDisplayName()


def arm_guard(home, root):
    import ctypes
    try:
        arm = ctypes.CDLL(None).vorn_usd_guard_arm
    except AttributeError:
        return False
    arm.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    arm.restype = ctypes.c_int
    return arm(home.encode("utf-8", "surrogateescape"), root.encode("utf-8", "surrogateescape"), USAGE_FD) == 0


def open_sublayer(layer, authored, variables):
    """The layer a sub-layer entry names, opened as composition names it: an
    expression evaluated with the layer stack's variables, anchored to the
    layer naming it."""
    path = authored
    if Sdf.VariableExpression.IsExpression(path):
        result = Sdf.VariableExpression(path).Evaluate(variables)
        path = result.value if isinstance(result.value, str) else ""
    if not path:
        return None
    try:
        return Sdf.Layer.FindOrOpenRelativeToLayer(layer, path)
    except Exception:  # OpenUSD's error, reported when the stage opens
        return None


def count_layer_stack(root, most, kept, credit):
    """How many layers the root's layer stack lists, a layer named N times
    counting N times, up to the first count past most (composition lists
    every naming: seven files each naming the next ten times make a million
    layers). Layers opened here are kept, so the stage takes them from
    OpenUSD's registry, and credited as read."""
    variables = dict(root.expressionVariables)
    sizes = {}

    def named(layer):
        subs = []
        for authored in layer.subLayerPaths:
            sub = open_sublayer(layer, authored, variables)
            if sub is not None:
                kept.append(sub)
                credit.add(sub)
                subs.append(sub)
                if len(subs) > most:  # each counts at least once
                    break
        return subs

    frames = [[root, named(root), 0, 1]]
    walking = {root.identifier}
    while frames:
        frame = frames[-1]
        layer, subs, next_sub = frame[0], frame[1], frame[2]
        if next_sub < len(subs):
            frame[2] += 1
            sub = subs[next_sub]
            if sub.identifier in walking:  # a cycle, which composition leaves out
                continue
            if sub.identifier in sizes:
                frame[3] += sizes[sub.identifier]
            else:
                frames.append([sub, named(sub), 0, 1])
                walking.add(sub.identifier)
                continue
        else:
            frames.pop()
            walking.discard(layer.identifier)
            sizes[layer.identifier] = frame[3]
            if not frames:
                return frame[3]
            frames[-1][3] += frame[3]
        if frames[-1][3] > most:
            return frames[-1][3]
    return 1


def crate_structure_bytes(header, read):
    """The bytes a crate file's opening reads: its table of sections and
    the sections it lists (the values are read as they are asked for, and
    earn as arrays handed over). header holds the file's first 24 bytes;
    read(count, offset) reads more."""
    toc = struct.unpack_from("<Q", header, 16)[0]
    count = struct.unpack("<Q", read(8, toc).ljust(8, b"\0"))[0]
    table = read(32 * min(count, 64), toc + 8)
    total = 8 + len(table)
    for k in range(len(table) // 32):
        total += struct.unpack_from("<Q", table, 32 * k + 24)[0]
    return total


class LayerCredit:
    """The bytes of the layers OpenUSD has opened and parsed, which earn the
    read processor time (usd_reader_process.cpp): a text layer's every
    byte, a crate's structure, each file once however it is named. A layer
    that fails to parse is never among them, and a file's size earns
    nothing of itself: a terabyte with a few bytes of crate structure earns
    those bytes."""

    def __init__(self, usage):
        self.usage, self.seen, self.total = usage, set(), 0
        self.layers = set()  # identifiers of the layers looked at
        self.revision, self.checked = None, 0.0

    def add(self, layer):
        if layer.identifier in self.layers:
            return
        self.layers.add(layer.identifier)
        path = layer.realPath
        if not path or layer.anonymous:
            return
        outer, inner = path, ""
        if Ar.IsPackageRelativePath(path):
            outer, inner = Ar.SplitPackageRelativePathOuter(path)
        try:
            status = os.stat(outer)
        except OSError:
            return
        key = (status.st_dev, status.st_ino, inner)
        if key in self.seen:
            return
        self.seen.add(key)
        fmt = layer.GetFileFormat().formatId
        if fmt not in ("usda", "usdc"):
            return  # a package's own layer is its first file's, counted as that file
        self.total += attempt(self.parsed_bytes, path, fmt) or 0
        if self.usage is not None:
            self.usage.set(USAGE_LAYER_BYTES, self.total)

    @staticmethod
    def parsed_bytes(path, fmt):
        """What parsing the layer at path read: its bytes, or a crate's
        structure."""
        asset = Ar.GetResolver().OpenAsset(Ar.ResolvedPath(path))
        if asset is None:
            return 0
        size = asset.GetSize()

        def read(count, offset):
            return asset.Read(min(count, size - offset), offset) if 0 <= offset < size else b""

        header = read(24, 0)
        if fmt == "usdc" and len(header) == 24 and header.startswith(b"PXR-USDC"):
            return min(size, crate_structure_bytes(header, read))
        return size

    def update(self, cache, every=0.05):
        """Credits the layers composition has opened since the last look, at
        most every so many seconds (the set is walked whole)."""
        import time
        revision = cache.GetUsedLayersRevision()
        if revision == self.revision:
            return
        now = time.monotonic()
        if now - self.checked < every:
            return
        self.revision, self.checked = revision, now
        for layer in cache.GetUsedLayers():
            self.add(layer)


def open_counted_stage(root, room, records, usage, credit):
    """The stage with every prim composed one at a time through its own
    composition cache and counted before its children are composed: a few
    lines of classes that each reference the one below ten times compose a
    million prims inside one open call."""
    stage = attempt(Usd.Stage.OpenMasked, root, Usd.StagePopulationMask(), Usd.Stage.LoadAll)
    if not stage:
        records.fail(NOT_OPENED)
    cache = stage._GetPcpCache()
    pending, total, composed = [Sdf.Path.absoluteRootPath], 0, 0
    while pending:
        path = pending.pop()
        index = cache.ComputePrimIndex(path)[0]
        if index.hasAnyPayloads and not cache.IsPayloadIncluded(path):
            cache.RequestPayloads([path], [])
            index = cache.ComputePrimIndex(path)[0]
        # Processor time is earned by prims composed, not prims named: a
        # prim whose composition runs away earns nothing while it does.
        composed += 1
        usage.set(USAGE_PRIMS, composed)
        credit.update(cache)
        names = index.ComputePrimChildNames()[0]
        total += len(names)
        if total > room:
            records.fail(PRIMS, total)
        pending.extend(path.AppendChild(name) for name in names)
    credit.update(cache, 0.0)
    stage.SetPopulationMask(Usd.StagePopulationMask.All())
    return stage, total


def rows_of(value, width):
    """The rows of a float array the engine reads as width floats a row, or
    None when it cannot."""
    try:
        view = memoryview(value)
    except TypeError:
        return None
    if ARRAY_FORMATS.get((view.format.lstrip("<=@"), view.itemsize)) not in (A_F32, A_F64, A_F16):
        return None
    if not ((view.ndim == 2 and view.shape[1] == width) or (view.ndim == 1 and width == 1)):
        return None
    return view.shape[0]


class Inherited:
    """What a prim inherits, resolved once per prim as the walk descends:
    OpenUSD's own queries walk every ancestor of every mesh, quadratic in
    the depth of the nesting. hidden: an imageable ancestor (or the prim) is
    invisible; purpose: OpenUSD's purpose info; near and top: (depth,
    material) of the nearest direct binding and of the topmost one bound
    stronger than descendants; levels: the levels that bind collections,
    nearest first, as a chain (depth, bindings, next)."""

    __slots__ = ("depth", "hidden", "purpose", "near", "top", "levels")

    def __init__(self, depth, hidden, purpose, near, top, levels):
        self.depth, self.hidden, self.purpose = depth, hidden, purpose
        self.near, self.top, self.levels = near, top, levels


class StageWalk:
    """The stage's render meshes in traversal order, each with its arrays,
    transform and bindings, the materials they are bound to, and the
    geometry left out (point instancers, other gprims), in one walk of the
    stage."""

    def array(self, attribute):
        """The value of an attribute a mesh is built from. One OpenUSD cannot
        read ends the read: a damaged crate, or an array past the memory
        the reader may take (OpenUSD reports that as damage too), would
        otherwise pass for a mesh without that array."""
        if self.records is None:
            return attempt(attribute.Get)
        try:
            return attribute.Get()
        except (MemoryError, Stop):
            raise
        except Exception as error:
            sys.stderr.write("%s\n" % str(error).strip())
            self.records.fail(UNREADABLE, 0, str(attribute.GetPath()))

    def __init__(self, stage, records, home=None):
        self.stage, self.records = stage, records
        self.home = os.path.realpath(home) if home else None
        self.predicate = Usd.TraverseInstanceProxies(Usd.PrimDefaultPredicate)
        self.default = Usd.TimeCode.Default()
        self.xforms = UsdGeom.XformCache(self.default)
        self.materials = {}  # path text -> id
        self.textures = set()
        self.queries = {}  # collection path -> membership query
        self.left_out = {}  # type name -> [count, first path]
        self.shallow = SHALLOW
        self.line = []  # (path, Inherited) of the ancestors of the prim last judged by its state

    # Material bindings, resolved as UsdShadeMaterialBindingAPI resolves
    # them for all purposes: the nearest binding wins unless an ancestor's
    # is bound stronger than descendants (the topmost such wins); at one
    # prim a collection that holds the prim wins over the direct binding. A
    # binding whose target is no material binds all the same, to nothing
    # (NO_MATERIAL), as OpenUSD resolves it.

    def material_at(self, path):
        prim = self.stage.GetPrimAtPath(path)
        material = UsdShade.Material(prim) if prim else None
        return material if material else NO_MATERIAL

    @staticmethod
    def stronger(relationship):
        return relationship.GetMetadata("bindMaterialAs") == "strongerThanDescendants"

    def bindings_at(self, prim):
        """(direct binding's material, its strength, [(material, strength,
        collection path)]) of the bindings authored on prim, the direct one
        None when there is none; None without any binding."""
        names = [name for name in prim.GetAuthoredPropertyNames() if name.startswith(DIRECT_BINDING)]
        if not names:
            return None
        direct, strong, collections = None, False, []
        for name in names:
            relationship = prim.GetRelationship(name)
            if not relationship:
                continue
            if name == DIRECT_BINDING:
                targets = relationship.GetForwardedTargets()
                if len(targets) == 1 and targets[0].IsPrimPath():
                    direct, strong = self.material_at(targets[0]), self.stronger(relationship)
            elif name.startswith(COLLECTION_BINDING) and ":" not in name[len(COLLECTION_BINDING):]:
                targets = relationship.GetForwardedTargets()
                if len(targets) != 2 or targets[0].IsPrimPath() == targets[1].IsPrimPath():
                    continue
                material_path, collection_path = targets if targets[0].IsPrimPath() else targets[::-1]
                if Usd.CollectionAPI.GetCollection(self.stage, collection_path):
                    collections.append((self.material_at(material_path), self.stronger(relationship),
                                        collection_path))
        if direct is None and not collections:
            return None
        return direct, strong, collections

    def inherit(self, parent, prim, imageable=None):
        """What prim inherits from parent and adds of its own."""
        depth = parent.depth + 1
        hidden, purpose = parent.hidden, parent.purpose
        if imageable is not None:
            if not hidden and imageable:
                hidden = imageable.GetVisibilityAttr().Get(self.default) == "invisible"
            purpose = imageable.ComputePurposeInfo(parent.purpose)
        near, top, levels = parent.near, parent.top, parent.levels
        bindings = self.bindings_at(prim)
        if bindings is not None:
            direct, strong, collections = bindings
            if direct is not None:
                near = (depth, direct)
                if strong and top is None:
                    top = near
            if collections:
                levels = (depth, collections, levels)
        return Inherited(depth, hidden, purpose, near, top, levels)

    def included(self, collection_path, path):
        query = self.queries.get(collection_path)
        if query is None:
            collection = Usd.CollectionAPI.GetCollection(self.stage, collection_path)
            query = self.queries[collection_path] = collection.ComputeMembershipQuery()
        return query.IsPathIncluded(path)

    def binding(self, state, path):
        """The material of the binding that wins for the prim at path (or
        NO_MATERIAL), None without any."""
        matched = []  # (depth, first collection holding path, first such bound stronger), nearest first
        level = state.levels
        while level is not None:
            depth, collections, level = level
            first = first_strong = None
            for material, strong, collection_path in collections:
                if self.included(collection_path, path):
                    if first is None:
                        first = material
                    if strong:
                        first_strong = material
                        break
            if first is not None:
                matched.append((depth, first, first_strong))
        near = max(state.near[0] if state.near else -1, matched[0][0] if matched else -1)
        if near < 0:
            return None
        top = state.top[0] if state.top else None
        for depth, _, first_strong in matched:
            if first_strong is not None and (top is None or depth < top):
                top = depth
        at = {depth: (first, first_strong) for depth, first, first_strong in matched}
        if top is not None and top != near:
            if state.top and state.top[0] == top:
                return at[top][0] if top in at else state.top[1]
            return at[top][1]
        if near in at:
            return at[near][0]
        return state.near[1]

    def material_id(self, material):
        """The material's id, its record sent on first use; NONE_ID for none."""
        if material is None:
            return NONE_ID
        key = str(material.GetPath())
        if key not in self.materials:
            self.materials[key] = len(self.materials)
            if self.records is not None:
                # Packaged images go first, as records of their own.
                parts = self.material_parts(material)
                self.records.u64(self.materials[key])
                self.records.text(key)
                for part in parts:
                    part()
                self.records.send(MATERIAL)
            else:
                self.material_parts(material)
        return self.materials[key]

    def surface(self, material, context):
        shader = material.ComputeSurfaceSource(context)[0]
        return shader if shader else None

    def texture_input(self, shader, name):
        """What drives an input: (source, value, texture prim path)."""
        shader_input = shader.GetInput(name)
        attribute = shader_input.GetAttr() if shader_input else None
        if attribute is None or not attribute.IsValid() or not UsdShade.Input.IsInput(attribute):
            return S_ABSENT, None, ""
        producers = shader_input.GetValueProducingAttributes(False)
        if not producers:
            return S_ABSENT, None, ""
        producer = producers[0]
        if UsdShade.Utils.GetType(producer.GetName()) != UsdShade.AttributeType.Output:
            return S_VALUE, attempt(producer.Get), ""
        node = UsdShade.Shader(producer.GetPrim())
        if node and node.GetShaderId() == "UsdUVTexture":
            file_input = node.GetInput("file")
            asset = None
            if file_input:
                file_producers = file_input.GetValueProducingAttributes(False)
                asset = attempt(file_producers[0].Get) if file_producers else None
            return S_TEXTURE, asset, str(node.GetPath())
        return S_UNSUPPORTED, None, ""

    def material_parts(self, material):
        """The writes of one material record, in order (built before any is
        written, so a failure leaves no half record)."""
        records = self.records
        parts = []
        universal = self.surface(material, "")
        universal_id = universal.GetShaderId() if universal else None
        mdl = mdl_name = None
        if universal_id != "UsdPreviewSurface":
            mdl = self.surface(material, "mdl")
            mdl_name = mdl.GetSourceAssetSubIdentifier("mdl") if mdl else None
        inputs = []
        if universal_id == "UsdPreviewSurface":
            kind, shader = SURFACE_PREVIEW, universal
            inputs = [(name,) + self.texture_input(shader, name) for name in PREVIEW_INPUTS]
        elif isinstance(mdl_name, str) and mdl_name.startswith("OmniPBR"):
            kind, shader = SURFACE_OMNIPBR, mdl
            for name in OMNIPBR_INPUTS:
                shader_input = shader.GetInput(name)
                inputs.append((name, S_VALUE, attempt(shader_input.Get) if shader_input else None, ""))
        else:
            kind, shader = SURFACE_OTHER, universal or mdl
        for _, _, value, _ in inputs:
            self.packaged_texture(value)
        if records is None:
            return parts
        parts.append(lambda: records.u64(kind))
        parts.append(lambda: records.u64(1 if universal else 0))
        parts.append(lambda: records.text(universal_id if isinstance(universal_id, str) else ""))
        parts.append(lambda: records.u64(1 if mdl else 0))
        parts.append(lambda: records.text(mdl_name if isinstance(mdl_name, str) else ""))
        parts.append(lambda: records.text(str(shader.GetPath()) if shader else ""))
        parts.append(lambda: records.u64(len(inputs)))
        for name, source, value, prim in inputs:
            def one(name=name, source=source, value=value, prim=prim):
                records.text(name)
                records.u64(source)
                records.value(value)
                records.text(prim)
            parts.append(one)
        return parts

    def packaged_texture(self, value):
        """Sends the bytes of an image inside a package once: the engine
        cannot read into the package."""
        if self.records is None or not isinstance(value, Sdf.AssetPath):
            return
        resolved = value.resolvedPath
        if not resolved or resolved in self.textures or not Ar.IsPackageRelativePath(resolved):
            return
        self.textures.add(resolved)
        # A package elsewhere is the engine's to refuse, not a file to open.
        package = os.path.realpath(Ar.SplitPackageRelativePathOuter(resolved)[0])
        if self.home != "/" and not package.startswith(self.home + "/"):
            return
        asset = Ar.GetResolver().OpenAsset(Ar.ResolvedPath(resolved))
        if asset is None or asset.GetSize() + self.records.sent + 4096 > self.records.most:
            return  # left to the engine to report as a texture it could not load
        data = asset.GetBuffer()
        if not isinstance(data, bytes):
            return
        self.records.text(resolved)
        self.records.array(data)
        self.records.send(TEXTURE)

    def primvar(self, primvar, width):
        """(values, interpolation, indices, element size) of a primvar as its
        flattened value reads, or None when it has no value the engine reads
        as rows of width floats."""
        values = self.array(primvar.GetAttr())
        if values is None or rows_of(values, width) is None:
            return None
        indices = self.array(primvar.GetIndicesAttr()) if primvar.IsIndexed() else None
        return values, primvar.GetInterpolation(), indices, primvar.GetElementSize()

    def texcoord_primvar(self, primvars):
        st = primvars.GetPrimvar("st")
        if st and st.IsDefined() and st.HasValue():
            return st
        for primvar in primvars.GetPrimvarsWithValues():
            if primvar.GetTypeName().role == "TextureCoordinate":
                return primvar
        return None

    def mesh_parts(self, prim, mesh):
        primvars = UsdGeom.PrimvarsAPI(prim)
        points = self.array(mesh.GetPointsAttr())
        counts = self.array(mesh.GetFaceVertexCountsAttr())
        indices = self.array(mesh.GetFaceVertexIndicesAttr())
        normals = None
        # Authored normals describe the control cage only when it is not
        # subdivided; the schema's default scheme is catmullClark.
        if attempt(mesh.GetSubdivisionSchemeAttr().Get) == "none":
            authored = self.array(mesh.GetNormalsAttr())
            if authored is not None and rows_of(authored, 3):
                normals = (authored, mesh.GetNormalsInterpolation(), None, 1)
            else:
                primvar = primvars.GetPrimvar("normals")
                if primvar and primvar.IsDefined():
                    normals = self.primvar(primvar, 3)
        texcoords = self.texcoord_primvar(primvars)
        uvs = self.primvar(texcoords, 2) if texcoords is not None else None
        world = attempt(self.xforms.GetLocalToWorldTransform, prim)
        left = attempt(mesh.GetOrientationAttr().Get) == "leftHanded"
        return points, counts, indices, normals, uvs, world, left

    def send_mesh(self, prim, state, name):
        records = self.records
        points, counts, indices, normals, uvs, world, left = self.mesh_parts(prim, UsdGeom.Mesh(prim))
        subsets = []
        for subset in UsdGeom.Subset.GetGeomSubsets(UsdGeom.Imageable(prim), "face", "materialBind"):
            faces = self.array(subset.GetIndicesAttr())
            if faces is None or len(faces) == 0:
                continue
            subset_prim = subset.GetPrim()
            material = self.bound_material(subset_prim, state and self.inherit(state, subset_prim))
            if material is not None:
                subsets.append((faces, self.material_id(material)))
        own = self.material_id(self.bound_material(prim, state))
        if records is None:
            return
        records.text(name)
        records.array(points)
        records.array(counts)
        records.array(indices)
        for primvar in (normals, uvs):
            if primvar is None:
                records.array(None)
                records.text("")
                records.array(None)
                records.u64(1)
                continue
            values, interpolation, primvar_indices, element_size = primvar
            records.array(values)
            records.text(interpolation if isinstance(interpolation, str) else "")
            records.array(primvar_indices)
            records.u64(element_size if element_size > 0 else 0)
        matrix = None
        try:
            matrix = memoryview(world).cast("B").cast("d") if world is not None else None
        except TypeError:
            matrix = None
        whole = matrix is not None and len(matrix) == 16
        records.u64(1 if whole else 0)
        records.f64s(matrix.tolist() if whole else [0.0] * 16)
        records.u64(1 if left else 0)
        records.u64(own)
        records.u64(len(subsets))
        for faces, material in subsets:
            records.array(faces)
            records.u64(material)
        records.send(MESH)

    def leave_out(self, prim):
        """Notes a renderable prim the importer does not turn into a mesh."""
        entry = self.left_out.setdefault(str(prim.GetTypeName()), [0, str(prim.GetPath())])
        entry[0] += 1

    def inherited(self, prim):
        """The state of prim, made from its parent's. The states of the
        current line of ancestors are kept, by depth (self.line): in
        traversal order a prim's nearest kept ancestor is found a step or
        two up, and each state is made once, when a prim below it first
        needs it."""
        line = self.line
        depth = prim.GetPath().pathElementCount
        pending = []
        while depth >= len(line) or line[depth][0] != prim.GetPath():
            pending.append(prim)
            prim = prim.GetParent()
            depth -= 1
        state = line[depth][1]
        del line[depth + 1:]
        for prim in reversed(pending):
            state = self.inherit(state, prim, UsdGeom.Imageable(prim))
            line.append((prim.GetPath(), state))
        return state

    @staticmethod
    def path_text(path, depth):
        """The path of a prim depth levels below the pseudo-root, for
        messages: whole near the root, and past SHALLOW levels its last
        names after "...": the whole path of every mesh of deep nesting is
        text quadratic in the depth."""
        if depth < SHALLOW:
            return str(path)
        names = []
        for _ in range(8):
            names.append(path.name)
            path = path.GetParentPath()
        return "/..." + "".join("/" + name for name in reversed(names))

    def renderable(self, prim, state):
        if state is not None:
            return not state.hidden and state.purpose.purpose not in ("proxy", "guide")
        imageable = UsdGeom.Imageable(prim)
        return (imageable.ComputeVisibility(self.default) != "invisible" and
                imageable.ComputePurpose() not in ("proxy", "guide"))

    def bound_material(self, prim, state):
        """The material bound to prim: from its inherited state when it has
        one, else by OpenUSD's own query."""
        if state is None:
            material = UsdShade.MaterialBindingAPI(prim).ComputeBoundMaterial()[0]
            return material if material else None
        material = self.binding(state, prim.GetPath())
        return material if material is not NO_MATERIAL else None

    def run(self):
        """One walk of the stage in traversal order. A prim near the root
        is judged by OpenUSD's own queries, which walk its ancestors; past
        SHALLOW levels, by the state it inherits (Inherited), made once per
        prim, so that nesting costs time linear in the prims. A point
        instancer's subtree is never entered: its prototypes are drawn only
        through it."""
        records = self.records
        root = self.stage.GetPseudoRoot()
        self.line = [(root.GetPath(), Inherited(0, False, UsdGeom.Imageable.PurposeInfo(), None, None, None))]
        iterator = iter(Usd.PrimRange(root, self.predicate))
        mesh, instancer, gprim = UsdGeom.Mesh, UsdGeom.PointInstancer, UsdGeom.Gprim
        for prim in iterator:
            is_mesh = prim.IsA(mesh)
            is_instancer = not is_mesh and prim.IsA(instancer)
            if is_instancer:
                iterator.PruneChildren()
            if not (is_mesh or is_instancer or prim.IsA(gprim)):
                continue
            path = prim.GetPath()
            depth = path.pathElementCount
            state = self.inherited(prim) if depth >= self.shallow else None
            if not self.renderable(prim, state):
                continue
            if is_mesh:
                self.send_mesh(prim, state, self.path_text(path, depth))
            else:
                self.leave_out(prim)
        if records is None:
            return
        for kind in sorted(self.left_out):
            count, first = self.left_out[kind]
            records.u64(count)
            records.text(kind)
            records.text(first)
            records.send(LEFT_OUT)


def read(request, server):
    """One reader, forked from the server with the request's descriptors."""
    root, home = request[0], request[1]
    room, result_bytes, address_space, most_layers, cpu_soft, cpu_hard = (int(value) for value in request[2:8])
    usage = Usage()
    limit_this_process(address_space, cpu_soft, cpu_hard, server, usage)
    Work.SetConcurrencyLimit(2)
    records = Records(RESULT_FD, result_bytes)
    if not arm_guard(home, root):
        records.fail(NO_GUARD)
    # From here on every file the process opens is judged, this script's
    # own included: everything it calls was imported and warmed up by the
    # server.
    credit = LayerCredit(usage)
    kept = []
    try:
        root_layer = Sdf.Layer.FindOrOpen(root)
    except (MemoryError, Stop):
        raise
    except Tf.ErrorException as error:
        records.fail(NOT_OPENED, 0, openusd_errors(error))
    except Exception as error:
        records.fail(NOT_OPENED, 0, str(error))
    if not root_layer:
        records.fail(NOT_OPENED)
    credit.add(root_layer)
    layers = count_layer_stack(root_layer, most_layers, kept, credit)
    if layers > most_layers:
        records.fail(LAYERS, layers)
    stage, prims = open_counted_stage(root, room, records, usage, credit)
    layer = stage.GetRootLayer()
    records.text(UsdGeom.GetStageUpAxis(stage))
    records.f64(UsdGeom.GetStageMetersPerUnit(stage))
    records.text(layer.GetDisplayName())
    records.text(layer.identifier)
    records.u64(prims)
    records.send(STAGE)
    StageWalk(stage, records, home).run()
    records.send(END)


def reader(request, descriptors, server):
    """The forked reader's whole life: its descriptors in place, the read,
    and its end, with an exit status the engine knows."""
    import fcntl
    try:
        # Moved clear of the slots they go to before any is overwritten:
        # just above them, so that a caller's low descriptor limit still
        # leaves room for the read.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD, RESULT_FD + 1) for fd in descriptors]
        usage, records, messages = high
        for fd, slot in ((messages, 1), (messages, 2), (usage, USAGE_FD), (records, RESULT_FD)):
            os.dup2(fd, slot)
        os.closerange(RESULT_FD + 1, 1 << 16)
    except OSError:
        os._exit(1)
    try:
        read(request, server)
    except Stop:
        pass
    except MemoryError:
        os._exit(MEMORY_EXIT)
    except Exception as error:  # said in a record: a traceback would read files
        try:
            Records(RESULT_FD, 1 << 20).fail(RAISED, 0, "%s: %s" % (type(error).__name__, error))
        except Exception:
            pass
        os._exit(1)
    # Skips the interpreter's and OpenUSD's tear-down: the engine has what
    # it needs, and nothing here is worth its time.
    os._exit(0)


def threads():
    return len(os.listdir("/proc/self/task"))


def resident_bytes():
    with open("/proc/self/statm", "rb") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Engine:
    """The engine's process, seen from the server: through a descriptor
    that becomes readable when it ends (pidfd), or, on a kernel without
    one, by looking for it every ENGINE_POLL_SECONDS. Either way the server
    ends with the engine, whatever else holds the control socket (a child
    the engine forked)."""

    def __init__(self, pid):
        self.pid, self.fd = pid, None
        try:
            self.fd = os.pidfd_open(pid)
        except (AttributeError, OSError):
            self.fd = None

    def gone(self):
        if self.fd is not None:
            import select
            return bool(select.select([self.fd], [], [], 0)[0])
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return True
        except OSError:
            pass
        return False

    def wait(self, control, seconds):
        """Waits up to seconds (None: without end) for a message; True when
        one is there, False when the time passed, None once the engine is
        gone."""
        import select
        import time
        end = None if seconds is None else time.monotonic() + seconds
        watched = [control] if self.fd is None else [control, self.fd]
        while True:
            wait = ENGINE_POLL_SECONDS if end is None else min(ENGINE_POLL_SECONDS, end - time.monotonic())
            ready = select.select(watched, [], [], max(wait, 0))[0]
            if self.fd in ready or (self.fd is None and self.gone()):
                return None
            if control in ready:
                return True
            if end is not None and time.monotonic() >= end:
                return False


def end_reader(pid):
    os.kill(pid, 9)
    os.waitpid(pid, 0)


def serve(argv):
    """The server: leaves the engine's children (the engine reaps the
    process it started at once), imports and warms up OpenUSD on one
    thread, answers the engine's plugin check, and forks one reader per
    request until the engine ends, its end of the control socket closes, or
    no request comes for the idle seconds (0: never)."""
    import socket
    engine_pid, idle = int(argv[0]), int(argv[1])
    pxr_directory = argv[3] if len(argv) > 3 else ""
    control = socket.socket(fileno=CONTROL_FD)
    engine = Engine(engine_pid)
    if os.getppid() != engine_pid:  # the engine ended before it could be watched
        os._exit(0)
    if os.fork() != 0:
        os._exit(0)
    # A session of its own: no terminal's signals, no stops for writing to
    # it; and no hold on the engine's working directory (requests name full
    # paths).
    os.setsid()
    os.chdir("/")
    if pxr_directory:
        sys.path.append(pxr_directory)
    control.send(b"server %d" % os.getpid())
    try:
        import_openusd()
        # One thread while warming up, so that the server stays one thread
        # and forks safely; each reader takes two.
        Work.SetConcurrencyLimit(1)
        registry = Plug.Registry()
        missing = [name for name in PLUGINS if not registry.GetPluginWithName(name)]
        # Everything a reader imports, imported before it is forked.
        import ctypes  # noqa: F401
        import fcntl  # noqa: F401
        import mmap  # noqa: F401
        import resource  # noqa: F401
        import select  # noqa: F401
        import time  # noqa: F401
        if not missing:
            warm_up()
    except Exception as error:
        control.send(("error %s: %s" % (type(error).__name__, error)).encode("utf-8", "replace"))
        os._exit(1)
    control.send(("ready" + "".join(" " + name for name in missing)).encode())
    while True:
        waited = engine.wait(control, idle if idle > 0 else None)
        if not waited:
            os._exit(0)
        message, descriptors, _, _ = socket.recv_fds(control, 1 << 16, 3)
        if not message:
            os._exit(0)
        fields = message.decode("utf-8", "surrogateescape").split("\0")
        if missing or fields[0] != "read" or len(descriptors) != 3 or threads() != 1:
            for fd in descriptors:
                os.close(fd)
            control.send(b"error the server cannot fork a reader")
            os._exit(1)
        server = os.getpid()
        baseline = resident_bytes()
        pid = os.fork()
        if pid == 0:
            control.close()
            reader(fields[1:], descriptors, server)
        for fd in descriptors:
            os.close(fd)
        control.send(b"pid %d" % pid)
        # Reaped only when the engine says so ("reap" once it has ended,
        # "kill" to end it), so that the reader's number names no other
        # process for as long as the engine watches it.
        request = control.recv(64) if engine.wait(control, None) else b""
        if request not in (b"reap", b"kill"):
            end_reader(pid)
            os._exit(0)
        if request == b"kill":
            os.kill(pid, 9)
        _, status, usage = os.wait4(pid, 0)
        # The reader's own peak: what it held past the pages it shares with
        # this process.
        peak = max(0, usage.ru_maxrss * 1024 - baseline)
        control.send(b"status %d peak %d" % (status, peak))


def main():
    try:
        serve(sys.argv[1:])
    except (OSError, KeyboardInterrupt):
        pass
    os._exit(0)


main()
