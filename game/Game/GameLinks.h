#pragma once
// Links of the game rules whose ends are classes not built yet: written by
// class and member name as rows that wait in the loader. Unlike the rule
// base's rows, the paths are kept as the rule writes them: a game state is
// found by its own path in the client's state machine ("IngameState.InRace"),
// which must not carry the load's base path, and a component path is
// resolved against the owner's base path when it is relative.

#include <string>

#include "kcore/property/PropertyPath.h"
#include "kengine/component/ComponentLoader.h"

class GameLinkRows {
 public:
  // Queues rows (remove = false) or takes out the first equal pending row
  // per To (remove = true); with no loader it does nothing.
  GameLinkRows(KENGINE::ComponentLoader* loader, bool remove, const char* sourceClass, const char* event,
               const KCORE::PropertyPath& sourcePath)
      : loader_(loader), remove_(remove) {
    source_.sourceClass = sourceClass;
    source_.event = event;
    source_.sourcePath = sourcePath.ToString().c_str();
  }

  const GameLinkRows& To(const char* targetClass, const char* handler, const KCORE::PropertyPath& targetPath) const {
    if (!loader_) return *this;
    KENGINE::PendingLinkRow row = source_;
    row.targetClass = targetClass;
    row.handler = handler;
    row.targetPath = targetPath.ToString().c_str();
    if (remove_) {
      loader_->RemoveLinkRow(row);
    } else {
      loader_->AddLinkRow(row);
    }
    return *this;
  }

 private:
  KENGINE::ComponentLoader* loader_;
  bool remove_;
  KENGINE::PendingLinkRow source_;
};
