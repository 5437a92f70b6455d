/*
 * Exercises an Environment from a property pool to the places where its values end up: weather
 * settings, frame values, shared light and shader state, textures and colour tables. Most tests
 * define a weather table, call ReadSettings, edit the pool, and then see the edit only after
 * DispatchChanges and, for frame values, ApplyToRenderer. Device tests add texture records read
 * relative to a working folder, while the rest pass a null renderer. Several results live in
 * process-wide state such as the LOD distances, the ambient shadow request and the current
 * environment, so tests reset or restore what they touch.
 */
#include "kvisual/environment/Environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/database/PropertyDatabase.h"
#include "kcore/debug/Debug.h"
#include "kcore/record/kkMemory.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/object/SceneObjectSet.h"

#include "kcore/math/Vector.h"
#include "kcore/thread/LoadingLocker.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/light/Light.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/visibility/VisibilitySet.h"
#include "../../support/FatalCapture.h"
#include "../PropertyFixture.h"
#include "../SampleDatabases.h"
#include "../SampleFolder.h"
#include "../../kgraphics/GraphicsTestSupport.h"

namespace {

using KCORE::Vector3;
using KCORE::Vector4;

// Gives each test a pool with a small "Weather.Noon" table plus the rendering tables that
// ReadSettings needs besides the weather. Keys left out on purpose, such as SunIntensity, let
// tests see the defaults.
class EnvironmentTest : public kvisualtest::PropertyFixture {
 protected:
  // The base set-up comes first because the Define calls below write into its pool.
  void SetUp() override {
    PropertyFixture::SetUp();
    // ReadSettings overwrites the LOD distances shared by the whole process, so the values from
    // before the test are kept for TearDown.
    savedLod_ = KVISUAL::BagModelSetup::GetLodDistances();
    Define<float>("Data.Rendering.Lod.SmallObjectTolerance", 6.0f);
    Define<float>("Data.Rendering.Lod.MediumObjectTolerance", 13.0f);
    Define<Vector4>("Data.Rendering.Lod.LodMinDistanceSmall", Vector4(1, 2, 3, 4));
    Define<Vector4>("Data.Rendering.Lod.LodMinDistanceMed", Vector4(5, 6, 7, 8));
    Define<Vector4>("Data.Rendering.Lod.LodMinDistanceBig", Vector4(9, 10, 11, 12));
    for (const char* window : {"Data.Effect.Window.Static", "Data.Effect.Window.Dynamic"})
      Define<float>((std::string(window) + ".FresnelPower").c_str(), 5.0f);
    // Chosen to differ from the weather's own 0.5 and 1.0 below, so that a half-way blend gives
    // values found in neither table.
    Define<float>("Data.VerticalSlice.PostProcess.HeatBloom.BloomTolerance", 0.9f);
    Define<float>("Data.VerticalSlice.PostProcess.HeatBloom.BloomScale", 3.0f);
    Define<Vector3>("Weather.Noon.SunPosition", Vector3(0, 10, 0));
    Define<bool>("Weather.Noon.LensFlare.Enabled", true);
    Define<float>("Weather.Noon.Atmosphere turbidity", 3.0f);
    Define<float>("Weather.Noon.BloomTolerance", 0.5f);
    Define<float>("Weather.Noon.BloomScale", 1.0f);
    Define<Vector3>("Weather.Noon.AutoExposureLevels", Vector3(1, 2, 3));
    Define<KCORE::String>("Weather.Noon.SkyboxName", KCORE::String(" sample"));
    Define<KCORE::String>("Weather.Noon.ColorCorrectionProfile", KCORE::String("warm"));
    // Nine coefficients with distinct values, so a shifted or shortened copy shows up: index 8
    // must read 9.
    held_.push_back(pool_.CreateArray<float>("Weather.Noon.AmbientSHLight.Red",
                                             KCORE::Array<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The request is shared state, so one left by an earlier test would look like this test's own.
    KVISUAL::SetAmbientShadowRedrawPending(0);
  }
  // Restores the shared state while the fixture is still whole, then lets the base class take its
  // pool down.
  void TearDown() override {
    KVISUAL::BagModelSetup::SetLodDistances(savedLod_);
    KVISUAL::SetAmbientShadowRedrawPending(0);
    PropertyFixture::TearDown();
  }
  // LOD distances as they were before the test; written in SetUp and put back in TearDown.
  KVISUAL::LodDistances savedLod_;
};

// Checks one value from each kind of setting after the first read, then edits the pool and checks
// the same environment again without a second ReadSettings.
TEST_F(EnvironmentTest, WeatherTableDrivesTheFieldsAndLiveEditsShowNextFrame) {
  // Collects fatal reports in a list, so a key that cannot be mapped shows up as a message the
  // test can check.
  kcore_test::FatalCapture capture;
  KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
  environment.ReadSettings("Weather.Noon");
  EXPECT_TRUE(kcore_test::FatalCapture::messages().empty());
  const KVISUAL::WeatherSettings& s = environment.GetSettings();
  EXPECT_EQ(s.sunIntensity, 1.0f);  // absent: the default
  EXPECT_EQ(s.fogSunSize, 64.0f);
  EXPECT_EQ(s.atmosphereTurbidity, 3.0f);
  EXPECT_EQ(s.shRed[8], 9.0f);
  // The exposure luminance is the middle of the three AutoExposureLevels (1, 2, 3).
  EXPECT_EQ(environment.GetExposureLuminance(), 2.0f);
  EXPECT_EQ(environment.GetStaticWindow().fresnelPower, 5.0f);
  EXPECT_EQ(KVISUAL::BagModelSetup::GetLodDistances().big[3], 12.0f);
  EXPECT_EQ(environment.GetVisibilitySet().GetClutterDistanceCap(), 500.0f);
  // The profile is only a name: "warm" gets the filters folder in front and ".tga" behind.
  EXPECT_STREQ(environment.GetColorLutPath().c_str(), "data/art/postprocess/filters/warm.tga");
  // Compares addresses, not values: the light pass reads the settings' own array, which is why
  // edits reach it without a copy step.
  EXPECT_EQ(KVISUAL::GetCurrentLightGroupScales(), s.lightGroupScales);
  EXPECT_TRUE(KVISUAL::IsAmbientShadowRedrawRequested());
  EXPECT_EQ(environment.GetSkidmarkMaterial().shader, 42u);
  EXPECT_EQ(environment.GetSkidmarkMaterial().flags, 0x30000002u);

  // Sun, ambient, fog, exposure and bloom follow an edit at the next dispatch.
  pool_.SetValue<float>("Weather.Noon.SunIntensity", 4.0f);
  pool_.SetValue<float>("Weather.Noon.FogSunPower", 0.25f);
  pool_.SetValue<float>("Weather.Noon.AmbientIntensity", 0.5f);
  pool_.SetValue<float>("Weather.Noon.AutoExposureMax", 7.0f);
  pool_.SetValue<Vector4>("Weather.Noon.BloomColor", Vector4(1, 0, 0, 1));
  // SetValue alone is not enough; the mapped fields take the new values when the pool dispatches
  // its changes.
  pool_.DispatchChanges();
  // The frame order is dispatch, UpdateFrame, then ApplyToRenderer. A null renderer still yields
  // the frame values, so no device is needed here.
  environment.UpdateFrame(nullptr);
  const KVISUAL::EnvironmentFrameValues& f = environment.ApplyToRenderer(nullptr);
  EXPECT_EQ(f.sunIntensity, 4.0f);
  EXPECT_EQ(environment.GetSettings().ambientIntensity, 0.5f);
  EXPECT_EQ(f.fog[0][3], 0.25f);
  EXPECT_EQ(f.exposure[1], 7.0f);
  EXPECT_EQ(f.bloomColor, Vector4(1, 0, 0, 1));
  // The light travels from the sun to the origin: position (0, 10, 0) is negated and normalized to
  // (0, -1, 0).
  EXPECT_EQ(f.sunDirection, Vector3(0, -1, 0));  // straight down: still a basis
  EXPECT_FLOAT_EQ(f.sunOrientation.GetRow3(0).Length(), 1.0f);
  EXPECT_EQ(f.flareDirection, Vector3(1, -1, 1).Normalized());

  // Heat bloom blends towards its own table.
  environment.SetHeatBloomAmount(0.5f);
  // Amount 0.5 goes half-way from the weather to the heat table: tolerance 0.5 + 0.5 * (0.9 - 0.5)
  // = 0.7, scale 1 + 0.5 * (3 - 1) = 2. The frame values change only with this call, not with the
  // setter.
  environment.ApplyToRenderer(nullptr);
  EXPECT_FLOAT_EQ(environment.GetFrameValues().bloomTolerance, 0.7f);
  EXPECT_FLOAT_EQ(environment.GetFrameValues().bloomScale, 2.0f);
}

// Follows the scales from the weather keys to the lookup the light pass uses, and checks that the
// lookup still answers once the environment is gone.
TEST_F(EnvironmentTest, LightGroupScalesReachTheLightPassLiveAndLeaveWithTheEnvironment) {
  Define<float>("Weather.Noon.LightGroupScaleFill", 0.6f);
  Define<float>("Weather.Noon.LightGroupScaleCar", 1.2f);
  {
    KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
    environment.ReadSettings("Weather.Noon");
    // Absent keys leave their groups at 1; outside the six groups lights keep their colour.
    const float expected[] = {1.0f, 0.6f, 1.0f, 1.0f, 1.2f, 1.0f};
    // Only Fill and Car are defined, and they land at indices 1 and 4; the other four show the
    // default.
    for (int32_t group = 0; group < 6; ++group)
      EXPECT_EQ(KGRAPHICS::GetLightGroupScale(group), expected[group]) << group;
    EXPECT_EQ(KGRAPHICS::GetLightGroupScale(-1), 1.0f);
    EXPECT_EQ(KGRAPHICS::GetLightGroupScale(6), 1.0f);
    pool_.SetValue<float>("Weather.Noon.LightGroupScaleCar", 2.0f);
    pool_.DispatchChanges();
    // The dispatch alone is enough here: neither UpdateFrame nor ApplyToRenderer runs between the
    // edit and the lookup.
    EXPECT_EQ(KGRAPHICS::GetLightGroupScale(4), 2.0f);
  }
  // The scales belong to the environment, so the pointer must be cleared when it is destroyed. The
  // lookup then falls back to 1 instead of reading freed memory.
  EXPECT_EQ(KGRAPHICS::GetLightGroupScales(), nullptr);
  EXPECT_EQ(KGRAPHICS::GetLightGroupScale(4), 1.0f);
}

// The haze takes the other route: values are copied into shared shader inputs by ApplyToRenderer,
// even with no renderer.
TEST_F(EnvironmentTest, VolumetricHazeReachesTheShaderSceneInputsEachFrame) {
  Define<bool>("Weather.Noon.Volumetric haze", true);
  Define<Vector3>("Weather.Noon.Volumetric haze color", Vector3(0.5f, 0.25f, 0.125f));
  Define<float>("Weather.Noon.Volumetric haze intensity", 40.0f);
  Define<float>("Weather.Noon.Volumetric haze brightness", 0.2f);
  // A reference to the one shared instance, not a copy. It is set to defaults before and after the
  // test, so values cannot come from or leak into another test.
  KGRAPHICS::ShaderSceneInputs& in = KGRAPHICS::GetShaderSceneInputs();
  in = KGRAPHICS::ShaderSceneInputs();
  KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
  environment.ReadSettings("Weather.Noon");
  environment.ApplyToRenderer(nullptr);
  EXPECT_TRUE(in.volumetricHaze);
  EXPECT_EQ(in.hazeColour[0], 0.5f);
  EXPECT_EQ(in.hazeColour[1], 0.25f);
  EXPECT_EQ(in.hazeColour[2], 0.125f);
  EXPECT_EQ(in.hazeIntensity, 40.0f);
  EXPECT_EQ(in.hazeBrightness, 0.2f);
  // An edit shows at the next frame's hand-over.
  pool_.SetValue<bool>("Weather.Noon.Volumetric haze", false);
  pool_.SetValue<float>("Weather.Noon.Volumetric haze brightness", 0.5f);
  pool_.DispatchChanges();
  // This call carries the edit over; the shader inputs hold copies, so they need a hand-over after
  // each dispatch.
  environment.ApplyToRenderer(nullptr);
  EXPECT_FALSE(in.volumetricHaze);
  EXPECT_EQ(in.hazeBrightness, 0.5f);
  in = KGRAPHICS::ShaderSceneInputs();
}

// An override counts only when it differs from the weather's value by more than 0.001, in either
// direction. The weather gives exposure 2.0 and bloom tolerance 0.5.
TEST_F(EnvironmentTest, OverridesSetBeyondAThousandthAndReplaceTheBounds) {
  KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
  environment.ReadSettings("Weather.Noon");
  struct Case {
    float exposure, tolerance;
    bool exposureSet, toleranceSet;
  } cases[] = {{2.001f, 0.5f, false, false}, {2.0011f, 0.5011f, true, true}, {1.9989f, 0.4995f, true, false}};
  // The cases share one environment, so each call must decide afresh. Case 2 sets both overrides;
  // case 3 keeps exposure, as 1.9989 is 0.0011 below 2, but clears the tolerance, as 0.4995 is
  // only 0.0005 away.
  for (const Case& c : cases) {
    environment.SetExposureOverrides(c.exposure, c.tolerance);
    EXPECT_EQ(environment.HasExposureOverride(), c.exposureSet) << c.exposure;
    EXPECT_EQ(environment.HasBloomToleranceOverride(), c.toleranceSet) << c.tolerance;
  }
  // An exposure override replaces both the lower and the upper bound, which pins the exposure at 4
  // and leaves no range to adapt in.
  environment.SetExposureOverrides(4.0f, 0.8f);
  const KVISUAL::EnvironmentFrameValues& f = environment.ApplyToRenderer(nullptr);
  EXPECT_EQ(f.exposure[0], 4.0f);
  EXPECT_EQ(f.exposure[1], 4.0f);
  EXPECT_EQ(f.bloomTolerance, 0.8f);
}

// The ambient shadow is redrawn once the sun has been still for a while, so a moving sun does not
// ask for it on each frame.
TEST_F(EnvironmentTest, SunSettlesThirtyFramesAfterTheLastChange) {
  KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
  environment.ReadSettings("Weather.Noon");
  // Reading the settings raises a request itself; it is cleared so that only later changes are
  // measured.
  KVISUAL::SetAmbientShadowRedrawPending(0);
  // Returns the 1-based frame on which the request appears, or -1 after 100 frames without one. It
  // does not clear the request, so a caller must do that before counting again.
  auto framesUntilRedraw = [&] {
    for (int frame = 1; frame <= 100; ++frame) {
      environment.UpdateFrame(nullptr);
      if (KVISUAL::IsAmbientShadowRedrawRequested()) return frame;
    }
    return -1;
  };
  EXPECT_EQ(framesUntilRedraw(), -1);  // nothing changed since the settings were read
  pool_.SetValue<Vector3>("Weather.Noon.SunPosition", Vector3(1, 10, 0));
  pool_.DispatchChanges();
  EXPECT_EQ(framesUntilRedraw(), 31);  // the change frame, then 30 unchanged ones
  // Without this the next count would see the old request at once.
  KVISUAL::SetAmbientShadowRedrawPending(0);
  // A change on frame 29 restarts the count.
  pool_.SetValue<float>("Weather.Noon.Atmosphere turbidity", 4.0f);
  pool_.DispatchChanges();
  // One change frame and 28 unchanged ones, two frames short of a redraw. If the second change did
  // not restart the count, the result below would be 2 instead of 31.
  for (int frame = 0; frame < 29; ++frame) environment.UpdateFrame(nullptr);
  pool_.SetValue<float>("Weather.Noon.Atmosphere turbidity", 5.0f);
  pool_.DispatchChanges();
  EXPECT_EQ(framesUntilRedraw(), 31);
}

// A second read must cut the ties to the first table, and the colour table is loaded again only
// when its profile changes.
TEST_F(EnvironmentTest, SecondReadRemapsAndColorCorrectionReloadsOnlyOnChange) {
  Define<float>("Weather.Dusk.SunIntensity", 0.3f);
  Define<KCORE::String>("Weather.Dusk.ColorCorrectionProfile", KCORE::String("cold"));
  // Made on the heap so that it can be destroyed below while another environment is alive.
  KVISUAL::Environment* environment = new KVISUAL::Environment(new KCORE::LoadingLockerDummy);
  environment->ReadSettings("Weather.Noon");
  // ReadSettings has already handled the profile, so with no edit since then there is nothing to
  // reload.
  EXPECT_FALSE(environment->UpdateColorCorrection());
  const uint32_t loads = environment->GetColorLutLoads();
  environment->ReadSettings("Weather.Dusk");
  EXPECT_EQ(environment->GetSettings().sunIntensity, 0.3f);
  EXPECT_EQ(environment->GetColorLutLoads(), loads + 1);
  // The old table no longer reaches the fields.
  pool_.SetValue<float>("Weather.Noon.SunIntensity", 9.0f);
  pool_.DispatchChanges();
  EXPECT_EQ(environment->GetSettings().sunIntensity, 0.3f);
  pool_.SetValue<KCORE::String>("Weather.Dusk.ColorCorrectionProfile", KCORE::String("grey"));
  pool_.DispatchChanges();
  // The dispatch changes only the profile's name; this call notices the difference, reloads and
  // returns true.
  EXPECT_TRUE(environment->UpdateColorCorrection());
  EXPECT_STREQ(environment->GetColorLutPath().c_str(), "data/art/postprocess/filters/grey.tga");

  // Destroying an environment that is not current leaves the current one.
  KVISUAL::Environment other(new KCORE::LoadingLockerDummy);
  // Set by hand so that the environment deleted next is certainly not the current one.
  KVISUAL::g_CurrentEnvironment = &other;
  delete environment;
  EXPECT_EQ(KVISUAL::g_CurrentEnvironment, &other);
  // Cleared by hand, since the shared pointer was also set by hand to a local object.
  KVISUAL::g_CurrentEnvironment = nullptr;
  EXPECT_EQ(KVISUAL::GetCurrentLightGroupScales(), nullptr);
}

// Both lists have a fixed size and store pointers only. An addition to a full list is dropped, and
// removal does not keep the order.
TEST_F(EnvironmentTest, DriveLightsAndEffectAttachmentsKeepFixedRoom) {
  {
    KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
    EXPECT_EQ(KVISUAL::GetEffectAttachmentList(), &environment.GetEffectAttachments());
    // One more than fits. The integers are never read; their addresses merely serve as distinct
    // entries.
    std::vector<int> effects(KVISUAL::EffectAttachmentList::kRoom + 1);
    for (int& effect : effects) environment.GetEffectAttachments().Add(&effect);
    EXPECT_EQ(environment.GetEffectAttachments().count, KVISUAL::EffectAttachmentList::kRoom);
    environment.GetEffectAttachments().Remove(&effects[0]);
    // Removal fills the gap with the last entry. The final element was refused when the list was
    // full, so the last one stored is the element just before it.
    EXPECT_EQ(environment.GetEffectAttachments().entries[0], &effects.back() - 1);
    KCORE::Light light;
    EXPECT_TRUE(environment.GetDriveLights().Add(&light));
    environment.GetDriveLights().Remove(&light);
    EXPECT_EQ(environment.GetDriveLights().count, 0u);
  }
  EXPECT_EQ(KVISUAL::GetEffectAttachmentList(), nullptr);
}

// An unknown table gives a fatal report and leaves the settings unmapped, rather than running on
// defaults.
TEST_F(EnvironmentTest, MissingWeatherTableIsFatal) {
  kcore_test::FatalCapture capture;
  KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
  environment.ReadSettings("Weather.Nowhere");
  ASSERT_FALSE(kcore_test::FatalCapture::messages().empty());
  EXPECT_EQ(kcore_test::FatalCapture::messages()[0], "PropertyDb/AddMappedTable: Table 'Weather.Nowhere' not found!");
  EXPECT_FALSE(environment.IsSettingsMapped());
}

// The sample data's own weather table, loaded from its XML database.
TEST(SampleWeatherTest, SampleWeatherTableLoadsAndDrivesTheEnvironment) {
  KCORE::PropertyPool pool("weather");
  // The environment is not handed a pool, so this one has to be current before the environment is
  // made.
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    std::vector<KCORE::ResourceHandle> handles;
    ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Weather"},
                                                  &handles));
    // The weather database does not hold these tables and values, which ReadSettings also looks
    // up. Here they only need to exist; the pointers are kept so that they can be released at the
    // end.
    KCORE::PropertyBlockBase* held[] = {
        pool.CreateTable("Data.Effect.Window.Static"), pool.CreateTable("Data.Effect.Window.Dynamic"),
        pool.CreateTable("Data.VerticalSlice.PostProcess.HeatBloom"),
        pool.Create<float>("Data.Rendering.Lod.SmallObjectTolerance", 5.0f),
        pool.Create<float>("Data.Rendering.Lod.MediumObjectTolerance", 12.0f),
        pool.Create<Vector4>("Data.Rendering.Lod.LodMinDistanceSmall", Vector4()),
        pool.Create<Vector4>("Data.Rendering.Lod.LodMinDistanceMed", Vector4()),
        pool.Create<Vector4>("Data.Rendering.Lod.LodMinDistanceBig", Vector4())};
    // This test does not use the fixture, so it saves and restores the shared LOD distances
    // itself.
    const KVISUAL::LodDistances savedLod = KVISUAL::BagModelSetup::GetLodDistances();
    {
      kcore_test::FatalCapture capture;
      KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
      environment.ReadSettings("Data.Weather.Sample");
      // The streamed text is evaluated only when the check fails, which means the list has an
      // entry and front() is valid.
      EXPECT_TRUE(kcore_test::FatalCapture::messages().empty())
          << kcore_test::FatalCapture::messages().front();
      const KVISUAL::WeatherSettings& s = environment.GetSettings();
      EXPECT_EQ(s.sunIntensity, 2.2f);
      EXPECT_EQ(s.atmosphereTurbidity, 2.5f);
      EXPECT_EQ(s.shBlue[0], 1.88f);
      EXPECT_STREQ(s.skyboxName, "sample");
      const KVISUAL::EnvironmentFrameValues& f = environment.ApplyToRenderer(nullptr);
      // A dot product of -1 between unit vectors means opposite directions: the light runs exactly
      // against the vector to the sun.
      EXPECT_NEAR(f.sunDirection.Dot(Vector3(0.45f, 0.8f, 0.3f).Normalized()), -1.0f, 1e-6f);
      EXPECT_EQ(f.exposure[1], 2.5f);
      EXPECT_EQ(f.bloomScale, 1.4f);
    }
    KVISUAL::BagModelSetup::SetLodDistances(savedLod);
    KVISUAL::SetAmbientShadowRedrawPending(0);
    // Released after the environment that reads them has gone and while the pool is still alive.
    for (KCORE::PropertyBlockBase* block : held) block->Release();
  }
  // The pool is a local object, so it must stop being current before it is destroyed.
  KCORE::PropertyPool::MakeCurrent(nullptr);
}


