// The car effects in a headless race on the sample level: every car carries
// its effect state, car effects, tire effects and (car 0) its skin reload,
// as the player load rules add them. The effects go to a recorder; a skin
// set mid-race reloads car 0 on its worker while the race goes on.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/CarTestData.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/control/CarControlPort.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/carfx/CarEffectState.h"
#include "kgame/carfx/CarEffects.h"
#include "kgame/carfx/CarSkidMarks.h"
#include "kgame/carfx/TireEffect.h"
#include "kgame/level/Track.h"
#include "kgame/lights/DriveLight.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgame/skins/CarSkinReload.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/effect/RecordingEffects.h"
#include "kvisual/skid/SkidMarkTrail.h"

namespace {

using namespace KGAME;

// The coupe's text and int entries of the listing (skins, lights, effects)
// written into the pool, where the components read them.
void CarFxRaceMirrorCoupe(const std::string& listing) {
  // Lines that repeat a path are the elements of one array, so texts are gathered by path first
  // and written at the end. The separate order vector keeps the sequence of first appearance,
  // which the sorted map would lose. Ints need no gathering and are created at once.
  std::map<std::string, std::vector<std::string>> texts;
  std::vector<std::string> order;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Data.Cars.Coupe.", 0) != 0) continue;
    std::istringstream words(line);
    std::string path, type;
    // A line reads as path, type and value, parted by spaces.
    words >> path >> type;
    if (type == "int") {
      int value = 0;
      words >> value;
      KCORE::PropertyPool::GetCurrent()->Create<int32_t>(KCORE::PropertyPath(path.c_str()), value, nullptr, 0);
      continue;
    }
    if (type != "string") continue;
    // Takes the rest of the line, since a text may contain spaces. The rest starts with the
    // separator, so exactly one leading space is dropped: " a b" becomes "a b".
    std::string value;
    std::getline(words, value);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (!texts.count(path)) order.push_back(path);
    texts[path].push_back(value);
  }
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  for (const std::string& path : order) {
    KCORE::Array<KCORE::String> values;
    for (const std::string& v : texts[path]) values.PushBack(KCORE::String(v.c_str()));
    // A path seen once becomes a plain string and a repeated one an array, so an array with a
    // single element ends up as a plain string here.
    if (values.Size() == 1) {
      pool->Create<KCORE::String>(KCORE::PropertyPath(path.c_str()), values[0], nullptr, 0);
    } else {
      pool->CreateArray<KCORE::String>(KCORE::PropertyPath(path.c_str()), values, nullptr, 0);
    }
  }
}

// The real car for everything but its dummies, which a headless car lacks:
// the coupe's model lends them.
class CarFxRaceHost final : public CarEffectsHost {
 public:
  // Both pointers are borrowed; car and model must outlive the host.
  CarFxRaceHost(Car* car, const CarModel* model) : car_(car), model_(model) {}
  KCORE::Matrix4 GetEffectTransform() const override { return car_->GetTransform(); }
  KCORE::Vector3 GetBodyVelocity() const override { return car_->GetVelocity(); }
  KC::Body* GetBody() override { return &car_->GetBody(); }
  uint32_t GetPaintColour() const override { return 0xFFFFFFFFu; }
  const KCORE::Matrix4* FindDummy(const char* name) const override {
    for (const CarModelDummy& d : model_->GetDummies()) {
      // Points at the matrix inside the model's dummy, not at a copy, so it is valid only as long
      // as the model. An unknown name gives null.
      if (d.name == name) return &d.rest;
    }
    return nullptr;
  }
  // Player type 0 stands for the human at this machine; the test relies on exactly one car having
  // it.
  bool IsLocalHuman() const override { return car_->GetPlayerType() == 0; }
  bool IsReloading() const override { return car_->GetReloadState() != kReloadIdle; }
  // The list is never filled, so no effect in this race comes from a contact.
  const std::vector<CarEffectContact>& GetContacts() const override { return none_; }

