// Effect plug-ins: their registration, and banks' effects heard through a
// loopback device (an echo's tail, inserts that replace the dry sound, a
// meter's level), the dry fallbacks and their one-line reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "SoundTestSupport.h"
#include "platform/sound/SoundEffects.h"

namespace {

using namespace SOUNDTEST;

constexpr uint32_t kEffectTestRate = 48000;
constexpr uint32_t kEffectTestBurst = 1;  // 0.1 s of 440 Hz, then the file ends
constexpr uint32_t kEffectTestTone = 2;   // a looping 440 Hz tone
constexpr uint32_t kEffectTestBurstFrames = kEffectTestRate / 10;
constexpr float kEffectTestEchoDelay = 0.15f;

BankEffectParameter EffectSetting(const char* name, float value) { return {HashName(name), value}; }

BankEffect EffectOn(EffectOwner kind, const char* owner, uint32_t company, uint32_t plugin,
                    std::initializer_list<BankEffectParameter> settings = {}) {
  BankEffect e;
  e.ownerKind = kind;
  e.owner = HashName(owner);
  e.company = company;
  e.plugin = plugin;
  e.parameters.assign(settings.begin(), settings.end());
  return e;
}

// Every sound has an event "Play_<sound>".
BankData EffectTestBank() {
  BankData b;
  b.bankId = HashName("Effects.bnk");
  b.parameters.push_back({HashName("Level"), 0.0f, 0.0f, 1.0f});
  BankBus master;
  master.id = HashName("Master");
  b.buses.push_back(master);
  BankBus echoes;
  echoes.id = HashName("Echoes");
  echoes.parent = master.id;
  b.buses.push_back(echoes);
  auto sound = [&](const char* name, uint32_t media, const char* bus, float gain = 1.0f) {
    BankSound s;
    s.id = HashName(name);
    s.media = media;
    s.bus = HashName(bus);
    s.gain = gain;
    if (media == kEffectTestTone) s.flags = SoundFlags::Loop;
    b.sounds.push_back(s);
    BankEvent e;
    e.id = HashName((std::string("Play_") + name).c_str());
    e.actions.push_back({ActionType::Play, s.id, 0});
    b.events.push_back(e);
  };
  const auto echo = {EffectSetting("delay", kEffectTestEchoDelay), EffectSetting("feedback", 0.3f),
                     EffectSetting("mix", 1.0f)};
  sound("Burst", kEffectTestBurst, "Master");
  sound("BurstEcho", kEffectTestBurst, "Master");
  b.effects.push_back(EffectOn(EffectOwner::Sound, "BurstEcho", 0, 106, echo));
  sound("BurstOnEchoBus", kEffectTestBurst, "Echoes");
  b.effects.push_back(EffectOn(EffectOwner::Bus, "Echoes", 0, 106, echo));
  sound("BurstUnknown", kEffectTestBurst, "Master");
  b.effects.push_back(EffectOn(EffectOwner::Sound, "BurstUnknown", 0, 999));

  sound("Tone", kEffectTestTone, "Master");
  sound("ToneQuiet", kEffectTestTone, "Master");
  b.effects.push_back(EffectOn(EffectOwner::Sound, "ToneQuiet", 0, 105,
                               {EffectSetting("low", 0.126f), EffectSetting("mid", 0.126f),
                                EffectSetting("high", 0.126f)}));
  sound("ToneOctave", kEffectTestTone, "Master");
  b.effects.push_back(EffectOn(EffectOwner::Sound, "ToneOctave", 0, 130, {EffectSetting("semitones", 12.0f)}));
  sound("ToneTremolo", kEffectTestTone, "Master");
  b.effects.push_back(EffectOn(EffectOwner::Sound, "ToneTremolo", 0, 131, {EffectSetting("rate", 5.0f)}));
  sound("ToneRoom", kEffectTestTone, "Master");
  b.effects.push_back(
      EffectOn(EffectOwner::Sound, "ToneRoom", 0, 118, {EffectSetting("decay", 1.5f), EffectSetting("mix", 0.5f)}));
  sound("ToneMetered", kEffectTestTone, "Master", 0.5f);
  BankEffect meter = EffectOn(EffectOwner::Sound, "ToneMetered", 0, 129);
  meter.levelParameter = HashName("Level");
  b.effects.push_back(meter);

  b.media.push_back(kEffectTestBurst);
  b.media.push_back(kEffectTestTone);
  return b;
}

std::vector<uint8_t> EffectTestWav(uint32_t media) {
  if (media == kEffectTestTone) return MakeSineWav(440.0, 0.5, kEffectTestRate);
  std::vector<int16_t> s(kEffectTestBurstFrames);
  for (uint32_t i = 0; i < s.size(); ++i)
    s[i] = int16_t(std::lround(16383.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / kEffectTestRate)));
  return MakeWav(s, kEffectTestRate);
}

