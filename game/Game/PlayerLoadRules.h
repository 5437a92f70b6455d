#pragma once
// What the player and HUD rule bodies share: the values they read from the
// race description and the player, and a writer that turns their tables of
// entries, settings and link rows into writes on the running pass's adder.
//
// Built component classes go in typed (registered on their first add);
// classes not built yet go in by class name. Links naming a class not built
// yet wait in the loader as rows naming both ends, until the code that
// builds their last class turns them into typed links.

#include <cstdint>

#include "GameLoadRules.h"
#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/EventLinker.h"

namespace KENGINE {
class ComponentLoader;
}  // namespace KENGINE

namespace playerrules {

// The values of the race description and of the player the bodies read.
struct Inputs {
  explicit Inputs(const GameComponentLoadRuleParam* param);

  const GameComponentLoadRuleParam* param;
  const EventSettings* event;
  const PlayerEventSettings* player;

  int Mode() const;
  bool IsMode(GameMode mode) const { return Mode() == static_cast<int>(mode); }
  bool Network() const;
  int PlayerType() const;
  bool IsHuman() const { return PlayerType() == PlayerEventSettings::Human; }
  bool IsAI() const { return PlayerType() == PlayerEventSettings::AI; }
  // The player's place with every human player first, each group in list
  // order; found by the player's list position, whatever its "Id" holds.
  int ViewportIndex() const;
  // The text of the player's "CarDatabasePath".
  KCORE::String CarDatabasePathText() const;
  // The player entry's property of that name ("EventSettings.Player0.Id").
  KCORE::PropertyPath Entry(const char* name) const;
  // The first human player's HUD ("Client.Cars.Car0.HUD"); empty when the
  // race has no human player, and the rows that need it write nothing.
  KCORE::PropertyPath FirstHumanHud(const KCORE::PropertyPath& root) const;

  // Values of the race description.
  float StartSpeed() const;
  KCORE::PropertyPath TrackDatabasePath() const;
  KCORE::PropertyPath EventPath() const;
  bool BoostEnabled() const;
  bool EngineBoost() const;
  bool ContactTimerEnabled() const;
  int Countdown() const;
  int SkipSplitPoints() const;
  bool UserMadeCity() const;
  int CurrentEventScore() const;
  int FirstPlayerId() const;
  // Values of the player.
  int AIOverrideIndex() const;
  KCORE::Array<KCORE::String> UpgradeNames() const;
  KCORE::Array<float> UpgradeDurabilities() const;
};

// Where a link end's path is taken from.
enum EndKind : char {
  kBase = 'P',      // the rule's base path joined with the path ("" for the base path itself)
  kAbsolute = 'A',  // the path as written
  kRoot = 'R',      // the rule set's root path joined with the path
};

// One link row: source end and event, target end and handler, the classes
// named as the component classes name themselves.
struct LinkSpec {
  EndKind sourceKind;
  const char* sourcePath;
  const char* sourceClass;
  const char* event;
  EndKind targetKind;
  const char* targetPath;
  const char* targetClass;
  const char* handler;
};

// The writes of one pass of one rule.
class Writer {
 public:
  explicit Writer(const GameRuleBase& rule);

  const KCORE::PropertyPath& Base() const { return base_; }
  const KCORE::PropertyPath& Root() const { return root_; }
  // The base path joined with a relative path ("" gives the base path).
  KCORE::PropertyPath P(const char* relative) const;
  KCORE::PropertyPath R(const char* relative) const { return root_ + KCORE::PropertyPath(relative); }

  // A component entry of a built class: registered on its first add.
  template <class T>
  void Add(const char* relative) {
    if (adder_) adder_->template Add<T>(P(relative));
  }
  // A component entry of a class by its registered name, for classes not
  // built yet: the loader skips and lists it until the class is registered.
  void Entry(const char* relative, const char* className);
  void Int(const char* relative, int value);
  void Bool(const char* relative, bool value);
  void Float(const char* relative, float value);
  void Text(const char* relative, const KCORE::String& value);
  void Path(const char* relative, const KCORE::PropertyPath& value);
  void Texts(const char* relative, const KCORE::Array<KCORE::String>& values);
  void Floats(const char* relative, const KCORE::Array<float>& values);
  // Settings bound to a property of the player entry or the profile.
  void BoundText(const char* relative, const KCORE::PropertyPath& source);
  void BoundInt(const char* relative, const KCORE::PropertyPath& source);
  void BoundBool(const char* relative, const KCORE::PropertyPath& source);
  // Copies a template table onto the base path; values already written
  // keep theirs.
  void CopyTemplate(const char* templatePath);

  void RemoveEntry(const char* relative);
  void RemoveValue(const char* relative);

  // Queues the rows in order; a row whose path comes out empty is skipped.
  template <std::size_t N>
  void Links(const LinkSpec (&rows)[N]) {
    for (const LinkSpec& row : rows) Link(row);
  }
  void Link(const LinkSpec& row);
  // The same row with the target path given.
  void Link(const LinkSpec& row, const KCORE::PropertyPath& target);
  // Takes out the first waiting row equal to this one.
  void Unlink(const LinkSpec& row);
  void Unlink(const LinkSpec& row, const KCORE::PropertyPath& target);
  // A link between two built classes, connected when the load completes.
  template <class Source, class Target, class... A>
  void TypedLink(EndKind sourceKind, const char* sourcePath, KENGINE::Event Source::*event, const char* eventName,
                 EndKind targetKind, const char* targetPath, void (Target::*handler)(A...), const char* handlerName) {
    const KCORE::PropertyPath source = EndPath(sourceKind, sourcePath);
    const KCORE::PropertyPath target = EndPath(targetKind, targetPath);
    if (!loader_ || source.IsEmpty() || target.IsEmpty()) return;
    KENGINE::EventLinker<Source, A...>::Queue(loader_, source, event, eventName)
        .template To<Target>(handler, handlerName, target);
  }
  // Takes out the first queued typed link equal to this one.
  template <class Source, class Target, class... A>
  void TypedUnlink(EndKind sourceKind, const char* sourcePath, KENGINE::Event Source::*event, const char* eventName,
                   EndKind targetKind, const char* targetPath, void (Target::*handler)(A...),
                   const char* handlerName) {
    const KCORE::PropertyPath source = EndPath(sourceKind, sourcePath);
    const KCORE::PropertyPath target = EndPath(targetKind, targetPath);
    if (!loader_ || source.IsEmpty() || target.IsEmpty()) return;
    KENGINE::EventLinker<Source, A...>::Removal(loader_, source, event, eventName)
        .template To<Target>(handler, handlerName, target);
  }

 private:
  KCORE::PropertyPath EndPath(EndKind kind, const char* path) const;
  void Row(const LinkSpec& row, const KCORE::PropertyPath& target, bool remove);

  KENGINE::ComponentAdder* adder_;
  KENGINE::ComponentLoader* loader_;
  KCORE::PropertyPath root_;
  KCORE::PropertyPath base_;
};

}  // namespace playerrules
