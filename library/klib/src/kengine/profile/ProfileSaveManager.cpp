#include "kengine/profile/ProfileSaveManager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"
#include "platform/system/Folders.h"

namespace KENGINE {

namespace {

constexpr const char* kProfileSaveTarget = "ProfileSave";
// A description file is a few kilobytes at most; anything larger is not one.
constexpr uint64_t kProfileSaveDescriptionLimit = 64 * 1024;
// Generated names step on by a millisecond while taken.
constexpr uint32_t kProfileSaveMaximumFolders = 1000;

bool ProfileSaveReadWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  KCORE::File file;
  const uint32_t flags = KCORE::FileFlags::Read | KCORE::FileFlags::DiskOnly | KCORE::FileFlags::MayFail;
  if (!file.Open(path.c_str(), flags)) return (*why = "\"" + path + "\" cannot be opened"), false;
  const uint64_t size = file.GetSize();
  if (size > limit) return (*why = "\"" + path + "\" is too large"), false;
  bytes->resize(static_cast<size_t>(size));
  if (size != 0 && file.Read(bytes->data(), size) != size) return (*why = "\"" + path + "\" cannot be read"), false;
  return true;
}

// Runs `call` into a save object while the object lives; false (and `gone`
// set) once it has been destroyed.
template <typename Call>
bool ProfileSaveCallObject(ProfileSaveObject::Lifetime& lifetime, bool* gone, Call&& call) {
  std::lock_guard<std::mutex> lock(lifetime.mutex);
  if (!lifetime.alive) {
    *gone = true;
    return false;
  }
  return call();
}

bool ProfileSaveAllAlive(const std::vector<std::shared_ptr<ProfileSaveObject::Lifetime>>& lifetimes) {
  for (const auto& lifetime : lifetimes) {
    std::lock_guard<std::mutex> lock(lifetime->mutex);
    if (!lifetime->alive) return false;
  }
  return true;
}

}  // namespace

struct ProfileSaveManagerPC::Job {
  enum class Kind { Save, Load, Delete, List };
  Kind kind = Kind::Save;
  JobHandle handle = 0;
  ProfileSaveDescription description;
  ProfileSaveFolderId folder;
  std::vector<ProfileSaveObject*> objects;
  // Taken when the request is made: the worker dereferences an object only
  // inside a call made under its lifetime's lock, and only while it lives.
  std::vector<std::shared_ptr<ProfileSaveObject::Lifetime>> lifetimes;
  std::vector<std::string> fileNames;
  std::vector<bool> mayBeMissing;
  std::string prefix;
  Completion completion;
  ListCompletion listCompletion;
  std::vector<ProfileSaveDescription> listed;
};

ProfileSaveManagerPC::ProfileSaveManagerPC(std::string savesFolder) : savesFolder_(std::move(savesFolder)) {
  if (savesFolder_.empty()) {
    const char* user = KCORE::GetUserFolder();
    savesFolder_ = user ? user : "";
    while (savesFolder_.size() > 1 && (savesFolder_.back() == '/' || savesFolder_.back() == '\\'))
      savesFolder_.pop_back();
  }
  thread_ = KCORE::CreateThread(&ProfileSaveManagerPC::WorkerMain, "SaveManager", this);
  if (thread_ == nullptr) K_FATAL("the save manager's thread cannot be created");
  thread_->Start();
}

ProfileSaveManagerPC::~ProfileSaveManagerPC() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.Set();
  KCORE::DestroyThread(thread_);
}

uint32_t ProfileSaveManagerPC::WorkerMain(void* self) {
  auto* manager = static_cast<ProfileSaveManagerPC*>(self);
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::lock_guard<std::mutex> lock(manager->mutex_);
      if (!manager->queue_.empty()) {
        job = std::move(manager->queue_.front());
        manager->queue_.pop_front();
      } else if (manager->quit_) {
        manager->idle_.Set();
        return 0;
      } else {
        manager->idle_.Set();
      }
    }
    if (!job) {
      manager->wake_.Wait();
      continue;
    }
    manager->RunJob(*job);
  }
}

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Enqueue(std::unique_ptr<Job> job) {
  JobHandle handle = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handle = nextJob_++;
    if (nextJob_ == 0) nextJob_ = 1;
    job->handle = handle;
    pending_.insert(handle);
    queue_.push_back(std::move(job));
    idle_.Reset();
  }
  wake_.Set();
  return handle;
}

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Refuse(const std::string& message, std::function<void()> failure) {
  Report(message);
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure) done_.push_back(std::move(failure));
  return 0;
}