// The engine with the effect bank's files.
struct EffectRig : LoopbackRig {
  // The bank is written before the engine installs its hooks: its tables
  // go back to the heap that gave them.
  explicit EffectRig(bool effects = true, const BankData* bank = nullptr) {
    std::string error;
    EXPECT_TRUE(WriteBank(bank ? *bank : EffectTestBank(), files.files["Effects.bnk"], &error)) << error;
    for (uint32_t media : {kEffectTestBurst, kEffectTestTone})
      files.files[std::to_string(media) + ".wem"] = EffectTestWav(media);
    started = Start(kEffectTestRate, kObject, effects);
    EXPECT_TRUE(started);
  }
  ~EffectRig() { Stop(); }
  void RegisterAll() {
    uint32_t count = 0;
    const EffectPluginInfo* plugins = GetEffectPlugins(&count);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(engine.RegisterEffectPlugin(plugins[i].company, plugins[i].id), Result::Success);
  }

  static constexpr GameObjectId kObject = 3;
  bool started = false;
};

std::vector<float> EffectFrames(const std::vector<float>& mix, uint32_t from, uint32_t to) {
  return std::vector<float>(mix.begin() + 2 * std::ptrdiff_t(from), mix.begin() + 2 * std::ptrdiff_t(to));
}

TEST(SoundEffectPlugins, KnownOnesRegisterOnceInOrderAndUnknownOnesAreRefused) {
  SoundEngine idle;
  EXPECT_EQ(idle.RegisterEffectPlugin(0, 106), Result::NotInitialised);
  EXPECT_FALSE(idle.IsEffectPluginRegistered(0, 106));

  EffectRig rig;
  EXPECT_EQ(rig.engine.GetRegisteredEffectPlugins(nullptr, 0), 0u);
  // The futz box shares its id with the peak limiter under another company.
  const PluginId order[] = {{256, 110}, {0, 106}, {0, 129}, {0, 110}};
  for (const PluginId& p : order) EXPECT_EQ(rig.engine.RegisterEffectPlugin(p.company, p.id), Result::Success);
  EXPECT_TRUE(rig.engine.IsEffectPluginRegistered(256, 110));
  EXPECT_TRUE(rig.engine.IsEffectPluginRegistered(0, 110));
  EXPECT_FALSE(rig.engine.IsEffectPluginRegistered(0, 125));
  // Twice: still one entry, in its first place.
  EXPECT_EQ(rig.engine.RegisterEffectPlugin(0, 106), Result::Success);
  PluginId got[8];
  ASSERT_EQ(rig.engine.GetRegisteredEffectPlugins(got, 8), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].company, order[i].company) << i;
    EXPECT_EQ(got[i].id, order[i].id) << i;
  }

  const PluginId unknown[] = {{0, 999}, {256, 106}, {1, 106}, {0, 101} /* a source, not an effect */};
  for (const PluginId& p : unknown) {
    rig.messages.clear();
    EXPECT_EQ(rig.engine.RegisterEffectPlugin(p.company, p.id), Result::UnknownId) << p.company << "/" << p.id;
    EXPECT_FALSE(rig.engine.IsEffectPluginRegistered(p.company, p.id));
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_NE(rig.messages[0].find("company " + std::to_string(p.company) + " id " + std::to_string(p.id)),
              std::string::npos)
        << rig.messages[0];
  }
  EXPECT_EQ(rig.engine.GetRegisteredEffectPlugins(got, 8), 4u);
}

