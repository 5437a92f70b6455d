#pragma once
// What the profile save manager stores: save objects (one file each in a save
// folder), the description of a save and the identity of its folder, and the
// checks every name from outside goes through before it is joined to a path.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "platform/thread/Sync.h"

namespace KCORE {
class File;
}

namespace KENGINE {

// A save folder: its name prefix ("MyCity") and, once the folder exists, its
// name below the saves folder: a fixed name ("autosave.bin", a folder despite
// its extension) or the prefix and the local time in seventeen digits
// ("MyCity20131205143015123").
struct ProfileSaveFolderId {
  KCORE::String namePrefix;
  KCORE::String folderName;
};

struct ProfileSaveDescription {
  KCORE::WString title;
  KCORE::WString subTitle;
  KCORE::WString description;
  ProfileSaveFolderId folder;
  // The save request's two words: make a new folder (named from the prefix
  // and the local time), and where to store the identity of the folder
  // written. The manager fills that identity on the thread that pumps it,
  // before the completion runs.
  bool createNewFolder = false;
  ProfileSaveFolderId* fillFolder = nullptr;
};

// One file of a save folder. The manager calls Load and Save on its worker
// thread with the file it opened. An object may be destroyed (on the thread
// that pumps the manager) while a request naming it is pending: its
// destructor waits for a Load or Save of it already running, later calls are
// not made, the request fails and its completion is dropped.
class ProfileSaveObject {
 public:
  // Shared by the object and the manager's requests naming it. The worker
  // holds `mutex` around every call into the object, so the object's end
  // (which takes it too) never overlaps a call.
  struct Lifetime {
    std::mutex mutex;
    bool alive = true;
  };

  ProfileSaveObject() = default;
  virtual ~ProfileSaveObject();
  ProfileSaveObject(const ProfileSaveObject&) = delete;
  ProfileSaveObject& operator=(const ProfileSaveObject&) = delete;

  const std::shared_ptr<Lifetime>& GetLifetime() const { return lifetime_; }

  // The file's name inside the save folder (a plain name, no folders).
  virtual const char* GetFileName() const = 0;
  // True when a save may lack this file: a load then skips the object
  // instead of failing.
  virtual bool MayBeMissing() const { return false; }
  // Reads the object from the file (never an empty one: the manager refuses
  // that as a damaged save). False for bytes it cannot use; it must then keep
  // its previous state.
  virtual bool Load(KCORE::File& file) = 0;
  // True when the object takes its data over after Load has returned and
  // sets the loaded event once it has: the manager then waits on the event,
  // for its load time-out at most. Otherwise the manager sets it itself.
  virtual bool SignalsLoadLater() const { return false; }
  // Writes the object into the file (held in memory until every object of the
  // save has written, then put on disk whole).
  virtual bool Save(KCORE::File& file) = 0;

  // A manual-reset event, created unsignalled, reset by the manager before
  // each Load and set when the object's load has finished.
  PLATFORM::Event& GetLoadedEvent() { return loaded_; }

 protected:
  // Ends the object's part in pending requests (waiting only for a call of
  // it running on the worker). Every class overriding Load or Save calls it
  // first in its destructor: by the base's destructor its members and its
  // overrides are gone. Calling it again does nothing.
  void EndSaveRequests();

 private:
  std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
  PLATFORM::Event loaded_{true, false};
};

namespace ProfileSaveNames {

// Longest folder or file name, and longest name prefix (a new folder adds
// seventeen digits to it).
constexpr size_t kMaximumName = 64;
constexpr size_t kMaximumPrefix = 32;
constexpr size_t kStampDigits = 17;
// The file inside every save folder that holds its description.
constexpr const char* kDescriptionFile = "metadata.smta";
// The game's own save folder.
constexpr const char* kGameSaveFolder = "autosave.bin";
// Longest title, subtitle or description, in bytes of UTF-8.
constexpr uint32_t kMaximumText = 3 * 1024;

// True when a folder or file name taken from outside stays inside the save
// folder: not empty, not too long, no separators, no drive colon, no "..",
// not "." and no control characters. `why` says what is wrong otherwise.
bool IsValidName(const char* name, std::string* why);
// A prefix: a valid name of at most kMaximumPrefix characters.
bool IsValidPrefix(const char* prefix, std::string* why);
// True for the name of a save folder, the only folders a delete removes:
// the game's own save folder, or a valid prefix and seventeen digits.
bool IsSaveFolderName(const char* name);
// The prefix and the time as "%04i%02i%02i%02i%02i%02i%03i" (year, month,
// day, hour, minute, second, millisecond).
KCORE::String MakeFolderName(const char* prefix, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                             uint32_t minute, uint32_t second, uint32_t millisecond);

// The description file's bytes, a big-endian tagged record: "smta", u32
// version 1, then the title, subtitle and description, each a u32 length
// and that many bytes of UTF-8 (each 16-bit unit on its own, up to the
// first zero unit).
std::vector<uint8_t> WriteDescription(const ProfileSaveDescription& description);
// False (description unchanged) for bytes that are not exactly such a file.
bool ReadDescription(const uint8_t* bytes, size_t size, ProfileSaveDescription* description,
                     std::string* why);

}  // namespace ProfileSaveNames

}  // namespace KENGINE
