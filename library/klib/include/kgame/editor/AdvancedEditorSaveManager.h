#pragma once
// The editor's work in the player's profile save: one file "save.bin" (the
// save's "/save.bin") holding an editor track record (`edtr`, the store's
// "/aetemp") with the objects the player added, changed or removed; its
// blocks stay empty and its flags zero.
//
// The profile save manager calls Save and Load on its worker thread, so
// neither touches the editor's objects: a save's record is built on the main
// thread when it is asked for, and a load only parks the checked record. The
// parked record is applied to the objects when the load's completion runs on
// the thread that pumps the save manager (the main thread): the level's
// objects are first put back as the level had them, then the saved deletions,
// changes and additions are applied, and the budget is recounted.
// Destroying it with a request pending drops that request's completion, so
// no record reaches objects that may be gone as well.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kengine/profile/ProfileSave.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/CityRecords.h"

namespace KGAME {

class EditorContentCatalogue;
class EditorObjectsManager;

class AdvancedEditorSaveManager : public KENGINE::ProfileSaveObject {
 public:
  static constexpr const char* kFileName = "save.bin";
  static constexpr const char* kRecordName = "/aetemp";
  // Largest file accepted: three full lists of 2,048 entries stay below it.
  static constexpr uint64_t kMaximumFileSize = 256u << 10;
  // Entries placing an object farther out on any axis, or with a number that
  // is not finite, make the save refused.
  static constexpr float kMaximumCoordinate = 1.0e6f;

  AdvancedEditorSaveManager() = default;
  ~AdvancedEditorSaveManager() override;

  void SetObjectsManager(EditorObjectsManager* objects) { objects_ = objects; }
  void SetCatalogue(EditorContentCatalogue* catalogue) { catalogue_ = catalogue; }
  void SetProfileSaveManager(KENGINE::ProfileSaveManager* manager) { profileSaves_ = manager; }
  KENGINE::ProfileSaveManager* GetProfileSaveManager() const { return profileSaves_; }

  const char* GetFileName() const override { return kFileName; }
  // Worker thread: reads and checks the record, and parks it.
  bool Load(KCORE::File& file) override;
  // Worker thread: writes the record built by RequestSave.
  bool Save(KCORE::File& file) override;

  // Reads a save file's bytes: a whole `edtr` record (older versions
  // upgraded) within the size limit, every entry a place in the world. False with the reason, naming the file,
  // in *error; *out is then unchanged.
  static bool ReadSaveBytes(const uint8_t* data, size_t size, City::EditorTrack* out, std::string* error);

  // The record of the editor's objects now, in map order: added objects by
  // their item's SaveId, deleted level objects by track id (a deletion wins
  // over a move), and level objects moved or turned.
  City::EditorTrack BuildRecord() const;
  // Applies a record to the objects manager (main thread); answers how many
  // entries found their object or item.
  uint32_t ApplyRecord(const City::EditorTrack& record);

  // Saves the objects now into the description's folder. 0 (completion not
  // called) without a profile save manager or objects manager, or when the
  // record cannot be written.
  KENGINE::ProfileSaveManager::JobHandle RequestSave(const KENGINE::ProfileSaveDescription& description,
                                                     KENGINE::ProfileSaveManager::Completion completion = {});
  // Loads the save folder of that name; the objects change when the
  // completion runs (success only; a refused save names its reason in
  // GetLoadError and changes nothing).
  KENGINE::ProfileSaveManager::JobHandle RequestLoad(const std::string& saveName,
                                                     KENGINE::ProfileSaveManager::Completion completion = {});

  bool IsLoaded() const { return loaded_; }
  const std::string& GetLoadError() const { return loadError_; }

 private:
  EditorObjectsManager* objects_ = nullptr;
  EditorContentCatalogue* catalogue_ = nullptr;
  KENGINE::ProfileSaveManager* profileSaves_ = nullptr;
  bool loaded_ = false;
  std::string loadError_;

  // Shared with the worker thread.
  std::mutex mutex_;
  std::vector<uint8_t> saveBytes_;
  bool parkedValid_ = false;
  City::EditorTrack parked_;
  std::string parkedError_;
};

}  // namespace KGAME
