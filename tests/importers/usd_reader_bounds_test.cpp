// What a USD read costs, against what its load allows: files far larger
// than what they hold, nesting thousands of levels deep, one file named many
// ways in one load, and the load's budget charged with what the reader
// handed back. Each ends in a correct load or a clear refusal under the
// default limits, never in minutes of processor time or gigabytes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "assets/asset_key.h"
#include "assets/load_budget.h"
#include "importers/usd_importer.h"
#include "importers/usd_reader_process.h"
#include "tests/importers/usd_test_env.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::run_python;

// levels Xforms each nested in the one before, a triangle mesh in each.
std::string nested_meshes(int levels, const std::string& head = "") {
    std::string text = "#usda 1.0\n" + head;
    for (int k = 0; k < levels; ++k) text += "def Xform \"x" + std::to_string(k) + "\" {\n" + test::kUsdTriangle;
    for (int k = 0; k < levels; ++k) text += "}\n";
    return text;
}

class UsdReaderBounds : public test::UsdTest {
protected:
    // A file of size bytes that holds head and nothing else (a hole the
    // file system does not store); false where it cannot be made.
    bool sparse_file(const std::string& name, const std::string& head, uint64_t size) {
        const int fd = open(file(name).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        const bool made = fd >= 0 && write(fd, head.data(), head.size()) == ssize_t(head.size()) && ftruncate(fd, off_t(size)) == 0;
        if (fd >= 0) close(fd);
        return made;
    }
};

// Files that name far more bytes than they hold, and nesting deep enough
// that walking every mesh's ancestors took minutes: under the default
// limits each loads what it holds, within the processor time it earns.
TEST_F(UsdReaderBounds, LargeFilesAndDeepNestingLoadWhatTheyHold) {
    const uint64_t tebibyte = 1ull << 40;
    std::string crate(88, '\0');
    std::memcpy(crate.data(), "PXR-USDC", 8);
    crate[8] = 0;
    crate[9] = 8;
    const uint64_t table = tebibyte - 8;  // a table at the end, of no sections
    std::memcpy(crate.data() + 16, &table, 8);
    if (!sparse_file("huge.usda", "#usda 1.0\n", tebibyte) || !sparse_file("huge.usdc", crate, tebibyte))
        GTEST_SKIP() << "this file system holds no terabyte file";
    struct Case {
        const char* what;
        std::string text;
        uint32_t triangles;  // 0: refused
    };
    const Case cases[] = {
        {"a sparse terabyte text sub-layer", "#usda 1.0\n(\n    subLayers = [@huge.usda@]\n)\n" + test::kUsdTriangle, 1},
        {"a sparse terabyte crate sub-layer", "#usda 1.0\n(\n    subLayers = [@huge.usdc@]\n)\n" + test::kUsdTriangle, 1},
        {"a terabyte payload beside 20,000 nested meshes",
         nested_meshes(20000, "def Xform \"P\" (\n    payload = @huge.usda@\n)\n{\n}\n"), 20000},
        {"5,000 levels of nesting", nested_meshes(5000), 5000},
        {"20,000 levels of nesting", nested_meshes(20000), 20000},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = mDir.write("root" + std::to_string(k++) + ".usda", c.text);
        test::CaptureLogger log;
        MeshAsset* mesh = import(path);
        EXPECT_EQ(log.count_containing("processor time"), 0u) << log.dump();
        if (c.triangles == 0) {
            EXPECT_EQ(mesh, nullptr);
            continue;
        }
        ASSERT_NE(mesh, nullptr) << log.dump();
        EXPECT_EQ(mesh->indices.size(), 3u * c.triangles);
    }
}

// A file a load names many ways (spelled differently, through links, by
// hard links) is read once in that load: a later name takes what the first
// read gave, even when the file changed meanwhile, and a file refused once
// is refused again without a second read. The next load reads it afresh.
TEST_F(UsdReaderBounds, AFileIsReadOnceInALoadHoweverItIsNamed) {
    ASSERT_EQ(mkdir(file("sub").c_str(), 0755), 0);
    const std::string first = mDir.write("sub/tri.usda", "#usda 1.0\n" + test::kUsdTriangle);
    ASSERT_EQ(link(first.c_str(), file("hard.usda").c_str()), 0);
    ASSERT_EQ(symlink("sub/tri.usda", file("soft.usda").c_str()), 0);
    ASSERT_EQ(symlink("sub", file("dir").c_str()), 0);
    const std::string names[] = {file("sub/./tri.usda"), file("sub/../sub/tri.usda"), file("hard.usda"), file("soft.usda"),
                                 file("dir/tri.usda")};
    {
        ScopedLoadBudget load;
        ASSERT_NE(import(first), nullptr);
        // The same inode, now holding two triangles.
        std::string quad = "#usda 1.0\ndef Mesh \"m\" {\n    int[] faceVertexCounts = [4]\n    int[] faceVertexIndices = [0, 1, 2, 3]\n"
                           "    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]\n}\n";
        const int fd = open(first.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, quad.data(), quad.size()), ssize_t(quad.size()));
        close(fd);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            MeshAsset* mesh = import(name);
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(mesh->indices.size(), 3u) << "the file was read again";
        }
    }
    MeshAsset* again = import(names[2]);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->indices.size(), 6u);

    // Refused once, refused at every later name, with no second read.
    usd::UsdReaderLimits limits;
    limits.baseSeconds = 1.0;
    const usd::UsdReaderLimits saved = usd::usd_reader_limits();
    usd::set_usd_reader_limits(limits);
    std::string chain = "#usda 1.0\nclass \"C0\" {\n    def Mesh \"m\" {}\n}\n";
    for (int k = 1; k < 1000; ++k)
        chain += "class \"C" + std::to_string(k) + "\" (specializes = </C" + std::to_string(k - 1) + ">) {}\n";
    const std::string runaway = mDir.write("runaway.usda", chain + "def Xform \"World\" (specializes = </C999>) {}\n");
    ASSERT_EQ(link(runaway.c_str(), file("runaway2.usda").c_str()), 0);
    test::CaptureLogger log;
    {
        ScopedLoadBudget load;
        EXPECT_EQ(import(runaway), nullptr);
        EXPECT_EQ(import(file("runaway2.usda")), nullptr);
    }
    usd::set_usd_reader_limits(saved);
    EXPECT_EQ(log.count_containing("took OpenUSD more than"), 1u) << log.dump();
    EXPECT_EQ(log.count_containing(file("runaway2.usda") + " could not be read: it is " + runaway +
                                   ", which this load could not read."),
              1u)
        << log.dump();
}

