#pragma once
// The game's object property sheet: the scene's sheet plus whether an object
// acts as a static one.

#include <cstdint>

#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace KGAME {

class GameplayPropertySheet : public KVISUAL::ObjectPropertySheet {
 public:
  GameplayPropertySheet() = default;

  // Every setting of another sheet; the derived ones only from a sheet of
  // the same kind.
  void CopyFrom(const KVISUAL::ObjectPropertySheet& other) override;
  // "ActAsStatic", when the table holds it.
  void ReadExtra(const KCORE::PropertyTable& table) override;
  // "ActAsStatic", when the other sheet has set it.
  void OverlayExtra(const KVISUAL::ObjectPropertySheet& other) override;

  uint8_t actAsStatic = 0;
};

// Takes one setting from a table or from another sheet that defines it, and
// names it in the target's defined names: the rule every derived sheet
// follows for its own settings.
template <class T>
bool ReadExtraValue(KVISUAL::ObjectPropertySheet& sheet, const KCORE::PropertyTable& table, const char* name,
                    T& value) {
  if (!KVISUAL::ReadPropertyValue(table, name, value)) return false;
  sheet.AddDefinedName(name);
  return true;
}
template <class T>
bool OverlayExtraValue(KVISUAL::ObjectPropertySheet& sheet, const KVISUAL::ObjectPropertySheet& other,
                       const char* name, T& value, const T& otherValue) {
  if (!other.Defines(name)) return false;
  value = otherValue;
  sheet.AddDefinedName(name);
  return true;
}

}  // namespace KGAME