 private:
  Car* car_;
  const CarModel* model_;
  std::vector<CarEffectContact> none_;
};

// What one car needs during the race. The component pointers are borrowed from the list the
// drivers release in Detach, car and port from the race itself; only skids and host are owned
// here.
struct CarFxRaceCar {
  Car* car = nullptr;
  CarControlPort* port = nullptr;
  CarEffectState* state = nullptr;
  CarEffects* effects = nullptr;
  TireEffect* tires = nullptr;
  std::unique_ptr<CarSkidMarks> skids;
  std::unique_ptr<CarFxRaceHost> host;
};

// Drives every car straight at part throttle and runs the effect
// components in the order of the update list.
class CarFxRaceDrivers final : public HeadlessRaceDrivers {
 public:
  explicit CarFxRaceDrivers(const CarModel* model) : model_(model) {}

  bool Attach(KENGINE::GameClient* client, const std::vector<HeadlessRaceCarParts>& cars) override {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    // The settings are written under Client.Cars.CarN, while the components are given the path
    // Cars.CarN without the Client prefix. They are written before the components are built, so
    // constructors and Init can already find them.
    for (size_t i = 0; i < cars.size(); ++i) {
      const std::string base = "Client.Cars.Car" + std::to_string(i);
      const KCORE::PropertyPath carPath(("Cars.Car" + std::to_string(i)).c_str());
      pool->Create<KCORE::String>(KCORE::PropertyPath((base + ".DatabasePath").c_str()), "Data.Cars.Coupe", nullptr, 0);
      pool->Create<KCORE::String>(KCORE::PropertyPath((base + ".CarEffects.DatabasePath").c_str()),
                                  "Data.Cars.Coupe.Effect", nullptr, 0);
      pool->Create<KCORE::String>(KCORE::PropertyPath((base + ".TireEffect.DatabasePath").c_str()),
                                  "Data.Effect.Tire", nullptr, 0);
      pool->Create<bool>(KCORE::PropertyPath((base + ".CarEffectState.Enabled").c_str()), true, nullptr, 0);
      // Car 1 is badly damaged: smoke from its exhaust.
      pool->Create<float>(KCORE::PropertyPath((base + ".DamageRules.HealthLevel").c_str()), i == 1 ? 0.3f : 1.0f,
                          nullptr, 0);
      CarFxRaceCar c;
      c.car = cars[i].car;
      // Kept so the test can tell by body which car an effect was started for.
      bodies.push_back(&c.car->GetBody());
      c.port = cars[i].port;
      c.host = std::make_unique<CarFxRaceHost>(c.car, model_);
      c.skids = std::make_unique<CarSkidMarks>();
      c.tires = Own(new TireEffect(client, carPath, KCORE::PropertyPath("TireEffect")));
      c.effects = Own(new CarEffects(client, carPath, KCORE::PropertyPath("CarEffects")));
      // The effects keep a raw pointer to the host. Moving the record into cars_ later is
      // harmless, because the host stays at its heap address.
      c.effects->SetHost(c.host.get());
      c.state = Own(new CarEffectState(client, carPath, KCORE::PropertyPath("CarEffectState")));
      c.tires->Init();
      c.effects->Init();
      // Subscribing comes after the effects' Init and before the state's: a change raised by the
      // state's Init then reaches effects that are ready for it, and none is missed.
      c.state->stateChanged.Subscribe(KENGINE::Event::Bind(c.effects, &CarEffects::OnStateChanged));
      c.state->Init();
      cars_.push_back(std::move(c));
    }
    // Only car 0 gets a skin reload. This needs at least one car in the list.
    reload = Own(new CarSkinReload(client, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("SkinReload")));
    reload->SetCar(cars[0].car);
    car0_ = cars[0].car;
    reload->SetDatabasePath(KCORE::PropertyPath("Data.Cars.Coupe"));
    reload->Init();
    return true;
  }