// What the reader hands back is charged to the load's bytes, beside the
// reader's own peak: a load with room for it reads the stage and counts it,
// one without is refused naming the bound, not read past it.
TEST_F(UsdReaderBounds, TheLoadsBytesAreChargedWithWhatTheReadHandedBack) {
    ASSERT_TRUE(run_python("s = new_stage(D + '/big.usdc')\n"
                           "m = UsdGeom.Mesh.Define(s, '/m')\n"
                           "m.CreatePointsAttr(Vt.Vec3fArray.FromNumpy(np.zeros((1 << 20, 3), dtype=np.float32)))\n"
                           "m.CreateFaceVertexCountsAttr([3]); m.CreateFaceVertexIndicesAttr([0, 1, 2])\n"
                           "s.GetRootLayer().Save()\n"));
    const uint64_t points = 12ull << 20;
    {
        ScopedLoadBudget load;
        ASSERT_NE(import(file("big.usdc")), nullptr);
        EXPECT_GE(load->total(ELoadCount::Bytes), points);
    }
    LoadCeilings ceilings = db().load_ceilings();
    ceilings[ELoadCount::Bytes] = 8ull << 20;
    db().set_load_ceilings(ceilings);
    import_expecting(file("big.usdc"), true, "its meshes hold more than 8388608 bytes, the most this read may hand over");
}

