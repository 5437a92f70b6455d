/*
 * Drives a car's effects with state changes, contacts, window and light events and damage panels,
 * and reads what was started, moved or stopped from a recording output. The fixture writes the
 * effect tables as properties before the component is made, and a fake host stands in for the
 * car's placement, dummies and contacts. Events are only noted when they arrive: Update applies
 * them, and a state's dummy effects start in the SyncFrame after it. Followed effects are logged
 * with a running number, one-shot effects with their name alone.
 */
#include "kgame/carfx/CarEffects.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CarFxTestSupport.h"
#include "kcollide/body/Body.h"
#include "kgame/damage/CarDamageParts.h"
#include "kvisual/effect/RecordingEffects.h"
#include "kvisual/object/ContactEffects.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"

namespace {

using carfxtest::ClientScope;
using carfxtest::PoolScope;

// The same list is defined in the manager and given to the output, so that the log can show
// effects by name.
const std::vector<std::string> kCarEffectsNames = {
    "Fx.Smoke",  "Fx.Fire",       "Fx.Flame",  "Fx.Sparks",    "Fx.CarHit", "Fx.Horn",
    "Fx.Glass",  "Fx.GlassFall",  "Fx.Brake",  "Fx.Windscreen", "Fx.Tire",
};

// A car standing at (10, 0, 0), unturned, with two dummies.
class FakeCarHost final : public KGAME::CarEffectsHost {
 public:
  FakeCarHost() {
    transform.SetTranslation({10.0f, 0.0f, 0.0f});
    dummies["exhaust"].SetTranslation({0.0f, 0.5f, -2.0f});
    dummies["engine"].SetTranslation({0.0f, 1.0f, 1.5f});
  }
  KCORE::Matrix4 GetEffectTransform() const override { return transform; }
  KCORE::Vector3 GetBodyVelocity() const override { return {0.0f, 0.0f, 5.0f}; }
  KC::Body* GetBody() override { return &body; }
  uint32_t GetPaintColour() const override { return 0xFF112233u; }
  // Null tells the caller that the model lacks the dummy, which the boost table's "nowhere" relies
  // on. The pointer leads into the map and holds while that entry exists.
  const KCORE::Matrix4* FindDummy(const char* name) const override {
    const auto found = dummies.find(name);
    return found == dummies.end() ? nullptr : &found->second;
  }
  bool IsLocalHuman() const override { return true; }
  bool IsReloading() const override { return reloading; }
  const std::vector<KGAME::CarEffectContact>& GetContacts() const override { return contacts; }