  // One tick: controls first, then the timed events, then the effect stages. Each stage runs over
  // all cars before the next begins, so no car's effects update while another car's state is still
  // from the previous tick.
  void Drive(const KENGINE::FrameRecord& frame, bool raceStarted, bool) override {
    ++ticks;
    for (CarFxRaceCar& c : cars_) {
      c.port->SetThrottle(raceStarted ? 0.7f : 0.0f);
      c.port->SetSteering(0.0f);
    }
    // Counts only ticks after the start, so boost and skin change fall on the 40th and 100th race
    // tick however long the countdown takes.
    if (raceStarted) ++raceTicks;
    if (raceTicks == 40) cars_[0].state->OnBoostingChanged(true);
    if (raceTicks == 100) {
      KCORE::PropertyPool::GetCurrent()->Create<int32_t>(KCORE::PropertyPath("EventSettings.Player0.CarSkin"), 2,
                                                         nullptr, 0);
      KCORE::PropertyPool::GetCurrent()->SetValue<int32_t>(KCORE::PropertyPath("EventSettings.Player0.CarSkin"), 2);
      // Stored in ticks rather than raceTicks, so that it can be compared with busyTicks.
      skinSetAt = ticks;
    }
    for (CarFxRaceCar& c : cars_) {
      c.skids->Update(*c.car, nullptr);
      for (int slot = 0; slot < CarSkidMarks::kSlots; ++slot) {
        // Counts active slots, not ticks: two marking tires in one tick add 2. The test wants 0,
        // so the unit does not matter there.
        if (c.skids->GetTrail(slot).IsActive()) ++markingTicks;
      }
    }
    for (CarFxRaceCar& c : cars_) c.state->EndFrame(frame);
    for (CarFxRaceCar& c : cars_) c.effects->Update(frame);
    // The effects' own skid marks, fed by their tick, follow the same tires.
    effectSkidCars = 0;
    for (CarFxRaceCar& c : cars_) {
      // Null for a car whose effects keep no trails of their own; such a car is skipped and not
      // counted.
      const CarSkidMarks* own = c.effects->GetSkidMarks();
      if (!own) continue;
      if (c.car->GetPlayerType() == 0) ++effectHumanSkidCars;
      ++effectSkidCars;
      for (int slot = 0; slot < CarSkidMarks::kSlots; ++slot) {
        if (own->GetTrail(slot).IsActive()) ++effectMarkingTicks;
      }
    }
    // The sync stage follows only when all updates are done; the skin reload comes last.
    for (CarFxRaceCar& c : cars_) c.effects->SyncFrame(frame);
    for (CarFxRaceCar& c : cars_) c.tires->SyncFrame(frame);
    // Must be read before the reload's SyncFrame, which may already act on the new skin in this
    // tick.
    if (ticks == skinSetAt) modelBefore = car0_->GetModel();
    reload->SyncFrame(frame);
    // Any state other than 0 counts as busy. Sampling after SyncFrame lets a reload that starts in
    // this tick be seen at once.
    if (reload->GetState() != 0) busyTicks.push_back(ticks);
    modelAfter = car0_->GetModel();
  }

  void Detach() override {
    // Releases in reverse order of creation, the reload first. The records in cars_ go last
    // because they own the hosts, which the effects point to until they are released.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) (*it)->Release();
    owned_.clear();
    cars_.clear();
  }

  CarSkinReload* reload = nullptr;
  std::vector<KC::Body*> bodies;
  int ticks = 0;
  int raceTicks = 0;
  // -1 matches no tick, since ticks is at least 1 when compared.
  int skinSetAt = -1;
  int markingTicks = 0;
  // Set back to 0 each tick, so after the race it holds the count of the last tick. The two
  // counters below add up over the whole race.
  int effectSkidCars = 0;
  int effectHumanSkidCars = 0;
  int effectMarkingTicks = 0;
  std::vector<int> busyTicks;
  // Read while the race runs.
  uint32_t reloads = 0;
  // Copied out every frame because the reload component is released in Detach and cannot be asked
  // afterwards.
  uint32_t workers = 0;
  uint32_t modelsRebuilt = 0;
  std::string modelError;
  // Only the addresses are compared after the race; the earlier model may be gone by then, so
  // neither pointer should be followed.
  const CarModel* modelBefore = nullptr;
  const CarModel* modelAfter = nullptr;

