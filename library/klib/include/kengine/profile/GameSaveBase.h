#pragma once
// The profile's game save, the engine's part: the private property pool
// "Save" in which the saved copies live (never the game's own pool), the
// save objects (owned) that write them into the save folder and read them
// back, the save's description, and the save and load through the
// profile's save manager. The game says which values are saved and how
// (PrepareSave), which objects hold them (CreateSaveObjects, run by Reset)
// and what a load gives back
// (ApplyLoadedValues). Main thread only; the objects' Load and Save run on
// the save manager's worker.

#include <functional>
#include <memory>
#include <vector>

#include "kengine/profile/ProfileSave.h"

namespace KCORE {
class PropertyPool;
}

namespace KENGINE {

class ProfileSaveManager;

class GameSaveBase {
 public:
  using Completion = std::function<void(bool)>;
  static constexpr const char* kPoolName = "Save";

  // Creates the save pool; no save objects until Reset.
  GameSaveBase();
  // Destroys the save objects (a request naming them is dropped), then the
  // pool.
  virtual ~GameSaveBase();
  GameSaveBase(const GameSaveBase&) = delete;
  GameSaveBase& operator=(const GameSaveBase&) = delete;

  // Writes the game's save (WriteSave unless the game routes it elsewhere);
  // the completion runs where the save manager is pumped.
  virtual void Save(Completion completion) { WriteSave(std::move(completion)); }
  // Reads the save folder (ReadSave unless the game routes it elsewhere);
  // IsLoaded once the profile's game is in place.
  virtual void Load(const char* folderName, Completion completion) { ReadSave(folderName, std::move(completion)); }
  // Loaded false; the save objects made again (CreateSaveObjects).
  virtual void Reset();
  // Loaded false; the save objects and the save pool go. Saves and loads
  // fail from then on.
  virtual void Release();
  virtual bool IsLoaded() const { return loaded_; }

  // PrepareSave on the description, then the save manager's save of every
  // save object into the description's folder. False at once (the
  // completion called with false) without a save manager, a pool or a
  // save object.
  bool WriteSave(Completion completion);
  // The save manager's load of every save object from the folder; on
  // success ApplyLoadedValues; loaded = the outcome; then the completion.
  bool ReadSave(const char* folderName, Completion completion);

  void SetSaveManager(ProfileSaveManager* saves) { saves_ = saves; }
  ProfileSaveManager* GetSaveManager() const { return saves_; }
  // Null after Release.
  KCORE::PropertyPool* GetSavePool() const { return pool_.get(); }
  // Makes the save pool the calling thread's current pool / the one
  // current before again (pairs do not nest).
  void EnterSavePool();
  void LeaveSavePool();
  std::vector<ProfileSaveObject*> GetSaveObjects() const;
  const ProfileSaveDescription& GetDescription() const { return description_; }

 protected:
  virtual void CreateSaveObjects() {}
  // Fills the description when needed and puts the saved values into the
  // save pool for the objects to write.
  virtual void PrepareSave(ProfileSaveDescription& /*description*/) {}
  // After a successful read: what the objects read, back into the game.
  virtual void ApplyLoadedValues() {}
  void AddSaveObject(std::unique_ptr<ProfileSaveObject> object);
  // The save pool made again, empty (a saved copy cannot take the value it
  // copies any more).
  void RemakeSavePool();
  void SetLoaded(bool loaded) { loaded_ = loaded; }

 private:
  void DestroySaveObjects();

  KCORE::PropertyPool* previous_ = nullptr;
  std::unique_ptr<KCORE::PropertyPool> pool_;
  std::vector<std::unique_ptr<ProfileSaveObject>> objects_;
  ProfileSaveDescription description_;
  ProfileSaveManager* saves_ = nullptr;
  // Shared with the pending load's handler: a save destroyed first is not
  // called back.
  std::shared_ptr<GameSaveBase*> self_ = std::make_shared<GameSaveBase*>(this);
  bool loaded_ = false;
};

}  // namespace KENGINE
