#pragma once
// The sheet every object kind of a race carries: the gameplay sheet plus the
// boost level an object grants.

#include <cstdint>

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
