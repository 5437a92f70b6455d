#pragma once
// The game's save: the save sections of the current property pool as
// "SAVEPOOL.XML" in the save folder "autosave.bin", written and read by the
// profile's save manager on its worker thread. The document is taken on the
// main thread when the save is asked for; a load parses the file on the
// worker and parks the values, which the career checks and applies in the
// completion on the main thread, so a damaged file changes nothing.

#include <mutex>
#include <string>
#include <vector>

#include "kengine/profile/ProfileSave.h"
#include "kgame/career/ProfileSave.h"

namespace KGAME {

class GameSave : public KENGINE::ProfileSaveObject {
 public:
  static constexpr const char* kFileName = "SAVEPOOL.XML";

  GameSave() = default;
  ~GameSave() override;

  const char* GetFileName() const override { return kFileName; }
  bool Load(KCORE::File& file) override;
  bool Save(KCORE::File& file) override;

  // Main thread: the document of the save sections as they are now.
  void Prepare();
  // The description of the game's save folder.
  static KENGINE::ProfileSaveDescription MakeDescription();
  // Main thread, after a load: moves the parsed values out; false with the
  // reason when the file was refused or nothing was read.
  bool TakeLoaded(std::vector<ProfileRecord>* records, std::string* error);
  void ClearLoaded();

 private:
  std::mutex mutex_;
  std::string document_;
  std::vector<ProfileRecord> parked_;
  std::string parkedError_;
  bool parkedValid_ = false;
};

}  // namespace KGAME
