/*
 * Checks how the glTF importer turns a file's materials into material assets: factors, alpha modes
 * and sides, the anisotropy extension, textures taken from files beside the model, from buffer
 * views and from data URIs, the errors logged when a slot cannot be filled, the refusal of files
 * requiring unread extensions, and direct conversion of bad sources. The fixture copies a
 * GltfFile, adds one triangle drawn by material 0, writes it as .glb or as .gltf with its .bin,
 * imports the mesh and hands back that material. Tests that load several times call release
 * between loads, and TearDown releases whatever mesh is still held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "importers/gltf_file_data.h"
#include "importers/gltf_importer.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/importers/importer_test_fixture.h"

namespace vorn {
namespace {

using test::GltfFile;

// Three vertices of three floats each, one triangle in the z = 0 plane; kUpNormals gives each of
// those vertices the normal +z, so both hold nine floats.
const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<float> kUpNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1};

// The file is passed to load by value, so the mesh it adds never changes the test's own GltfFile
// and the same GltfFile could be loaded again.
class GltfMaterial : public test::ImporterTest {
protected:
    // Loads the file as m.glb (or m.gltf with its m.bin) with one triangle
    // drawn by material 0, and keeps the mesh so its material stays alive.
    const MaterialAsset& load(GltfFile file, bool binary = true) {
        // Material index 0 must exist in file.materials, which every caller of load sets before
        // calling it.
        file.add_mesh(kTriangle, kUpNormals, {}, 0);
        if (binary) {
            mMesh = import_mesh(write("m.glb", file.glb()));
        } else {
            // The buffer has to be on disk under the name the JSON refers to before the import
            // reads it.
            write("m.bin", file.bin);
            mMesh = import_mesh(write("m.gltf", file.json("m.bin")));
        }
        // Only the first of the mesh's materials is returned, since each file here holds one.
        return material(loaded(mMesh).materials[0]);
    }
    // Zeroing mMesh makes a second call a no-op, so a test that releases at its end is not
    // released again by TearDown.
    void release() {
        if (mMesh != 0) db().release(mMesh, true);
        mMesh = 0;
    }
    void TearDown() override {
        release();
        ImporterTest::TearDown();
    }
    // Puts the bytes in a buffer view and appends an image that points at it; for view 2,
    // "image/png" and "wood" it appends {"bufferView":2,"mimeType":"image/png","name":"wood"}. The
    // name and mime type go in unescaped, so they must hold no quote. Returns the new image's
    // index.
    int add_image(GltfFile& file, const test::Bytes& bytes, const char* mime, const char* name = nullptr) {
        const int view = file.add_view(bytes.data(), bytes.size());
        std::string image = "{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"" + mime + "\"";
        if (name != nullptr) image += std::string(",\"name\":\"") + name + "\"";
        file.images.push_back(image + "}");
        return int(file.images.size() - 1);
    }
    // The image index is not checked, so a texture can name an image set up before or after it;
    // the new texture's index is returned.
    int add_texture(GltfFile& file, int image) {
        file.textures.push_back("{\"source\":" + std::to_string(image) + "}");
        return int(file.textures.size() - 1);
    }
    // A 4 by 4 PNG with four channels, the same gradient on every call.
    test::Bytes png() { return test::encode_png(4, 4, 4, test::gradient_rgba8(4, 4).data()); }
    // Builds the key a texture of this name would have, so a test can ask the database about a
    // texture it holds no reference to.
    AssetRef texture_named(const std::string& name) {
        return make_asset_key(name.c_str(), EAssetKind::Texture, kNoAssetVersion);
    }

    // 0 means no mesh is held.
    AssetRef mMesh = 0;
};

TEST_F(GltfMaterial, FactorsAlphaModesAndSidesComeFromTheMaterial) {
    struct Case {
        const char* name;
        std::string material;
        float4 albedo;
        float metalness, roughness;
        float3 emission;
        EMaterialOpacity opacity;
        EMaterialClipping clipping;
        float cutOff;
        EMaterialSidedness sidedness;
    };
    // "too few colour values" shows a three-value baseColorFactor ignored in favour of white;
    // "modes compare exactly" shows that a lower-case "blend" is not BLEND and leaves the material
    // opaque and unclipped, and only MASK turns clipping on, with alphaCutoff or 0.5.
    const Case cases[] = {
        // glTF's own defaults: white, fully metallic, fully rough.
        {"defaults", "{}", {1, 1, 1, 1}, 1, 1, {0, 0, 0}, EMaterialOpacity::Opaque, EMaterialClipping::Off, 0.5f,
         EMaterialSidedness::Single},
        {"factors",
         R"({"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.25,1,0.75],"metallicFactor":0.25,"roughnessFactor":0.5},
             "emissiveFactor":[1,2,3],"doubleSided":true})",
         {0.5f, 0.25f, 1, 0.75f}, 0.25f, 0.5f, {1, 2, 3}, EMaterialOpacity::Opaque, EMaterialClipping::Off, 0.5f,
         EMaterialSidedness::Double},
        {"too few colour values", R"({"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5]}})", {1, 1, 1, 1}, 1, 1,
         {0, 0, 0}, EMaterialOpacity::Opaque, EMaterialClipping::Off, 0.5f, EMaterialSidedness::Single},
        {"mask", R"({"alphaMode":"MASK","alphaCutoff":0.25})", {1, 1, 1, 1}, 1, 1, {0, 0, 0}, EMaterialOpacity::Opaque,
         EMaterialClipping::On, 0.25f, EMaterialSidedness::Single},
        {"mask at the default cut-off", R"({"alphaMode":"MASK"})", {1, 1, 1, 1}, 1, 1, {0, 0, 0},
         EMaterialOpacity::Opaque, EMaterialClipping::On, 0.5f, EMaterialSidedness::Single},
        {"blend", R"({"alphaMode":"BLEND"})", {1, 1, 1, 1}, 1, 1, {0, 0, 0}, EMaterialOpacity::Transparent,
         EMaterialClipping::Off, 0.5f, EMaterialSidedness::Single},
        {"modes compare exactly", R"({"alphaMode":"blend"})", {1, 1, 1, 1}, 1, 1, {0, 0, 0}, EMaterialOpacity::Opaque,
         EMaterialClipping::Off, 0.5f, EMaterialSidedness::Single},
    };
    // Each case starts from an empty file holding just its material, and releases the mesh at the
    // end so the next load starts fresh.
    for (const Case& c : cases) {
        GltfFile file;
        file.materials = {c.material};
        const MaterialAsset& m = load(file);
        EXPECT_EQ(m.albedoColor, c.albedo) << c.name;
        EXPECT_EQ(m.metalness, c.metalness) << c.name;
        EXPECT_EQ(m.perceptualRoughness, c.roughness) << c.name;
        EXPECT_EQ(m.emission, c.emission) << c.name;
        EXPECT_EQ(m.opacity, c.opacity) << c.name;
        EXPECT_EQ(m.clipping, c.clipping) << c.name;
        EXPECT_EQ(m.cutOff, c.cutOff) << c.name;
        EXPECT_EQ(m.sidedness, c.sidedness) << c.name;
        // Every case expects the Flip normal mode, whatever the material says.
        EXPECT_EQ(m.normalMode, ENormalMode::Flip) << c.name;
        EXPECT_EQ(m.albedoTexture, 0u) << c.name;
        // With no texture in the material the sampler still has a name, default_sampler.
        EXPECT_EQ(name_of(m.sampler), "default_sampler") << c.name;
        release();
    }
}

TEST_F(GltfMaterial, AnisotropyIsReadFromItsExtension) {
    using tinygltf::Value;
    struct Case {
        const char* name;
        Value extension;
        EMaterialFeatures features;
        float anisotropy;
    };
    // Builds a tinygltf object Value from key and value pairs, so each case can spell its
    // extension inline.
    auto object = [](std::vector<std::pair<const char*, Value>> members) {
        Value::Object o;
        for (auto& [key, value] : members) o[key] = value;
        return Value(o);
    };
    // π/2, the quarter turn the reader treats as flipping the strength.
    const double halfPi = 1.5707963267948966;
    // Strengths are clamped to 0.95 from above (1.2 and the integer 1 both give 0.95) but not from
    // below (-0.5 is kept); a rotation of ±π/2 negates the strength, any other rotation is
    // ignored; zero, a string, no strength or an extension that is no object leave the material
    // Standard with anisotropy 0.
    const Case cases[] = {
        {"strength above the limit", object({{"anisotropyStrength", Value(1.2)}}), EMaterialFeatures::Anisotropy, 0.95f},
        {"an integer strength", object({{"anisotropyStrength", Value(1)}}), EMaterialFeatures::Anisotropy, 0.95f},
        {"a quarter turn flips it",
         object({{"anisotropyStrength", Value(0.5)}, {"anisotropyRotation", Value(halfPi)}}),
         EMaterialFeatures::Anisotropy, -0.5f},
        {"either way",
         object({{"anisotropyStrength", Value(0.5)}, {"anisotropyRotation", Value(-halfPi)}}),
         EMaterialFeatures::Anisotropy, -0.5f},
        {"other rotations are ignored",
         object({{"anisotropyStrength", Value(0.5)}, {"anisotropyRotation", Value(0.3)}}),
         EMaterialFeatures::Anisotropy, 0.5f},
        {"a negative strength is kept", object({{"anisotropyStrength", Value(-0.5)}}), EMaterialFeatures::Anisotropy,
         -0.5f},
        {"zero strength", object({{"anisotropyStrength", Value(0.0)}}), EMaterialFeatures::Standard, 0.0f},
        {"a strength that is no number", object({{"anisotropyStrength", Value(std::string("1"))}}),
         EMaterialFeatures::Standard, 0.0f},
        {"no strength", object({{"anisotropyRotation", Value(halfPi)}}), EMaterialFeatures::Standard, 0.0f},
        {"not an object", Value(1.0), EMaterialFeatures::Standard, 0.0f},
    };
    // read_gltf_anisotropy is called on a bare tinygltf::Material, so no file is written for these
    // cases.
    for (const Case& c : cases) {
        tinygltf::Material material;
        material.extensions["KHR_materials_anisotropy"] = c.extension;
        // A fresh output per case, so one case's result cannot leak into the next.
        MaterialAsset out;
        read_gltf_anisotropy(material, out);
        EXPECT_EQ(out.features, c.features) << c.name;
        EXPECT_EQ(out.anisotropy, c.anisotropy) << c.name;
    }
    // And from a file.
    GltfFile file;
    // The rotation here is written with fewer digits than halfPi yet is still expected to flip the
    // strength, so the reader does not demand π/2 exactly.
    file.materials = {R"({"extensions":{"KHR_materials_anisotropy":{"anisotropyStrength":0.5,"anisotropyRotation":1.5707963}}})"};
    const MaterialAsset& m = load(file);
    EXPECT_EQ(m.features, EMaterialFeatures::Anisotropy);
    EXPECT_EQ(m.anisotropy, -0.5f);
}

TEST_F(GltfMaterial, TexturesOfATextFileAreFilesBesideIt) {
    write_png("albedo.png");
    write_png("arm.png");
    write_png("normal.png");
    write_png("glow.png");
    GltfFile file;
    // Each image gets a texture at the same index, so texture i names image i, in the order the
    // material's slots use them.
    for (const char* name : {"albedo.png", "arm.png", "normal.png", "glow.png"}) {
        file.images.push_back(std::string("{\"uri\":\"") + name + "\"}");
        add_texture(file, int(file.images.size() - 1));
    }
    // The reader gives a missing emissive factor glTF's default, (0, 0, 0),
    // which the emission texture is scaled by.
    file.materials = {R"({"name":"a:b","pbrMetallicRoughness":{"baseColorTexture":{"index":0},
        "metallicRoughnessTexture":{"index":1}},"normalTexture":{"index":2},"emissiveTexture":{"index":3}})"};
    const MaterialAsset& m = load(file, false);
    // A text file's image URIs become textures named by their full path beside the model.
    EXPECT_EQ(name_of(m.albedoTexture), mDir.file("albedo.png"));
    EXPECT_EQ(name_of(m.armTexture), mDir.file("arm.png"));
    EXPECT_EQ(name_of(m.normalTexture), mDir.file("normal.png"));
    EXPECT_EQ(name_of(m.emissionTexture), mDir.file("glow.png"));
    ASSERT_NE(texture(m.albedoTexture), nullptr);
    // Colour slots (base colour and emission) are read as sRGB, while the ARM and normal slots
    // hold data and are read as UNORM.
    EXPECT_EQ(texture(m.albedoTexture)->mFormat, EFormat::RGBA8_SRGB);
    EXPECT_EQ(texture(m.armTexture)->mFormat, EFormat::RGBA8_UNORM);
    EXPECT_EQ(texture(m.normalTexture)->mFormat, EFormat::RGBA8_UNORM);
    EXPECT_EQ(texture(m.emissionTexture)->mFormat, EFormat::RGBA8_SRGB);
    EXPECT_EQ(m.emission, (float3{0, 0, 0}));
}

TEST_F(GltfMaterial, ImageUrisAreDecodedToTheFileNamesTheySpell) {
    // The file the uri spells and, as a decoy, one named by the uri as written.
    test::Bytes spelled = test::gradient_rgba8(4, 4), decoy = spelled;
    // Each byte of the decoy is shifted by 101 (wrapping past 255), so its pixels differ from the
    // spelled file's and comparing bytes tells the two apart.
    for (uint8_t& t : decoy) t = uint8_t(t + 101);
    write("tex one.png", test::encode_png(4, 4, 4, spelled.data()));
    write("tex%20one.png", test::encode_png(4, 4, 4, decoy.data()));
    // A binary file whose image is a URI resolves it the same way as a text file.
    for (const bool binary : {false, true}) {
        GltfFile file;
        file.images = {R"({"uri":"tex%20one.png"})"};
        file.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" +
                          std::to_string(add_texture(file, 0)) + "}}}"};
        const MaterialAsset& m = load(file, binary);
        EXPECT_EQ(name_of(m.albedoTexture), mDir.file("tex one.png")) << binary;
        const TextureAsset* albedo = texture(m.albedoTexture);
        ASSERT_NE(albedo, nullptr) << binary;
        // Guards the comparison below, which reads spelled.size() bytes from the start of mBytes.
        ASSERT_GE(albedo->mBytes.size(), spelled.size());
        EXPECT_TRUE(std::equal(spelled.begin(), spelled.end(), albedo->mBytes.begin())) << binary;
        release();
    }
}

// %zz is no pair of hex digits, so the URI cannot be decoded; the file named by the URI as written
// is loaded and one message says so.
TEST_F(GltfMaterial, AnImageUriWithAMalformedEscapeIsUsedAsWritten) {
    write_png("a%zz.png");
    GltfFile file;
    file.images = {R"({"uri":"a%zz.png"})"};
    file.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" +
                      std::to_string(add_texture(file, 0)) + "}}}"};
    test::CaptureLogger log;
    const MaterialAsset& m = load(file, false);
    EXPECT_EQ(name_of(m.albedoTexture), mDir.file("a%zz.png"));
    EXPECT_NE(texture(m.albedoTexture), nullptr);
    EXPECT_EQ(log.count_containing("image[0] uri \"a%zz.png\" holds a malformed escape; used as written."), 1u)
        << log.dump();
}

// Image files are read by the texture kind when a material uses them, never
// by the parse: one no material uses costs nothing, one that cannot be
// decoded leaves its slot empty, saying why, and the model loads.
TEST_F(GltfMaterial, ImageFilesAreReadOnlyForTheMaterialsThatUseThem) {
    // A file with a .png name whose bytes are not a PNG, so it fails only when decoded.
    write("bad.png", std::string("not a png"));
    write_png("unused.png");
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        GltfFile file;
        // Images 1 and 2 both name unused.png; texture 1 is added for image 1 below, but no
        // material uses either.
        file.images = {R"({"uri":"bad.png"})", R"({"uri":"unused.png"})", R"({"uri":"unused.png"})"};
        file.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" +
                          std::to_string(add_texture(file, 0)) + "}}}"};
        add_texture(file, 1);
        test::CaptureLogger log;
        const MaterialAsset& m = load(file, binary);
        // The bad image costs only its slot; the mesh is still Ready.
        EXPECT_EQ(db().get_asset(mMesh)->status, EAssetStatus::Ready);
        EXPECT_EQ(m.albedoTexture, 0u);
        EXPECT_EQ(log.count_containing("Failed to load texture: " + mDir.file("bad.png")), 1u) << log.dump();
        // The database never held a texture for the unused file, so it answers AssetNotFound.
        EXPECT_EQ(db().get_asset(texture_named(mDir.file("unused.png")))->result, EAssetResult::AssetNotFound);
        release();
    }
}

// An embedded image's texture is named after the model as <path>_embed_image_<index>, then _<name>
// if the image has one, then an extension from its mime type: .png for image/png, .jpg for
// image/jpeg.
TEST_F(GltfMaterial, ImagesOfABinaryFileBecomeTexturesNamedAfterIt) {
    GltfFile file;
    const int wood = add_image(file, png(), "image/png", "wood");
    const test::Bytes jpeg = test::encode_jpg(4, 4, test::gradient_rgba8(4, 4).data());
    const int rough = add_image(file, jpeg, "image/jpeg");
    // A data URI image also counts as embedded, taking its index (2) in the name.
    file.images.push_back("{\"uri\":\"data:image/png;base64," + test::base64(png()) + "\"}");
    const int inline_ = int(file.images.size() - 1);
    // Image 3, which no material uses.
    add_image(file, png(), "image/png");  // no material uses it
    // Image 4, whose mime type no decoder takes; the emission slot that uses it is left empty.
    const int odd = add_image(file, png(), "image/webp");
    file.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" +
                      std::to_string(add_texture(file, wood)) + "},\"metallicRoughnessTexture\":{\"index\":" +
                      std::to_string(add_texture(file, rough)) + "}},\"normalTexture\":{\"index\":" +
                      std::to_string(add_texture(file, inline_)) + "},\"emissiveTexture\":{\"index\":" +
                      std::to_string(add_texture(file, odd)) + "}}"};
    test::CaptureLogger log;  // the image no decoder takes
    const MaterialAsset& m = load(file);
    const std::string path = mDir.file("m.glb");
    EXPECT_EQ(name_of(m.albedoTexture), path + "_embed_image_0_wood.png");
    EXPECT_EQ(name_of(m.armTexture), path + "_embed_image_1.jpg");
    EXPECT_EQ(name_of(m.normalTexture), path + "_embed_image_2.png");
    ASSERT_NE(texture(m.albedoTexture), nullptr);
    EXPECT_EQ(texture(m.albedoTexture)->mFormat, EFormat::RGBA8_SRGB);
    EXPECT_EQ(texture(m.albedoTexture)->mWidth, 4u);
    ASSERT_NE(texture(m.armTexture), nullptr);
    EXPECT_EQ(texture(m.armTexture)->mFormat, EFormat::RGBA8_UNORM);
    EXPECT_NE(texture(m.normalTexture), nullptr);
    // Neither the image no material uses nor the one that cannot be decoded
    // outlives the file's bytes.
    EXPECT_EQ(m.emissionTexture, 0u);
    // The webp image's key is looked up with nothing after the dot.
    for (const char* gone : {"_embed_image_3.png", "_embed_image_4."})
        EXPECT_EQ(db().get_asset(texture_named(path + gone))->result, EAssetResult::AssetNotFound) << gone;
    // The textures belong to the mesh: releasing it leaves nothing.
    release();
    // The embedded textures are dropped along with the mesh, so no asset of any kind remains.
    EXPECT_EQ(db().asset_count(), 0u);
}

// A text file's images in its buffers or data URIs are textures as a binary
// file's are (they used to be checked and dropped, so the slot was silently
// empty).
TEST_F(GltfMaterial, ImagesATextFileHoldsBecomeTexturesAsABinaryFilesDo) {
    GltfFile file;
    file.images.push_back("{\"uri\":\"data:image/png;base64," + test::base64(png()) + "\"}");
    const int viewed = add_image(file, png(), "image/png");
    file.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" + std::to_string(add_texture(file, 0)) +
                      "}},\"normalTexture\":{\"index\":" + std::to_string(add_texture(file, viewed)) + "}}"};
    test::CaptureLogger log;
    const MaterialAsset& m = load(file, false);
    const std::string path = mDir.file("m.gltf");
    EXPECT_EQ(name_of(m.albedoTexture), path + "_embed_image_0.png");
    EXPECT_EQ(name_of(m.normalTexture), path + "_embed_image_1.png");
    ASSERT_NE(texture(m.albedoTexture), nullptr);
    EXPECT_EQ(texture(m.albedoTexture)->mFormat, EFormat::RGBA8_SRGB);
    ASSERT_NE(texture(m.normalTexture), nullptr);
    EXPECT_EQ(texture(m.normalTexture)->mWidth, 4u);
    // No material error is logged for either slot.
    EXPECT_EQ(log.count_containing("glTF material"), 0u) << log.dump();
    release();
    EXPECT_EQ(db().asset_count(), 0u);
}

// Every way a material's texture can fail leaves the slot empty with an
// error naming the material, in a text file and a binary one; the model
// loads.
TEST_F(GltfMaterial, ASlotWhoseTextureCannotBeLoadedIsLeftEmptyNamingTheMaterial) {
    // A PNG whose chunks are whole but whose compressed rows are not.
    test::Bytes broken = test::encode_png(16, 16, 4, test::gradient_rgba8(16, 16).data());
    // Starts at 8 to skip the PNG signature; each chunk is a four-byte length followed by a
    // four-byte type, so a type of IDAT at i + 4 marks a chunk whose data starts at i + 8.
    for (size_t i = 8; i + 8 <= broken.size(); ++i) {
        if (std::memcmp(&broken[i + 4], "IDAT", 4) == 0) {
            // Keeps the two-byte zlib header at i + 8 and i + 9 and overwrites up to 14 bytes of
            // compressed data after it with 0xFF, staying inside the buffer; only the first IDAT
            // chunk is touched.
            for (size_t k = i + 10; k < i + 8 + 16 && k < broken.size(); ++k) broken[k] = 0xFF;
            break;
        }
    }
    // text and binary say in which form of the file a case is run.
    struct Case {
        const char* what;
        std::function<void(GltfFile&)> build;  // adds the images and textures; texture 0 is the slot's
        bool text, binary;
        std::string message;  // after "glTF material \"mat\" of <file>: its base colour texture"
    };
    const Case cases[] = {
        {"data URI that does not decode",
         [&](GltfFile& f) {
             f.images.push_back("{\"uri\":\"data:image/png;base64," + test::base64(broken) + "\"}");
             f.textures.push_back("{\"source\":0}");
         },
         true, true, ", image 0 (<file>_embed_image_0.png), could not be loaded; the slot is left empty."},
        {"buffer image that does not decode",
         [&](GltfFile& f) {
             add_image(f, broken, "image/png");
             f.textures.push_back("{\"source\":0}");
         },
         true, true, ", image 0 (<file>_embed_image_0.png), could not be loaded; the slot is left empty."},
        {"image outside its buffer",
         [&](GltfFile& f) {
             add_image(f, png(), "image/png");
             // The image's view is swapped for one of 100000 bytes at offset 4, which runs past
             // the buffer; this case runs only in the binary form.
             f.bufferViews.back() = "{\"buffer\":0,\"byteOffset\":4,\"byteLength\":100000}";
             f.textures.push_back("{\"source\":0}");
         },
         false, true, ", image 0 (no bytes the engine could keep), could not be loaded; the slot is left empty."},
        {"texture the file does not have", [](GltfFile&) {}, true, true,
         " names texture 0, which the file does not have; the slot is left empty."},
        {"texture of no image the engine reads",
         [](GltfFile& f) { f.textures.push_back(R"({"extensions":{"KHR_texture_basisu":{"source":0}}})"); }, true, true,
         " (texture 0) has no image the engine reads; the slot is left empty."},
    };
    for (const Case& c : cases) {
        for (const bool binary : {false, true}) {
            // Skips the forms the case is not meant for.
            if (!(binary ? c.binary : c.text)) continue;
            SCOPED_TRACE(std::string(c.what) + (binary ? " (binary)" : " (text)"));
            GltfFile file;
            c.build(file);
            // The material is named so the expected message can name it.
            file.materials = {R"({"name":"mat","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})"};
            test::CaptureLogger log;
            const MaterialAsset& m = load(file, binary);
            EXPECT_EQ(db().get_asset(mMesh)->status, EAssetStatus::Ready);
            EXPECT_EQ(m.albedoTexture, 0u);
            const std::string path = mDir.file(binary ? "m.glb" : "m.gltf");
            std::string message = "glTF material \"mat\" of " + path + ": its base colour texture" + c.message;
            if (const size_t at = message.find("<file>"); at != std::string::npos) message.replace(at, 6, path);
            // The whole message must be logged exactly once.
            EXPECT_EQ(log.count(message), 1u) << log.dump();
            release();
        }
    }
}

// glTF 2.0: a file whose extensionsRequired names an extension the engine
// does not read must not load; one it only uses loads.
TEST_F(GltfMaterial, AFileRequiringAnExtensionTheEngineLacksIsRefusedNamingIt) {
    struct Case {
        const char* extensions;
        // When set, missing lists the refused extensions joined by ", " in the order required,
        // leaving out those the engine reads.
        const char* missing;  // null: the file loads
    };
    const Case cases[] = {
        {R"("extensionsUsed":["EXT_meshopt_compression"],"extensionsRequired":["EXT_meshopt_compression"])",
         "EXT_meshopt_compression"},
        {R"("extensionsRequired":["VENDOR_unknown_thing"])", "VENDOR_unknown_thing"},
        {R"("extensionsRequired":["KHR_materials_anisotropy","KHR_draco_mesh_compression","KHR_texture_basisu"])",
         "KHR_draco_mesh_compression, KHR_texture_basisu"},
        {R"("extensionsUsed":["KHR_materials_anisotropy"],"extensionsRequired":["KHR_materials_anisotropy"])", nullptr},
        {R"("extensionsUsed":["EXT_meshopt_compression"])", nullptr},
    };
    for (const Case& c : cases) {
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(std::string(c.extensions) + (binary ? " (binary)" : " (text)"));
            GltfFile file;
            // The extension members go into the file's top-level JSON as written.
            file.extra = c.extensions;
            // This mesh names no material.
            file.add_mesh(kTriangle, kUpNormals);
            const std::string name = binary ? "r.glb" : "r.gltf";
            if (!binary) write("r.bin", file.bin);
            test::CaptureLogger log;
            const AssetRef ref = import_mesh(write(name, binary ? file.glb() : file.json("r.bin")));
            const std::string refusal = "glTF file " + mDir.file(name) + " requires " + (c.missing ? c.missing : "") +
                                        ", which the engine does not support; it is not loaded.";
            // A refused file fails to load, while one that only uses an unread extension loads as
            // normal.
            EXPECT_EQ(db().get_asset(ref)->status, c.missing ? EAssetStatus::Failed : EAssetStatus::Ready);
            EXPECT_EQ(log.count(refusal), c.missing ? 1u : 0u) << log.dump();
            // The fixture's release tracks only mMesh, so this reference is released here on each
            // pass.
            db().release(ref, true);
        }
    }
}

TEST_F(GltfMaterial, AnImageViewOutsideItsBufferIsLeftOut) {
    GltfFile file;
    add_image(file, png(), "image/png");
    // Same out-of-buffer view as in the failure cases above; here the message logged is that the
    // image is left out.
    file.bufferViews.back() = "{\"buffer\":0,\"byteOffset\":4,\"byteLength\":100000}";
    file.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" + std::to_string(add_texture(file, 0)) + "}}}"};
    test::CaptureLogger log;
    const MaterialAsset& m = load(file);
    EXPECT_EQ(m.albedoTexture, 0u);
    EXPECT_EQ(log.count_containing("image[0] lies outside its buffer; left out."), 1u) << log.dump();
}

TEST_F(GltfMaterial, ASourceThatIsNotAGltfMaterialIsRefused) {
    tinygltf::Model model;
    tinygltf::Material material;
    // good has both handles, the other two lack one each.
    GltfMaterialSource good{&material, &model}, noMaterial{nullptr, &model}, noModel{&material, nullptr};
    struct Case {
        AssetData data;
        const char* message;
    };
    // Data that is empty or one byte longer than a GltfMaterialSource is refused as having no
    // handle; a source of the right size whose material or model is null is refused with the NULL
    // message.
    const Case cases[] = {
        {{}, "GLTF material gltf:x:/d has no valid material handle."},
        {{{uint32_t(sizeof(good) + 1), reinterpret_cast<uint8_t*>(&good)}},
         "GLTF material gltf:x:/d has no valid material handle."},
        {{{uint32_t(sizeof(noMaterial)), reinterpret_cast<uint8_t*>(&noMaterial)}},
         "NULL material or model passed for GLTF material gltf:x:/d"},
        {{{uint32_t(sizeof(noModel)), reinterpret_cast<uint8_t*>(&noModel)}},
         "NULL material or model passed for GLTF material gltf:x:/d"},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        MaterialAsset out;
        // Set before the call so the check below shows the output reset even when conversion
        // fails.
        out.metalness = 0.5f;
        EXPECT_FALSE(convert_gltf_material(&out, &c.data, "gltf:x:/d", "/d"));
        EXPECT_EQ(out.metalness, 0.0f);
        EXPECT_EQ(log.count(c.message), 1u) << log.dump();
    }
}

}  // namespace
}  // namespace vorn