  KCORE::Matrix4 transform;
  std::map<std::string, KCORE::Matrix4> dummies;
  KC::Body body;
  KC::Body other;
  std::vector<KGAME::CarEffectContact> contacts;
  bool reloading = false;
};

class CarEffectsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& name : kCarEffectsNames) manager_.Define(name);
    out_.Name(kCarEffectsNames);
    const std::string data = "Data.Cars.Sample.Effect.";
    const std::string common = "Data.CarCommon.Effect.";
    // The car's own effect path is set here, while the common tables are found without the test
    // naming their path.
    carfxtest::WriteText("Client.Cars.Car0.DatabasePath", "Data.Cars.Sample");
    carfxtest::WriteText("Client.Cars.Car0.CarEffects.DatabasePath", "Data.Cars.Sample.Effect");
    // The car's own tables for two levels and the boost; the rest common.
    WriteState(data + "Health4", {"exhaust"}, {"Fx.Smoke"}, "Fx.Sparks", "Fx.CarHit", "");
    // Health4 is the table of state 1 and Health2 that of state 3, so a higher number in the name
    // means a healthier car. The tests pass state numbers, not table names.
    WriteState(data + "Health2", {"engine", "exhaust"}, {"Fx.Fire", "Fx.Smoke"}, "Fx.Sparks", "", "");
    WriteState(data + "Boost", {"exhaust", "nowhere"}, {"Fx.Flame", "Fx.Flame"}, "", "", "Fx.Tire");
    // The wreck exists only among the common tables, so whatever state 5 holds proves the fallback
    // from the car's own ones.
    WriteState(common + "Wreck", {"engine"}, {"Fx.Fire"}, "Fx.Sparks", "", "");
    carfxtest::WriteText(common + "Wreck.ExtraAudioEffect", "Fx.Horn");
    carfxtest::WriteText(common + "Window.BreakEffect", "Fx.Glass");
    carfxtest::WriteText(common + "Lights.BrakeLightEffect", "Fx.Brake");
  }

  // Dummies and effects are paired by position, so both lists need the same length; a table with
  // uneven lists is refused on loading.
  static void WriteState(const std::string& table, const std::vector<std::string>& dummies,
                         const std::vector<std::string>& effects, const std::string& contact,
                         const std::string& carContact, const std::string& tire) {
    carfxtest::WriteTexts(table + ".Dummy", dummies);
    carfxtest::WriteTexts(table + ".DummyEffect", effects);
    carfxtest::WriteText(table + ".ExtraContactEffect", contact);
    carfxtest::WriteText(table + ".ExtraCarContactEffect", carContact);
    carfxtest::WriteText(table + ".ExtraTireEffect", tire);
  }

  // The host is set before Init because loading the tables looks up their dummies in it: the boost
  // record has already lost "nowhere" when this returns.
  KGAME::CarEffects* Make() {
    KGAME::CarEffects* effects = client_.Make<KGAME::CarEffects>("CarEffects");
    effects->SetHost(&host_);
    effects->Init();
    return effects;
  }

  // Applies a state as the effect state would: change, tick, frame.
  void Enter(KGAME::CarEffects& effects, int state, bool leaveNow) {
    effects.OnStateChanged(state, leaveNow);
    effects.Update(frame_);
    effects.SyncFrame(frame_);
  }

  // The lines but the moves of running effects.
  std::vector<std::string> TakeStartsAndStops() {
    std::vector<std::string> lines;
    for (const std::string& line : out_.TakeLines()) {
      if (line.rfind("move", 0) != 0) lines.push_back(line);
    }
    return lines;
  }

  PoolScope pool_;
  ClientScope client_;
  KVISUAL::RecordingEffectManager manager_;
  KGAME::RecordingCarEffectOutput out_;
  FakeCarHost host_;
  KENGINE::FrameRecord frame_ = carfxtest::Frame();
};

TEST_F(CarEffectsFixture, LoadsTheCarsTablesThenTheCommonOnes) {
  KGAME::CarEffects* effects = Make();
  EXPECT_EQ(effects->GetCommonEffectPath(), KCORE::PropertyPath("Data.CarCommon.Effect"));
  const auto& boost = effects->GetRecord(6);
  // The table names two dummies, exhaust and nowhere; the second goes together with its effect and
  // the rest of the record stays usable.
  ASSERT_EQ(boost.dummies.size(), 1u) << "a dummy the model lacks is skipped";
  EXPECT_EQ(boost.tireEffect, manager_.FindEffect("Fx.Tire"));
  EXPECT_EQ(effects->GetRecord(5).dummies.size(), 1u) << "the common wreck table";
  EXPECT_EQ(effects->GetRecord(5).audioEffect, manager_.FindEffect("Fx.Horn"));
  EXPECT_EQ(effects->GetRecord(0).dummies.size(), 0u);
  EXPECT_EQ(effects->GetWindowBreakEffect(), manager_.FindEffect("Fx.Glass"));
  // 0 is the handle for no effect: no table names a release effect for the windows.
  EXPECT_EQ(effects->GetWindowReleaseEffect(), 0u);
  EXPECT_EQ(effects->GetLightEffect(2), manager_.FindEffect("Fx.Brake"));
}

