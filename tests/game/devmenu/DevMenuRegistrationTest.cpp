// The developer menu's classes in the client's component factory: every name
// the menu's templates may use creates its class; the server has none.

#include "Game.h"
#include "Server.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kgame/devmenu/DevMenu.h"
#include "kgame/devmenu/DevMenuCamera.h"
#include "kgame/devmenu/DevMenuItems.h"
#include "kgame/devmenu/DevMenuRegistration.h"
#include "kgame/devmenu/DevMenuWeather.h"
#include "kgame/devmenu/WeatherAnimationComponent.h"
#include "kgame/freecam/FreeCameraController.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using KCORE::PropertyPath;

class DevMenuRegistrationTest : public enginetest::PoolTest {};

// Builds the check for one table row. dynamic_cast gives null for an object of an unrelated class,
// so a name wired to the wrong class yields false, while a class derived from T would still pass.
template <class T>
std::function<bool(KENGINE::GameComponent*)> DevMenuRegistrationIs() {
  return [](KENGINE::GameComponent* c) { return dynamic_cast<T*>(c) != nullptr; };
}

TEST_F(DevMenuRegistrationTest, EveryNameCreatesItsClassInTheClientAndNoneInTheServer) {
  Game game(nullptr, "Client", nullptr);
  game.RegisterComponentClasses();
  Server server(nullptr, PropertyPath("Server"));
  server.RegisterComponentClasses();

  // Rows stand in the order of kDevMenuClassNames, because the loop compares the two lists index
  // by index. A class added to the registration needs its row at the same position here.
  struct Row {
    const char* name;
    std::function<bool(KENGINE::GameComponent*)> is;
    bool entry;  // a menu entry (or page)
  } rows[] = {
      {"DevMenu", DevMenuRegistrationIs<KGAME::DevMenu>(), true},
      {"ShowFPS", DevMenuRegistrationIs<KGAME::ShowFPS>(), true},
      {"ShowCollisions", DevMenuRegistrationIs<KGAME::ShowCollisions>(), true},
      {"ShowClutterAABBs", DevMenuRegistrationIs<KGAME::ShowClutterAABBs>(), true},
      {"TimeAccelerationMenuItem", DevMenuRegistrationIs<KGAME::TimeAccelerationMenuItem>(), true},
      {"TimePause", DevMenuRegistrationIs<KGAME::TimePause>(), true},
      {"FreeCameraMenuItem", DevMenuRegistrationIs<KGAME::FreeCameraMenuItem>(), true},
      {"DropCar", DevMenuRegistrationIs<KGAME::DropCar>(), true},
      {"BanCityDevMenuItem", DevMenuRegistrationIs<KGAME::BanCityDevMenuItem>(), true},
      {"UnbanCityDevMenuItem", DevMenuRegistrationIs<KGAME::UnbanCityDevMenuItem>(), true},
      {"DebugAudioToggle", DevMenuRegistrationIs<KGAME::DebugAudioToggle>(), true},
      {"GammaModifier", DevMenuRegistrationIs<KGAME::GammaModifier>(), true},
      {"FreeCameraController", DevMenuRegistrationIs<KGAME::FreeCameraController>(), false},
      {"CarDebugController", DevMenuRegistrationIs<KGAME::CarDebugController>(), true},
      {"SphericalCameraMenuItem", DevMenuRegistrationIs<KGAME::SphericalCameraMenuItem>(), true},
      {"FreeCameraYToggle", DevMenuRegistrationIs<KGAME::FreeCameraYToggle>(), true},
      {"WeatherAnimationComponent", DevMenuRegistrationIs<KGAME::WeatherAnimationComponent>(), false},
      {"AnimateWeatherDebug", DevMenuRegistrationIs<KGAME::AnimateWeatherDebug>(), true},
      {"WeatherDevMenuItem", DevMenuRegistrationIs<KGAME::WeatherDevMenuItem>(), true},
  };
  // Fatal on purpose: the loop uses the row's index on kDevMenuClassNames too, so equal lengths
  // have to be settled before it starts.
  ASSERT_EQ(std::size(rows), KGAME::kDevMenuClassCount);
  KENGINE::ComponentFactory& factory = game.GetComponentFactory();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(KGAME::kDevMenuClassNames[i], row.name) << "registration order";
    // Names are looked up in both factories within the same pass, so registering a menu class for
    // the server as well fails under the name of that class.
    EXPECT_EQ(server.GetComponentFactory().Find(row.name), nullptr);
    ASSERT_NE(factory.Find(row.name), nullptr);
    KENGINE::GameComponent* made = factory.Create(&game, PropertyPath("Debug.DevMenu"), PropertyPath(row.name), row.name);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(row.is(made));
    // Compared with the flag in both directions: an entry that loses the DevMenuItem base fails,
    // and so does a plain component, such as WeatherAnimationComponent, that gains it.
    EXPECT_EQ(dynamic_cast<KGAME::DevMenuItem*>(made) != nullptr, row.entry);
    // The component is given up before the next row creates another one under the same parent
    // path.
    made->Release();
  }
  // The names keep their letters exactly.
  EXPECT_EQ(factory.Find("ShowClutterAabbs"), nullptr);
  EXPECT_EQ(factory.Find("ShowFps"), nullptr);

  // The normal run mode's adder finds the free camera's class registered and
  // keeps its creator.
  auto* creator = factory.Find("FreeCameraController");
  // The creator pointer was read before the adder exists; comparing it with a second lookup after
  // Add shows whether the entry was replaced, which a mere null check would miss.
  KENGINE::ComponentAdder adder(&factory, &game.GetComponentLoader(), &game);
  adder.Add<KGAME::FreeCameraController>(PropertyPath("Debug.DevMenu.FreeCameraController"));
  EXPECT_EQ(factory.Find("FreeCameraController"), creator);
  // The loader belongs to the game, so it is released while the game is still up; the shutdowns
  // come last.
  game.GetComponentLoader().Release(true);
  game.Shutdown();
  server.Shutdown();
}

}  // namespace