// Debug reports of the test, collected.
class Reports {
 public:
  // The manager has to exist before a listener can be added. The address of lines_ is the
  // listener's context.
  Reports() {
    KCORE::CreateDebugManager();
    KCORE::AddDebugListener(nullptr, &Listen, &lines_);
  }
  // Undoes the constructor in reverse, naming the same function and context pair that was
  // registered.
  ~Reports() {
    KCORE::RemoveDebugListener(&Listen, &lines_);
    KCORE::ReleaseDebugManager();
  }
  // The registered context points into this object, so a copy would not be registered, yet its
  // destructor would remove the listener and the manager.
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  // Counts reports, not occurrences: a line that holds the text twice adds one.
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  // Static because it serves as a plain callback; the list comes back through the context pointer.
  static void Listen(void* context, const char*, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }
  std::vector<std::string> lines_;
};

// Gives 0 for a null texture, for one that is not a LegacyTexture and for one without a device
// texture, so a width above 0 also proves that the texture reached the device.
uint32_t TextureWidth(const KCORE::Texture* texture) {
  auto* legacy = texture ? dynamic_cast<const KGRAPHICS::LegacyTexture*>(const_cast<KCORE::Texture*>(texture)->GetSelf())
                         : nullptr;
  return legacy && legacy->GetDevTexture() ? legacy->GetDevTexture()->width : 0;
}

