#pragma once
// The game's save: "SAVEPOOL.XML" in the save folder "autosave.bin",
// written and read by the profile's save manager on its worker thread. The
// saved values live apart from the game's own in the game save's private
// property pool "Save" (the engine's part, KENGINE::GameSaveBase), below
// "SavedProperties": a save copies the save sections of the current pool
// there (main thread) and the database save object writes that table's
// document; a load parses the file on the worker and parks the values,
// which the career checks on the main thread before they reach the game's
// pool, so a damaged file changes nothing. (Every save copies all of them
// again, so a load does not fill the save pool: it would be copied over
// unread.)

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kengine/profile/GameSaveBase.h"
#include "kengine/profile/ProfileSave.h"
#include "kgame/career/ProfileSave.h"

namespace KCORE {
class PropertyPool;
}

namespace KGAME {

// The database save object: the save pool's "SavedProperties" as the file
// "SAVEPOOL.XML".
class GameSaveFile : public KENGINE::ProfileSaveObject {
 public:
  GameSaveFile() = default;
  ~GameSaveFile() override;

  const char* GetFileName() const override;
  bool Load(KCORE::File& file) override;
  bool Save(KCORE::File& file) override;

  // The document the next Save writes (taken on the main thread).
  void SetDocument(std::string document);
  std::string GetDocument();
  // Main thread, after a load: moves the parsed values out; false with the
  // reason when the file was refused or nothing was read. `bytes` (may be
  // null) receives the file as read.
  bool TakeLoaded(std::vector<ProfileRecord>* records, std::string* error, std::string* bytes = nullptr);
  void ClearLoaded();

 private:
  std::mutex mutex_;
  std::string document_;
  std::vector<ProfileRecord> parked_;
  std::string parkedError_;
  std::string parkedBytes_;
  bool parkedValid_ = false;
};

class GameSave : public KENGINE::GameSaveBase {
 public:
  static constexpr const char* kFileName = "SAVEPOOL.XML";

  // Made with its database save object (Reset makes it again).
  GameSave();
  ~GameSave() override;

  // Main thread: copies the save sections of the current pool into the save
  // pool and takes the document of what the save pool holds.
  void Prepare();
  // The document the next save writes.
  std::string GetDocument();
  // The description of the game's save folder.
  static KENGINE::ProfileSaveDescription MakeDescription();
  // The database object's parked load (see GameSaveFile); false without one.
  bool TakeLoaded(std::vector<ProfileRecord>* records, std::string* error, std::string* bytes = nullptr);
  void ClearLoaded();

 protected:
  // The database save object, then the additional ones.
  void CreateSaveObjects() override;
  // The description on the first save; then the copies and the document.
  void PrepareSave(KENGINE::ProfileSaveDescription& description) override;

 private:
  // Copies the sections; false when a saved copy has another type or array
  // form than the value it copies (the pool is then made again).
  bool CopySections(KCORE::PropertyPool& from);

  GameSaveFile* file_ = nullptr;
};

// A save object of bytes taken as they are: the last save that loaded whole,
// kept in a folder of its own for when the game's save is found damaged.
class KeptSaveFile : public KENGINE::ProfileSaveObject {
 public:
  KeptSaveFile() = default;
  ~KeptSaveFile() override;
  const char* GetFileName() const override { return GameSave::kFileName; }
  bool Load(KCORE::File&) override { return false; }
  bool Save(KCORE::File& file) override;
  // False (nothing changed) when it holds these bytes already.
  bool SetBytes(std::string bytes);

 private:
  std::mutex mutex_;
  std::string bytes_;
};

}  // namespace KGAME
