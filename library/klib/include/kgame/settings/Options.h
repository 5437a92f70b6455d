#pragma once
// "Save.Options": defines the player's twenty options with their defaults
// when the application starts, so that every reader finds them whether or
// not a save has been loaded (a loaded save overwrites the values). It reacts
// to no change: the options menu writes them and ProfileDataUpdate pushes
// the ones other systems do not read themselves.

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class Options : public KENGINE::ClientComponent, public KCORE::PropertyListener {
 public:
  static constexpr const char* kClassName = "Options";
  enum class Kind { Float, Bool, Int };
  struct Option {
    const char* path;
    Kind kind;
    float value;  // the default (0/1 for a switch)
  };
  static constexpr int kOptionCount = 20;
  static const Option kOptions[kOptionCount];

  // Creates the options in the current pool (a value already there is kept).
  Options(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
          const KCORE::PropertyPath& name);
  // Releases them in reverse order.
  ~Options() override;

  bool IsDefined(int index) const { return handles_[index].IsBound(); }

 private:
  // The typed handle's whole state is its base's reference.
  KCORE::PropertyBaseWithoutType handles_[kOptionCount];
};

}  // namespace KGAME
