// Material set-up: shaders, naming flags, parameters, texture slots and the
// sharing of equal materials.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/SceneBuilder.h"
#include "kgraphics/device/Material.h"
#include "kvisual/material/MaterialSetup.h"
#include "kvisual/material/RenderMaterials.h"

using namespace KVISUAL;
using KCORE::Texture;

namespace {

// The number only serves as an address to compare, so a failed expectation shows which texture was
// bound. Nothing in these tests reads through the pointer.
Texture* Fake(uintptr_t n) { return reinterpret_cast<Texture*>(n); }

// A material record with texture entries of the given types; each names a
// bitmap record whose run-time slot holds the fake texture 100 + type.
class MaterialFixture : public testing::Test {
 protected:
  // Make creates bitmap records through the registry, so it has to be running before a test body
  // starts.
  void SetUp() override { KCORE::TaggedTypeRegistry::Initialize(true); }
  // Closes every slot Make opened before the registry that holds them shuts down.
  void TearDown() override {
    for (uint32_t slot : bitmaps_) kkMemory::Close(slot);
    KCORE::TaggedTypeRegistry::Shutdown();
  }

  // Fills the material of a freshly added model's first batch, with one texture entry per type in
  // the order given. opacityPath reaches only entries of type kTextureOpacity. The reference
  // points into the image, so it must not outlive it.
  MaterialRecord& Make(kvisual_test::SceneImage& image, const char* name, uint32_t shader,
                       const std::vector<int>& types, const char* opacityPath = "glass_c2.tga") {
    MaterialRecord& m = ElementAt<MaterialRecord>(kvisual_test::FirstBatch(image.AddModel("m")).material, 0);
    KCORE::TypeRegistry::SetString(&m.name, name);
    m.shaderId = shader;
    // The description is expected to hold priority 10 for this 2, so the value is not simply
    // copied across.
    m.priority = 2;
    // With no maps to replace them, 255 and the glossiness of 1.5 below are expected to arrive as
    // parameters 100 and 1, so both inputs exercise the upper limits.
    m.specularLevel = 255.0f;
    m.glossiness = 1.5f;
    m.tilingU = 4;
    m.tilingV = 0.5f;
    // misc0 gets 0 to 3 and misc1 gets 10 to 13. No value repeats, so a parameter shows which
    // array and which element it came from.
    for (int i = 0; i < 4; ++i) {
      m.misc0[i] = static_cast<float>(i);
      m.misc1[i] = static_cast<float>(10 + i);
    }
    KCORE::TypeRegistry::ResizeArray(&m.textures, static_cast<uint32_t>(types.size()));
    for (size_t i = 0; i < types.size(); ++i) {
      TextureRecord& t = ElementAt<TextureRecord>(m.textures, static_cast<uint32_t>(i));
      t.type = types[i];
      const uint32_t slot = KCORE::TaggedTypeRegistry::CreateRecord("bitmap", RecordTags::kBitmap);
      bitmaps_.push_back(slot);
      auto* bitmap = static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(slot));
      // The type is part of the fake address: a slot that holds Fake(103) was filled by the entry
      // of type 3.
      bitmap->runtime = Fake(100 + types[i]);
      // Marks the bitmap as one that can be bound. The tga case in ParametersAndTextureSlots
      // changes just this field and gets no texture.
      bitmap->type = KCORE::kBitmapDxt;
      // The end of the opacity map's file name matters: _c1 marks a cut-out and the default
      // glass_c2.tga does not, which changes the shader and blend mode of decals.
      KCORE::TypeRegistry::SetString(&bitmap->path, types[i] == kTextureOpacity ? opacityPath : "map.tga");
      SetReference(&t.bitmap, RecordTags::kBitmap, "art/map.bmap");
      // The slot is set by hand, so the reference leads to the record created above instead of one
      // opened from the path.
      t.bitmap.slot = slot;
    }
    return m;
  }

  // The defaults use 1 to 4 and the maps start at 100, so a fallback cannot be mistaken for a
  // material's own texture.
  MaterialDefaults defaults_{Fake(1), Fake(2), Fake(3), Fake(4)};
  // Slots opened by Make and owned by the fixture. A new fixture object is made for each test, so
  // the list starts empty.
  std::vector<uint32_t> bitmaps_;
};

