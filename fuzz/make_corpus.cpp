// Writes the fuzz drivers' seed corpora: small valid files of every format,
// made with the test suites' file writers, the engine's own writers and
// OpenUSD, and the damaged files that once crashed, stalled or exhausted a
// reader, byte for byte. The checked-in corpus under fuzz/corpus is its
// output, with the found_* files the fuzzing itself turned up beside it; run
// it again after changing a seed here:
//
//   build-asan/fuzz/vorn_fuzz_make_corpus fuzz/corpus

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/light_field.h"
#include "assets/shader_library.h"
#include "assets/texture_kind.h"
#include "core/file_io.h"
#include "core/memory_globals.h"
#include "fuzz/fuzz_engine.h"
#include "importers/xml_flat.h"
#include "tests/assets/image_fixtures.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/scene/full_scene_json.h"
#include "tests/scene/tenfold_scene.h"

namespace {

using namespace vorn;
using test::Bytes;

std::filesystem::path gRoot;

void seed(const char* reader, const std::string& name, const std::string& bytes) {
    const std::filesystem::path directory = gRoot / reader;
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) fuzz::fail("cannot write %s/%s", reader, name.c_str());
}

void seed(const char* reader, const std::string& name, const Bytes& bytes) {
    seed(reader, name, std::string(bytes.begin(), bytes.end()));
}

std::string from_hex(const char* hex) {
    std::string bytes;
    for (const char* c = hex; c[0] != '\0' && c[1] != '\0';) {
        if (*c == ' ') {
            ++c;
            continue;
        }
        bytes.push_back(char(std::strtoul(std::string(c, 2).c_str(), nullptr, 16)));
        c += 2;
    }
    return bytes;
}

void put_u32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
void put_u32_be(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(value >> shift));
}
void put_u64(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), 8); }

std::string base64(const std::string& bytes) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = uint8_t(bytes[i]), b = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0,
                       c = i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0;
        const uint32_t group = a << 16 | b << 8 | c;
        out.push_back(kDigits[group >> 18 & 63]);
        out.push_back(kDigits[group >> 12 & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[group & 63] : '=');
    }
    return out;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string small_png() {
    const Bytes texels = test::gradient_rgba8(4, 4);
    return text(test::encode_png(4, 4, 4, texels.data()));
}

// An 86-byte PNG whose first data chunk claims 0x7FFFFFF0 bytes.
std::string png_with_huge_idat() {
    std::string png = from_hex("89504E470D0A1A0A 0000000D 49484452 00000004 00000004 0806000000 A9F19E7E");
    put_u32_be(png, 0x7FFFFFF0u);
    png += "IDAT";
    while (png.size() < 86) png.push_back(char(0x78 + png.size() % 7));
    return png;
}

void scene_seeds() {
    seed("scene_json", "full.json", std::string(test::kFullScene) + "\n");
    // Seven levels of ten sub-scenes down to a box, a light and a camera:
    // 10^7 of each from eight files, NUL-separated as the driver takes them.
    std::string tenfold = test::scene_naming_tenfold("s1.json");
    for (int level = 1; level < 7; ++level) tenfold += '\0' + test::scene_naming_tenfold("s" + std::to_string(level + 1) + ".json");
    tenfold += std::string(1, '\0') + R"({"version": 1, "instance_array": [{"instance_type": "primitive", "primitive_type": "box"}],
  "light_array": [{"type": "point"}], "camera_array": [{"resolution": [64, 64]}]})";
    seed("scene_json", "subscenes_tenfold_seven_levels.json", tenfold);
    seed("scene_json", "dynamic_mesh_of_4e9_vertices.json", R"({"version": 1, "instance_array": [{"instance_type": "dynamic_mesh",
  "num_vertices": 4294967295, "num_triangles": 4294967295}]})");
    // Paths holding a NUL, once read up to it.
    seed("scene_json", "paths_holding_a_nul.json", R"({"version": 1, "instance_array": [{"instance_type": "mesh",
  "uri": "m.obj\u0000../../x"}, {"instance_type": "primitive", "primitive_type": "box", "material_override": {
  "albedo_texture": "a.png\u0000x"}}], "environment_map_array": [{"texture": "sky.hdr\u0000x"}]})");


    const char* profile = R"({"version": 1, "lens": {"focal_length": 35, "distortion": {"k1": 0.1, "k2": 0, "k3": 0},
  "chromatic_aberration": {"lateral_r_scale": 1, "lateral_b_scale": 1}, "vignette": {"strength": 1, "k1": 0, "k2": 0,
  "tint": [1, 1, 1]}, "aperture": {"f_stops": 2}}, "sensor": {"height": 24, "resolution_y": 1080, "exposure": {"iso": 100,
  "min_iso": 50, "max_iso": 800, "shutter_speed": 0.01, "exposure_compensation": 0}, "noise": {"base_iso": 100,
  "strength": 1}}, "color_management": {"tone_mapper": "lut", "lut_uri": "%s"}})";
    char buffer[2048];
    std::snprintf(buffer, sizeof(buffer), profile, "film.cube");
    seed("camera_profile", "full.json", buffer);
    // The lookup tables the driver writes beside the profile: a size line
    // and no entries, and entries that begin with a letter.
    std::snprintf(buffer, sizeof(buffer), profile, "nodata.cube");
    seed("camera_profile", "lut_without_entries.json", buffer);
    std::snprintf(buffer, sizeof(buffer), profile, "letters.cube");
    seed("camera_profile", "lut_entries_with_letters.json", buffer);
    seed("camera_profile", "aces.json", R"({"version": 1, "color_management": {"tone_mapper": "aces"}})");
    seed("camera_profile", "nan.json", R"({"version": 1, "lens": {"focal_length": NaN, "distortion": {"k1": Infinity}},
  "sensor": {"exposure": {"iso": -Infinity}}})");

    seed("transforms_json", "nerf.json", R"({"camera_angle_x": 0.69, "camera_angle_y": 0.5, "fl_x": 1111.0,
  "fl_y": 1111.0, "k1": 0.01, "k2": 0, "k3": 0, "k4": 0, "p1": 0, "p2": 0, "is_fisheye": false, "cx": 400, "cy": 400,
  "w": 800, "h": 800, "aabb_scale": 16,
  "frames": [{"file_path": "./train/r_0", "sharpness": 30.5, "transform_matrix": [[1, 0, 0, 0], [0, 1, 0, 0],
    [0, 0, 1, 4], [0, 0, 0, 1]]}, {"file_path": "./train/r_1", "transform_matrix": [[0, 0, 1, 4], [0, 1, 0, 0],
    [-1, 0, 0, 0], [0, 0, 0, 1]]}]})");
    seed("transforms_json", "nan.json", R"({"camera_angle_x": NaN, "frames": [{"file_path": "a",
  "transform_matrix": [[Infinity, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})");
}