// Visibility, purpose and material bindings, resolved as the walk descends,
// give what OpenUSD's own per-prim queries give, on random stages of
// direct and collection bindings of either strength, bindings to prims that
// are no materials, subsets, instances, and nesting past the depth where
// the walk stops asking OpenUSD.
TEST_F(UsdReaderBounds, VisibilityPurposeAndBindingsAreOpenUsdsOwnAtEveryDepth) {
    ASSERT_TRUE(run_python(R"PY(
import random
def random_stage(path, seed):
    rng = random.Random(seed)
    s = new_stage(path)
    materials = [UsdShade.Material.Define(s, '/Looks/M%d' % k) for k in range(4)]
    UsdGeom.Xform.Define(s, '/Looks/NotAMaterial')
    paths = ['/W']
    UsdGeom.Xform.Define(s, '/W')
    meshes = 0
    # Every other stage nests nearly every prim in the one before.
    deep = 0.95 if seed % 2 == 0 else 0.5
    for i in range(70):
        parent = paths[-1] if rng.random() < deep else rng.choice(paths)
        kind = rng.choice(['Xform', 'Xform', 'Mesh', 'Scope', ''])
        path = parent + '/p%d' % i
        prim = s.DefinePrim(path, kind)
        paths.append(path)
        if kind == 'Mesh':
            k = meshes
            meshes += 1
            mesh = UsdGeom.Mesh(prim)
            mesh.CreatePointsAttr([(k, 0, 0), (k + 0.4, 0, 0), (k, 0.4, 0), (k + 0.6, 0, 0), (k + 1, 0, 0), (k + 0.6, 0.4, 0)])
            mesh.CreateFaceVertexCountsAttr([3, 3])
            mesh.CreateFaceVertexIndicesAttr([0, 1, 2, 3, 4, 5])
            mesh.CreateSubdivisionSchemeAttr('none')
            if rng.random() < 0.4:
                subset = UsdShade.MaterialBindingAPI.Apply(prim).CreateMaterialBindSubset('s', Vt.IntArray([0]))
                if rng.random() < 0.7:
                    UsdShade.MaterialBindingAPI.Apply(subset.GetPrim()).Bind(rng.choice(materials))
    for path in paths:
        prim = s.GetPrimAtPath(path)
        imageable = prim.IsA(UsdGeom.Imageable)
        if imageable and rng.random() < 0.08:
            UsdGeom.Imageable(prim).CreateVisibilityAttr(rng.choice(['invisible', 'inherited']))
        if imageable and rng.random() < 0.15:
            UsdGeom.Imageable(prim).CreatePurposeAttr(rng.choice(['proxy', 'guide', 'render', 'default']))
        if rng.random() < 0.25:
            relationship = prim.CreateRelationship('material:binding')
            relationship.SetTargets(['/Looks/NotAMaterial'] if rng.random() < 0.1 else [rng.choice(materials).GetPath()])
            if rng.random() < 0.4:
                UsdShade.MaterialBindingAPI.SetMaterialBindingStrength(relationship, 'strongerThanDescendants')
        if rng.random() < 0.08:
            name = 'c%d' % len(path)
            collection = Usd.CollectionAPI.Apply(prim, name)
            for _ in range(rng.randint(1, 3)):
                collection.CreateIncludesRel().AddTarget(rng.choice(paths))
            if rng.random() < 0.4:
                collection.CreateExcludesRel().AddTarget(rng.choice(paths))
            holder = s.GetPrimAtPath(rng.choice(paths))
            strength = rng.choice(['strongerThanDescendants', 'weakerThanDescendants'])
            UsdShade.MaterialBindingAPI.Apply(holder).Bind(collection, rng.choice(materials), name, strength)
    if seed % 3 == 0:
        proto = UsdGeom.Xform.Define(s, '/Proto')
        proto.GetPrim().SetSpecifier(Sdf.SpecifierClass)
        m = UsdGeom.Mesh.Define(s, '/Proto/m')
        m.CreatePointsAttr([(0, 5, 0), (0.4, 5, 0), (0, 5.4, 0)]); m.CreateFaceVertexCountsAttr([3])
        m.CreateFaceVertexIndicesAttr([0, 1, 2])
        UsdShade.MaterialBindingAPI.Apply(m.GetPrim()).Bind(materials[0])
        for k in range(2):
            holder = s.DefinePrim(rng.choice(paths) + '/instance%d' % k, 'Xform')
            holder.GetReferences().AddInternalReference('/Proto')
            holder.SetInstanceable(True)
            strength = rng.choice(['strongerThanDescendants', 'weakerThanDescendants'])
            UsdShade.MaterialBindingAPI.Apply(holder).Bind(rng.choice(materials), strength)
    s.GetRootLayer().Save()

def expected_faces(path):
    """(mesh ordinal, face) -> material path or '' for each face pxr renders, of the numbered meshes."""
    s = Usd.Stage.Open(path)
    out = {}
    for prim in s.Traverse(Usd.TraverseInstanceProxies(Usd.PrimDefaultPredicate)):
        if not prim.IsA(UsdGeom.Mesh):
            continue
        imageable = UsdGeom.Imageable(prim)
        if imageable.ComputeVisibility() == 'invisible' or imageable.ComputePurpose() in ('proxy', 'guide'):
            continue
        points = UsdGeom.Mesh(prim).GetPointsAttr().Get()
        if len(points) != 6:
            continue
        own = UsdShade.MaterialBindingAPI(prim).ComputeBoundMaterial()[0]
        faces = [own, own]
        for subset in UsdGeom.Subset.GetGeomSubsets(imageable, 'face', 'materialBind'):
            material = UsdShade.MaterialBindingAPI(subset.GetPrim()).ComputeBoundMaterial()[0]
            if material:
                faces[0] = material
        k = int(round(points[0][0]))
        for f in (0, 1):
            out['%d/%d' % (k, f)] = str(faces[f].GetPath()) if faces[f] else ''
    return out
)PY"));
    for (int seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE(seed);
        const std::string path = file("random" + std::to_string(seed) + ".usda");
        ASSERT_TRUE(run_python("random_stage('" + path + "', " + std::to_string(seed) + ")\n"
                               "expected = expected_faces('" + path + "')\n"));
        const int faces = int(test::python_doubles("len(expected)")[0]);
        test::CaptureLogger log;
        MeshAsset* mesh = import(path);
        if (faces == 0) {
            EXPECT_EQ(mesh, nullptr);
            continue;
        }
        ASSERT_NE(mesh, nullptr) << log.dump();
        // Each triangle of a numbered mesh: which mesh and face (by where it
        // lies: the engine's z is the stage's x), and its submesh's material.
        std::map<std::string, std::string> got;
        for (uint32_t slot = 0; slot < mesh->submeshes.size(); ++slot) {
            std::string material = parse_asset_key(mesh->materials[slot]).name;
            const size_t hash = material.find('#');
            material = hash == std::string::npos ? "" : material.substr(hash + 1, material.find(':', hash) - hash - 1);
            const Submesh& part = mesh->submeshes[slot];
            for (uint32_t t = part.first; t < part.end; ++t) {
                float3 centre = {0, 0, 0};
                for (uint32_t c = 0; c < 3; ++c) centre = centre + mesh->vertices[mesh->indices[3 * t + c]].position / 3.0f;
                if (centre.y > 1.0f) continue;  // an instance's prototype triangle
                const int k = int(std::floor(centre.z));
                got[std::to_string(k) + "/" + (centre.z - float(k) > 0.5f ? "1" : "0")] = material;
            }
        }
        EXPECT_EQ(int(got.size()), faces);
        for (const auto& [face, material] : got) {
            SCOPED_TRACE(face);
            EXPECT_EQ(material, test::python_text("expected.get('" + face + "', 'not rendered')"));
        }
    }
}

}  // namespace
}  // namespace vorn