TEST(SoundEffectPlugins, TheTableAnswersLookupsAndClampsSettings) {
  uint32_t count = 0;
  const EffectPluginInfo* plugins = GetEffectPlugins(&count);
  ASSERT_EQ(count, 13u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(FindEffectPlugin(plugins[i].company, plugins[i].id), &plugins[i]);
    for (uint32_t j = 0; j < i; ++j)
      EXPECT_FALSE(plugins[i].company == plugins[j].company && plugins[i].id == plugins[j].id) << plugins[i].name;
    for (uint32_t k = 0; k < plugins[i].parameterCount; ++k) {
      const EffectParameterInfo& p = plugins[i].parameters[k];
      EXPECT_LE(p.minValue, p.defaultValue) << plugins[i].name << " " << p.name;
      EXPECT_LE(p.defaultValue, p.maxValue) << plugins[i].name << " " << p.name;
    }
  }
  EXPECT_EQ(FindEffectPlugin(0, 999), nullptr);
  const EffectPluginInfo& delay = *FindEffectPlugin(0, 106);
  BankEffect e = EffectOn(EffectOwner::Sound, "S", 0, 106, {EffectSetting("delay", 5.0f), EffectSetting("mix", -1.0f)});
  EXPECT_FLOAT_EQ(GetEffectSetting(delay, e, "delay"), 0.207f);  // the echo's longest delay
  EXPECT_FLOAT_EQ(GetEffectSetting(delay, e, "mix"), 0.0f);
  EXPECT_FLOAT_EQ(GetEffectSetting(delay, e, "feedback"), 0.5f);  // not given: the default
  EXPECT_FLOAT_EQ(GetEffectSetting(delay, e, "rate"), 0.0f);      // not the delay's
}

// A burst of 0.1 s: dry it ends with the file; through an echo of 0.15 s
// it comes again, first at the echo's delay. Without the plug-in (unknown,
// unregistered, or no effects on the output) it plays dry and the engine
// says why once.
TEST(SoundEffectPlay, AnEchoLengthensTheTailAndMissingEffectsPlayDry) {
  struct Case {
    const char* event;
    bool effects;
    bool registerDelay;
    bool tail;
    const char* said;  // null: nothing
  };
  const Case cases[] = {
      {"Play_Burst", true, true, false, nullptr},
      {"Play_BurstEcho", true, true, true, nullptr},
      {"Play_BurstOnEchoBus", true, true, true, nullptr},
      {"Play_BurstEcho", true, false, false, "Delay (company 0, id 106) is not registered"},
      {"Play_BurstUnknown", true, true, false, "company 0 id 999 is not one this engine has"},
      {"Play_BurstEcho", false, true, false, "mixes no effects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event) + (c.effects ? "" : " without effects") +
                 (c.registerDelay ? "" : " unregistered"));
    EffectRig rig(c.effects);
    ASSERT_TRUE(rig.started);
    if (c.effects && !rig.engine.AreEffectsAvailable()) GTEST_SKIP() << "this OpenAL has no effect extension";
    EXPECT_EQ(rig.engine.AreEffectsAvailable(), c.effects);
    if (c.registerDelay) rig.RegisterAll();
    ASSERT_EQ(rig.engine.LoadBank("Effects.bnk", nullptr), Result::Success);
    // Twice over, to see each report made only once.
    for (int round = 0; round < 2; ++round) {
      ASSERT_NE(rig.engine.PostEvent(c.event, EffectRig::kObject), 0u);
      std::vector<float> mix = rig.Render(kEffectTestRate / 2);
      const double burst = ChannelRms(EffectFrames(mix, 0, kEffectTestBurstFrames), 0);
      EXPECT_GT(burst, 0.15) << "the dry burst is heard in full";
      const uint32_t afterBurst = kEffectTestBurstFrames + kEffectTestRate / 100;
      const double tail = ChannelRms(EffectFrames(mix, afterBurst, kEffectTestRate / 2), 0);
      if (c.tail) {
        EXPECT_GT(tail, 0.2 * burst);
        uint32_t first = afterBurst;
        while (first < kEffectTestRate / 2 && std::fabs(mix[2 * size_t(first)]) < 0.02f) ++first;
        EXPECT_NEAR(double(first) / kEffectTestRate, kEffectTestEchoDelay, 0.01);
      } else {
        EXPECT_LT(tail, 1e-3);
      }
      // The echo outlives its voice: let it die away.
      rig.engine.StopAll();
      rig.Render(kEffectTestRate);
    }
    if (c.said != nullptr) {
      EXPECT_EQ(rig.Said(c.said), 1) << (rig.messages.empty() ? "" : rig.messages.back());
    } else {
      EXPECT_TRUE(rig.messages.empty()) << rig.messages.front();
    }
  }
}