TEST_F(CarEffectsFixture, DummyEffectsStartAtTheNextFrameAndFollowTheCar) {
  KGAME::CarEffects* effects = Make();
  effects->OnStateChanged(1, false);  // Health4
  EXPECT_TRUE(out_.GetLines().empty()) << "applied on the next tick";
  effects->Update(frame_);
  EXPECT_TRUE(out_.GetLines().empty()) << "started on the next frame";
  effects->SyncFrame(frame_);
  effects->SyncFrame(frame_);
  // The frame that starts an effect also moves it, so two frames give one start and two moves.
  EXPECT_EQ(out_.TakeLines(), (std::vector<std::string>{"start Fx.Smoke 1", "move 1", "move 1"}));
  const KGAME::CarEffectPlacement& p = out_.GetStarts().back().placement;
  // The car's (10, 0, 0) plus the exhaust dummy's (0, 0.5, -2); neither is turned, so the offsets
  // simply add up.
  EXPECT_EQ(p.GetPosition(), (KCORE::Vector3{10.0f, 0.5f, -2.0f}));
  EXPECT_EQ(p.GetDirection(), (KCORE::Vector3{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(p.GetVelocity(), (KCORE::Vector3{0.0f, 0.0f, 5.0f}));
  EXPECT_EQ(p.GetColour(), 0xFF112233u);
  EXPECT_EQ(p.record.first, &host_.body);
  // No contact lies behind a dummy effect, yet its record carries a speed and an impulse of 1 and
  // the car's own body.
  EXPECT_EQ(p.record.approachSpeed, 1.0f);
  EXPECT_EQ(p.record.impulse, 1.0f);
}

TEST_F(CarEffectsFixture, BoostStopsAtOnceAndLeavingItRestartsOnlyForWeakLevels) {
  KGAME::CarEffects* effects = Make();
  Enter(*effects, 3, false);  // Health2: fire and smoke
  // Only the log is emptied here. Effects 1 and 2 keep running and the numbering goes on, which is
  // why the flame becomes number 3.
  out_.Clear();
  effects->OnStateChanged(6, true);
  // The stops appear before any Update because the change came with leaveNow.
  EXPECT_EQ(TakeStartsAndStops(), (std::vector<std::string>{"stop 1", "stop 2"}));
  effects->Update(frame_);
  effects->SyncFrame(frame_);
  EXPECT_EQ(TakeStartsAndStops(), (std::vector<std::string>{"start Fx.Flame 3"}));

  // Health4 does have a smoke effect, but it stays out when the state before was the boost. State
  // 3 below, also entered from the boost, starts both of its effects.
  Enter(*effects, 1, false);  // leaving the boost for a healthy level: bare
  EXPECT_EQ(TakeStartsAndStops(), (std::vector<std::string>{"stop 3"}));
  Enter(*effects, 6, true);
  out_.Clear();
  Enter(*effects, 3, false);  // for a weak level: its effects start
  EXPECT_EQ(TakeStartsAndStops(), (std::vector<std::string>{"stop 4", "start Fx.Fire 5", "start Fx.Smoke 6"}));

  // Entering the wreck plays its sound once, owned by the local player's body.
  Enter(*effects, 5, false);
  EXPECT_EQ(TakeStartsAndStops(), (std::vector<std::string>{"stop 5", "stop 6", "start Fx.Horn", "start Fx.Fire 7"}));
  // The horn starts just before the wreck's fire, so it is the last start but one.
  EXPECT_EQ(out_.GetStarts()[out_.GetStarts().size() - 2].placement.record.first, &host_.body);
}

TEST_F(CarEffectsFixture, ImpactStartsAtTheStrongestContactAboveOne) {
  struct ImpactCase {
    const char* name;
    int state;
    std::vector<KGAME::CarEffectContact> contacts;
    std::vector<std::string> lines;
    float impulse;
  };
  // The contact's position is in the car's space: (0, 0, 2) is expected at (10, 0, 2) in the
  // world. The wall and the car tie on impulse 3, so only their order or the car flag can decide
  // between them.
  KGAME::CarEffectContact wall{{0, 0, 2}, {0, 0, -1}, 3.0f, 4.0f, nullptr, nullptr, false, {7, 8}};
  KGAME::CarEffectContact car{{0, 0, 2}, {0, 0, -1}, 3.0f, 4.0f, nullptr, &host_.other, true, {7, 8}};
  KGAME::CarEffectContact weak = wall;
  weak.impulse = 1.0f;
  KGAME::CarEffectContact weaker = wall;
  weaker.impulse = 0.5f;
  // Every row starts one impact effect at most. In the second, 0.5 is too weak and the wall comes
  // before the equally strong car, so sparks win; in the fourth, Health2 has no car contact effect
  // and falls back to its ordinary one.
  const ImpactCase cases[] = {
      {"an impulse of exactly 1 starts nothing", 1, {weak}, {}, 0.0f},
      {"the first of equal maxima wins", 1, {weaker, wall, car}, {"start Fx.Sparks"}, 3.0f},
      {"a car gets the car contact effect", 1, {weak, car}, {"start Fx.CarHit"}, 3.0f},
      {"without a car contact effect a car gets sparks", 3, {car}, {"start Fx.Sparks"}, 3.0f},
      {"a state without contact effects", 6, {car}, {}, 0.0f},
  };
  for (const ImpactCase& c : cases) {
    KGAME::CarEffects* effects = Make();
    // The state is entered while the host has no contacts and the log is then cleared, so the
    // Update below shows the impact alone, without the state's own starts.
    Enter(*effects, c.state, true);
    out_.Clear();
    host_.contacts = c.contacts;
    effects->Update(frame_);
    std::vector<std::string> lines;
    for (const std::string& line : out_.GetLines()) {
      if (line.rfind("move", 0) != 0) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    if (!c.lines.empty()) {
      const KGAME::CarEffectPlacement& p = out_.GetStarts().back().placement;
      EXPECT_EQ(p.record.impulse, c.impulse) << c.name;
      EXPECT_EQ(p.record.approachSpeed, 4.0f) << c.name;
      EXPECT_EQ(p.GetPosition(), (KCORE::Vector3{10.0f, 0.0f, 2.0f})) << c.name;
      EXPECT_EQ(p.record.surfaceIds[0], 7u) << c.name;
    }
    // The next case enters its state on the same host and output, so neither these contacts nor
    // this component's state effects may carry over into it.
    host_.contacts.clear();
    effects->ReleaseStateEffects();
  }
}

TEST_F(CarEffectsFixture, WindowAndLightEventsWaitForTheTick) {
  KGAME::CarEffects* effects = Make();
  effects->OnWindowEvent({1, 1, 1}, {0, 1, 0}, 1);
  effects->OnWindowEvent({1, 1, 1}, {0, 1, 0}, 2);  // no release effect: dropped
  KCORE::Matrix4 lamp;
  lamp.SetRow3(2, {0.0f, 0.0f, -2.0f});
  effects->OnLightEvent({0, 1, -2}, lamp, {1, 0, 0, 1}, 2);
  effects->OnLightEvent({0, 1, -2}, lamp, {1, 0, 0, 1}, 4);
  // The two queues differ: a window event without an effect is dropped on arrival, while both
  // light events are kept and kind 4 merely starts nothing at the tick.
  EXPECT_EQ(effects->GetQueuedWindowEvents(), 1u);
  EXPECT_EQ(effects->GetQueuedLightEvents(), 2u);
  // A tick during the reload must leave the queues as they are, since the same events start on the
  // first tick after it.
  host_.reloading = true;
  effects->Update(frame_);
  EXPECT_TRUE(out_.GetLines().empty()) << "nothing starts while the model reloads";
  host_.reloading = false;
  effects->Update(frame_);
  EXPECT_EQ(out_.TakeLines(), (std::vector<std::string>{"start Fx.Glass", "start Fx.Brake"}));
  // The lamp's third row, (0, 0, -2), gives the direction, scaled to length 1.
  EXPECT_EQ(out_.GetStarts()[1].placement.GetDirection(), (KCORE::Vector3{0.0f, 0.0f, -1.0f}));
  EXPECT_EQ(out_.GetStarts()[0].placement.GetPosition(), (KCORE::Vector3{11.0f, 1.0f, 1.0f}));
  EXPECT_EQ(effects->GetQueuedLightEvents(), 0u);
}

TEST_F(CarEffectsFixture, TheWindscreenBreakEffectIsResolvedWhenTheCarLoadsItsEffects) {
  carfxtest::WriteText("Data.Effect.CarFX.Damages.WindScreenBreakingFXPath", "Fx.Windscreen");
  KGAME::CarEffects* effects = Make();
  // As 0 means no effect, the equality below could hold with nothing resolved on either side; this
  // check rules that out.
  EXPECT_NE(effects->GetWindScreenBreakEffect(), 0u);
  EXPECT_EQ(effects->GetWindScreenBreakEffect(), manager_.FindEffect("Fx.Windscreen"));
}

TEST_F(CarEffectsFixture, AStateTableWithUnevenListsKeepsItsRecord) {
  KGAME::CarEffects* effects = Make();
  // Health4 now has two effects for its single dummy. Loading it again fails and must leave the
  // record from Make whole, its contact effect included.
  carfxtest::WriteTexts("Data.Cars.Sample.Effect.Health4.DummyEffect", {"Fx.Smoke", "Fx.Fire"});
  EXPECT_FALSE(effects->LoadState(1, KCORE::PropertyPath("Data.Cars.Sample.Effect.Health4")));
  ASSERT_EQ(effects->GetRecord(1).dummies.size(), 1u);
  EXPECT_EQ(effects->GetRecord(1).contactEffect, manager_.FindEffect("Fx.Sparks"));
}


// The panels' effects: a door's unlock effect and a bumper's release effect
// start when the panel comes loose or off, at the panel, and follow it; the
// exhaust pipe's healthy smoke starts at its mouth once its names are
// resolved and moves to the broken end when the pipe breaks off. Once
// nothing started them: the panels only queued their effects.
TEST_F(CarEffectsFixture, PanelEffectsStartWhenAPanelComesLooseOrOffAndFollowIt) {
  KGAME::CarDamageParts parts;
  const float box[6] = {0.0f, 0.0f, 0.0f, 0.8f, 0.15f, 0.1f};
  std::vector<KGAME::CarDamageParts::PartSource> sources(2);
  sources[0].name = "bumper_rear";
  sources[0].node.SetTranslation({0.0f, 0.4f, -2.0f});
  std::copy(box, box + 6, sources[0].box);
  sources[1].name = "exhaust_left";
  sources[1].node.SetTranslation({-0.5f, 0.25f, -2.0f});
  std::copy(box, box + 6, sources[1].box);
  sources[1].exhaust = true;
  // Panels come in the order of their sources, so index 0 is the bumper and index 1 the exhaust.
  ASSERT_EQ(parts.Build(sources, {}, KCORE::PropertyPath(), 1200.0f, nullptr), 2);
  KGAME::CarPanel* bumper = parts.GetPanels()[0];
  // The exhaust flag on the source is what makes this panel a pipe; without it the cast gives null
  // and the test stops at the next check.
  auto* pipe = dynamic_cast<KGAME::CarExhaustPipe*>(parts.GetPanels()[1]);
  ASSERT_NE(pipe, nullptr);
  // The slot decides when an effect plays: 1 on the bumper's release, 2 on the pipe while healthy,
  // 3 once it has broken off. The names are set before the first Update, which resolves them and
  // starts the smoke.
  bumper->effectNames[1] = KCORE::PropertyPath("Fx.Sparks");
  pipe->effectNames[2] = KCORE::PropertyPath("Fx.Smoke");
  pipe->effectNames[3] = KCORE::PropertyPath("Fx.Fire");
  KCORE::Matrix4 brokenEnd;
  brokenEnd.SetTranslation({-0.5f, 0.25f, -1.8f});
  pipe->SetBrokenDummyTransform(brokenEnd);

  KGAME::CarEffects* effects = Make();
  effects->SetDamageParts(&parts);
  // Update alone is enough here: panel effects start in the tick itself, unlike a state's dummy
  // effects, which wait for SyncFrame.
  effects->Update(frame_);
  EXPECT_EQ(TakeStartsAndStops(), (std::vector<std::string>{"start Fx.Smoke 1"})) << "the healthy exhaust";
  EXPECT_NE(pipe->effectHandle, 0u);

  bumper->Release();
  pipe->Release();
  effects->Update(frame_);
  const std::vector<std::string> lines = TakeStartsAndStops();
  // Panels are handled in order, so the bumper's sparks come first; the pipe then stops its smoke,
  // number 1, before the fire starts as a new effect.
  EXPECT_EQ(lines, (std::vector<std::string>{"start Fx.Sparks 2", "stop 1", "start Fx.Fire 3"}));
  // Taking the lines leaves the recorded starts in place, so the first smoke still counts and
  // index 1 is the bumper's sparks.
  ASSERT_EQ(out_.GetStarts().size(), 3u);
  EXPECT_EQ(out_.GetStarts()[1].placement.GetPosition(), bumper->bodyMatrix.GetTranslation());
  EXPECT_NE(bumper->effectHandle, 0u);
  // The next ticks move the running effects with their panels.
  effects->Update(frame_);
  // The panels are still released, but their effects must not start a second time; moves may occur
  // and are filtered out.
  EXPECT_TRUE(TakeStartsAndStops().empty());
}

// Once the car's effects resolved its panels' names, each panel's body
// carries the sheet of the car's parts ("s.metal100#e.car.part") in the low
// 24 bits of its material word, released or not, and keeps its top 8 bits:
// loose in the world its contacts play that sheet's effects. Without an
// object property manager the word stays as it was.
TEST_F(CarEffectsFixture, APanelsBodyCarriesTheSheetOfTheCarsParts) {
  const float box[6] = {0.0f, 0.0f, 0.0f, 0.8f, 0.15f, 0.1f};
  std::vector<KGAME::CarDamageParts::PartSource> sources(2);
  sources[0].name = "bumper_rear";
  sources[1].name = "hood";
  for (auto& source : sources) std::copy(box, box + 6, source.box);
  // The low 24 bits differ from each other and from the sheet's index, and so do the top bytes, so
  // a word left alone, overwritten whole or given the other panel's top byte would show.
  const uint32_t words[2] = {0xAB000000u | 0x00FFFFFFu, 0x12345678u};
  // The words are set after Build, so that the test knows the exact value each panel starts from.
  auto build = [&](KGAME::CarDamageParts& parts) {
    EXPECT_EQ(parts.Build(sources, {}, KCORE::PropertyPath(), 1200.0f, nullptr), 2);
    for (size_t i = 0; i < 2; ++i) parts.GetPanels()[i]->GetBody().body.surfaceId = words[i];
  };
  auto wordsOf = [](const KGAME::CarDamageParts& parts) {
    return std::vector<uint32_t>{parts.GetPanels()[0]->GetBody().body.surfaceId,
                                 parts.GetPanels()[1]->GetBody().body.surfaceId};
  };
  KGAME::CarEffects* effects = Make();

  KGAME::CarDamageParts bare;
  build(bare);
  // This half depends on no manager existing yet, which is why the manager is made only after the
  // bare parts have been checked.
  ASSERT_EQ(KVISUAL::ObjectPropertyManager::GetInstance(), nullptr);
  effects->SetDamageParts(&bare);
  effects->Update(frame_);
  EXPECT_EQ(wordsOf(bare), (std::vector<uint32_t>{words[0], words[1]})) << "no manager";

  carfxtest::Write<float>("Data.ObjectProperties.Surface.Metal100.Friction", 0.45f);
  carfxtest::Write<int32_t>("Data.ObjectProperties.Effect.Car.Part.ContactHardness", 6);
  carfxtest::Write<KCORE::PropertyPath>("Client.Engine.ObjectPropertyManager.DatabasePath",
                                        KCORE::PropertyPath("Data.ObjectProperties"));
  carfxtest::WriteText("Client.Engine.ObjectPropertyManager.SurfacePath", "");
  auto* sheets = client_.Make<KVISUAL::ObjectPropertyManager>("ObjectPropertyManager", "Engine");
  sheets->Init();
  // Sheets resolved before: the parts' sheet is not the first after the default.
  sheets->GetSheet(KCORE::String("s.metal100"));
  sheets->GetSheet(KCORE::String("e.car.part"));

  // Fresh parts are needed because the bare ones had their names resolved while there was no
  // manager.
  KGAME::CarDamageParts parts;
  build(parts);
  effects->SetDamageParts(&parts);
  effects->Update(frame_);
  const KVISUAL::ObjectPropertySheet* sheet = sheets->GetSheet(KCORE::String("s.metal100#e.car.part"));
  EXPECT_EQ(sheet->sheetIndex, 3u);
  // The combined name joins both tables: friction 0.45 comes from the surface part before the '#',
  // hardness 6 from the effect part after it.
  EXPECT_FLOAT_EQ(sheet->surface.friction, 0.45f);
  EXPECT_EQ(sheet->effect.contactHardness, 6);
  // With index 3, 0xABFFFFFF becomes 0xAB000003 and 0x12345678 becomes 0x12000003.
  EXPECT_EQ(wordsOf(parts), (std::vector<uint32_t>{0xAB000000u | sheet->sheetIndex, 0x12000000u | sheet->sheetIndex}));
  parts.GetPanels()[0]->Release();
  effects->Update(frame_);
  EXPECT_EQ(parts.GetPanels()[0]->GetBody().body.surfaceId, 0xAB000000u | sheet->sheetIndex) << "released";
  // The top 8 bits must be masked off before the lookup, since only the low 24 hold the sheet's
  // index.
  EXPECT_EQ(KVISUAL::LookUpSheetByIndex(parts.GetPanels()[0]->GetBody().body.surfaceId & 0x00FFFFFFu), sheet);
}

}  // namespace