void ProfileSaveManagerPC::Report(const std::string& message) {
  KCORE::DebugPrint(kProfileSaveTarget, "%s\n", message.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  lastMessage_ = message;
}

std::string ProfileSaveManagerPC::GetLastMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastMessage_;
}

uint32_t ProfileSaveManagerPC::GetWorkerThreadId() const { return thread_ ? thread_->GetThreadId() : 0; }

std::string ProfileSaveManagerPC::FolderPath(const KCORE::String& folderName) const {
  return savesFolder_ + "/" + folderName.c_str();
}

bool ProfileSaveManagerPC::WaitIdle(uint32_t timeoutMs) { return idle_.Wait(timeoutMs); }

bool ProfileSaveManagerPC::IsPending(JobHandle job) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.count(job) != 0;
}

uint32_t ProfileSaveManagerPC::Pump() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(done_);
  }
  for (auto& completion : ready) completion();
  return static_cast<uint32_t>(ready.size());
}

// ---- Requests (caller's thread): names from outside are checked here.

namespace {

bool ProfileSaveCheckObjects(const std::vector<ProfileSaveObject*>& objects, std::string* why) {
  std::vector<std::string> seen;
  for (const ProfileSaveObject* object : objects) {
    if (object == nullptr) return (*why = "a null save object"), false;
    const char* name = object->GetFileName();
    if (!ProfileSaveNames::IsValidName(name, why)) return (*why = "save file refused: " + *why), false;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string reserved(ProfileSaveNames::kDescriptionFile);
    std::transform(reserved.begin(), reserved.end(), reserved.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == reserved) return (*why = "save file \"" + lower + "\" is the description's name"), false;
    if (std::find(seen.begin(), seen.end(), lower) != seen.end())
      return (*why = "save file \"" + std::string(name) + "\" given twice"), false;
    seen.push_back(lower);
  }
  return true;
}

}  // namespace

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Save(const ProfileSaveDescription& description,
                                                         std::vector<ProfileSaveObject*> objects,
                                                         Completion completion) {
  auto fail = [completion] {
    if (completion) completion(false);
  };
  std::string why;
  if (description.createNewFolder) {
    if (!ProfileSaveNames::IsValidPrefix(description.folder.namePrefix.c_str(), &why))
      return Refuse("Save refused: prefix: " + why, fail);
  } else if (!ProfileSaveNames::IsValidName(description.folder.folderName.c_str(), &why)) {
    return Refuse("Save refused: folder: " + why, fail);
  }
  if (!ProfileSaveCheckObjects(objects, &why)) return Refuse("Save refused: " + why, fail);
  auto job = std::make_unique<Job>();
  job->kind = Job::Kind::Save;
  job->description = description;
  job->objects = std::move(objects);
  TakeObjects(*job);
  job->completion = std::move(completion);
  return Enqueue(std::move(job));
}

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Load(const ProfileSaveFolderId& folder,
                                                         std::vector<ProfileSaveObject*> objects,
                                                         Completion completion) {
  auto fail = [completion] {
    if (completion) completion(false);
  };
  std::string why;
  if (!ProfileSaveNames::IsValidName(folder.folderName.c_str(), &why))
    return Refuse("Load refused: folder: " + why, fail);
  if (!ProfileSaveCheckObjects(objects, &why)) return Refuse("Load refused: " + why, fail);
  auto job = std::make_unique<Job>();
  job->kind = Job::Kind::Load;
  job->folder = folder;
  job->objects = std::move(objects);
  TakeObjects(*job);
  job->completion = std::move(completion);
  return Enqueue(std::move(job));
}

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Delete(const ProfileSaveFolderId& folder, Completion completion) {
  std::string why;
  // The saves share the user folder with everything else of the user: only
  // a folder named as saves are named is ever removed.
  if (!ProfileSaveNames::IsValidName(folder.folderName.c_str(), &why))
    return Refuse("Delete refused: folder: " + why, [completion] {
      if (completion) completion(false);
    });
  if (!ProfileSaveNames::IsSaveFolderName(folder.folderName.c_str()))
    return Refuse("Delete refused: \"" + std::string(folder.folderName.c_str()) + "\" is not a save folder's name",
                  [completion] {
                    if (completion) completion(false);
                  });
  auto job = std::make_unique<Job>();
  job->kind = Job::Kind::Delete;
  job->folder = folder;
  job->completion = std::move(completion);
  return Enqueue(std::move(job));
}