// Runs one table of names, shaders and texture types through BuildMaterialDescription and checks
// the decisions that depend on them together.
TEST_F(MaterialFixture, ShadersFlagsAndBucketsFromNamesAndTextures) {
  // The first four fields are input, and the last four are the values expected in the description.
  struct Case {
    const char* name;
    uint32_t shader;
    std::vector<int> types;
    const char* opacityPath;
    uint32_t shaderAfter, blend, flags, bucketOverride;
  };
  // Shader 55 is resolved by the maps present: type 1 alone gives 78, adding 7 gives 79, 8 gives
  // 59, and 8 with 7 gives 64, while an opacity map keeps 55 and sets blend 1. A #decal name adds
  // 0x30000002 to the usual 0x30. A cut-out decal keeps shader 15 and bucket 15, a soft one
  // becomes shader 73 with blend 14 and bucket 10. The decal_texts row is soft in spite of its _c1
  // map.
  const Case cases[] = {
      {"wall", 15, {1}, "", 15, 0, 0x30, 0},
      {"wall noshadow twosided", 15, {1}, "", 15, 0, 0x10000031, 0},
      {"only diffuse", 55, {1}, "", 78, 0, 0x30, 0},
      {"diffuse and filter", 55, {1, 7}, "", 79, 0, 0x30, 0},
      {"bumped", 55, {1, 8}, "", 59, 0, 0x30, 0},
      {"bumped filter", 55, {1, 8, 7}, "", 64, 0, 0x30, 0},
      {"bumped glass", 55, {1, 8, 6, 9}, "", 55, 1, 0x30, 0},
      {"leaves", 58, {1, 6}, "a_c1.tga", 58, 1, 0x31, 0},
      {"road #decal", 15, {1}, "", 15, 0, 0x30000032, 15},
      {"road #decal cut", 15, {1, 6}, "mark_C1.tga", 15, 1, 0x30000032, 15},
      {"road #decal soft", 15, {1, 6}, "mark_c2.tga", 73, 14, 0x30000032, 10},
      {"decal_texts #decal", 15, {1, 6}, "mark_c1.tga", 73, 14, 0x30000032, 10},
  };
  for (const Case& c : cases) {
    // A new image for each row keeps the rows independent of each other.
    kvisual_test::SceneImage image;
    const MaterialRecord& record = Make(image, c.name, c.shader, c.types, c.opacityPath);
    const MaterialDescription m = BuildMaterialDescription(record, defaults_);
    EXPECT_EQ(m.shaderId, c.shaderAfter) << c.name;
    EXPECT_EQ(m.blendMode, c.blend) << c.name;
    EXPECT_EQ(m.flags, c.flags) << c.name;
    EXPECT_EQ(m.renderBucketOverride, c.bucketOverride) << c.name;
    EXPECT_EQ(m.priority, 10u) << c.name;
    // Naming flags such as noshadow and #decal are read from the name but not cut out of it.
    EXPECT_EQ(m.name, c.name);
  }
}

// Each block adds one more model to the same image and checks how absent, competing or special
// maps change the parameters and slots.
TEST_F(MaterialFixture, ParametersAndTextureSlots) {
  kvisual_test::SceneImage image;
  {
    const MaterialDescription m = BuildMaterialDescription(Make(image, "plain", 15, {1}), defaults_);
    // Without specular or gloss maps the first values are plain numbers, and -1 stands in the last
    // three because there is no filter map.
    const float expected[6] = {100.0f, 1.0f, 0.0f, -1.0f, -1.0f, -1.0f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(m.parameters[i], expected[i], 1e-4f) << i;
    EXPECT_EQ(m.textures[0], Fake(101));
    EXPECT_EQ(m.textures[1], nullptr);
    // A missing map leaves slots 2 and 3 on a default texture, while slot 1 stays null because no
    // entry of type 9 asks for a reflection.
    EXPECT_EQ(m.textures[2], defaults_.normalSpecular);
    EXPECT_EQ(m.textures[3], defaults_.diffuse);
  }
  {
    const MaterialDescription m = BuildMaterialDescription(Make(image, "full", 15, {1, 3, 4, 7, 8, 9}), defaults_);
    // The pattern turns round once the maps exist: the first three become -1, and the last two
    // carry the tiling of 4 and 0.5 set by Make.
    const float expected[6] = {-1, -1, -1, 1, 4, 0.5f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m.parameters[i], expected[i]) << i;
    // The type 9 entry only switches the reflection on. The default cube is bound, not the entry's
    // own bitmap, which would be Fake(109).
    EXPECT_EQ(m.textures[1], defaults_.reflectionCube);
    EXPECT_EQ(m.textures[2], Fake(103)) << "the specular-level map wins";
    EXPECT_EQ(m.textures[3], Fake(107));
  }
  {
    const MaterialDescription m = BuildMaterialDescription(Make(image, "gloss bump", 15, {4, 8}), defaults_);
    // Types 3, 4 and 8 compete for slot 2. With type 3 absent, type 4 is taken ahead of type 8.
    EXPECT_EQ(m.textures[2], Fake(104));
    EXPECT_EQ(m.textures[0], nullptr);
  }
  {
    // A tga bitmap holds a CPU image, never a texture to bind.
    MaterialRecord& record = Make(image, "image", 15, {1});
    const uint32_t slot = ElementAt<TextureRecord>(record.textures, 0).bitmap.slot;
    // The run-time pointer is still Fake(101), so the null expected below can come only from the
    // bitmap type.
    static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(slot))->type = KCORE::kBitmapTga;
    EXPECT_EQ(BuildMaterialDescription(record, defaults_).textures[0], nullptr);
  }
  {
    MaterialRecord& record = Make(image, "screen", 15, {1});
    // Changing the path is enough to select the display texture in place of the map's own.
    SetReference(&ElementAt<TextureRecord>(record.textures, 0).bitmap, RecordTags::kBitmap,
                 "art/gameplay_ingamedisplay.bmap");
    EXPECT_EQ(BuildMaterialDescription(record, defaults_).textures[0], defaults_.inGameDisplay);
  }
  {
    // Shader 80 follows its own layout: the entry of type n goes to slot n, and no default is
    // mixed in.
    const MaterialDescription m = BuildMaterialDescription(Make(image, "ground noshadow", 80, {0, 1, 2, 3, 4, 5, 6, 7}),
                                                           defaults_);
    EXPECT_EQ(m.flags, kMaterialNoShadow) << "no clamp bits for terrain blend";
    for (int i = 0; i < 8; ++i) {
      // Parameters 0 to 3 come from misc0 and 4 to 7 from misc1, so i = 4 expects 6 + 4 = 10 and i
      // = 7 expects 13.
      EXPECT_FLOAT_EQ(m.parameters[i], i < 4 ? static_cast<float>(i) : static_cast<float>(6 + i));
      EXPECT_EQ(m.textures[i], Fake(100 + i));
    }
  }
}