void lut_seeds() {
    std::string table = "TITLE \"identity\"\n# comment\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) table += std::to_string(i & 1) + " " + std::to_string(i >> 1 & 1) + " " + std::to_string(i >> 2) + "\n";
    seed("cube", "identity.cube", table);
    std::string shaper = "LUT_1D_SIZE 3\nLUT_1D_INPUT_RANGE 0 1\n0 0 0\n0.5 0.5 0.5\n1 1 1\nLUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) shaper += "0.1 0.2 0.3\n";
    seed("cube", "shaper.cube", shaper);
    // A size and no entries; entries read as keywords.
    seed("cube", "size_only.cube", "LUT_3D_SIZE 2\n");
    seed("cube", "letter_entries.cube", "LUT_3D_SIZE 2\nnan 0 0\nnan 1 0\nnan 0 1\ninf 1 1\ninf 0 0\nx 1 0\nx 0 1\nx 1 1\n");

    auto smcube = [](const std::vector<std::string>& tables) {
        std::string file = "SML1";
        for (const std::string& t : tables) {
            file += "ALut";
            put_u64(file, t.size());
            file += t;
        }
        return file;
    };
    auto table_chunk = [](uint32_t channels, uint32_t dimension, uint32_t type, uint32_t filter, uint32_t size) {
        std::string t;
        for (uint32_t v : {channels, dimension, type, filter}) put_u32(t, v);
        for (uint32_t axis = 0; axis < 3; ++axis) put_u32(t, axis < dimension ? size : 1);
        uint64_t values = channels;
        for (uint32_t axis = 0; axis < dimension; ++axis) values *= size;
        std::string data;
        for (uint64_t i = 0; i < values; ++i) {
            const float value = float(i % 7) / 6.0f;
            if (type == 0) {
                data.append(reinterpret_cast<const char*>(&value), 4);
            } else {
                const uint16_t half = uint16_t(0x3C00 * value);
                data.append(reinterpret_cast<const char*>(&half), 2);
            }
        }
        if (filter == 1) {
            // Bytes as planes, each the difference from the byte before.
            const uint32_t width = type == 0 ? 4 : 2;
            const uint64_t count = data.size() / width;
            std::string planes;
            uint8_t previous = 0;
            for (uint32_t b = 0; b < width; ++b)
                for (uint64_t i = 0; i < count; ++i) {
                    const uint8_t byte = uint8_t(data[i * width + b]);
                    planes.push_back(char(uint8_t(byte - previous)));
                    previous = byte;
                }
            data = planes;
        }
        return t + data;
    };
    seed("smcube", "rgb_f32.smcube", smcube({table_chunk(3, 3, 0, 0, 2)}));
    seed("smcube", "rgba_f16_filtered.smcube", smcube({table_chunk(4, 3, 1, 1, 3)}));
    seed("smcube", "shaper_then_3d.smcube", smcube({table_chunk(3, 1, 0, 0, 4), table_chunk(3, 3, 0, 1, 2)}));
}