ProfileSaveManager::JobHandle ProfileSaveManagerPC::List(const char* prefix, ListCompletion completion) {
  std::string why;
  if (!ProfileSaveNames::IsValidPrefix(prefix, &why))
    return Refuse("Listing refused: prefix: " + why, [completion] {
      if (completion) completion(false, {});
    });
  auto job = std::make_unique<Job>();
  job->kind = Job::Kind::List;
  job->prefix = prefix;
  job->listCompletion = std::move(completion);
  return Enqueue(std::move(job));
}

void ProfileSaveManagerPC::TakeObjects(Job& job) {
  for (ProfileSaveObject* object : job.objects) {
    job.lifetimes.push_back(object->GetLifetime());
    job.fileNames.emplace_back(object->GetFileName());
    job.mayBeMissing.push_back(object->MayBeMissing());
  }
}

// ---- Jobs (worker thread).

void ProfileSaveManagerPC::RunJob(Job& job) {
  bool ok = false;
  switch (job.kind) {
    case Job::Kind::Save: ok = RunSave(job); break;
    case Job::Kind::Load: ok = RunLoad(job); break;
    case Job::Kind::Delete: ok = RunDelete(job); break;
    case Job::Kind::List: ok = RunList(job); break;
  }
  std::function<void()> completion;
  const JobHandle handle = job.handle;
  if (job.kind == Job::Kind::List) {
    completion = [this, handle, ok, listed = std::move(job.listed), done = std::move(job.listCompletion)] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(handle);
      }
      if (done) done(ok, listed);
    };
  } else {
    ProfileSaveFolderId* fill = job.kind == Job::Kind::Save ? job.description.fillFolder : nullptr;
    completion = [this, handle, ok, fill, folder = job.description.folder, lifetimes = std::move(job.lifetimes),
                  done = std::move(job.completion)] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(handle);
      }
      // The folder slot and the completion's captures belong to the objects'
      // owner: once one of them is gone, there is no one left to tell.
      if (!ProfileSaveAllAlive(lifetimes)) return;
      if (ok && fill != nullptr) *fill = folder;
      if (done) done(ok);
    };
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_.push_back(std::move(completion));
}

