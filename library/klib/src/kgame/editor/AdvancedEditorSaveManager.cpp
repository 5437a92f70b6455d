/*
 * Turns the edits made to a level into a track record for saving, and puts a loaded record back
 * onto the level. For a save, RequestSave builds and encodes the record up front, and Save only
 * writes the prepared bytes. For a load, Load reads and checks the file and parks the record, and
 * the completion given to the profile save manager takes it out and applies it. The mutex guards
 * the prepared bytes and the parked result, which are the state shared between the requests and
 * the file jobs.
 */
#include "kgame/editor/AdvancedEditorSaveManager.h"

#include <cmath>
#include <utility>

#include "kcore/file/File.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"

namespace KGAME {

namespace {

// The id means different things by list: a catalogue save id for new objects, a track id for
// transformed ones. Rotation is kept as angles, which MatrixOf turns back into a matrix on
// loading.
City::PlacedObject Placed(int32_t id, const EditorObject& object) {
  City::PlacedObject placed;
  placed.id = id;
  placed.location[0] = object.position.x;
  placed.location[1] = object.position.y;
  placed.location[2] = object.position.z;
  const KCORE::Vector3 angles = EditorMatrixAngles(EditorObjectsManager::GetTransform(object));
  placed.rotation[0] = angles.x;
  placed.rotation[1] = angles.y;
  placed.rotation[2] = angles.z;
  return placed;
}

// Every number of an entry must place an object in the world: finite, and
// its location within reach of the level.
std::string CheckPlacements(const char* list, const std::vector<City::PlacedObject>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const float location = entries[i].location[k], angle = entries[i].rotation[k];
      // The finite test is needed beside the range test, because a NaN compares false with the
      // limit and would pass it.
      if (!std::isfinite(location) || std::fabs(location) > AdvancedEditorSaveManager::kMaximumCoordinate ||
          !std::isfinite(angle)) {
        return std::string(list) + " entry " + std::to_string(i) + " is not a place in the world";
      }
    }
  }
  // An empty text means that the whole list passed; otherwise the first bad entry is named.
  return std::string();
}

KCORE::Matrix4 MatrixOf(const City::PlacedObject& placed) {
  return EditorAnglesToMatrix({placed.rotation[0], placed.rotation[1], placed.rotation[2]},
                              {placed.location[0], placed.location[1], placed.location[2]});
}

}  // namespace

// A pending save or load of this object fails and its completion (which
// would apply a record to objects that may be gone too) is dropped.
AdvancedEditorSaveManager::~AdvancedEditorSaveManager() { EndSaveRequests(); }

// Each object lands in at most one list. Deletion is tested before change, so a level object that
// was moved and then deleted is stored only as deleted, and an untouched one leaves no entry.
City::EditorTrack AdvancedEditorSaveManager::BuildRecord() const {
  City::EditorTrack record;
  if (!objects_) return record;
  std::vector<EditorObject*> all;
  objects_->CollectObjects(&all, true);
  for (const EditorObject* object : all) {
    if (object->IsAdded()) {
      // An added object that was deleted has left the manager already.
      if (!object->deleted && object->item) record.newObjects.push_back(Placed(object->item->saveId, *object));
    } else if (object->deleted) {
      record.deletedObjects.push_back(static_cast<int32_t>(object->trackId));
    } else if (object->IsChanged()) {
      record.transformedObjects.push_back(Placed(static_cast<int32_t>(object->trackId), *object));
    }
  }
  return record;
}

// Returns how many entries took effect. An entry whose object or catalogue item is not found is
// skipped without failing the rest, so a result below the record's size means that part of it did
// not apply.
uint32_t AdvancedEditorSaveManager::ApplyRecord(const City::EditorTrack& record) {
  if (!objects_) return 0;
  // A save describes changes to the level as it loaded: the editing so far
  // is undone first, so nothing from it is kept or added twice.
  objects_->RestoreLevelState();
  uint32_t applied = 0;
  for (int32_t id : record.deletedObjects) {
    if (EditorObject* object = objects_->FindByTrackId(static_cast<uint32_t>(id))) {
      objects_->MarkDeleted(object);
      ++applied;
    }
  }
  for (const City::PlacedObject& placed : record.transformedObjects) {
    EditorObject* object = objects_->FindByTrackId(static_cast<uint32_t>(placed.id));
    // Deletions ran first, so an id listed as both deleted and transformed stays deleted and is
    // not counted twice.
    if (object && !object->deleted) {
      objects_->SetTransform(object, MatrixOf(placed));
      ++applied;
    }
  }
  for (const City::PlacedObject& placed : record.newObjects) {
    const EditorContentItem* item = catalogue_ ? catalogue_->FindItemBySaveId(placed.id) : nullptr;
    if (item && objects_->SpawnFromItem(item, MatrixOf(placed), 0.0f) != nullptr) ++applied;
  }
  // Run once after all three lists, so that both see the level with the whole record applied.
  objects_->SyncObjects();
  objects_->RecountBudget();
  return applied;
}

