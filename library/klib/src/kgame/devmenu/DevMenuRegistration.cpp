/*
 * Makes the developer menu's component classes creatable by name through a component factory. The
 * names sit in one table, and the registration function pairs each entry with a C++ type by a
 * literal index, so the order of the table and the order of the calls form one contract.
 */
#include "kgame/devmenu/DevMenuRegistration.h"

#include "kgame/devmenu/DevMenu.h"
#include "kgame/devmenu/DevMenuCamera.h"
#include "kgame/devmenu/DevMenuItems.h"
#include "kgame/devmenu/DevMenuWeather.h"
#include "kgame/devmenu/WeatherAnimationComponent.h"
#include "kgame/freecam/FreeCameraController.h"

namespace KGAME {

// Inserting a name in the middle moves the later names onto the wrong types: one placed before
// "TimePause" would take index 5, and the TimePause type would be registered under the new name.
// Append instead, and raise kDevMenuClassCount with it, since that fixes the array's size.
const char* const kDevMenuClassNames[kDevMenuClassCount] = {
    "DevMenu",
    "ShowFPS",
    "ShowCollisions",
    "ShowClutterAABBs",
    "TimeAccelerationMenuItem",
    "TimePause",
    "FreeCameraMenuItem",
    "DropCar",
    "BanCityDevMenuItem",
    "UnbanCityDevMenuItem",
    "DebugAudioToggle",
    "GammaModifier",
    "FreeCameraController",
    "CarDebugController",
    "SphericalCameraMenuItem",
    "FreeCameraYToggle",
    "WeatherAnimationComponent",
    "AnimateWeatherDebug",
    "WeatherDevMenuItem",
};

// Each type has to be written out because Register takes it as a template argument, so a loop over
// the table cannot do this.
void RegisterDevMenuClasses(KENGINE::ComponentFactory& factory) {
  factory.Register<DevMenu>(kDevMenuClassNames[0]);
  factory.Register<ShowFPS>(kDevMenuClassNames[1]);
  factory.Register<ShowCollisions>(kDevMenuClassNames[2]);
  factory.Register<ShowClutterAABBs>(kDevMenuClassNames[3]);
  factory.Register<TimeAccelerationMenuItem>(kDevMenuClassNames[4]);
  factory.Register<TimePause>(kDevMenuClassNames[5]);
  factory.Register<FreeCameraMenuItem>(kDevMenuClassNames[6]);
  factory.Register<DropCar>(kDevMenuClassNames[7]);
  factory.Register<BanCityDevMenuItem>(kDevMenuClassNames[8]);
  factory.Register<UnbanCityDevMenuItem>(kDevMenuClassNames[9]);
  factory.Register<DebugAudioToggle>(kDevMenuClassNames[10]);
  factory.Register<GammaModifier>(kDevMenuClassNames[11]);
  factory.Register<FreeCameraController>(kDevMenuClassNames[12]);
  factory.Register<CarDebugController>(kDevMenuClassNames[13]);
  factory.Register<SphericalCameraMenuItem>(kDevMenuClassNames[14]);
  factory.Register<FreeCameraYToggle>(kDevMenuClassNames[15]);
  factory.Register<WeatherAnimationComponent>(kDevMenuClassNames[16]);
  factory.Register<AnimateWeatherDebug>(kDevMenuClassNames[17]);
  factory.Register<WeatherDevMenuItem>(kDevMenuClassNames[18]);
}

}  // namespace KGAME