#ifdef KLIB_SAMPLE_RECORDS_DIR
// Texel (x, y, z) of a colour table: blue, green, red, alpha.
std::vector<int> LutTexel(KGRAPHICS::DevTexture* lut, uint32_t x, uint32_t y, uint32_t z) {
  PLATFORM::GfxLockedBox box;
  // A missing table or a failed lock gives an empty vector, which fails the caller's comparison
  // instead of crashing.
  if (!lut || !lut->texture || lut->texture->LockBox(0, &box) != PLATFORM::GFX_OK) return {};
  // Slices and rows are stepped by the pitches the lock reports, since these may include padding;
  // only x uses the 4-byte texel size.
  const uint8_t* t = static_cast<const uint8_t*>(box.bits) + size_t(z) * box.slicePitch + size_t(y) * box.rowPitch + x * 4;
  // Copied before the unlock, after which the locked pointer must not be used.
  std::vector<int> texel(t, t + 4);
  lut->texture->UnlockBox(0);
  return texel;
}

// Runs the whole path with a real device: records are opened, become textures, go into the
// materials and the post-process chain, and are closed with the environment.
TEST_F(EnvironmentTest, SampleTexturesAndColourTablesLoadOnceAndCloseWithTheEnvironment) {
  const char* const files[] = {"debug/texture/default_ns.bmap", "debug/texture/default_d.bmap",
                               "debug/texture/default_ao_c.bmap", "effects/lights/falloff_c.bmap",
                               "effects/particles/particles_c5.bmap", "effects/particles/particles_glow_c5.bmap",
                               "effects/particles/screen_particles_c5.bmap", "effects/particles/particlesmesh_c5.bmap",
                               "effects/particles/particlesmesh_ns.bmap", "effects/skidmarks/skidmark_ca.bmap",
                               "effects/skidmarks/skidmark_ns.bmap", "postprocess/filters/neutral.tga",
                               "postprocess/filters/colorcube_desaturation.tga"};
  for (const char* file : files) {  // the rebuilt art is the art kept under data/
    const std::string name = std::string("/art/") + file;
    kvisualtest::ExpectRebuiltAsKept(name);
  }
  for (const char* table : {"Data.Effect.ShadowMap.x360", "Data.Rendering.Lighting.AO.reference",
                            "Data.Effect.DepthOfField", "Data.Effect.TextureGlow"})
    DefineTable(table);
  // Replaces the fixture's "warm", which is not among the files listed above, with a profile that
  // is.
  pool_.SetValue<KCORE::String>(KCORE::PropertyPath("Weather.Noon.ColorCorrectionProfile"), KCORE::String("neutral"));
  kgraphics_test::DeviceFixture fixture(true);
  ASSERT_TRUE(fixture.ok);
  fixture.device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  ASSERT_TRUE(fixture.device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
  // Texture paths such as "data/art/..." are relative, so the working folder decides which records
  // are found.
  kvisualtest::InFolder folder(KLIB_SAMPLE_RECORDS_DIR);
  ASSERT_TRUE(folder.ok());
  kcore_test::FatalCapture capture;
  Reports reports;

  auto* environment = new KVISUAL::Environment(new KCORE::LoadingLockerDummy);
  environment->ReadSettings("Weather.Noon");
  EXPECT_TRUE(kcore_test::FatalCapture::messages().empty());
  EXPECT_EQ(reports.Count("texture"), 0u) << "every sample texture loads";
  using E = KVISUAL::Environment;
  for (int i = 0; i < E::kDefaultTextureCount; ++i) {
    const KVISUAL::RecordTexture& t = environment->GetDefaultTexture(E::DefaultTexture(i));
    EXPECT_NE(t.record, 0u) << i;
    EXPECT_GT(TextureWidth(t.texture), 0u) << i;
  }
  EXPECT_EQ(TextureWidth(environment->GetDefaultTexture(E::kLightFalloff).texture), 32u);
  EXPECT_EQ(TextureWidth(environment->GetDefaultTexture(E::kDiffuse).texture), 8u);
  KCORE::Material& skid = environment->GetSkidmarkMaterial();
  EXPECT_EQ(TextureWidth(skid.textures[0]), 16u);
  // The materials point at the same texture objects the environment holds, so these checks compare
  // addresses.
  EXPECT_EQ(skid.textures[1], environment->GetSkidmarkTexture(1).texture);
  EXPECT_EQ(environment->GetBillboardParticleMaterial().textures[1], environment->GetParticleTexture(1).texture);
  EXPECT_EQ(environment->GetScreenParticleMaterial().textures[0], environment->GetParticleTexture(2).texture);
  EXPECT_EQ(TextureWidth(environment->GetMeshParticleMaterial().textures[0]), 16u);
  ASSERT_NE(environment->GetRenderTargetTexture(), nullptr);
  EXPECT_EQ(environment->GetRenderTargetTexture()->width, 1024u);
  EXPECT_EQ(environment->GetRenderTargetTexture()->height, 256u);
  // "neutral" is the identity; the desaturation table turns red 248 grey.
  KGRAPHICS::PostProcess* post = fixture.device->GetPostProcess();
  // Each step along an axis is worth 8, with red on x, green on y and blue on z: (5, 2, 3) gives
  // red 40, green 16, blue 24, stored blue first.
  EXPECT_EQ(LutTexel(post->GetPrimaryLut(), 5, 2, 3), (std::vector<int>{24, 16, 40, 255}));
  // Red 31 * 8 = 248 becomes about 0.3 of itself, 74, in all three channels.
  EXPECT_EQ(LutTexel(post->GetColorLut(), 31, 0, 0), (std::vector<int>{74, 74, 74, 255}));
  // The view's exposure and bloom reach the post-process chain.
  environment->SetExposureOverrides(4.0f, 0.5f);
  environment->ApplyToRenderer(fixture.device);
  EXPECT_EQ(post->GetExposureControl()[0], 4.0f);
  EXPECT_EQ(post->GetExposureControl()[1], 4.0f);
  EXPECT_EQ(post->GetBloomGroup(1)[0], 0.5f);  // the tolerance
  EXPECT_EQ(post->GetBloomGroup(0)[3], 1.0f);  // the scale

  // A second read keeps the textures: no record is opened again.
  const uint32_t blocks = kkMemory::OpenBlockCount();
  const KCORE::Texture* diffuse = environment->GetDefaultTexture(E::kDiffuse).texture;
  const KCORE::Texture* target = environment->GetRenderTargetTexture();
  environment->ReadSettings("Weather.Noon");
  EXPECT_EQ(kkMemory::OpenBlockCount(), blocks);
  EXPECT_EQ(environment->GetDefaultTexture(E::kDiffuse).texture, diffuse);
  EXPECT_EQ(environment->GetRenderTargetTexture(), target);
  delete environment;
  // A lookup result of 0 means the record is no longer open; deleting the environment must close
  // what it opened.
  EXPECT_EQ(kkMemory::FindOpen("data/art/debug/texture/default_d.bmap"), 0u);
  EXPECT_EQ(kkMemory::FindOpen("data/art/effects/particles/particles_c5.bmap"), 0u);
}

// A profile with folders or a drive in its name is refused with a report, and the identity table
// is used instead.
TEST_F(EnvironmentTest, AColourProfileWithFoldersReadsNoFileOutsideTheFilters) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that share a temporary folder apart.
  const fs::path root = fs::path(::testing::TempDir()) / ("environment_lut_" + std::to_string(getpid()));
  fs::create_directories(root / "data/art/postprocess/filters");
  // A readable strip outside the filters folder, which turns red grey.
  fs::copy_file(std::string(KLIB_TEST_DATA_DIR) + "/art/postprocess/filters/colorcube_desaturation.tga",
                root / "outside.tga", fs::copy_options::overwrite_existing);
  for (const char* table : {"Data.Effect.ShadowMap.x360", "Data.Rendering.Lighting.AO.reference",
                            "Data.Effect.DepthOfField", "Data.Effect.TextureGlow"})
    DefineTable(table);
  kgraphics_test::DeviceFixture fixture(true);
  ASSERT_TRUE(fixture.ok);
  fixture.device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  ASSERT_TRUE(fixture.device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
  {
    kvisualtest::InFolder folder(root.c_str());
    ASSERT_TRUE(folder.ok());
    kcore_test::FatalCapture capture;
    Reports reports;
    KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
    // The first climbs four folders, from data/art/postprocess/filters to the root, where
    // outside.tga really lies. The others use backslashes and a drive prefix.
    for (const char* profile : {"../../../../outside", "..\\..\\outside", "c:outside"}) {
      pool_.SetValue<KCORE::String>(KCORE::PropertyPath("Weather.Noon.ColorCorrectionProfile"),
                                    KCORE::String(profile));
      environment.ReadSettings("Weather.Noon");
      KGRAPHICS::PostProcess* post = fixture.device->GetPostProcess();
      // This texel tells the tables apart: the identity keeps red at 248, while the file outside
      // would give 74 in each colour.
      EXPECT_EQ(LutTexel(post->GetPrimaryLut(), 31, 0, 0), (std::vector<int>{0, 0, 248, 255}))
          << profile << ": the identity, not the file outside";
    }
    // One report for each of the three profiles.
    EXPECT_EQ(reports.Count("is no plain file name"), 3u);
  }
  fs::remove_all(root);
}
#endif

// Covers two failures: a record file that does not exist and one that opens but holds no image.
// Both must still give a usable texture.
TEST_F(EnvironmentTest, MissingOrBrokenTexturesFallBackToPlainOnesWithAMessage) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("environment_" + std::to_string(getpid()));
  fs::create_directories(root / "data/art/debug/texture");
  {
    // A bitmap record whose bytes are no image.
    const std::string name = "default_d.tga";
    // Builds the record by hand. Numbers are written as four bytes, highest first, so the name's
    // length 13 becomes 0, 0, 0, 13.
    std::string record = "bmap";
    for (uint32_t word : {2u, 1u, uint32_t(name.size())})
      for (int shift = 24; shift >= 0; shift -= 8) record += char((word >> shift) & 0xFF);
    record += name + "bmbd";
    // The 4 is the length of "junk", the body that follows.
    for (uint32_t word : {0u, 4u})
      for (int shift = 24; shift >= 0; shift -= 8) record += char((word >> shift) & 0xFF);
    record += "junk";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(root / "data/art/debug/texture/default_d.bmap", std::ios::binary) << record;
  }
  kgraphics_test::DeviceFixture fixture(true);
  ASSERT_TRUE(fixture.ok);
  {
    kvisualtest::InFolder folder(root.c_str());
    ASSERT_TRUE(folder.ok());
    kcore_test::FatalCapture capture;
    Reports reports;
    KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
    environment.ReadSettings("Weather.Noon");
    EXPECT_TRUE(kcore_test::FatalCapture::messages().empty());
    using E = KVISUAL::Environment;
    const KVISUAL::RecordTexture& normal = environment.GetDefaultTexture(E::kNormalSpecular);
    // Record 0 marks a file that could not be opened; the texture next to it is the plain one, one
    // texel wide.
    EXPECT_EQ(normal.record, 0u);
    EXPECT_EQ(TextureWidth(normal.texture), 1u);
    EXPECT_EQ(reports.Count("Cannot open the texture \"data/art/debug/texture/default_ns.bmap\""), 1u);
    const KVISUAL::RecordTexture& diffuse = environment.GetDefaultTexture(E::kDiffuse);
    EXPECT_NE(diffuse.record, 0u) << "the record opens; its bytes give nothing";
    EXPECT_EQ(TextureWidth(diffuse.texture), 1u);
    EXPECT_EQ(reports.Count("\"data/art/debug/texture/default_d.bmap\" holds no usable image"), 1u);
    EXPECT_EQ(TextureWidth(environment.GetSkidmarkMaterial().textures[0]), 1u);
    EXPECT_EQ(TextureWidth(environment.GetBillboardParticleMaterial().textures[0]), 1u);
    // Four default textures, two for skidmarks and five for particles: each of the eleven is
    // replaced and reported once.
    EXPECT_EQ(reports.Count("is replaced by a plain one"), 4u + 2u + 5u);
    // The plain textures stay: a second read reports nothing again.
    environment.ReadSettings("Weather.Noon");
    // The count covers the whole test, so it would be 2 if the second read had tried the file
    // again.
    EXPECT_EQ(reports.Count("Cannot open the texture \"data/art/debug/texture/default_ns.bmap\""), 1u);
    EXPECT_EQ(environment.GetDefaultTexture(E::kNormalSpecular).texture, normal.texture);
  }
  fs::remove_all(root);
}