// Inserts replace the dry sound: an equaliser 18 dB down everywhere leaves
// an eighth of the level, a pitch shifter of 12 semitones the octave, a
// tremolo at half mix a level that swings with its rate.
TEST(SoundEffectPlay, InsertEffectsReplaceTheDrySound) {
  EffectRig rig;
  ASSERT_TRUE(rig.started);
  if (!rig.engine.AreEffectsAvailable()) GTEST_SKIP() << "this OpenAL has no effect extension";
  rig.RegisterAll();
  ASSERT_EQ(rig.engine.LoadBank("Effects.bnk", nullptr), Result::Success);
  auto play = [&](const char* event) {
    rig.engine.StopAll();
    EXPECT_NE(rig.engine.PostEvent(event, EffectRig::kObject), 0u) << event;
    rig.Render(kEffectTestRate / 10);  // the pitch shifter's window fills
    return rig.Render(kEffectTestRate / 2);
  };
  const std::vector<float> dry = play("Play_Tone");
  const double level = ChannelRms(dry, 0);
  ASSERT_GT(level, 0.1);
  EXPECT_NEAR(ChannelRms(play("Play_ToneQuiet"), 0) / level, 0.126, 0.05);
  EXPECT_NEAR(ChannelFrequency(play("Play_ToneOctave"), 0, kEffectTestRate), 880.0, 20.0);

  // Levels over 10 ms windows: steady dry, swinging under the tremolo.
  auto swing = [](const std::vector<float>& mix) {
    double lowest = 1e9, highest = 0.0;
    const uint32_t window = kEffectTestRate / 100;
    for (uint32_t at = 0; at + window <= mix.size() / 2; at += window) {
      const double rms = ChannelRms(EffectFrames(mix, at, at + window), 0);
      lowest = std::min(lowest, rms);
      highest = std::max(highest, rms);
    }
    return highest / std::max(lowest, 1e-6);
  };
  EXPECT_LT(swing(dry), 1.2);
  EXPECT_GT(swing(play("Play_ToneTremolo")), 4.0);
  EXPECT_TRUE(rig.messages.empty()) << rig.messages.front();
}

// A meter passes the sound through and writes its level (the peak of the
// samples times the sound's gain) into its parameter; without a voice the
// level falls to 0, and an unregistered meter writes nothing.
TEST(SoundEffectPlay, AMeterWritesTheLevelOfWhatPlaysThroughIt) {
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    EffectRig rig;
    ASSERT_TRUE(rig.started);
    if (registered) rig.RegisterAll();
    ASSERT_EQ(rig.engine.LoadBank("Effects.bnk", nullptr), Result::Success);
    ASSERT_NE(rig.engine.PostEvent("Play_Tone", EffectRig::kObject), 0u);
    const double full = ChannelRms(rig.Render(kEffectTestRate / 10), 0);
    rig.engine.StopAll();
    ASSERT_NE(rig.engine.PostEvent("Play_ToneMetered", EffectRig::kObject), 0u);
    EXPECT_NEAR(ChannelRms(rig.Render(kEffectTestRate / 10), 0) / full, 0.5, 0.05) << "heard as it is";
    rig.Render(1);  // the level is read as a frame begins
    float level = -1.0f;
    ASSERT_TRUE(rig.engine.GetRtpcValue(HashName("Level"), kAllGameObjects, &level));
    EXPECT_NEAR(level, registered ? 0.25f : 0.0f, 0.01f);
    rig.engine.StopAll();
    rig.engine.RenderAudio();
    ASSERT_TRUE(rig.engine.GetRtpcValue(HashName("Level"), kAllGameObjects, &level));
    EXPECT_EQ(level, 0.0f);
  }
}

