// The application's settings component publishes the launcher's quality
// choices where the visualiser and the cars read them.

#include "../flow/FlowTestSupport.h"
#include "settings/AppSettingsManager.h"

#include <gtest/gtest.h>

namespace {

using namespace flowtest;

// Checks that the settings component, on Init, writes the launcher's choices into the property
// pool under Client.SettingsManager. Make starts a minimal game flow and initialises the
// component, so a test sets its template values or launcher choices beforehand and reads the pool
// afterwards. The choices are static and outlive a test, so TearDown clears them.
class AppSettingsManagerTest : public FlowTest {
 protected:
  void TearDown() override {
    AppSettingsManager::ClearLauncherChoices();
    FlowTest::TearDown();
  }
  AppSettingsManager* Make() {
    Start(Declare("Menu", "TestState") + From("Initial", Go("Go", "Menu") + PrivilegeChoice("Menu")), nullptr, false);
    auto* manager = new AppSettingsManager(game_, KCORE::PropertyPath(""), KCORE::PropertyPath("SettingsManager"));
    manager->Init();
    return manager;
  }
  // Dereferences the pool's pointer directly, so the property must already exist with this type;
  // Make has to come first.
  int ReadInt(const char* path) { return *KCORE::PropertyPool::GetCurrent()->GetValuePtr<int>(KCORE::PropertyPath(path)); }
  bool ReadBool(const char* path) {
    return *KCORE::PropertyPool::GetCurrent()->GetValuePtr<bool>(KCORE::PropertyPath(path));
  }
};

TEST_F(AppSettingsManagerTest, WithoutTheLauncherTheDefaultsOrTheTemplatesValuesStay) {
  // The template's shadow quality is kept; the others take their defaults.
  KCORE::PropertyPool::GetCurrent()->SetValue(KCORE::PropertyPath("Client.SettingsManager.ShadowQuality"), int32_t(2));
  // The template's value is written before the component exists, so a default applied during Init
  // would show up as something other than 2.
  AppSettingsManager* manager = Make();
  EXPECT_EQ(manager->GetShadowQuality(), 2);
  EXPECT_EQ(ReadInt("Client.SettingsManager.ShadowQuality"), 2);
  EXPECT_TRUE(ReadBool("Client.SettingsManager.UseDynamicReflections"));
  EXPECT_EQ(ReadInt("Client.SettingsManager.AntialiasingQuality"), 1);
}

TEST_F(AppSettingsManagerTest, TheLaunchersChoicesAreWrittenOnInit) {
  AppSettingsManager::SetLauncherChoices({0, 0, 0});
  AppSettingsManager* manager = Make();
  EXPECT_EQ(ReadInt("Client.SettingsManager.ShadowQuality"), 0);
  EXPECT_FALSE(ReadBool("Client.SettingsManager.UseDynamicReflections"));
  EXPECT_EQ(ReadInt("Client.SettingsManager.AntialiasingQuality"), 0);
  EXPECT_FALSE(manager->UsesDynamicReflections());
  // Out-of-range values never reach the readers' tables.
  AppSettingsManager::SetLauncherChoices({7, 1, -4});
  // A second Init publishes the new choices over the first ones. Shadow quality 7 comes down to 2
  // and antialiasing -4 goes up to 0, while the 1 in the middle reads back as true.
  manager->Init();
  EXPECT_EQ(ReadInt("Client.SettingsManager.ShadowQuality"), 2);
  EXPECT_TRUE(ReadBool("Client.SettingsManager.UseDynamicReflections"));
  EXPECT_EQ(ReadInt("Client.SettingsManager.AntialiasingQuality"), 0);
}

}  // namespace