 private:
  template <class T>
  T* Own(T* component) {
    // Records the component for release in Detach and hands it back, so creating and registering
    // stay one step.
    owned_.push_back(component);
    return component;
  }
  const CarModel* model_;
  Car* car0_ = nullptr;
  std::vector<CarFxRaceCar> cars_;
  std::vector<KENGINE::GameComponent*> owned_;
};

class CarFxRaceTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    // The components and CarFxRaceMirrorCoupe find the pool through GetCurrent, so it must be
    // current before any of them runs.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    const std::string listing = cartest::SampleListing();
    image_ = cartest::BuildDb(listing);
    ASSERT_TRUE(image_);
    track_ = std::make_unique<Track>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    // The course is built from the loaded scenes, so they come first.
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
    CarFxRaceMirrorCoupe(listing);
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    // Each pair gives the property path a database is mounted at and its file inside the folder
    // set above.
    for (const char* const* d : {kTire, kCarFx, kCommon}) {
      handler->AddDatabase(KCORE::PropertyPath(d[0]), d[1]);
      handles_.push_back(handler->GetDatabase(KCORE::PropertyPath(d[0])));
    }
    // Loading advances through Update, so it is driven by hand. The bound turns a load that never
    // finishes into a failed assertion instead of a hang.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());
    // Places the cars' health levels: 0.3 for car 1 lies between the first two limits, while 1.0
    // for the others is above all four.
    float limits[] = {0.2f, 0.4f, 0.6f, 0.8f};
    KCORE::Array<float> array;
    for (float f : limits) array.PushBack(f);
    pool_.CreateArray<float>(KCORE::PropertyPath("Settings.VisualDamageRules.HealthStateLimits"), array, nullptr, 0);
    std::string why;
    model_ = std::make_unique<CarModel>();
    ASSERT_TRUE(model_->Assemble("data/cars/coupe/body.vhcl", CarModelOptions(), &why)) << why;
  }
  void TearDown() override {
    // Everything that may still refer to the pool or the world goes first; then the pool stops
    // being current, and the base fixture takes down the world last.
    model_.reset();
    handles_.clear();
    track_.reset();
    image_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    LevelFixture::TearDown();
  }

  static constexpr const char* kTire[2] = {"Data.Effect.Tire", "Data/EffectTire.xml"};
  static constexpr const char* kCarFx[2] = {"Data.Effect.CarFX", "Data/EffectCarFX.xml"};
  static constexpr const char* kCommon[2] = {"Data.CarCommon.Effect", "Data/CarCommonEffect.xml"};

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::unique_ptr<Track> track_;
  std::vector<KCORE::ResourceHandle> handles_;
  std::unique_ptr<CarModel> model_;
};