// The mix does not depend on how the host slices it into renders. OpenAL
// Soft's reverb, fading to its first settings, wrote past its buffers when
// a render of a size other than a multiple of 4 frames left the fade part
// done (the race's crash sound under frames of a few milliseconds). The
// reverb's first reflections differ a little with where renders begin:
// from the second half on, every slicing mixes the same frames.
TEST(SoundEffectPlay, AReverbMixesTheSameInRendersOfAnySize) {
  constexpr uint32_t kTotal = 6000;
  auto mixInPieces = [](const char* event, std::initializer_list<uint32_t> pieces) {
    EffectRig rig;
    EXPECT_TRUE(rig.started);
    rig.RegisterAll();
    EXPECT_EQ(rig.engine.LoadBank("Effects.bnk", nullptr), Result::Success);
    EXPECT_NE(rig.engine.PostEvent(event, EffectRig::kObject), 0u);
    std::vector<float> mix;
    uint32_t done = 0;
    for (uint32_t piece : pieces) {
      std::vector<float> part = rig.Render(piece);
      mix.insert(mix.end(), part.begin(), part.end());
      done += piece;
    }
    std::vector<float> rest = rig.Render(kTotal - done);
    mix.insert(mix.end(), rest.begin(), rest.end());
    EXPECT_TRUE(rig.messages.empty()) << rig.messages.front();
    return mix;
  };
  const std::initializer_list<uint32_t> slicings[] = {
      {37, 1024, 1024}, {1, 1023, 2}, {3, 5, 7, 121, 1}, {126, 3, 1, 1, 1, 2000}, {4, 8, 124, 2, 2, 1}, {1, 1, 1, 1, 2, 4091},
  };
  for (const char* event : {"Play_ToneRoom", "Play_Tone"}) {
    const std::vector<float> whole = mixInPieces(event, {});
    const std::vector<float> settled = EffectFrames(whole, kTotal / 2, kTotal);
    ASSERT_GT(ChannelRms(settled, 0), 0.1) << event;
    for (const auto& pieces : slicings) {
      std::string name = event;
      for (uint32_t piece : pieces) name += " " + std::to_string(piece);
      SCOPED_TRACE(name);
      const std::vector<float> sliced = EffectFrames(mixInPieces(event, pieces), kTotal / 2, kTotal);
      float worst = 0.0f;
      for (std::size_t i = 0; i < settled.size(); ++i) worst = std::max(worst, std::fabs(sliced[i] - settled[i]));
      EXPECT_LT(worst, 1e-5f);
    }
  }
}

// A bus's effect lives in the bank that defines the bus: unloading that
// bank while another bank's sound plays through it leaves the sound dry.
TEST(SoundEffectPlay, UnloadingTheBankOfABusEffectLeavesItsSoundsPlayingDry) {
  BankData busBank;
  busBank.bankId = HashName("Effects.bnk");
  BankBus bus;
  bus.id = HashName("Echoes");
  busBank.buses.push_back(bus);
  busBank.effects.push_back(EffectOn(EffectOwner::Bus, "Echoes", 0, 106, {EffectSetting("mix", 1.0f)}));
  EffectRig rig(true, &busBank);
  ASSERT_TRUE(rig.started);
  rig.RegisterAll();
  BankData soundBank = EffectTestBank();
  soundBank.bankId = HashName("Sounds.bnk");
  soundBank.buses.clear();
  soundBank.effects.clear();
  for (BankSound& s : soundBank.sounds) s.bus = bus.id;
  std::string error;
  ASSERT_TRUE(WriteBank(soundBank, rig.files.files["Sounds.bnk"], &error)) << error;
  ASSERT_EQ(rig.engine.LoadBank("Effects.bnk", nullptr), Result::Success);
  ASSERT_EQ(rig.engine.LoadBank("Sounds.bnk", nullptr), Result::Success);
  ASSERT_NE(rig.engine.PostEvent("Play_Tone", EffectRig::kObject), 0u);
  const double before = ChannelRms(rig.Render(kEffectTestRate / 4), 0);
  ASSERT_EQ(rig.engine.UnloadBank("Effects.bnk"), Result::Success);
  const double after = ChannelRms(rig.Render(kEffectTestRate / 2), 0);
  EXPECT_TRUE(rig.engine.IsGameObjectActive(EffectRig::kObject));
  EXPECT_GT(after, 0.15);
  if (rig.engine.AreEffectsAvailable()) EXPECT_GT(before, after * 1.1) << "the echo added to the tone";
  EXPECT_TRUE(rig.messages.empty()) << rig.messages.front();
}

}  // namespace