void mesh_seeds() {
    seed("obj_mtl", "cube.obj", std::string(R"(mtllib model.mtl
o cube
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 -1
vn 0 0 1
usemtl red
f 1/1/1 4/4/1 3/3/1 2/2/1
f 5/1/2 6/2/2 7/3/2 8/4/2
usemtl textured
f 1/1 2/2 6/3 5/4
f 4 8 7 3
s 1
f -1 -2 -3
)") + std::string(1, '\0') + R"(newmtl red
Kd 1 0 0
Ks 0.5 0.5 0.5
Ns 20
d 1
illum 2
newmtl textured
Kd 1 1 1
map_Kd -s 2 2 1 albedo.png
bump -bm 0.5 normal.png
Pr 0.4
Pm 0.1
map_Pr rough.png
)");
    seed("obj_mtl", "triangle_no_library.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    {
        // A face of four times the corners a face may have. Its corners name
        // vertex 0, which the reader refuses too, so that a change that cuts
        // the line to a face under the limit is refused at once instead of
        // clipping tens of thousands of corners.
        std::string face = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
        for (int i = 0; i < 4 * 32768; ++i) face += " 0";
        seed("obj_mtl", "face_of_too_many_corners.obj", face + "\n");
    }
    {
        // A star of 60 corners away from the origin, which tinyobjloader's
        // own cut left 27 of its 58 triangles short, and a dart, whose
        // shorter diagonal lies outside it.
        std::string star;
        for (int k = 0; k < 60; ++k) {
            const double r = k % 2 ? 1.0 : 0.45, a = 6.283185307179586 * k / 60;
            char line[64];
            std::snprintf(line, sizeof line, "v %.6f %.6f 0\n", 5 + r * std::cos(a), 3 + r * std::sin(a));
            star += line;
        }
        star += "f";
        for (int k = 1; k <= 60; ++k) star += " " + std::to_string(k);
        seed("obj_mtl", "star_60_corners_off_the_origin.obj", star + "\n");
        seed("obj_mtl", "dart_quad_cut_along_its_inner_diagonal.obj", "v 0 0 0\nv 4 1 0\nv 0 2 0\nv 1 1 0\nf 1 2 3 4\n");
    }
    // The library path used as written and read whole.
    seed("obj_mtl", "mtllib_dev_zero.obj", "mtllib /dev/zero\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    seed("obj_mtl", "mtllib_climbing.obj", "mtllib ../../../../dev/zero\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // Roughness 32767 x 1 and metalness 1 x 32767 (the driver writes both)
    // packed into one ARM texture.
    seed("obj_mtl", "arm_from_wide_and_tall.obj",
         std::string("mtllib model.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") + std::string(1, '\0') +
             "newmtl m\nmap_Pr wide.png\nmap_Pm tall.png\n");

    const std::vector<test::StlFacetSpec> facets = test::tetrahedron_facets(true);
    seed("stl", "tetrahedron.stl", test::stl_bytes(facets));
    seed("stl", "tetrahedron_count_past_end.stl", test::stl_bytes(facets, 1000000));
    seed("stl", "ascii.stl", R"(solid t
facet normal 0 0 1
 outer loop
  vertex 0 0 0
  vertex 1 0 0
  vertex 0 1 0
 endloop
endfacet
facet normal 0 0 -1
 outer loop
  vertex 0 0 0
  vertex 0 1 0
  vertex 1 0 0
 endloop
endfacet
endsolid t
)");
}

void gltf_seeds() {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    {
        test::GltfFile file;
        file.materials.push_back(R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0.25, 1], "metallicFactor": 0.5,
          "roughnessFactor": 0.3}, "emissiveFactor": [0.1, 0, 0], "alphaMode": "MASK", "alphaCutoff": 0.4, "doubleSided": true})");
        file.add_node(file.add_mesh(positions, normals, {0, 1, 2}, 0), R"("scale": [2, 2, 2])");
        file.scenes.push_back(R"({"nodes": [0]})");
        file.extra = "\"scene\": 0";
        seed("gltf", "triangle.gltf", file.json("data:application/octet-stream;base64," + base64(file.bin)));
        seed("glb", "triangle.glb", file.glb());
    }
    {
        // Texture coordinates and a base-colour image kept in the buffer.
        test::GltfFile file;
        const int mesh = file.add_mesh(positions, normals, {}, 0);
        const int uvs = file.add_floats({0, 0, 1, 0, 0, 1}, "VEC2");
        file.meshes[size_t(mesh)].insert(file.meshes[size_t(mesh)].find("\"NORMAL\""),
                                         "\"TEXCOORD_0\":" + std::to_string(uvs) + ",");
        const std::string png = small_png();
        const int view = file.add_view(png.data(), png.size());
        file.images.push_back("{\"bufferView\": " + std::to_string(view) + ", \"mimeType\": \"image/png\"}");
        file.textures.push_back(R"({"source": 0})");
        file.materials.push_back(R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 0},
          "metallicRoughnessTexture": {"index": 0}}, "normalTexture": {"index": 0}, "occlusionTexture": {"index": 0}})");
        file.add_node(mesh);
        seed("glb", "textured.glb", file.glb());
        test::GltfFile asText = file;
        asText.images[0] = "{\"uri\": \"data:image/png;base64," + base64(png) + "\"}";
        seed("gltf", "textured.gltf", asText.json("data:application/octet-stream;base64," + base64(file.bin)));

        // The same with an image whose first data chunk claims 2 GiB.
        test::GltfFile huge;
        const int hugeMesh = huge.add_mesh(positions, normals, {}, 0);
        const std::string bad = png_with_huge_idat();
        const int badView = huge.add_view(bad.data(), bad.size());
        huge.images.push_back("{\"bufferView\": " + std::to_string(badView) + ", \"mimeType\": \"image/png\"}");
        huge.textures.push_back(R"({"source": 0})");
        huge.materials.push_back(R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}})");
        huge.add_node(hugeMesh);
        seed("glb", "image_with_huge_idat.glb", huge.glb());
    }
    {
        // Positions past the end of their view (offset 36 in a 36-byte view),
        // read from the normals beside them.
        test::GltfFile file;
        std::vector<float> both = positions;
        both.insert(both.end(), normals.begin(), normals.end());
        const int view = file.add_view(both.data(), 36);
        file.add_view(both.data() + 9, 36);
        const int accessor = file.add_accessor(view, test::kGltfFloat, "VEC3", 3, 36);
        file.meshes.push_back("{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(accessor) + "}}]}");
        file.add_node(0);
        seed("gltf", "accessor_past_its_view.gltf", file.json("data:application/octet-stream;base64," + base64(file.bin)));
        seed("glb", "accessor_past_its_view.glb", file.glb());
        // A view of 10^12 bytes over the buffer.
        test::GltfFile big = file;
        big.bufferViews[size_t(view)] = R"({"buffer": 0, "byteOffset": 0, "byteLength": 1000000000000})";
        big.accessors[0] = "{\"bufferView\": 0, \"componentType\": 5126, \"type\": \"VEC3\", \"count\": 3}";
        seed("gltf", "view_past_its_buffer.gltf", big.json("data:application/octet-stream;base64," + base64(big.bin)));
        seed("glb", "view_past_its_buffer.glb", big.glb());
    }
    {
        // Every scene walks the same nodes again: 32 scenes of 32 nodes walk
        // past the drivers' ceiling of 1,024 nodes as 1,000 scenes of 1,000
        // nodes of 100 triangles (10^8 triangles from 39 KB) pass a device's.
        const test::GltfFile file = test::nodes_under_many_scenes(32, 32, 4);
        seed("gltf", "scenes_walk_the_nodes_again.gltf", file.json("data:application/octet-stream;base64," + base64(file.bin)));
        seed("glb", "scenes_walk_the_nodes_again.glb", file.glb());
    }
    {
        // A file that requires an extension the engine does not read, and a
        // text file's image in a data URI whose rows do not decode (it used
        // to leave its material's slot empty without a word).
        test::GltfFile file;
        file.extra = R"("extensionsUsed": ["EXT_meshopt_compression"], "extensionsRequired": ["EXT_meshopt_compression"])";
        file.add_node(file.add_mesh(positions));
        seed("gltf", "requires_an_extension_it_lacks.gltf", file.json("data:application/octet-stream;base64," + base64(file.bin)));
        seed("glb", "requires_an_extension_it_lacks.glb", file.glb());
        test::GltfFile broken;
        std::string png = small_png();
        if (const size_t idat = png.find("IDAT"); idat != std::string::npos)
            for (size_t k = idat + 6; k < idat + 20 && k < png.size(); ++k) png[k] = char(0xFF);
        broken.images.push_back("{\"uri\": \"data:image/png;base64," + base64(png) + "\"}");
        broken.textures.push_back(R"({"source": 0})");
        broken.materials.push_back(R"({"name": "mat", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}})");
        broken.add_node(broken.add_mesh(positions, normals, {}, 0));
        seed("gltf", "data_uri_image_that_does_not_decode.gltf",
             broken.json("data:application/octet-stream;base64," + base64(broken.bin)));
    }
    {
        // A GLB of version 1.
        test::GltfFile file;
        file.add_node(file.add_mesh(positions));
        std::string glb = file.glb();
        glb[4] = 1;
        seed("glb", "version_1.glb", glb);
    }
}