TEST_F(CarFxRaceTest, EffectsStartWhereTheyBelongAndASkinReloadsWhileTheRaceGoesOn) {
  KVISUAL::RecordingEffectManager names;
  std::vector<std::string> known;
  KCORE::PropertyTable fx(KCORE::PropertyPath("Data.Effect.CarFX"));
  // Collects every effect listed under Data.Effect.CarFX, so the recorder can report starts by
  // name.
  for (KCORE::PropertyBlockTable* sub : fx.GetSubTables()) {
    known.push_back(sub->GetPath().ToString().c_str());
    names.Define(known.back());
  }
  RecordingCarEffectOutput out;
  out.Name(known);
  // The tire emission numbers come from one state shared by the process. It is saved here and put
  // back right after the race, before the first assertion can leave the test, so later tests see
  // the same sequence.
  const uint32_t emission = TireEmissionRandom::GetState();

  // Declared before the options that point to it, and must live until the race has returned.
  CarFxRaceDrivers drivers(model_.get());
  HeadlessRaceOptions options;
  options.gameMode = 6;
  options.cars = 4;
  options.demoMs = 4000;
  options.drivers = &drivers;
  std::vector<std::string> skins;
  const HeadlessRaceResult result =
      RunHeadlessRace(options, image_->GetRoot(), world_.get(), track_.get(), [&](KENGINE::FrameRecord& frame) {
        // The world is stepped and closed before the reload is read, so the values belong to a
        // finished frame.
        world_->Step(frame);
        world_->EndFrame(frame);
        // Null until Attach has created the component.
        if (drivers.reload) {
          // One entry per frame: the first shows the skin before the change, the last the skin
          // after the reload.
          skins.push_back(drivers.reload->GetVisual().skinTexture);
          drivers.reloads = drivers.reload->GetReloads();
          drivers.workers = drivers.reload->GetWorkersStarted();
          drivers.modelsRebuilt = drivers.reload->GetModelsRebuilt();
          drivers.modelError = drivers.reload->GetModelError();
        }
      });
  TireEmissionRandom::Seed(emission);
  ASSERT_TRUE(result.ok) << result.error;

  // Car 1's smoke at its exhaust dummy from the first frame; car 0's two
  // boost flames when it boosts, the first of them at the same dummy.
  const auto& starts = out.GetStarts();
  ASSERT_FALSE(starts.empty());
  // Only car 1 is damaged enough to smoke, and it does so from the beginning, so its effect must
  // lead the list. That it belongs to car 1 is checked further down by its body.
  EXPECT_EQ(starts[0].name, "Data.Effect.CarFX.Smoke");
  const CarModelDummy* exhaust = nullptr;
  for (const CarModelDummy& d : model_->GetDummies()) {
    if (d.name == "exhaust_left_dummy_1") exhaust = &d;
  }
  ASSERT_NE(exhaust, nullptr);
  // Pointers into the recorder's list, which no longer grows once the race has returned.
  std::vector<const RecordingCarEffectOutput::Started*> flames;
  for (const auto& s : starts) {
    if (s.name == "Data.Effect.CarFX.BoostFlame") flames.push_back(&s);
  }
  ASSERT_EQ(flames.size(), 2u);
  const CarModelDummy* second = nullptr;
  for (const CarModelDummy& d : model_->GetDummies()) {
    if (d.name == "exhaust_left_dummy_2") second = &d;
  }
  ASSERT_NE(second, nullptr);
  for (const auto* flame : flames) {
    EXPECT_NE(flame->handle, 0u);
    // Body 0 ties both flames to the car that was told to boost.
    EXPECT_EQ(flame->placement.record.first, drivers.bodies[0]);
    EXPECT_EQ(flame->placement.record.approachSpeed, 1.0f);
    EXPECT_EQ(flame->placement.record.impulse, 1.0f);
    // White, as the host reports for its paint colour.
    EXPECT_EQ(flame->placement.GetColour(), 0xFFFFFFFFu);
    // Only the length is compared: the car's rotation turns the dummy's axis by an amount the test
    // does not know, but keeps its length.
    EXPECT_NEAR(flame->placement.GetDirection().Length(), exhaust->rest.GetRow3(1).Length(), 1e-4f);
  }
  // Both placed by the same car matrix: as far apart as their dummies.
  EXPECT_NEAR((flames[0]->placement.GetPosition() - flames[1]->placement.GetPosition()).Length(),
              (exhaust->rest.GetTranslation() - second->rest.GetTranslation()).Length(), 1e-3f);
  EXPECT_EQ(starts[0].placement.record.first, drivers.bodies[1]);

  // Straight at part throttle nothing spins or slides past the thresholds.
  EXPECT_EQ(drivers.markingTicks, 0);
  // Only the player's car keeps trails of its own from its effects' tick;
  // the AI cars draw none.
  EXPECT_EQ(drivers.effectSkidCars, 1);
  EXPECT_GT(drivers.effectHumanSkidCars, 0);
  EXPECT_EQ(drivers.effectMarkingTicks, 0);

  // The skin set mid-race: the reload spans several ticks, one worker, the
  // race keeps ticking, and car 0 shows skin 2 afterwards.
  ASSERT_GT(drivers.skinSetAt, 0);
  ASSERT_FALSE(drivers.busyTicks.empty());
  // The reload may start in the very tick the skin is set, as the reload is synced after that, but
  // never earlier.
  EXPECT_GE(drivers.busyTicks.front(), drivers.skinSetAt);
  EXPECT_GE(drivers.busyTicks.size(), 2u);
  // More than ten ticks must follow the last busy one, so the race did not end with the reload.
  EXPECT_GT(drivers.ticks, drivers.busyTicks.back() + 10) << "the race went on after the reload";
  EXPECT_EQ(drivers.reloads, 1u);
  EXPECT_EQ(drivers.workers, 1u);
  ASSERT_FALSE(skins.empty());
  EXPECT_EQ(skins.front(), "coupe_body_c.tga");
  EXPECT_EQ(skins.back(), "coupe_body2_c.tga");
  // The car was built again from its vehicle record.
  EXPECT_EQ(drivers.modelsRebuilt, 1u) << drivers.modelError;
  EXPECT_NE(drivers.modelAfter, nullptr);
  // A different address shows that the car now carries a newly built model, not the old one with
  // another texture.
  EXPECT_NE(drivers.modelAfter, drivers.modelBefore);
}

