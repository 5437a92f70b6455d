// A source that is a component finds its sound engine through its own
// "Audio" property: the audio component it names, nothing when it names
// none (or once that component is gone), and the process's backend only
// when the property is missing.

#include <gtest/gtest.h>

#include <string>

#include "../EngineTestSupport.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/Audio.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClient.h"

namespace {

using KCORE::PropertyPath;

// Joins the two bases the way a sound-making component does: the component part is initialised
// first, then the source part reads its settings table. Every instance uses the same table, so
// only the "Audio" property differs between cases.
class SourceComponent : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Init() override {
    ClientComponent::Init();
    AudioSource::Init(PropertyPath("Data.Audio.Test"));
  }
};

class AudioSourceAudioPropertyTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // The table has to exist before a source is initialised. Its one event, "Go", is the one that
    // each case posts.
    held_.push_back(pool_.Create<KCORE::String>(PropertyPath("Data.Audio.Test.Event_Start"), KCORE::String("Go")));
  }
  // The held blocks are released before the base class takes its pool down.
  void TearDown() override {
    for (KCORE::PropertyBlockBase* b : held_) b->Release();
    held_.clear();
    PoolTest::TearDown();
  }
  // Creates a property and keeps its block until TearDown, so the value is still there when a
  // source looks it up.
  template <class T>
  void Value(const PropertyPath& path, const T& value) {
    held_.push_back(pool_.Create<T>(path, value));
  }

  std::vector<KCORE::PropertyBlockBase*> held_;
};

TEST_F(AudioSourceAudioPropertyTest, TheAudioPropertyChoosesTheEngine) {
  // Who is expected to receive the post: the named component's backend, the process's backend, or
  // neither.
  enum class Heard { Component, Process, Nobody };
  struct Case {
    const char* name;
    int kind;  // 0 none, 1 a path, 2 text
    const char* value;
    Heard heard;
  } cases[] = {
      {"the component's path", 1, "Engine.Audio", Heard::Component},
      {"the component's path as text", 2, "Engine.Audio", Heard::Component},
      {"no property", 0, "", Heard::Process},
      {"a path where nothing is", 1, "Engine.Nothing", Heard::Nobody},
      {"a component that is no audio component", 1, "Engine.Other", Heard::Nobody},
      {"empty text", 2, "", Heard::Nobody},
  };
  // Two recorders tell the routes apart: one stands for the process, the other is reached only
  // through the audio component.
  KENGINE::RecordingAudioBackend processWide, own;
  KENGINE::ScopedAudioBackend scoped(&processWide);
  KENGINE::GameClient client(nullptr, "Client");
  auto* audio = new KENGINE::Audio(&client, "Engine", "Audio");
  audio->SetStandInBackend(&own);
  // A component that exists but has the wrong class, so finding something at the path is not
  // enough to be heard.
  auto* other = new SourceComponent(&client, "Engine", "Other");
  const uint32_t go = KENGINE::AudioSource::GetId("Go");
  int car = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A car of its own per case: the property's block keeps its type.
    const std::string carPath = "Cars.Car" + std::to_string(car++);
    auto* source = new SourceComponent(&client, carPath.c_str(), "EngineSounds");
    // The property sits directly under the source's own path and is created before Init.
    const PropertyPath property = source->GetFullPath() + PropertyPath("Audio");
    if (c.kind == 1) Value(property, PropertyPath(c.value));
    if (c.kind == 2) Value(property, KCORE::String(c.value));
    source->Init();
    // A path to nothing and an empty text still count as having the property, which is why they do
    // not fall back to the process's backend.
    EXPECT_EQ(source->HasAudioProperty(), c.kind != 0);
    source->PostEvent(source->GetEventId("Event_Start"));
    // Both recorders are checked in each case. For "no property" the component's stays empty and
    // the process's holds one id; for "Engine.Nothing" both stay empty.
    EXPECT_EQ(own.PostsOf(source), c.heard == Heard::Component ? std::vector<uint32_t>{go} : std::vector<uint32_t>{});
    EXPECT_EQ(processWide.PostsOf(source),
              c.heard == Heard::Process ? std::vector<uint32_t>{go} : std::vector<uint32_t>{});
    source->Release();  // its destructor takes its posts from the recording
  }
  other->Release();
  audio->Release();
}

TEST_F(AudioSourceAudioPropertyTest, ASourceThatOutlivesItsAudioComponentGoesSilent) {
  KENGINE::RecordingAudioBackend processWide, own;
  KENGINE::ScopedAudioBackend scoped(&processWide);
  KENGINE::GameClient client(nullptr, "Client");
  auto* audio = new KENGINE::Audio(&client, "Engine", "Audio");
  audio->SetStandInBackend(&own);
  auto* source = new SourceComponent(&client, "Cars.Car0", "SurfaceSounds");
  Value(source->GetFullPath() + PropertyPath("Audio"), PropertyPath("Engine.Audio"));
  source->Init();
  // Confirms that the link was made, since otherwise the silence checked below would prove
  // nothing.
  ASSERT_TRUE(source->HasAudioComponent());
  EXPECT_EQ(source->GetBackend(), &own);
  // The component goes first on purpose. The source must notice this and not keep a pointer to the
  // backend it got through the component.
  audio->Release();
  EXPECT_EQ(source->GetBackend(), nullptr) << "not the process's, and not the dead component's";
  // The numbers are arbitrary ids: with no backend, a post and a parameter change must both be
  // dropped without a crash.
  source->PostEvent(7);
  source->SetRtpc(8, 1.0f);
  EXPECT_TRUE(processWide.posts.empty());
  source->Release();  // its destructor reaches no engine
}

}  // namespace