bool ProfileSaveManagerPC::RunSave(Job& job) {
  ProfileSaveFolderId& folder = job.description.folder;
  bool created = false;
  if (job.description.createNewFolder) {
    folder.folderName = KCORE::String();
    KCORE::LocalDateTime now{};
    KCORE::GetLocalDateTime(&now);
    const KCORE::String first =
        ProfileSaveNames::MakeFolderName("", now.year, now.month, now.day, now.hour, now.minute, now.second,
                                         now.millisecond);
    // Two saves within one millisecond would share a name: the second takes
    // the next free stamp instead of replacing the first.
    uint64_t stamp = std::strtoull(first.c_str(), nullptr, 10);
    for (uint32_t step = 0; step < kProfileSaveMaximumFolders; ++step, ++stamp) {
      const KCORE::String name = KCORE::StringFormat("%s%017llu", folder.namePrefix.c_str(),
                                                     static_cast<unsigned long long>(stamp));
      std::error_code ignored;
      if (!std::filesystem::exists(FolderPath(name), ignored)) {
        folder.folderName = name;
        created = true;
        break;
      }
    }
    if (!created) {
      Report("Save failed: every folder name of the prefix \"" + std::string(folder.namePrefix.c_str()) + "\" is taken");
      return false;
    }
  }

  // Every object writes into memory first, so a failing one (or one destroyed
  // before it wrote) leaves the disk untouched.
  std::vector<std::vector<uint8_t>> contents;
  for (size_t i = 0; i < job.objects.size(); ++i) {
    const std::string memoryName = "mem:/profilesave/" + std::to_string(job.handle) + "_" + std::to_string(i);
    KCORE::File file;
    if (!file.Open(memoryName.c_str(), KCORE::FileFlags::Read | KCORE::FileFlags::Write)) {
      Report("Save failed: no memory file for \"" + job.fileNames[i] + "\"");
      return false;
    }
    bool gone = false;
    ProfileSaveObject* object = job.objects[i];
    const bool saved = ProfileSaveCallObject(*job.lifetimes[i], &gone, [object, &file] { return object->Save(file); });
    std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
    file.Seek(0, KCORE::SeekOrigin::Begin);
    const bool read = bytes.empty() || file.Read(bytes.data(), bytes.size()) == bytes.size();
    file.Close();
    KCORE::DeleteFile(memoryName.c_str());
    if (gone) {
      Report("Save failed: the object of \"" + job.fileNames[i] + "\" was destroyed before it saved");
      return false;
    }
    if (!saved || !read) {
      Report("Save failed: the object of \"" + job.fileNames[i] + "\" did not save");
      return false;
    }
    contents.push_back(std::move(bytes));
  }

  const std::string folderPath = FolderPath(folder.folderName);
  if (!PLATFORM::CreateDirectoryTree(folderPath.c_str())) {
    Report("Save failed: the folder \"" + folderPath + "\" cannot be created");
    return false;
  }
  std::string error;
  bool ok = true;
  for (size_t i = 0; ok && i < job.objects.size(); ++i) {
    const std::string path = folderPath + "/" + job.fileNames[i];
    ok = KCORE::SaveWholeFile(path.c_str(), 0, contents[i].data(), contents[i].size(), &error);
  }
  if (ok) {
    const std::vector<uint8_t> description = ProfileSaveNames::WriteDescription(job.description);
    const std::string path = folderPath + "/" + ProfileSaveNames::kDescriptionFile;
    ok = KCORE::SaveWholeFile(path.c_str(), 0, description.data(), description.size(), &error);
  }
  if (!ok) {
    Report("Save failed: " + error);
    // A folder made for this save holds nothing worth keeping.
    std::error_code ignored;
    if (created) std::filesystem::remove_all(folderPath, ignored);
  }
  return ok;
}

