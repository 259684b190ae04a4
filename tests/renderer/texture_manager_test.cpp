// The bindless registry: dense indices, the upload of what was registered,
// placeholders for what failed, textures that must survive their upload, and
// shaders sampling materials through the bindless lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/ibl_kind.h"
#include "assets/texture_asset.h"
#include "assets/texture_kind.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/texture_manager.h"
#include "tests/assets/image_fixtures.h"
#include "tests/renderer/rendering_scene_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

// Fixture that gives each test a TextureManager on the test device and keeps every asset a test
// created in mHeld, so TearDown can release them after the manager has let go of its GPU
// resources.
class TextureManagerTest : public test::SceneGpuTest {
protected:
    void SetUp() override {
        SceneGpuTest::SetUp();
        // If the base setup failed, mTextures stays null; TearDown checks for that before touching
        // it.
        if (HasFatalFailure()) return;
        mTextures = make_new<TextureManager>(allocator(), allocator());
        mTextures->set_device(mDevice);
    }
    void TearDown() override {
        if (mTextures != nullptr) {
            // GPU resources go first, while the device from the base fixture still exists; the
            // held assets are released after that, and the base teardown comes last.
            mTextures->release_gpu_resources();
            make_delete(allocator(), mTextures);
        }
        for (AssetRef ref : mHeld) AssetDB::get_instance()->release(ref, true);
        SceneGpuTest::TearDown();
    }

    // Returns its argument, so any create call can be wrapped and its asset still gets released in
    // TearDown.
    AssetRef hold(AssetRef ref) {
        mHeld.push_back(ref);
        return ref;
    }
    // Writes the image into the test directory first, so that create finds a real file under
    // mDir's path.
    AssetRef texture_file(const std::string& name, uint32_t rgba) {
        write_texture(name, rgba);
        return hold(AssetDB::get_instance()->create(mDir.file(name).c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true));
    }
    AssetRef sampler(const char* name) {
        return hold(AssetDB::get_instance()->create(name, EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true));
    }
    // Texel (0, 0) of a list's RGBA8 texture.
    uint32_t first_texel(Texture* texture) {
        // A readback buffer for one texel, with its own submit and wait, so the value can be read
        // on the CPU right after this returns.
        GraphicsBuffer* buffer = create_buffer(mDevice, 256, 4, EBufferUsage::Readback, EBufferFlags::None, "texel");
        cmdb_reset(mCommands);
        cmdb_copy_texture_to_buffer(mCommands, texture, 0, 0, buffer, 0);
        cmdb_close(mCommands);
        submit_and_wait(mCommands);
        const std::vector<uint8_t> bytes = read_buffer(buffer, 4);
        destroy_buffer(buffer);
        uint32_t texel = 0;
        // If the read returns anything other than 4 bytes, the texel stays 0, and the caller's
        // comparison fails instead of reading out of bounds.
        if (bytes.size() == 4) std::memcpy(&texel, bytes.data(), 4);
        return texel;
    }
    void upload() { mTextures->upload(mQueue, mCommands); }
    // Clears the registrations and then drops what was uploaded, so the next lookups start again
    // at index 0 and the next upload builds everything from scratch.
    void reload() {
        mTextures->clear();
        mTextures->release_gpu_resources();
    }

    TextureManager* mTextures = nullptr;
    std::vector<AssetRef> mHeld;
};

TEST_F(TextureManagerTest, IndicesAreDenseInFirstRegistrationOrderPerList) {
    const AssetRef a = 0x1111, b = 0x2222;
    // Ref 0 stands for no asset and gets -1 instead of a slot.
    EXPECT_EQ(mTextures->get_texture2d_index(0), -1);
    EXPECT_EQ(mTextures->get_texture2d_index(a), 0);
    EXPECT_EQ(mTextures->get_texture2d_index(b), 1);
    // A repeated lookup returns the first index given; it does not add a new entry.
    EXPECT_EQ(mTextures->get_texture2d_index(a), 0);
    // The same asset in another list has an index of its own there.
    EXPECT_EQ(mTextures->get_lut_index(b), 0);
    EXPECT_EQ(mTextures->get_cube_index(a), 0);
    EXPECT_EQ(mTextures->get_sampler_index(b), 0);
    EXPECT_EQ(mTextures->get_cdf_index(a), 0);
    EXPECT_EQ(mTextures->get_cdf_index(b), 1);
    // Clear forgets earlier order, so b, registered second before, now comes first at 0.
    mTextures->clear();
    EXPECT_EQ(mTextures->get_texture2d_index(b), 0);
}

