// The sample sound tables load from their XML databases where the sounds
// read them: both culling groups are complete, the traffic type has its
// beep, the fly-by names a kind, and every sample car's engine plays a
// rising rpm in each gear.

#include <gtest/gtest.h>

#include <string>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/audio/AudioCulling.h"
#include "kgame/audio/CarSoundModel.h"

namespace {

using KCORE::PropertyPath;

// Mounts the sample sound databases in a property pool of its own, pumps the resource handler
// until all of them are in, then reads values back by full property path. The mount table decides
// where each file's values appear, and the checks below look them up under those same prefixes, so
// a path changed in one place must change in the other. The culling groups, traffic and fly-by
// tables are checked once; the engine, tyre and AI values are checked for each of three cars.
TEST(SampleAudioData, TheRaceSoundTablesLoadAndAreComplete) {
  KCORE::PropertyPool pool{"audio-sample"};
  // AudioCullingSettings::Read below is handed only a path and no pool, so this pool has to be the
  // current one before anything is read.
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    // Each row pairs the property path a database is mounted at with its file under the folder set
    // above. A car needs two rows, Audio and AudioAI, because the car loop reads from both.
    const char* const mounts[][2] = {
        {"Data.Audio.InGame", "Data/AudioInGame.xml"},
        {"Data.Audio.GlobalGameSettings", "Data/AudioGlobalGame.xml"},
        {"Data.Audio.CullingGroups", "Data/AudioCulling.xml"},
        {"Data.Audio.TrafficSounds", "Data/AudioTraffic.xml"},
        {"Data.Audio.FlybySounds", "Data/AudioFlyby.xml"},
        {"Data.Cars.Coupe.Audio", "Data/CarCoupeAudio.xml"},
        {"Data.Cars.Coupe.AudioAI", "Data/CarCoupeAudioAI.xml"},
        {"Data.Cars.Wagon.Audio", "Data/CarWagonAudio.xml"},
        {"Data.Cars.Wagon.AudioAI", "Data/CarWagonAudioAI.xml"},
        {"Data.Cars.AI.Coupe.Audio", "Data/CarAICoupeAudio.xml"},
        {"Data.Cars.AI.Coupe.AudioAI", "Data/CarAICoupeAudioAI.xml"},
    };
    // The handles live to the end of the inner block, so they are destroyed before the pool that
    // owns the handler.
    std::vector<KCORE::ResourceHandle> handles;
    for (const auto& m : mounts) {
      handler->AddDatabase(PropertyPath(m[0]), m[1]);
      handles.push_back(handler->GetDatabase(PropertyPath(m[0])));
    }
    // Loading advances only through Update here. The cap on the number of passes turns a load that
    // never finishes into a failed assertion instead of a hang.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());

    for (const char* group : {"Data.Audio.CullingGroups.TrafficSounds", "Data.Audio.CullingGroups.FlybySounds"}) {
      KGAME::AudioCullingSettings settings;
      const char* missing = nullptr;
      // The name stays null unless Read fills it in, and a null char pointer must not be streamed,
      // hence the fallback to an empty text.
      EXPECT_TRUE(settings.Read(PropertyPath(group), &missing)) << group << " lacks " << (missing ? missing : "");
      EXPECT_GT(settings.playbackLimit, 0) << group;
      EXPECT_GT(settings.maxDistance, 0.0f) << group;
    }
    const KCORE::PropertyBlockTable* traffic = pool.FindTable(PropertyPath("Data.Audio.TrafficSounds"));
  ASSERT_NE(traffic, nullptr);
  ASSERT_EQ(traffic->GetTables().Size(), 1u) << "one sound type";
  EXPECT_EQ(traffic->GetTables()[0]->GetPath(), PropertyPath("Data.Audio.TrafficSounds.car"));
    EXPECT_EQ(pool.GetString(PropertyPath("Data.Audio.TrafficSounds.car.BeepSoundStart"), KCORE::String()),
              "Play_Traffic_Beep");
    // One property holds several strings, picked by the last argument. The empty default cannot
    // equal the expected name, so a missing entry fails.
    EXPECT_EQ(pool.GetString(PropertyPath("Data.Audio.FlybySounds.FlybyObjectsAdd"), KCORE::String(), 0), "Car");
    EXPECT_EQ(pool.GetString(PropertyPath("Data.Audio.FlybySounds.FlybyObjectsAdd"), KCORE::String(), 1),
              "TrafficManager");
    EXPECT_EQ(pool.GetString(PropertyPath("Data.Audio.GlobalGameSettings.GlobalFlyTimeParam"), KCORE::String()),
              "FlyTime");

    for (const char* car : {"Data.Cars.Coupe.", "Data.Cars.Wagon.", "Data.Cars.AI.Coupe."}) {
      const PropertyPath engine = PropertyPath(car) + PropertyPath("Audio.EngineSounds");
      // Gears -1 to 6 make eight curves per car. A missing one stops the test, since the curve is
      // dereferenced next.
      for (int gear = -1; gear <= 6; ++gear) {
        const auto* curve = pool.GetValuePtr<KCORE::HermiteCurve>(engine + PropertyPath(KGAME::CARSOUND::GearCurveKey(gear)));
        ASSERT_NE(curve, nullptr) << car << " gear " << gear;
        // Only the two ends are compared: a curve that is flat or falling overall fails, while a
        // dip between 1000 and 10000 would go unnoticed.
        const float low = KGAME::CARSOUND::ShapedRpm(*curve, 1000.0f);
        const float high = KGAME::CARSOUND::ShapedRpm(*curve, 10000.0f);
        EXPECT_LT(low, high) << car << " gear " << gear;
      }
      EXPECT_NE(pool.GetValuePtr<KCORE::HermiteCurve>(engine + PropertyPath("GearShift.GearShiftRpmCurve")), nullptr);
      EXPECT_NE(pool.GetValuePtr<float>(engine + PropertyPath("BackFireEventProbability")), nullptr);
      EXPECT_EQ(pool.GetString(PropertyPath(car) + PropertyPath("Audio.SurfaceSounds.Event_Start"), KCORE::String()),
                "Play_Tyres");
      EXPECT_NE(pool.GetValuePtr<KCORE::HermiteCurve>(PropertyPath(car) + PropertyPath("AudioAI.EngineSounds.RpmCurve")),
                nullptr);
      EXPECT_NE(pool.GetValuePtr<float>(PropertyPath(car) + PropertyPath("AudioAI.EngineSounds.Limits.LoadMax")),
                nullptr);
    }
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
