#pragma once
// The sheet every object kind of a race carries: the gameplay sheet plus the
// boost level an object grants.

#include <cstdint>

#include "kengine/component/GameComponent.h"
#include "kgame/objectproperty/GameplayPropertySheet.h"

class GameSpecificSheet : public KGAME::GameplayPropertySheet {
 public:
  void CopyFrom(const KVISUAL::ObjectPropertySheet& other) override;
  void ReadExtra(const KCORE::PropertyTable& table) override;
  void OverlayExtra(const KVISUAL::ObjectPropertySheet& other) override;

  int32_t boostLevel = -1;
};

// The sheet creator the game installs in the object property manager.
KVISUAL::ObjectPropertySheet* CreateGameSpecificSheet();

// Makes the object property manager create the game's sheets from now on:
// a race's objects carry the gameplay values. Nothing is undone when it
// goes; the menus after a race keep the game's sheets.
class GameSpecificSheetLoader : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "GameSpecificSheetLoader";

  GameSpecificSheetLoader(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                          const KCORE::PropertyPath& name);
  // Again for a manager created after this component in the same load.
  void Init() override;
};
