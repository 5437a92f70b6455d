#pragma once
// The menus' classes in the client's component factory: the Flash view, the
// front-end and in-race master menus and the screens built so far.

namespace KENGINE {
class ComponentFactory;
}

void RegisterMenuComponents(KENGINE::ComponentFactory& factory);
