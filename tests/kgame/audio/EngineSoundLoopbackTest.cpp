// The player engine sound through the real sound engine, rendered into
// memory: its settings table's bank loads, the start event plays, and the
// tone's pitch rises with the car's rpm along the bank's curve.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kaudio/AudioTestSupport.h"
#include "kcore/property/PropertyPool.h"
#include "kaudio/resource/AudioEventResource.h"
#include "kengine/components/AudioEventBackend.h"
#include "kgame/audio/CarSounds.h"

namespace {

using namespace AUDIOTEST;
using KCORE::PropertyPath;

// "Engine.bnk": a looping 440 Hz tone whose pitch doubles from 1,000 rpm to
// 10,000.
BankData EngineLoopbackBank() {
  BankData b = AudioToneBank("Engine", 1);
  // The id is the hash of the same file name the settings table lists under Soundbanks below.
  b.bankId = HashName("Engine.bnk");
  b.parameters.push_back({HashName("RPM"), 0.0f, 0.0f, 10000.0f});
  BankCurve pitch;
  pitch.parameter = HashName("RPM");
  pitch.target = CurveTarget::Pitch;
  // Between the two points the pitch runs straight: 5,500 lies halfway from 1,000 to 10,000, so it
  // reads 1.5.
  pitch.points.push_back({1000.0f, 1.0f});
  pitch.points.push_back({10000.0f, 2.0f});
  b.sounds[0].curves.push_back(pitch);
  return b;
}

TEST(EngineSoundLoopbackTest, TheEnginePitchRisesWithTheRpm) {
  KCORE::PropertyPool pool("enginesoundloopback");
  KCORE::PropertyPool::MakeCurrent(&pool);
  // Each created block is kept here, because the test has to release them itself once the engine
  // sound is gone.
  std::vector<KCORE::PropertyBlockBase*> held;
  const PropertyPath table("Data.Cars.Test.Audio.EngineSounds");
  KCORE::Array<KCORE::String> banks;
  banks.PushBack(KCORE::String("Engine.bnk"));
  held.push_back(pool.CreateArray<KCORE::String>(table + PropertyPath("Soundbanks"), banks));
  held.push_back(pool.Create<KCORE::String>(table + PropertyPath("Event_Start"), KCORE::String("Play_Engine")));
  held.push_back(pool.Create<KCORE::String>(table + PropertyPath("RTPC_Rpm"), KCORE::String("RPM")));
  KCORE::HermiteCurve same;  // shaped rpm = raw rpm
  // Shaping reads the curve in thousands: raw 5,500 is looked up at 5.5, gives 5.5 and scales back
  // to 5,500. The last key at 20 lies well beyond the 10 that redline needs.
  same.AddKey(0.0f, 0.0f, 1.0f, 1.0f);
  same.AddKey(20.0f, 20.0f, 1.0f, 1.0f);
  held.push_back(pool.Create<KCORE::HermiteCurve>(table + PropertyPath("RpmCurveGear_03"), same));
  // This path ends in a dot while the table path above has none before Audio; both spellings must
  // lead to the same table.
  held.push_back(pool.Create<KCORE::String>(PropertyPath("Cars.Car0.DatabasePath"), KCORE::String("Data.Cars.Test.")));

  {
    AudioResourceManagerScope resources;
    AudioTempFolder folder;
    folder.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
    folder.Write("Engine.bnk", AudioBankBytes(EngineLoopbackBank()));
    folder.Write("1.wem", MakeSineWav(440.0, 0.5));
    KAUDIO::AudioEventSystem system;
    system.Init(AudioLoopbackConfig(folder.Path()));
    ASSERT_TRUE(system.GetEngine().IsInitialised());
    KENGINE::AudioEventBackend backend(system);
    KENGINE::ScopedAudioBackend scoped(&backend);
    {
      KGAME::EngineSounds engine(nullptr, PropertyPath("Cars.Car0"), PropertyPath("EngineSounds"));
      engine.Init();
      EXPECT_EQ(engine.GetTablePath(), table);
      // Loading finishes over several updates, so the wait itself has to drive the bank handler on
      // each try.
      ASSERT_TRUE(AudioWaitFor([&] {
        system.GetBankHandler()->Update(nullptr);
        return engine.IsLoaded();
      }));
      ASSERT_TRUE(engine.IsPlaying()) << "the start event plays once the bank is in";

      // Steps the sound once at the given rpm, throws away 2,400 frames (50 ms at 48 kHz) so the
      // old pitch is gone, then measures the left channel over the next 200 ms. Buffers hold two
      // samples per frame.
      auto render = [&](float rpm) {
        KGAME::CARSOUND::EngineSoundInput in;
        in.dt = 0.016f;
        in.rpm = rpm, in.idleRpm = 800.0f, in.redlineRpm = 7000.0f;
        // Gear 3 is the gear given a curve in the table above.
        in.gear = 3;
        engine.StepWith(in);
        std::vector<float> skip(2 * 2400), mix(2 * 9600);
        system.GetEngine().RenderLoopback(skip.data(), 2400);
        system.GetEngine().RenderLoopback(mix.data(), 9600);
        return ChannelFrequency(mix, 0, 48000);
      };
      const double idle = render(800.0f);      // raw 1,000: pitch 1
      const double middle = render(3900.0f);   // raw 5,500: pitch 1.5
      const double redline = render(7000.0f);  // raw 10,000: pitch 2
      // The tolerances grow with the pitch, about 1.4 percent of each tone.
      EXPECT_NEAR(idle, 440.0, 6.0);
      EXPECT_NEAR(middle, 660.0, 9.0);
      EXPECT_NEAR(redline, 880.0, 12.0);
      EXPECT_LT(idle, middle);
      EXPECT_LT(middle, redline);
    }
  }
  for (KCORE::PropertyBlockBase* b : held) b->Release();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