void image_seeds() {
    const Bytes texels = test::gradient_rgba8(5, 3);
    seed("stb_image", "gradient.png", test::encode_png(5, 3, 4, texels.data()));
    seed("stb_image", "gradient_rgb.png", test::encode_png(5, 3, 3, texels.data()));
    std::vector<uint16_t> deep(5 * 3 * 4);
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(i * 3000);
    seed("stb_image", "gradient16.png", test::encode_png16(5, 3, deep.data()));
    // Layouts whose decode holds far more than their texture (inflated rows
    // grown past their guess, passes beside the image, a palette expanded
    // beside its indices), once charged as a plain PNG.
    seed("stb_image", "interlaced_16_bit_rgba.png", test::encode_png_layout(61, 47, 6, 16, true, false));
    seed("stb_image", "interlaced_palette_with_alpha.png", test::encode_png_layout(61, 47, 3, 4, true, true));
    seed("stb_image", "gradient.jpg", test::encode_jpg(5, 3, texels.data()));
    seed("stb_image", "gradient.bmp", test::encode_bmp(5, 3, texels.data()));
    seed("stb_image", "gradient.tga", test::encode_tga(5, 3, texels.data()));
    std::vector<float> rgb(5 * 3 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(i) / 4.0f;
    seed("stb_image", "gradient.hdr", test::encode_hdr(5, 3, rgb.data()));
    // A Huffman table that ends inside its segment, and one whose length
    // understates its 300 codes.
    // Both again behind a fill byte, which the decoder skips before the
    // start of the image.
    const std::string cutDht = from_hex("ffd8ffe000100001000803012200021101031101ffc40101014344 4546");
    seed("stb_image", "jpeg_dht_cut.jpg", cutDht);
    seed("stb_image", "jpeg_dht_cut_behind_fill.jpg", "\xFF" + cutDht);
    {
        std::string jpeg = from_hex("FFD8FFC40003 00");
        for (int i = 0; i < 14; ++i) jpeg.push_back(0);
        jpeg.push_back(char(0xFF));
        jpeg.push_back(char(45));
        for (int i = 0; i < 300; ++i) jpeg.push_back(char(i));
        seed("stb_image", "jpeg_dht_understated.jpg", jpeg);
        seed("stb_image", "jpeg_dht_understated_behind_fill.jpg", "\xFF" + jpeg);
    }
    {
        // GIF and PIC content, whatever the name: a whole image, an image on
        // part of its screen, a screen its bytes cannot fill and a 1 x 1 image
        // whose codes walk millions of pixels; raw and run-length PIC rows,
        // and a header of 4096 x 4096 with no rows.
        test::GifSpec gif;
        gif.width = 5, gif.height = 3;
        for (uint32_t i = 0; i < 15; ++i) gif.indices.push_back(uint8_t(i * 17));
        gif.palette = texels;
        seed("stb_image", "gradient.gif", test::encode_gif(gif));
        test::GifSpec framed = gif;
        framed.screenWidth = 9, framed.screenHeight = 7, framed.x = 2, framed.y = 3, framed.background = 4;
        seed("stb_image", "gif_image_on_its_screen.gif", test::encode_gif(framed));
        seed("stb_image", "gif_screen_8192.gif", from_hex("474946383961 0020 0020 000000"));
        test::GifSpec onePixel;
        onePixel.indices = {0};
        seed("stb_image", "gif_codes_walking.gif", test::gif_with_data(onePixel, test::gif_walking_codes(8 << 10)));
        seed("stb_image", "gradient.pic", test::encode_pic(5, 3, texels.data(), 0));
        seed("stb_image", "gradient_runs.pic", test::encode_pic(5, 3, texels.data(), 2));
        test::Bytes pic = test::encode_pic(1, 1, texels.data(), 0);
        pic[92] = pic[94] = 0x10;
        seed("stb_image", "pic_header_4096.pic", pic);
    }
    seed("stb_image", "png_huge_idat.png", png_with_huge_idat());
    // Headers of large images with no pixels after them.
    {
        std::string tga(18, '\0');
        tga[2] = 2;
        tga[12] = 0x00, tga[13] = 0x40, tga[14] = 0x00, tga[15] = 0x40;  // 16384 x 16384
        tga[16] = 32;
        seed("stb_image", "tga_header_only.tga", tga);
        std::string rle(18, '\0');
        rle[2] = 10;
        rle[12] = 0x00, rle[13] = 0x40, rle[14] = 0x00, rle[15] = 0x40;  // 16384 x 16384
        rle[16] = 32;
        while (rle.size() + 5 <= 2860) rle += from_hex("FF 10203040");
        while (rle.size() < 2860) rle.push_back(0);
        seed("stb_image", "tga_rle_short.tga", rle);
        std::string bmp = "BM";
        put_u32(bmp, 54);
        put_u32(bmp, 0);
        put_u32(bmp, 54);
        put_u32(bmp, 40);
        put_u32(bmp, 4096);
        put_u32(bmp, 4096);
        bmp += from_hex("0100 1800");
        for (int i = 0; i < 6; ++i) put_u32(bmp, 0);
        seed("stb_image", "bmp_header_only.bmp", bmp);
        seed("stb_image", "hdr_header_only.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 4096\n");
    }
    // Headers of textures larger than the device makes (without a device,
    // the least device: 4096 texels a side), refused before decoding.
    seed("stb_image", "hdr_header_8192_square.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n");
    {
        Bytes png = test::encode_png(1, 1, 4, texels.data());
        png[18] = png[22] = 0x20;  // 8192 x 8192
        seed("stb_image", "png_header_8192_square.png", png);
    }

    seed("exr", "half_rgba.exr", test::encode_exr(5, 3, {{"A", 1}, {"B", 1}, {"G", 1}, {"R", 1}}));
    seed("exr", "float_rgb.exr", test::encode_exr(5, 3, {{"B", 2}, {"G", 2}, {"R", 2}}));
    seed("exr", "tiled_y.exr", test::encode_exr(8, 8, {{"Y", 1}}, true, 4));
    // Every compression the reader takes besides ZIP.
    seed("exr", "half_rgb_none.exr", test::encode_exr(6, 4, {{"B", 1}, {"G", 1}, {"R", 1}}, false, 0, 0));
    seed("exr", "half_rgb_rle.exr", test::encode_exr(6, 4, {{"B", 1}, {"G", 1}, {"R", 1}}, false, 0, 1));
    seed("exr", "float_rgba_zips.exr", test::encode_exr(6, 4, {{"A", 2}, {"B", 2}, {"G", 2}, {"R", 2}}, false, 0, 2));
    seed("exr", "half_rgba_piz.exr", test::encode_exr(16, 16, {{"A", 1}, {"B", 1}, {"G", 1}, {"R", 1}}, false, 0, 4));
    seed("exr", "tiled_half_piz.exr", test::encode_exr(16, 8, {{"B", 1}, {"G", 1}, {"R", 1}}, true, 8, 4));
    // Headers the engine cannot hold: wider than its textures, and planes
    // many times the texture they make.
    seed("exr", "zip_halves_16385_square.exr", test::exr_claiming(16385, 16385, 0, 0, 1, 3));
    seed("exr", "zip_halves_in_43_channels.exr", test::exr_claiming(2048, 2048, 40, 0, 1, 3));
    // A texture wider than the least device makes, within the engine's own;
    // one of 2 GiB, more than the host holds for a texture.
    seed("exr", "zip_halves_8192_square.exr", test::exr_claiming(8192, 8192, 0, 0, 1, 3));
    seed("exr", "zip_halves_16384_square.exr", test::exr_claiming(16384, 16384, 0, 0, 1, 3));

    {
        test::DdsSpec rgba;
        rgba.pixelFlags = 0x41;  // RGB with alpha
        rgba.bitCount = 32;
        rgba.masks[0] = 0xFF, rgba.masks[1] = 0xFF00, rgba.masks[2] = 0xFF0000, rgba.masks[3] = 0xFF000000;
        rgba.payloadBytes = 4 * 4 * 4;
        seed("dds", "rgba8.dds", test::make_dds(rgba));
        test::DdsSpec dxt1;
        dxt1.fourCC = test::four_cc("DXT1");
        dxt1.width = dxt1.height = 8;
        dxt1.mips = 4;
        dxt1.flags |= 0x20000;
        dxt1.payloadBytes = 32 + 8 + 8 + 8;
        seed("dds", "dxt1_mips.dds", test::make_dds(dxt1));
        test::DdsSpec cube = dxt1;
        cube.fourCC = test::four_cc("DXT5");
        cube.mips = 0;
        cube.flags = 0x1007;
        cube.caps2 = 0xFE00;
        cube.payloadBytes = 6 * 64;
        seed("dds", "dxt5_cube.dds", test::make_dds(cube));
        test::DdsSpec dx10;
        dx10.fourCC = test::four_cc("DX10");
        dx10.dx10 = true;
        dx10.dxgiFormat = 10;  // RGBA16 float
        dx10.payloadBytes = 4 * 4 * 8;
        seed("dds", "dx10_rgba16f.dds", test::make_dds(dx10));
        test::DdsSpec bc5 = dx10;
        bc5.dxgiFormat = 83;
        bc5.width = bc5.height = 8;
        bc5.mips = 2;
        bc5.flags |= 0x20000;
        bc5.payloadBytes = 64 + 16;
        seed("dds", "dx10_bc5_mips.dds", test::make_dds(bc5));
        test::DdsSpec array = dx10;
        array.dxgiFormat = 61;  // R8
        array.arraySize = 3;
        array.payloadBytes = 3 * 16;
        seed("dds", "dx10_r8_array.dds", test::make_dds(array));
        test::DdsSpec volume = rgba;
        volume.depth = 4;
        volume.flags |= 0x800000;
        volume.caps2 = 0x200000;
        volume.payloadBytes = 4 * 4 * 4 * 4;
        seed("dds", "rgba8_volume.dds", test::make_dds(volume));
        // Past the least device: cube faces of 8192 texels, 1000 layers.
        test::DdsSpec wideCube = dx10;
        wideCube.width = wideCube.height = 8192;
        wideCube.miscFlags = 4;
        seed("dds", "dx10_rgba16f_cube_8192.dds", test::make_dds(wideCube));
        test::DdsSpec layers = array;
        layers.arraySize = 1000;
        seed("dds", "dx10_r8_1000_layers.dds", test::make_dds(layers));
    }
}

void splat_seeds() {
    std::vector<test::PlySplat> splats(3);
    for (size_t i = 0; i < splats.size(); ++i) {
        splats[i].position = {float(i), 0.5f, -1.0f};
        splats[i].logScale = {-2, -2.5f, -3};
        splats[i].dc = {0.1f, 0.2f, 0.3f};
        splats[i].opacity = 0.5f;
        splats[i].rotation = {0.9f, 0.1f, 0.2f, 0.3f};
        splats[i].rest.assign(9, 0.05f);
    }
    seed("ply", "splats.ply", test::ply_bytes("binary_little_endian", {test::ply_splat_element(splats, test::first_indices(9))}));
    seed("ply", "splats_ascii.ply", test::ply_bytes("ascii", {test::ply_splat_element(splats, {})}));
    seed("ply", "splats_big_endian.ply", test::ply_bytes("binary_big_endian", {test::ply_splat_element(splats, {}, "double")}));
    {
        // More vertices than one splat buffer holds.
        std::string many = test::ply_bytes("binary_little_endian", {test::ply_splat_element(splats, {})});
        const std::string count = "element vertex " + std::to_string(splats.size());
        many.replace(many.find(count), count.size(), "element vertex 29826161");
        seed("ply", "vertices_past_one_buffer.ply", many);
    }

    for (uint32_t version : {2u, 3u}) {
        test::SpzSpec spec;
        spec.version = version;
        spec.shDegree = 1;
        for (uint32_t i = 0; i < 3; ++i) {
            test::SpzPoint point;
            for (uint32_t b = 0; b < 9; ++b) point.position[b] = uint8_t(i * 9 + b);
            point.alpha = 200;
            point.color[0] = 100, point.color[1] = 150, point.color[2] = 200;
            point.scale[0] = point.scale[1] = point.scale[2] = 80;
            if (version == 2) test::encode_spz_rotation_v2({0, 0, 0, 1}, point.rotation);
            else test::encode_spz_rotation_v3({0, 0, 0, 1}, point.rotation);
            point.sh.assign(9, 128);
            spec.points.push_back(point);
        }
        seed("spz", "splats_v" + std::to_string(version) + ".spz", test::gzip(test::spz_content(spec)));
    }
    {
        // A header of 2^25 points, more than one splat buffer holds.
        test::SpzSpec spec;
        spec.version = 2;
        spec.pointCount = 1u << 25;
        seed("spz", "points_past_one_buffer.spz", test::gzip(test::spz_content(spec)));
    }
}

void light_field_seed() {
    Allocator* system = memory_globals::get_system_allocator();
    SparseGrid grid(system);
    grid.shDegree = 1;
    grid.center = {1, 2, 3};
    grid.auxValue = 77;
    grid.extent = 8;
    // Two voxels at level 1 and one at level 2, each with its path in the top
    // triples of the code's low 48 bits.
    const uint64_t codes[] = {uint64_t(0) << 45, uint64_t(7) << 45, uint64_t(1) << 45 | uint64_t(2) << 42};
    const uint8_t levels[] = {1, 1, 2};
    for (uint32_t v = 0; v < 3; ++v) {
        grid.mortonCodes.push_back(codes[v]);
        grid.levels.push_back(levels[v]);
        for (uint32_t q = 0; q < light_field_sh_count(grid.shDegree); ++q) grid.shCoefficients.push_back({0.1f * v, 0.05f * q, 0});
    }
    Vector<uint32_t> corners(system);
    if (!build_corner_indices(grid, corners)) fuzz::fail("the light field's corners");
    uint32_t distinct = 0;
    for (uint32_t index : corners) distinct = std::max(distinct, index + 1);
    for (uint32_t k = 0; k < distinct; ++k) grid.cornerValues.push_back(float(k) / 4.0f);
    Vector<uint8_t> bytes(system);
    if (!append_light_field(bytes, grid)) fuzz::fail("the light field's blob");
    seed("light_field", "three_voxels.lf", std::string(bytes.begin(), bytes.end()));
}

void urdf_seeds() {
    seed("urdf", "arm.urdf", R"(<?xml version="1.0"?>
<robot name="arm">
  <material name="grey"><color rgba="0.5 0.5 0.5 1"/></material>
  <link name="base">
    <visual><origin xyz="0 0 0.05" rpy="0 0 0"/><geometry><box size="0.4 0.4 0.1"/></geometry>
      <material name="grey"/></visual>
  </link>
  <link name="upper">
    <visual><origin xyz="0 0 0.25"/><geometry><cylinder radius="0.05" length="0.5"/></geometry>
      <material name="red"><color rgba="1 0 0 1"/></material></visual>
  </link>
  <link name="hand">
    <visual><geometry><sphere radius="0.08"/></geometry></visual>
    <visual><geometry><mesh filename="package://arm/meshes/hand.stl" scale="0.001 0.001 0.001"/></geometry></visual>
  </link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/>
    <origin xyz="0 0 0.1" rpy="0 0 1.57"/><axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="wrist" type="fixed"><parent link="upper"/><child link="hand"/><origin xyz="0 0 0.5"/></joint>
</robot>
)");
    // A stray quote that the nesting check once took for the start of a
    // value, then elements nested 60,000 deep.
    std::string deep = "<robot name=\"r\"><x\"/>";
    for (int i = 0; i < 60000; ++i) deep += "<a>";
    seed("urdf", "stray_quote_deep_nesting.urdf", deep);
    seed("urdf", "origin_not_a_number.urdf", R"(<robot name="r"><link name="a"><visual><origin xyz="1 x 2"/>
<geometry><box size="1 1 1"/></geometry></visual></link></robot>
)");
    // File URIs, once read as a directory "file:" below the robot's, and a
    // name whose character reference writes a NUL, once read up to it.
    seed("urdf", "file_uris_and_a_nul.urdf", R"(<robot name="r">
<link name="a"><visual><geometry><mesh filename="file:///tmp/a%20b.stl"/></geometry></visual></link>
<link name="b"><visual><material name="m"><texture filename="file://localhost/t.png"/></material>
<geometry><mesh filename="m.stl&#0;../../x.stl"/></geometry></visual></link>
<joint name="j"><parent link="a"/><child link="b"/><origin xyz="1 0 0"/></joint></robot>
)");
}

// The flat trees the model reader makes of the URDF seeds it parses, and
// damaged ones: a link pointing back (a walk without end), a name past the
// string area, a tree cut short.
void xml_flat_seeds() {
    std::vector<std::filesystem::path> texts;
    for (const auto& entry : std::filesystem::directory_iterator(gRoot / "urdf"))
        if (entry.path().extension() == ".urdf") texts.push_back(entry.path());
    std::sort(texts.begin(), texts.end());
    std::string arm;
    for (const std::filesystem::path& path : texts) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        Vector<uint8_t> flat(memory_globals::get_system_allocator());
        VectorFlatSink sink(flat, 1u << 24);
        FileReaderRefusal refusal;
        if (!write_xml_flat(reinterpret_cast<const uint8_t*>(text.data()), text.size(), sink, refusal)) continue;
        const std::string tree(flat.begin(), flat.end());
        seed("xml_flat", path.stem().string() + ".tree", tree);
        if (path.stem() == "arm") arm = tree;
    }
    if (arm.size() < sizeof(XmlFlatHeader) + 2 * sizeof(XmlFlatElement)) fuzz::fail("the arm's tree");
    std::string back = arm;
    const uint32_t first = 0;
    std::memcpy(back.data() + sizeof(XmlFlatHeader) + sizeof(XmlFlatElement) + offsetof(XmlFlatElement, firstChild), &first, 4);
    seed("xml_flat", "arm_first_child_pointing_back.tree", back);
    std::string past = arm;
    const uint64_t offset = UINT64_MAX - 1;
    std::memcpy(past.data() + sizeof(XmlFlatHeader) + offsetof(XmlFlatElement, name), &offset, 8);
    seed("xml_flat", "arm_name_past_the_strings.tree", past);
    seed("xml_flat", "arm_cut_short.tree", arm.substr(0, arm.size() - 1));
}