TEST_F(TextureManagerTest, NothingToStageStillCreatesTheSamplers) {
    EXPECT_EQ(mTextures->get_sampler_index(sampler("default_sampler")), 0);
    EXPECT_EQ(mTextures->get_sampler_index(sampler("linear_clamp_sampler")), 1);
    upload();
    // With no CDF registered the buffer still exists, one byte long, so there is always something
    // to bind.
    ASSERT_NE(mTextures->cdf_buffer(), nullptr);
    EXPECT_EQ(get_buffer_size(mTextures->cdf_buffer()), 1u);
    ASSERT_EQ(mTextures->sampler_count(), 2u);
    EXPECT_NE(mTextures->samplers()[0], nullptr);
    EXPECT_NE(mTextures->samplers()[1], nullptr);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// A global, because the replacement below is a captureless lambda turned into a plain function
// pointer by the unary plus and can only reach the recorder this way.
test::EntryTableRecorder* gRecorder = nullptr;

// A texture the device could not make (out of memory) shows its placeholder
// with an error naming it; every slot is filled and nothing is missing.
TEST_F(TextureManagerTest, ATextureTheDeviceCouldNotMakeShowsItsPlaceholderWithAnErrorNamingIt) {
    const AssetRef good = texture_file("good.png", 0xFF204060u);
    EXPECT_EQ(mTextures->get_texture2d_index(good), 0);
    test::EntryTableRecorder recorder;
    gRecorder = &recorder;
    // The 4 x 4 image fails; the placeholder is smaller.
    recorder.replace(&GraphicsEntryTable::create_texture,
                     +[](GraphicsDevice* device, ETextureType type, uint32_t width, uint32_t height, uint32_t depth, uint32_t mips,
                         bool unorderedAccess, EFormat format, const float4* clear, const char* name) -> Texture* {
                         if (width == 4) return nullptr;
                         // Every other size goes through to the real entry, so the placeholder
                         // itself can still be made.
                         return gRecorder->forward().create_texture(device, type, width, height, depth, mips, unorderedAccess, format,
                                                                    clear, name);
                     });
    mLog->clear();
    upload();
    EXPECT_EQ(mLog->count_containing("The texture " + mDir.file("good.png") +
                                     " could not be made on the device; its placeholder is drawn instead."),
              1u)
        << mLog->dump();
    // The failed texture takes the placeholder in its slot, so no missing object is produced and
    // the slot count stays one.
    EXPECT_EQ(mTextures->missing_object(), nullptr);
    ASSERT_EQ(mTextures->texture2d_count(), 1u);
    ASSERT_NE(mTextures->textures2d()[0], nullptr);
    EXPECT_EQ(first_texel(mTextures->textures2d()[0]), 0xFFFFFFFFu) << "white placeholder";

    // A map an environment map was built into is named by the map's file,
    // not by its asset's internal name.
    mTextures->clear();
    mTextures->release_gpu_resources();
    const std::string sky = mDir.file("sky.hdr");
    const AssetRef ibl = make_asset_key(sky.c_str(), EAssetKind::Ibl, kNoAssetVersion);
    TextureAsset* built = nullptr;
    // The generated texture is tied to the IBL key built from sky.hdr's path; that key is what the
    // error message must name.
    const AssetRef prefiltered = hold(create_generated_texture("ibl_pre", ibl, &built));
    ASSERT_NE(built, nullptr);
    built->mType = ETextureType::Texture2D;
    built->mFormat = EFormat::RGBA8_UNORM;
    // 4 wide, to match the failing width in the replaced create_texture.
    built->mWidth = built->mHeight = 4;
    built->mDepth = built->mMips = 1;
    built->mBytes.resize(4 * 4 * 4);
    EXPECT_EQ(mTextures->get_texture2d_index(prefiltered), 0);
    mLog->clear();
    upload();
    EXPECT_EQ(mLog->count_containing("The prefiltered map of the environment map " + sky +
                                     " could not be made on the device; its placeholder is drawn instead."),
              1u)
        << mLog->dump();
    // The asset's internal name must not appear in the message at all.
    EXPECT_EQ(mLog->count_containing("ibl_pre:"), 0u) << mLog->dump();
}

TEST_F(TextureManagerTest, TexturesThatFailGetAPlaceholderAndEverySlotIsFilled) {
    const AssetRef good = texture_file("good.png", 0xFF204060u);
    // Registered but never written, so loading it fails.
    const AssetRef missing =
        hold(AssetDB::get_instance()->create(mDir.file("missing.png").c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true));
    // An asset named as a lookup table that has no file behind it.
    const AssetRef notALut = hold(AssetDB::get_instance()->create("nothing.cube", EAssetKind::Lut, kNoAssetVersion, AssetData{}, 0, true));
    EXPECT_EQ(mTextures->get_texture2d_index(missing), 0);
    EXPECT_EQ(mTextures->get_texture2d_index(good), 1);
    EXPECT_EQ(mTextures->get_lut_index(notALut), 0);
    EXPECT_EQ(mTextures->get_sampler_index(sampler("broken-name")), 0);
    mLog->clear();
    upload();
    // At least two failures are expected, from the missing PNG and the absent LUT; the sampler
    // with an unknown name may add more, so the check is a lower bound.
    EXPECT_GE(mLog->count_containing("Failed to load texture: "), 2u) << mLog->dump();
    ASSERT_EQ(mTextures->texture2d_count(), 2u);
    ASSERT_EQ(mTextures->lut_count(), 1u);
    EXPECT_NE(mTextures->luts()[0], nullptr);
    // Index 0 is the missing file and shows the placeholder, while the good texture at 1 keeps its
    // own pixels.
    EXPECT_EQ(first_texel(mTextures->textures2d()[0]), 0xFFFFFFFFu) << "white placeholder";
    EXPECT_EQ(first_texel(mTextures->textures2d()[1]), 0xFF204060u);
    ASSERT_EQ(mTextures->sampler_count(), 1u);
    EXPECT_NE(mTextures->samplers()[0], nullptr);
}

// On a device whose bindless arrays hold three, the third slot of a list
// that registers more is shared by every reference from the third on and
// holds the placeholder (a default sampler for samplers); the upload says
// how many references share it.
TEST_F(TextureManagerTest, ReferencesPastTheDevicesBindlessSizeShareAPlaceholderSlot) {
    mDevice->mLimits.bindlessArraySize = 3;
    std::vector<AssetRef> textures;
    // Each file gets its own texel, 0xFF000010 plus i, so a slot's content shows which file it
    // came from.
    for (uint32_t i = 0; i < 5; ++i) textures.push_back(texture_file("t" + std::to_string(i) + ".png", 0xFF000010u + i));
    // Indices run 0, 1, 2, 2, 2: from the third reference on, all of them share slot 2.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(mTextures->get_texture2d_index(textures[i]), int32_t(std::min(i, 2u))) << i;
    EXPECT_EQ(mTextures->get_texture2d_index(textures[4]), 2);
    EXPECT_EQ(mTextures->get_texture2d_index(textures[1]), 1);
    std::vector<AssetRef> samplers;
    for (const char* name : {"default_sampler", "linear_clamp_sampler", "sampler_a", "sampler_b"}) samplers.push_back(sampler(name));
    // Samplers follow the same rule: 0, 1, 2, 2.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(mTextures->get_sampler_index(samplers[i]), int32_t(std::min(i, 2u))) << i;
    // Within the size nothing is shared.
    EXPECT_EQ(mTextures->get_lut_index(textures[0]), 0);
    mLog->clear();
    upload();
    // Five references and three slots: references 2, 3 and 4 share slot 2, hence the last 3.
    EXPECT_EQ(mLog->count("5 2D textures are more than the 3 the device binds at once: the last 3 of them render with a placeholder."),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->count("4 samplers are more than the 3 the device binds at once: the last 2 of them render with a placeholder."), 1u)
        << mLog->dump();
    // Only one LUT was registered, within the limit, so no message is logged for LUTs.
    EXPECT_EQ(mLog->count_containing("lookup tables are more"), 0u);
    ASSERT_EQ(mTextures->texture2d_count(), 3u);
    EXPECT_EQ(first_texel(mTextures->textures2d()[0]), 0xFF000010u);
    EXPECT_EQ(first_texel(mTextures->textures2d()[1]), 0xFF000011u);
    // Slot 2 holds the placeholder, not t2's texel, even though t2 was the first one given that
    // slot.
    EXPECT_EQ(first_texel(mTextures->textures2d()[2]), 0xFFFFFFFFu) << "white placeholder";
    ASSERT_EQ(mTextures->sampler_count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(mTextures->samplers()[i], nullptr) << i;

    // After the upload a reference it has not seen gets nothing that would
    // index past what is bound; known ones keep their slots.
    const AssetRef late = texture_file("late.png", 0xFF00FF00u);
    // After the upload, a new 2D texture gets -1, so a shader never indexes past what is bound.
    EXPECT_EQ(mTextures->get_texture2d_index(late), -1);
    // A new sampler falls back to slot 0 instead of -1.
    EXPECT_EQ(mTextures->get_sampler_index(sampler("late_sampler")), 0);
    EXPECT_EQ(mTextures->get_texture2d_index(textures[1]), 1);
    // textures[3] was past the limit, so it keeps the shared slot 2.
    EXPECT_EQ(mTextures->get_texture2d_index(textures[3]), 2);
    // The next registrations start afresh.
    reload();
    EXPECT_EQ(mTextures->get_texture2d_index(late), 0);
}

TEST_F(TextureManagerTest, UnloadedTexturesComeBackAtTheNextUpload) {
    const AssetRef file = texture_file("file.png", 0xFF0000FFu);
    mTextures->get_texture2d_index(file);
    upload();
    // Its pixels are on the GPU; the CPU copy is gone.
    EXPECT_EQ(AssetDB::get_instance()->get_asset(file)->status, EAssetStatus::Created);
    reload();
    mTextures->get_texture2d_index(file);
    // The second upload has to load the file again, and the texel shows it did.
    upload();
    EXPECT_EQ(first_texel(mTextures->textures2d()[0]), 0xFF0000FFu);
}

TEST_F(TextureManagerTest, ATextureDecodedFromMemorySurvivesItsUploads) {
    // An image embedded in a model: its bytes are the importer's, handed in
    // for the load only.
    std::vector<uint8_t> texels(16 * 4);
    // Every texel has the bytes 10 80 F0 FF in memory order.
    for (uint32_t i = 0; i < 16; ++i) std::memcpy(&texels[4 * i], "\x10\x80\xF0\xFF", 4);
    std::vector<uint8_t> png = test::encode_png(4, 4, 4, texels.data());
    AssetData bytes;
    bytes.mBuff.size = uint32_t(png.size());
    // The asset data only points into png; the vector keeps ownership of the bytes.
    bytes.mBuff.data = png.data();
    const AssetRef embedded = hold(AssetDB::get_instance()->create("model.glb_embed_image_0.png", EAssetKind::Texture, kNoAssetVersion,
                                                                   bytes, ETextureLoadFlags::FromMemory, true));
    // Ready right after create, so the image was decoded while the bytes were still intact.
    ASSERT_EQ(AssetDB::get_instance()->get_asset(embedded)->status, EAssetStatus::Ready);
    // The importer lets go of its bytes once the model has loaded.
    std::fill(png.begin(), png.end(), uint8_t(0));
    for (uint32_t load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        reload();
        EXPECT_EQ(mTextures->get_texture2d_index(embedded), 0);
        mLog->clear();
        upload();
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
        // Bytes 10 80 F0 FF read as a little-endian word give 0xFFF08010.
        EXPECT_EQ(first_texel(mTextures->textures2d()[0]), 0xFFF08010u);
    }
}

TEST_F(TextureManagerTest, EnvironmentCdfsFillTheirSlots) {
    write_environment("sky.hdr");
    const AssetRef ibl =
        hold(AssetDB::get_instance()->create(mDir.file("sky.hdr").c_str(), EAssetKind::Ibl, kNoAssetVersion, AssetData{}, 0, true));
    ASSERT_EQ(AssetDB::get_instance()->get_asset(ibl)->status, EAssetStatus::Ready) << mLog->dump();
    EXPECT_EQ(mTextures->get_cdf_index(ibl), 0);
    EXPECT_EQ(mTextures->get_cdf_index(0x5151), 1);  // no IBL behind it: reported, left zero
    mLog->clear();
    upload();
    EXPECT_EQ(mLog->count("Texture Manager: The CDF has the wrong size."), 1u);
    ASSERT_NE(mTextures->cdf_buffer(), nullptr);
    // One kEnvMapCdfBytes block per registered slot, two in all, including the slot that was left
    // empty.
    EXPECT_EQ(get_buffer_size(mTextures->cdf_buffer()), 2u * kEnvMapCdfBytes);
    const std::vector<uint8_t> cdfs = read_back(mTextures->cdf_buffer(), 2 * kEnvMapCdfBytes);
    const auto* payload = reinterpret_cast<const IblAsset*>(AssetDB::get_instance()->get_data(ibl)->mBuff.data);
    // Slot 0 must match the IBL asset's own CDF byte for byte.
    EXPECT_EQ(std::memcmp(cdfs.data(), payload->mCdf.data(), kEnvMapCdfBytes), 0);
    // Slot 1 has no IBL behind it, so every byte of it must stay zero.
    EXPECT_EQ(std::count(cdfs.begin() + kEnvMapCdfBytes, cdfs.end(), uint8_t(0)), kEnvMapCdfBytes);
}

// Runs the full scene load, so materials get their indices from the scene's own texture manager.
class BindlessMaterials : public test::RenderingSceneTest {};

TEST_F(BindlessMaterials, AShaderSamplesAMaterialTextureThroughTheBindlessLists) {
    write_texture("albedo.png", 0xFF00FF00u);
    SceneAsset description(allocator());
    description.instanceArray.push_back(test::primitive_instance(EPrimitiveType::Box, {}));
    InstanceAsset textured = test::primitive_instance(EPrimitiveType::Plane, {});
    textured.matOverride.set(EMaterialProperty::AlbedoTexture);
    textured.matOverride.albedoTexture = intern("albedo.png");
    textured.matOverride.set(EMaterialProperty::Sampler);
    textured.matOverride.sampler = intern("point_clamp_sampler");
    description.instanceArray.push_back(textured);
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    load(*scene);
    ASSERT_EQ(mScene->materials().size(), 2u);
    // albedo.png is the only 2D texture registered, so it gets index 0.
    EXPECT_EQ(mScene->materials()[1].albedoTexture, 0);
    EXPECT_EQ(mScene->materials()[1].samplerIndex, 2) << "after the default and the clamped sampler";

    ComputeShader* shader = test_shader("bindless_sample.comp");
    ASSERT_NE(shader, nullptr);
    GraphicsBuffer* output = create_buffer(mDevice, 2 * sizeof(float4), 16, EBufferUsage::DeviceLocal, EBufferFlags::None, "out");
    // Pushed to the shader as the number of materials it reads, one output per material.
    const uint32_t count = 2;
    TextureManager& textures = mScene->textures();
    run([&](CommandBuffer* commands) {
        cmdb_set_compute_shader_push_constants(commands, shader, &count, sizeof count);
        cmdb_set_compute_shader_bindless_textures(commands, shader, "_BindlessTextures2D", textures.textures2d(), textures.texture2d_count());
        cmdb_set_compute_shader_bindless_samplers(commands, shader, "_BindlessSamplers", textures.samplers(), textures.sampler_count());
        cmdb_set_compute_shader_buffer(commands, shader, "_MaterialBuffer", mScene->material_buffer());
        cmdb_set_compute_shader_buffer(commands, shader, "_OutputBuffer", output);
        cmdb_dispatch(commands, shader, 1, 1, 1, true);
        // Makes the shader's writes visible before the read-back below.
        cmdb_buffer_barrier(commands, output);
    });
    const std::vector<float4> values = read_back_as<float4>(output, 2);
    destroy_buffer(output);
    // -1 in every channel marks a material with no albedo texture.
    EXPECT_EQ(values[0], (float4{-1.0f, -1.0f, -1.0f, -1.0f})) << "the box's material has no texture";
    // The texel 0xFF00FF00 sits in memory as 00 FF 00 FF and is sampled as (0, 1, 0, 1).
    EXPECT_EQ(values[1], (float4{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(mLog->count_containing("unknown binding"), 0u) << mLog->dump();
}

TEST_F(BindlessMaterials, AFirstBuildAfterAClearStillMakesTheDefaultSamplerSamplerZero) {
    SceneAsset description(allocator());
    description.instanceArray.push_back(test::primitive_instance(EPrimitiveType::Box, {}));
    write_environment("sky.hdr");
    EnvironmentMapAsset sky;
    sky.texture = intern("sky.hdr");
    description.envMapArray.push_back(sky);
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    // Loading the same scene twice checks that the second build, after a clear, assigns sampler
    // slots in the same order as the first.
    for (uint32_t load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        mLog->clear();
        this->load(*scene);
        // Neither load may hit an assertion.
        EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
        // The environment registers the clamped sampler; it must come second.
        EXPECT_EQ(mScene->lights().env_lights()[0].samplerIndex, 1);
        // Slot 0 stays the default sampler, which is what the box's material uses.
        EXPECT_EQ(mScene->materials()[0].samplerIndex, 0);
    }
}

}  // namespace
}  // namespace vorn
