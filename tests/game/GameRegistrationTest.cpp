#include "GameRegistration.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/render/Visualizer.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"

#include <gtest/gtest.h>

namespace {

TEST(GameRegistration, ComponentsAreCreatedByTheirClassNames) {
  KENGINE::ComponentFactory factory;
  RegisterGameComponents(factory);
  EXPECT_NE(factory.Find("ObjectPropertyManager"), nullptr);
  EXPECT_NE(factory.Find("CarUpgradeDatabase"), nullptr);
  // The car's classes, for entries written by name (the demo's controller).
  for (const char* name : {"Car", "CarForces", "CarStatus", "BaseController", "PlayerController",
                           "DemoPlayerController", "CarControlController"}) {
    EXPECT_NE(factory.Find(name), nullptr) << name;
  }
  // The car effects' classes, written by name where a rule shares its lines.
  for (const char* name : {"CarEffects", "CarEffectState", "TireEffect", "PostprocessTracker", "CarSkinReload"}) {
    EXPECT_NE(factory.Find(name), nullptr) << name;
  }
  KENGINE::GameComponent* made =
      factory.Create(nullptr, KCORE::PropertyPath(""), KCORE::PropertyPath("SoftBodyDeformManager"),
                     "SoftBodyDeformManager");
  auto* manager = dynamic_cast<KGAME::SoftBodyDeformManager*>(made);
  ASSERT_NE(manager, nullptr);
  // It runs its runner on the "DeformQueue" from the start.
  KGAME::DeformRequest nothing;
  nothing.type = 8;
  EXPECT_TRUE(manager->PostRequests(&nothing, 1));
  manager->Flush();
  EXPECT_EQ(manager->GetRunner().GetWaitingCount(), 0u);
  manager->Release();
  KENGINE::GameComponent* visualizer =
      factory.Create(nullptr, KCORE::PropertyPath(""), KCORE::PropertyPath("Visualizer"), "Visualizer");
  ASSERT_NE(dynamic_cast<KGAME::Visualizer*>(visualizer), nullptr);
  visualizer->Release();
  EXPECT_EQ(factory.Create(nullptr, KCORE::PropertyPath(""), KCORE::PropertyPath("X"), "NoSuchComponent"), nullptr);
}

}  // namespace