void texbin_seed() {
    // The blob the cache stores for a decoded 5 x 3 PNG with its mips,
    // written by the engine itself.
    fuzz::start_engine("cache");
    const Bytes texels = test::gradient_rgba8(5, 3);
    const Bytes png = test::encode_png(5, 3, 4, texels.data());
    const std::string source = fuzz::write_temp_file("source.png", png.data(), png.size());
    fuzz::load_asset(source, EAssetKind::Texture, GenerateMips);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fuzz::temp_path("cache")))
        if (entry.path().extension() == ".texbin") {
            std::ifstream in(entry.path(), std::ios::binary);
            seed("texbin", "gradient_mips.texbin", std::string(std::istreambuf_iterator<char>(in), {}));
            return;
        }
    fuzz::fail("the cache wrote no blob");
}

void slbin_seed() {
    Allocator* system = memory_globals::get_system_allocator();
    ShaderLibrary library(system);
    library.set_directory(fuzz::temp_path("").c_str());
    library.mBuiltinTable.resize(3);
    library.mBuiltinTable[0] = 11;
    library.mBuiltinTable[1] = 0;
    library.mBuiltinTable[2] = 11;
    ShaderSource* source = library.mSources.find_or_insert(11);
    if (source == nullptr) fuzz::fail("the shader library's source");
    source->mValue = 32;
    source->mEntryPoint.assign("main");
    const uint32_t words[] = {0x07230203, 0x00010500, 0, 8, 0};
    for (uint32_t w : words)
        for (uint32_t b = 0; b < 4; ++b) source->mCode.push_back(uint8_t(w >> (8 * b)));
    source->mName.assign("fuzz_compute");
    if (!library.export_library()) fuzz::fail("the shader library");
    String path(system);
    library.library_path(path);
    std::ifstream in(path.c_str(), std::ios::binary);
    seed("slbin", "three_entries.slbin", std::string(std::istreambuf_iterator<char>(in), {}));
}