bool ProfileSaveManagerPC::RunLoad(Job& job) {
  const std::string folderPath = FolderPath(job.folder.folderName);
  if (!PLATFORM::DirectoryExists(folderPath.c_str())) {
    Report("Load failed: no save folder \"" + folderPath + "\"");
    return false;
  }
  // Every file is looked for before any object reads, so a missing one
  // changes nothing.
  std::vector<bool> present;
  for (size_t i = 0; i < job.objects.size(); ++i) {
    const std::string path = folderPath + "/" + job.fileNames[i];
    present.push_back(KCORE::FileExists(path.c_str(), KCORE::FileFlags::DiskOnly));
    if (!present.back() && !job.mayBeMissing[i]) {
      Report("Load failed: no file \"" + path + "\"");
      return false;
    }
  }
  for (size_t i = 0; i < job.objects.size(); ++i) {
    if (!present[i]) continue;
    const std::string path = folderPath + "/" + job.fileNames[i];
    KCORE::File file;
    const uint32_t flags = KCORE::FileFlags::Read | KCORE::FileFlags::DiskOnly | KCORE::FileFlags::MayFail;
    if (!file.Open(path.c_str(), flags)) {
      Report("Load failed: \"" + path + "\" cannot be opened");
      return false;
    }
    // An empty file is what a save cut short leaves: the save is damaged,
    // which the requester hears of; it is never a fatal error.
    if (file.GetSize() == 0) {
      Report("Load failed: the savegame is corrupt: \"" + path + "\" is empty");
      return false;
    }
    bool gone = false;
    ProfileSaveObject* object = job.objects[i];
    const uint32_t waitMs = loadTimeoutMs_.load();
    bool late = false;
    const bool loaded = ProfileSaveCallObject(*job.lifetimes[i], &gone, [object, &file, waitMs, &late] {
      object->GetLoadedEvent().Reset();
      if (!object->Load(file)) return false;
      if (!object->SignalsLoadLater()) {
        object->GetLoadedEvent().Set();
        return true;
      }
      // The object's data arrives later; a notification that never comes
      // must not hold the worker, nor the quit that waits for it.
      late = !object->GetLoadedEvent().Wait(waitMs);
      return !late;
    });
    if (gone) {
      Report("Load failed: the object of \"" + path + "\" was destroyed before it loaded");
      return false;
    }
    if (late) {
      Report("Load failed: \"" + path + "\" was not taken over within " + std::to_string(waitMs) + " ms");
      return false;
    }
    if (!loaded) {
      Report("Load failed: \"" + path + "\" cannot be used");
      return false;
    }
  }
  return true;
}

bool ProfileSaveManagerPC::RunDelete(Job& job) {
  const std::string folderPath = FolderPath(job.folder.folderName);
  std::error_code status;
  // A link named as a save is not followed: only a real folder is removed.
  if (std::filesystem::is_symlink(folderPath, status) || !PLATFORM::DirectoryExists(folderPath.c_str())) {
    Report("Delete failed: no save folder \"" + folderPath + "\"");
    return false;
  }
  std::error_code error;
  std::filesystem::remove_all(folderPath, error);
  if (error) {
    Report("Delete failed: \"" + folderPath + "\": " + error.message());
    return false;
  }
  return true;
}

bool ProfileSaveManagerPC::RunList(Job& job) {
  std::vector<std::string> names;
  std::error_code error;
  if (!std::filesystem::is_directory(savesFolder_, error)) return true;  // no saves yet
  for (std::filesystem::directory_iterator it(savesFolder_, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_directory(ignored)) continue;
    const std::string name = it->path().filename().string();
    // Letter case does not count in the prefix ("mycity..." lists as "MyCity").
    if (name.size() < job.prefix.size() ||
        !std::equal(job.prefix.begin(), job.prefix.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      continue;
    if (!ProfileSaveNames::IsValidName(name.c_str(), nullptr)) continue;
    names.push_back(name);
  }
  if (error) {
    Report("Listing failed: \"" + savesFolder_ + "\": " + error.message());
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = FolderPath(name.c_str()) + "/" + ProfileSaveNames::kDescriptionFile;
    std::vector<uint8_t> bytes;
    std::string why;
    ProfileSaveDescription description;
    if (!ProfileSaveReadWhole(path, kProfileSaveDescriptionLimit, &bytes, &why) ||
        !ProfileSaveNames::ReadDescription(bytes.data(), bytes.size(), &description, &why)) {
      Report("Listing skips save \"" + name + "\": " + why);
      continue;
    }
    description.folder.namePrefix = job.prefix.c_str();
    description.folder.folderName = name.c_str();
    job.listed.push_back(std::move(description));
  }
  return true;
}

// ---- ProfileSubSystem

void ProfileSubSystem::AddProcessor(Processor* processor) {
  if (processor == nullptr) return;
  if (std::find(processors_.begin(), processors_.end(), processor) == processors_.end())
    processors_.push_back(processor);
}

void ProfileSubSystem::RemoveProcessor(Processor* processor) {
  processors_.erase(std::remove(processors_.begin(), processors_.end(), processor), processors_.end());
}

bool ProfileSubSystem::Process() {
  bool all = true;
  for (Processor* processor : std::vector<Processor*>(processors_)) all = processor->Run() && all;
  return all;
}

}  // namespace KENGINE
