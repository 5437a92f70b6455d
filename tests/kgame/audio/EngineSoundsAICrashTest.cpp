// An AI car's engine sound hears the car's contacts: a contact closing at
// the table's crash speed or faster is a crash, a slower one (or a broken
// contact) is not.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kcollide/narrow/Contact.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/AudioSource.h"
#include "kgame/audio/CarSounds.h"

namespace {

using KCORE::PropertyPath;

TEST(EngineSoundsAICrashTest, AContactIsACrashFromTheTablesClosingSpeedOn) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float tableSpeed;  // 0: the table has no "CrashReactionSpeed"
    float closing;     // m/s along the contact normal
    bool crash;
  } cases[] = {
      {"below the default", 0.0f, 4.9f, false},
      {"at the default", 0.0f, KGAME::EngineSoundsAI::kDefaultCrashReactionSpeed, true},
      {"separating as fast", 0.0f, -6.0f, true},
      {"below the table's", 10.0f, 9.0f, false},
      {"above the table's", 10.0f, 12.0f, true},
      {"a broken contact", 0.0f, kNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KCORE::PropertyPool pool("aicrash");
    KCORE::PropertyPool::MakeCurrent(&pool);
    std::vector<KCORE::PropertyBlockBase*> held;
    held.push_back(pool.Create<KCORE::String>(PropertyPath("Cars.Car1.DatabasePath"), KCORE::String("Data.Cars.Test")));
    const PropertyPath table("Data.Cars.Test.AudioAI.EngineSounds");
    held.push_back(pool.Create<float>(table + PropertyPath("CrashReactionTime"), 0.5f));
    held.push_back(pool.Create<KCORE::String>(table + PropertyPath("RTPC_CrashReaction"), KCORE::String("Crash")));
    if (c.tableSpeed > 0.0f) held.push_back(pool.Create<float>(table + PropertyPath("CrashReactionSpeed"), c.tableSpeed));
    KENGINE::RecordingAudioBackend recording;
    {
      KENGINE::ScopedAudioBackend scoped(&recording);
      KGAME::EngineSoundsAI sound(nullptr, PropertyPath("Cars.Car1"), PropertyPath("EngineSoundsAI"));
      sound.Init();
      ASSERT_TRUE(sound.IsLoaded());
      EXPECT_EQ(sound.GetCrashReactionSpeed(),
                c.tableSpeed > 0.0f ? c.tableSpeed : KGAME::EngineSoundsAI::kDefaultCrashReactionSpeed);
      KC::Contact contact;
      contact.normal = KC::Vector3(0.0f, 0.0f, 1.0f);
      contact.velocity1 = KC::Vector3(3.0f, 0.0f, c.closing);  // sliding along does not count
      sound.OnCarContact(nullptr, nullptr, contact);
      EXPECT_EQ(sound.IsCrashCounting(), c.crash);
    }
    for (KCORE::PropertyBlockBase* b : held) b->Release();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
}

}  // namespace