// The caller's record is written only on success: decoding goes into a local one, which is moved
// out after both placement lists have passed. A caller that does not want the reason may pass null
// for the error.
bool AdvancedEditorSaveManager::ReadSaveBytes(const uint8_t* data, size_t size, City::EditorTrack* out,
                                              std::string* error) {
  std::string why;
  City::EditorTrack read;
  if (size == 0 || size > kMaximumFileSize) {
    why = "size " + std::to_string(size) + " outside 1.." + std::to_string(kMaximumFileSize);
  } else if (City::ReadEditorTrack(data, size, &read, &why)) {
    why = CheckPlacements("newObjects", read.newObjects);
    if (why.empty()) why = CheckPlacements("transformedObjects", read.transformedObjects);
    if (why.empty()) {
      *out = std::move(read);
      return true;
    }
  }
  if (error) *error = std::string(kFileName) + ": " + why;
  return false;
}

bool AdvancedEditorSaveManager::Load(KCORE::File& file) {
  // Worker thread: the bytes are outside input, read whole, checked, and
  // only parked for the completion to apply.
  const uint64_t size = file.GetSize();
  std::string error;
  City::EditorTrack read;
  bool ok = false;
  // Checked before the buffer is allocated, so the file's reported size cannot ask for more than
  // kMaximumFileSize bytes.
  if (size == 0 || size > kMaximumFileSize) {
    error = std::string(kFileName) + ": size " + std::to_string(size) + " outside 1.." +
            std::to_string(kMaximumFileSize);
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A short read fails here instead of passing a half-filled buffer to the decoder.
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
      error = std::string(kFileName) + ": the file could not be read whole";
    } else {
      ok = ReadSaveBytes(bytes.data(), bytes.size(), &read, &error);
    }
  }
  // The lock is taken only now, so reading and decoding do not hold up a thread that needs it.
  // Flag, record and error change together, and a failed load leaves an empty record behind.
  std::lock_guard<std::mutex> lock(mutex_);
  parkedValid_ = ok;
  parked_ = ok ? std::move(read) : City::EditorTrack();
  parkedError_ = ok ? std::string() : error;
  return ok;
}

bool AdvancedEditorSaveManager::Save(KCORE::File& file) {
  // Held during the write as well, so RequestSave cannot swap the bytes while they go out.
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing was prepared on the main thread: refuse rather than write a
  // record read from objects another thread is changing.
  if (saveBytes_.empty()) return false;
  return file.Write(saveBytes_.data(), saveBytes_.size()) == saveBytes_.size();
}

KENGINE::ProfileSaveManager::JobHandle AdvancedEditorSaveManager::RequestSave(
    const KENGINE::ProfileSaveDescription& description, KENGINE::ProfileSaveManager::Completion completion) {
  // A result of 0 from these early exits means that no job was started, and the completion is not
  // called.
  if (!profileSaves_ || !objects_) return 0;
  City::Bytes bytes;
  if (!City::WriteEditorTrack(BuildRecord(), &bytes)) return 0;
  {
    // The bytes must be in place before the job is handed over below, since Save refuses when it
    // finds none.
    std::lock_guard<std::mutex> lock(mutex_);
    saveBytes_ = std::move(bytes);
  }
  return profileSaves_->Save(description, {this}, std::move(completion));
}

KENGINE::ProfileSaveManager::JobHandle AdvancedEditorSaveManager::RequestLoad(
    const std::string& saveName, KENGINE::ProfileSaveManager::Completion completion) {
  if (!profileSaves_) return 0;
  {
    // Clears what an earlier load left, so a job that fails before Load runs cannot be taken for a
    // success or report an old error.
    std::lock_guard<std::mutex> lock(mutex_);
    parkedValid_ = false;
    parkedError_.clear();
  }
  KENGINE::ProfileSaveFolderId folder;
  folder.folderName = saveName.c_str();
  return profileSaves_->Load(folder, {this}, [this, completion = std::move(completion)](bool ok) {
    City::EditorTrack record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Both must hold: the job succeeded, and Load parked a record that passed its checks.
      ok = ok && parkedValid_;
      if (ok) record = std::move(parked_);
      // The text from Load is preferred; the general one covers a job that failed without Load
      // leaving a reason.
      loadError_ = ok ? std::string()
                      : (parkedError_.empty() ? std::string(kFileName) + ": the save could not be loaded" : parkedError_);
      parked_ = City::EditorTrack();
      parkedValid_ = false;
    }
    if (ok) {
      // Done after the lock is released, as the record is now local. The flag and the event
      // follow, so whoever reacts to the event finds the objects already in place.
      ApplyRecord(record);
      loaded_ = true;
      GetLoadedEvent().Set();
    }
    // Called for failures too, with the final verdict rather than the job's own.
    if (completion) completion(ok);
  });
}

}  // namespace KGAME