// Checks the digits that follow #decal, #saw and #square in a material name and the values used
// when a code is incomplete.
TEST_F(MaterialFixture, DecalAndAnimationCodes) {
  // p0 to p11 are the expected values of the parameters with the same index. Those not listed are
  // not checked.
  struct Case {
    const char* name;
    uint32_t shader;
    float p0, p1, p8, p9, p10, p11;
  };
  // Expected results for a first digit of 1 and of 4. The steps are not even, so each digit needs
  // its own value.
  const float s1 = 0.08f, s4 = 0.5f;
  // Both decal digits are divided by 9, so #decal37 gives 3/9 and 7/9, and #decal3x falls back to
  // the values of a bare #decal. For waves the second digit counts tenths: #saw19 gives 0.9. #saw
  // fills parameters 8 and 9 and #square 10 and 11, whichever comes first in the name. #saw1 lacks
  // a digit and leaves zeros.
  const Case cases[] = {
      {"mark #decal37", 73, 3 / 9.f, 7 / 9.f, 0, 0, 0, 0},
      {"mark #decalns", 73, 1, 1, 0, 0, 0, 0},
      {"mark #decal", 73, 1, 0, 0, 0, 0, 0},
      {"mark #decal3x", 73, 1, 0, 0, 0, 0, 0},
      {"water #saw19", 65, 100, 1, s1, 0.9f, 0, 0},
      {"water #square42 #saw19", 65, 100, 1, s1, 0.9f, s4, 0.2f},
      {"water #saw1", 65, 100, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    kvisual_test::SceneImage image;
    // Soft decals become shader 73 through an opacity map that is no cut-out.
    const MaterialDescription m =
        BuildMaterialDescription(Make(image, c.name, c.shader == 73 ? 15 : c.shader, c.shader == 73
                                                                                          ? std::vector<int>{6}
                                                                                          : std::vector<int>{}),
                                 defaults_);
    // Stops here on a wrong shader, because parameters 0 and 1 mean something different for shader
    // 73 than for 65.
    ASSERT_EQ(m.shaderId, c.shader) << c.name;
    EXPECT_NEAR(m.parameters[0], c.p0, 1e-4f) << c.name;
    EXPECT_NEAR(m.parameters[1], c.p1, 1e-4f) << c.name;
    EXPECT_FLOAT_EQ(m.parameters[8], c.p8) << c.name;
    EXPECT_FLOAT_EQ(m.parameters[9], c.p9) << c.name;
    EXPECT_FLOAT_EQ(m.parameters[10], c.p10) << c.name;
    EXPECT_FLOAT_EQ(m.parameters[11], c.p11) << c.name;
  }
}

// Follows the use count of one shared description from two uses to none, beside a second one that
// differs only in priority.
TEST(MaterialInterning, EqualMaterialsAreSharedUntilTheLastUse) {
  MaterialInterner interner;
  // Each call allocates a separate object, so equal pointers after Intern prove that the contents
  // were compared.
  auto make = [](const char* name, uint32_t priority) {
    auto m = std::make_unique<MaterialDescription>();
    m->name = name;
    m->priority = priority;
    m->parameters[3] = 1.0f;
    return m;
  };
  const MaterialDescription* a = interner.Intern(make("brick", 8));
  // Ownership passes to the interner, which returns the description it already holds. The new
  // object is not the one handed out.
  const MaterialDescription* b = interner.Intern(make("brick", 8));
  const MaterialDescription* c = interner.Intern(make("brick", 9));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c) << "a different priority draws differently";
  // The hash leaves the priority out, so equal hashes do not prove equal materials and a full
  // comparison must follow.
  EXPECT_EQ(HashMaterial(*a), HashMaterial(*c)) << "the same bucket all the same";
  EXPECT_EQ(interner.GetUseCount(a), 2u);
  // a and b are the same pointer, so either one takes a use from the same count: 2, then 1, then
  // gone.
  EXPECT_TRUE(interner.Release(a));
  EXPECT_EQ(interner.GetUseCount(b), 1u);
  EXPECT_TRUE(interner.Release(b));
  // a now points to a destroyed description. A pointer the interner no longer holds counts zero
  // uses, and releasing it reports false.
  EXPECT_EQ(interner.GetUseCount(a), 0u);
  EXPECT_FALSE(interner.Release(a)) << "already destroyed";
  EXPECT_EQ(interner.GetSize(), 1u);
  EXPECT_TRUE(interner.Release(c));
  EXPECT_EQ(interner.GetSize(), 0u);
}

}  // namespace