void usd_seeds() {
    fuzz::start_python();
    const std::string directory = (gRoot / "usd").string();
    std::filesystem::create_directories(directory);
    const std::string code = "D = '" + directory + R"('
import numpy as np
from pxr import Gf, Sdf, Usd, UsdGeom, UsdShade, UsdUtils, Vt

def cube_stage(path):
    stage = Usd.Stage.CreateNew(path)
    UsdGeom.SetStageUpAxis(stage, 'Z')
    UsdGeom.SetStageMetersPerUnit(stage, 0.01)
    xform = UsdGeom.Xform.Define(stage, '/World')
    xform.AddTranslateOp().Set(Gf.Vec3d(1, 2, 3))
    mesh = UsdGeom.Mesh.Define(stage, '/World/Cube')
    mesh.CreatePointsAttr([Gf.Vec3f(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)])
    mesh.CreateFaceVertexCountsAttr([4] * 5 + [3, 3])
    mesh.CreateFaceVertexIndicesAttr([0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 1, 7, 3])
    mesh.CreateSubdivisionSchemeAttr('none')
    mesh.CreateNormalsAttr([Gf.Vec3f(0, 0, 1)] * 26)
    mesh.SetNormalsInterpolation('faceVarying')
    st = UsdGeom.PrimvarsAPI(mesh).CreatePrimvar('st', Sdf.ValueTypeNames.TexCoord2fArray, 'vertex')
    st.Set([Gf.Vec2f(i / 8, i / 8) for i in range(8)])
    material = UsdShade.Material.Define(stage, '/Looks/Red')
    shader = UsdShade.Shader.Define(stage, '/Looks/Red/Surface')
    shader.CreateIdAttr('UsdPreviewSurface')
    shader.CreateInput('diffuseColor', Sdf.ValueTypeNames.Color3f).Set(Gf.Vec3f(1, 0, 0))
    shader.CreateInput('roughness', Sdf.ValueTypeNames.Float).Set(0.3)
    material.CreateSurfaceOutput().ConnectToSource(shader.ConnectableAPI(), 'surface')
    api = UsdShade.MaterialBindingAPI.Apply(mesh.GetPrim())
    api.Bind(material)
    subset = api.CreateMaterialBindSubset('top', Vt.IntArray([1, 2]))
    UsdShade.MaterialBindingAPI.Apply(subset.GetPrim()).Bind(material)
    stage.GetRootLayer().Save()
    return stage

cube_stage(D + '/cube.usda')
Usd.Stage.Open(D + '/cube.usda').Export(D + '/cube.usdc')
UsdUtils.CreateNewUsdzPackage(D + '/cube.usda', D + '/cube.usdz')

# One face of 200,000 corners alternating between radius 1 and 1.5.
corners = 200000
stage = Usd.Stage.CreateNew(D + '/star_face.usdc')
angle = np.arange(corners) * (2.0 * np.pi / corners)
radius = np.where(np.arange(corners) % 2 == 1, 1.5, 1.0)
points = np.stack([radius * np.cos(angle), radius * np.sin(angle), np.zeros(corners)], axis=1).astype(np.float32)
mesh = UsdGeom.Mesh.Define(stage, '/Star')
mesh.CreatePointsAttr(Vt.Vec3fArray.FromNumpy(points))
mesh.CreateFaceVertexCountsAttr(Vt.IntArray([corners]))
mesh.CreateFaceVertexIndicesAttr(Vt.IntArray.FromNumpy(np.arange(corners, dtype=np.int32)))
mesh.CreateSubdivisionSchemeAttr('none')
stage.GetRootLayer().Save()
)";
    PyGILState_STATE state = PyGILState_Ensure();
    const int failed = PyRun_SimpleString(code.c_str());
    PyGILState_Release(state);
    if (failed != 0) fuzz::fail("the USD seeds");
    // Seven class levels, each referencing the one below ten times: 10^7 mesh prims.
    seed("usd", "tenfold_classes_seven_levels.usda", test::usd_tenfold_classes(7, "references"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];
    fuzz::start_engine();
    scene_seeds();
    lut_seeds();
    mesh_seeds();
    gltf_seeds();
    image_seeds();
    splat_seeds();
    light_field_seed();
    urdf_seeds();
    xml_flat_seeds();
    slbin_seed();
    usd_seeds();
    fuzz::stop_engine();
    // The cache-backed engine of the texture blob is a start-up of its own.
    texbin_seed();
    fuzz::stop_engine();
    return 0;
}
