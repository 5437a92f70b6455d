/*
 * Carries the extra setting actAsStatic through copying, reading from a property table and
 * overlaying; a source sheet of another class supplies no value for it, and a table's true or
 * false is stored as 1 or 0.
 */
#include "kgame/objectproperty/GameplayPropertySheet.h"

namespace KGAME {

void GameplayPropertySheet::CopyFrom(const KVISUAL::ObjectPropertySheet& other) {
  CopyBaseFrom(other);
  if (const auto* same = dynamic_cast<const GameplayPropertySheet*>(&other)) actAsStatic = same->actAsStatic;
}

void GameplayPropertySheet::ReadExtra(const KCORE::PropertyTable& table) {
  bool value = false;
  if (ReadExtraValue(*this, table, "ActAsStatic", value)) actAsStatic = value ? 1 : 0;
}

void GameplayPropertySheet::OverlayExtra(const KVISUAL::ObjectPropertySheet& other) {
  if (const auto* same = dynamic_cast<const GameplayPropertySheet*>(&other)) {
    OverlayExtraValue(*this, other, "ActAsStatic", actAsStatic, same->actAsStatic);
  }
}

}  // namespace KGAME