namespace {

// Takes render materials through their whole life: Build, changes by Store, Intern, and ReleaseUse
// until no shared one is left.
TEST_F(MaterialFixture, RenderMaterialsAreBuiltChangedAndShared) {
  kvisual_test::SceneImage image;
  const MaterialRecord& record = Make(image, "glass twosided", 15, {kTextureDiffuse, kTextureOpacity});
  RenderMaterialHooks hooks;
  BatchMaterialTraits traits;
  // Passing traits makes Build fill them with the material's own values. The later calls pass null
  // because they do not need them.
  KCORE::Material* first = hooks.Build(record, &traits);
  // Built from the same record and the same defaults, this description is the yardstick for the
  // render material.
  const MaterialDescription expected = BuildMaterialDescription(record, hooks.GetDefaults());
  EXPECT_STREQ(first->name.c_str(), "glass twosided");
  EXPECT_EQ(first->shader, expected.shaderId);
  EXPECT_EQ(first->flags, expected.flags);
  EXPECT_EQ(first->textures[0], expected.textures[0]);
  EXPECT_EQ(traits.blendMode, expected.blendMode) << "the rules start from the material's values";
  // The rules' changes reach the material, parameters only where marked.
  traits.alphaReference = 128;
  // Marks parameter 6 as changed. Parameter 0 is left unmarked, so Store must keep its built
  // value.
  traits.SetParameter(6, 40.0f);
  hooks.Store(first, traits);
  EXPECT_EQ(first->alphaReference, 128u);
  EXPECT_FLOAT_EQ(first->parameters[6], 40.0f);
  EXPECT_FLOAT_EQ(first->parameters[0], expected.parameters[0]);

  // Nothing equal is held yet, so the material itself becomes the shared one.
  KCORE::Material* shared = hooks.Intern(first);
  EXPECT_EQ(shared, first);
  KCORE::Material* second = hooks.Build(record, nullptr);
  // Store has to come before Intern: only with the same changes is the second material equal to
  // the shared one. Afterwards second must not be used.
  hooks.Store(second, traits);
  EXPECT_EQ(hooks.Intern(second), shared) << "an equal material is dropped for the shared one";
  KCORE::Material* other = hooks.Intern(hooks.Build(record, nullptr));
  EXPECT_NE(other, shared) << "without the rules' changes it differs";
  EXPECT_EQ(hooks.GetUseCount(shared), 2u);
  EXPECT_EQ(hooks.GetSharedCount(), 2u);
  // Changes the shared material in place for both of its uses. The releases below must still find
  // its entry and bring its count down.
  hooks.SetPriority(shared, 15);
  EXPECT_EQ(shared->priority, 15u);
  hooks.ReleaseUse(shared);
  EXPECT_EQ(hooks.GetUseCount(shared), 1u);
  hooks.ReleaseUse(shared);
  hooks.ReleaseUse(other);
  EXPECT_EQ(hooks.GetSharedCount(), 0u);
  hooks.ReleaseUse(hooks.Build(record, nullptr));  // never interned: destroyed at once
}

}  // namespace