// The coupe's lamps as the listing gives them find their dummies on the
// sample model; the two front ones are headlights.
TEST_F(CarFxRaceTest, TheCoupesLampsSitOnItsModel) {
  std::vector<DriveLightDummy> dummies;
  for (const CarModelDummy& d : model_->GetDummies()) dummies.push_back({d.name.c_str(), d.rest});
  // The name matches the glass of the brake lamp, which must pick this entry below. The lamp keeps
  // a pointer into this vector, so the vector must not change or go away while the lights are
  // used.
  std::vector<DriveLightMaterial> materials = {{"brakelight_glass", 7, 8, {0, 0}, 0, 0, 0, 0.0f}};
  DriveLightSet lights;
  lights.Create(KCORE::PropertyPath("Data.Cars.Coupe"), dummies, materials, DriveLightTextures{1, 2, 3, 4, 5});
  ASSERT_EQ(lights.Size(), 5u);
  int headlights = 0;
  for (size_t i = 0; i < lights.Size(); ++i) {
    EXPECT_TRUE(lights[i].IsAttached()) << lights[i].GetAttachTo() << ": " << lights[i].GetReport();
    if (lights[i].IsHeadlight()) {
      ++headlights;
      EXPECT_EQ(lights[i].GetRange(), 14.0f);
    }
  }
  EXPECT_EQ(headlights, 2);
  // Compares addresses: the lamp refers to the caller's entry, not to a copy.
  EXPECT_EQ(lights[2].GetMaterial(), &materials[0]);
  // The time goes in as milliseconds and comes back in seconds: 1000 is read as 1.0 from the lit
  // brake lamp. The reverse lamp is not lit by this call and reports -100, a time well before the
  // start.
  lights.Update(1000, true, 1.0f, 1, DriveLightTextures{1, 2, 3, 4, 5});
  EXPECT_FLOAT_EQ(lights[2].GetLastLitTime(), 1.0f) << "the brake lamp follows the brake";
  EXPECT_FLOAT_EQ(lights[4].GetLastLitTime(), -100.0f) << "the reverse lamp waits for reverse";
}

}  // namespace