// Databases of a test that load nothing.
class EmptySources final : public KCORE::PropertyDbSourceFactory {
 public:
  // Each database gets a source without content, so the XML names used in the scene test need no
  // files.
  KCORE::PropertyDbResource* CreateSource(KCORE::INTERNAL::PropertyDatabaseInternal&) override {
    return new KCORE::PropertyDbResourceEmpty;
  }
};

// Counts the calls and locks nothing, so a test can check that locks and unlocks balance; yields
// are ignored.
class CountingLocker final : public KCORE::LoadingLockerBase {
 public:
  void Lock(int, const char*) override { ++locks; }
  void Unlock(int, const char*) override { ++unlocks; }
  void Yield(int, const char*) override {}
  void YieldNow(int, const char*) override {}
  int locks = 0, unlocks = 0;
};

// CreateScene picks the databases at or below the scene's path and ties the new scene to the
// environment's own visibility set and lifetime.
TEST_F(EnvironmentTest, CreateSceneMakesTheSceneObjectSetOverTheLevelsPathsAndDatabases) {
  EmptySources sources;
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  handler->AddDatabase(KCORE::PropertyPath("Scenes.Sample"), "Sample.xml", &sources);
  handler->AddDatabase(KCORE::PropertyPath("Scenes.Sample.Objects"), "Objects.xml", &sources);
  handler->AddDatabase(KCORE::PropertyPath("Scenes.Other"), "Other.xml", &sources);
  CountingLocker locker;
  {
    KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
    EXPECT_EQ(environment.GetScene(), nullptr);
    // The scene takes its names from the last folder of each path: "data/gfx/desert/" gives
    // "desert".
    environment.SetScenePaths("data/gfx/desert/", "data/tracks/oval/", "data/stages/night/");
    environment.CreateScene(KCORE::PropertyPath("Scenes.Sample"), &locker, 2);
    KVISUAL::SceneObjectSet* scene = environment.GetScene();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(KVISUAL::SceneObjectSet::GetCurrent(), scene);
    EXPECT_EQ(scene->GetVisibilitySet(), &environment.GetVisibilitySet());
    EXPECT_EQ(scene->GetGraphicsSetName(), "desert");
    EXPECT_EQ(scene->GetTrackName(), "oval");
    EXPECT_EQ(scene->GetDatabaseCount(), 2u) << "the scene's database and the one below it, not Scenes.Other";
    // The caller counts as holding the lock on entry: CreateScene gives it up once during its work
    // and takes it back before returning.
    EXPECT_EQ(locker.unlocks, 1);
    EXPECT_EQ(locker.locks, 1) << "held again on return";
  }
  EXPECT_EQ(KVISUAL::SceneObjectSet::GetCurrent(), nullptr) << "the scene goes with the environment";
}

}  // namespace
