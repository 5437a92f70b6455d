/*
 * Extends the gameplay property sheet with one value, boostLevel, and has the object property
 * manager create this sheet. Copying, reading and overlaying each run the gameplay base first and
 * then handle the extra value. The loader hands the creator to the manager's instance, once on
 * construction and again in Init.
 */
#include "GameSpecificSheet.h"

#include "kvisual/objectproperty/ObjectPropertyManager.h"

void GameSpecificSheet::CopyFrom(const KVISUAL::ObjectPropertySheet& other) {
  GameplayPropertySheet::CopyFrom(other);
  // A sheet of another class makes the cast null, so boostLevel keeps its value, which is -1 until
  // something sets it.
  if (const auto* same = dynamic_cast<const GameSpecificSheet*>(&other)) boostLevel = same->boostLevel;
}

void GameSpecificSheet::ReadExtra(const KCORE::PropertyTable& table) {
  GameplayPropertySheet::ReadExtra(table);
  KGAME::ReadExtraValue(*this, table, "BoostLevel", boostLevel);
}

void GameSpecificSheet::OverlayExtra(const KVISUAL::ObjectPropertySheet& other) {
  GameplayPropertySheet::OverlayExtra(other);
  if (const auto* same = dynamic_cast<const GameSpecificSheet*>(&other)) {
    KGAME::OverlayExtraValue(*this, other, "BoostLevel", boostLevel, same->boostLevel);
  }
}

KVISUAL::ObjectPropertySheet* CreateGameSpecificSheet() { return new GameSpecificSheet; }

namespace {
void InstallGameSheets() {
  if (KVISUAL::ObjectPropertyManager* manager = KVISUAL::ObjectPropertyManager::GetInstance()) {
    manager->SetSheetCreator(&CreateGameSpecificSheet);
  }
}
}  // namespace

GameSpecificSheetLoader::GameSpecificSheetLoader(KENGINE::GameClientServerBase* owner,
                                                 const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  InstallGameSheets();
}

void GameSpecificSheetLoader::Init() {
  ClientComponent::Init();
  InstallGameSheets();
}
