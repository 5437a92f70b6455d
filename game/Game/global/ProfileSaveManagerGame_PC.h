#pragma once
// The game's save manager: the PC save manager with its progress notices on
// the overlay. A save or load shows the notice the overlay marks as shown,
// a list or delete shows the text alone; when any operation ends the notice
// is taken down whatever kind it was. Main thread only (the save maps call
// these; the worker's file work never does). Without an overlay nothing is
// shown.

#include <string>

#include "kengine/profile/ProfileSaveManager.h"

class ProfileSaveManagerGame_PC : public KENGINE::ProfileSaveManagerPC {
 public:
  explicit ProfileSaveManagerGame_PC(std::string savesFolder = std::string())
      : ProfileSaveManagerPC(std::move(savesFolder)) {}

  void OnSaveStarted() override;
  void OnLoadStarted() override;
  void OnListStarted() override;
  void OnDeleteStarted() override;
  void OnOperationFinished() override;
};
