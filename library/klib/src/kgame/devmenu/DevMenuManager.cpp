/*
 * Loads the dev menu's settings, copies the menu template into its place in the property pool and
 * keeps track of the open pages. The template copy is tried from the constructor, from the
 * database's loaded event and from Init, and a flag lets only one of them go through. A settings
 * file that cannot be read is renamed aside and an empty source takes its place. Changed settings
 * are written at the end of the frame, and the order in which pages were opened decides their
 * position from left to right.
 */
#include "kgame/devmenu/DevMenuManager.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/database/XmlDatabaseDocument.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/Archive.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentLoader.h"
#include "kgame/devmenu/DevMenu.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// The settings file of the user folder as an XML database source: a missing
// file loads empty, and saves go through the whole-file writer.
class DevSettingsXmlSource final : public KCORE::PropertyDbResourceXML {
 public:
  DevSettingsXmlSource(std::shared_ptr<KCORE::File> file, std::string fileName)
      : PropertyDbResourceXML(std::move(file)), fileName_(std::move(fileName)), empty_(false) {}
  // The empty form has no file to read, so Load does nothing and IsDone is true at once. It still
  // knows the name, so a later Save can create the file.
  explicit DevSettingsXmlSource(std::string fileName) : fileName_(std::move(fileName)), empty_(true) {}

  void Load(KCORE::LoadingLockerBase* locker) override {
    if (!empty_) PropertyDbResourceXML::Load(locker);
  }
  bool IsDone() const override { return empty_ || PropertyDbResourceXML::IsDone(); }

  // The buffer starts at 64 KiB and doubles after each failed try: a document of 100 KiB fails
  // once and fits at 128 KiB. At 64 MiB the save is given up and the file on disk stays as it was.
  void Save() override {
    // The document into memory first: the file is replaced only by a
    // complete one.
    std::vector<char> buffer(std::size_t(64) << 10);
    constexpr std::size_t kLargest = std::size_t(64) << 20;
    for (;;) {
      // The length is found with strlen below, so nothing may remain from a failed try, and the
      // last byte is held back as terminator.
      std::fill(buffer.begin(), buffer.end(), '\0');
      SaveToMemory(buffer.data(), buffer.size() - 1);
      if (!LastSaveFailed()) break;
      if (buffer.size() >= kLargest) {
        KCORE::DebugOut("DevMenu: settings '%s' not saved: the document is too large\n", fileName_.c_str());
        return;
      }
      buffer.resize(buffer.size() * 2);
    }
    std::string error;
    if (!KCORE::SaveWholeFile(fileName_.c_str(), KCORE::FileFlags::UserFolder, buffer.data(),
                              std::strlen(buffer.data()), &error)) {
      KCORE::DebugOut("DevMenu: settings '%s' not saved: %s\n", fileName_.c_str(), error.c_str());
    }
  }

 private:
  std::string fileName_;
  bool empty_;
};

// The user's file when it is present and parses; a damaged one is put aside
// (never over an earlier copy) so that the defaults are used.
KCORE::PropertyDbResource* DevSettingsOpenSource(const std::string& name) {
  constexpr uint32_t kFlags = KCORE::FileFlags::UserFolder | KCORE::FileFlags::DiskOnly;
  // A missing file is not a damaged one: nothing is renamed, and the source starts out empty.
  if (name.empty() || !KCORE::FileExists(name.c_str(), kFlags | KCORE::FileFlags::Read)) {
    return new DevSettingsXmlSource(name);
  }
  // The text starts as a failure and stands if Open fails. From here on an empty error means that
  // the file was read and parsed.
  std::string error = "the file does not open";
  {
    KCORE::File file;
    if (file.Open(name.c_str(), kFlags | KCORE::FileFlags::Read | KCORE::FileFlags::Synchronous |
                                    KCORE::FileFlags::MayFail)) {
      const uint64_t size = file.GetSize();
      if (size == 0) {
        error = "the file is empty";
      } else if (size > (uint64_t(64) << 20)) {
        error = "the file is too large";
      } else {
        // One extra zero byte ends the text for the parser.
        std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
        if (file.Read(text.data(), size) != size) {
          error = "disk error while reading";
        } else if (KCORE::ParseXmlDocument(text.data(), &error)) {
          error.clear();
        } else if (error.empty()) {
          // A parser that fails without a message must not pass for success in the test below.
          error = "parse error";
        }
      }
      // The file has to be closed before it can be renamed further down.
      file.Close();
    }
  }
  if (error.empty()) {
    // Opened afresh, because the source reads the document itself; the pass above only checked it.
    auto file = std::make_shared<KCORE::File>();
    if (file->Open(name.c_str(), kFlags | KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) {
      return new DevSettingsXmlSource(std::move(file), name);
    }
    error = "the file does not open";
  }
  const std::string full = std::string(KCORE::GetUserFolder()) + "/" + name;
  const std::string aside = KCORE::PropertyDbResourceXML::FreeDamagedName(full);
  // With no free name the file stays where it is. Either way the source below is empty, and a
  // later save writes under the original name.
  const bool kept = !aside.empty() && KCORE::RenameFile(full.c_str(), aside.c_str());
  KCORE::DebugOut("DevMenu: settings '%s' are damaged (%s); %s%s, the defaults are used\n", full.c_str(),
                  error.c_str(), kept ? "the file is kept as " : "the file could not be put aside",
                  kept ? aside.c_str() : "");
  return new DevSettingsXmlSource(name);
}

}  // namespace

KCORE::PropertyDbResource* DevSettingsSourceFactory::CreateSource(KCORE::INTERNAL::PropertyDatabaseInternal& node) {
  return DevSettingsOpenSource(node.GetName().c_str());
}

DevSettingsSourceFactory& DevSettingsSourceFactory::Instance() {
  static DevSettingsSourceFactory factory;
  return factory;
}

DevMenuManager::DevMenuManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                               const PropertyPath& name)
    : ClientComponent(owner, parentPath, name), loader_(KENGINE::ComponentLoader::GetCurrent()) {
  // Comes before the early returns, so the template is requested even when there are no settings
  // to load.
  RequestMenuTemplate();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || KCORE::IsMemoryFileImageActive()) return;
  const PropertyPath& path = GetFullPath();
  const KCORE::String file = pool->GetString(path + PropertyPath("SettingsFile"), KCORE::String());
  const PropertyPath* at = pool->GetValuePtr<PropertyPath>(path + PropertyPath("SettingsPath"));
  // Settings need both a file name and a path to load to; without either, settings_ stays empty
  // and EndFrame has nothing to save.
  if (file.IsEmpty() || !at || at->GetPartCount() == 0) return;
  if (KCORE::ResourceHandlerDatabase* handler = pool->GetResourceHandler()) {
    settings_ = handler->LoadDatabase(*at, file.c_str(), &DevSettingsSourceFactory::Instance());
  }
}

// The database was given a raw pointer to this object for its callback, so its handle is dropped
// first.
DevMenuManager::~DevMenuManager() { menuDatabase_.Reset(); }

void DevMenuManager::Init() {
  ClientComponent::Init();
  // Another chance for a template whose table was not in the pool during construction; it does
  // nothing if the copy is already made.
  CopyMenuTemplate();
  AddUpdateFlags(KENGINE::HookBits::EndFrame);
}

void DevMenuManager::RequestMenuTemplate() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const PropertyPath* source = pool ? pool->GetValuePtr<PropertyPath>(GetFullPath() + PropertyPath("DatabasePath")) : nullptr;
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->FindResourceHandler() : nullptr;
  if (!source || source->GetPartCount() == 0 || !handler) return;
  menuDatabase_ = handler->GetDatabase(*source);
  // Without a database behind the path the tree is what the pool holds now.
  if (!menuDatabase_ || menuDatabase_.IsLoaded()) {
    menuDatabase_.Reset();
    CopyMenuTemplate();
    return;
  }
  // The database is still loading here, so the copy waits for its loaded event.
  menuDatabase_.SetCallback(&DevMenuManager::OnMenuDatabase, this);
}

void DevMenuManager::OnMenuDatabase(void* object, void*, KCORE::ResourceBase&, uint32_t event) {
  if (event != KCORE::ResourceEvent::Loaded) return;
  static_cast<DevMenuManager*>(object)->CopyMenuTemplate();
}

// Each early return leaves templateCopied_ unset, so a later call can try again once the pool, the
// paths or the source table are there.
void DevMenuManager::CopyMenuTemplate() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || !loader_ || templateCopied_) return;
  const PropertyPath& path = GetFullPath();
  const PropertyPath* source = pool->GetValuePtr<PropertyPath>(path + PropertyPath("DatabasePath"));
  const PropertyPath* destination = pool->GetValuePtr<PropertyPath>(path + PropertyPath("DevMenuPath"));
  if (!source || !destination || source->GetPartCount() == 0 || destination->GetPartCount() == 0) return;
  if (!pool->FindTable(*source)) return;  // not loaded yet
  // Set before the copy, so a call that arrives while CopySubtree runs does not start a second
  // one.
  templateCopied_ = true;
  loader_->CopySubtree(*source, *destination, KCORE::PropertyList::kCreateMissing);
}

void DevMenuManager::EndFrame(const KENGINE::FrameRecord&) {
  if (!settingsChanged_) return;
  // Any number of changes within a frame lead to one save. The flag is cleared even when there is
  // no database to write.
  settingsChanged_ = false;
  if (auto* database = static_cast<KCORE::PropertyDatabase*>(settings_.Get())) {
    database->Save();
    ++saveCount_;
  }
}

// A page that is already open is ignored, which keeps one reference to the manager per open page.
// CloseMenu gives that reference back.
void DevMenuManager::OpenMenu(DevMenu* page) {
  if (!page) return;
  for (DevMenu* open : openMenus_) {
    if (open == page) return;
  }
  openMenus_.PushBack(page);
  LayoutMenus();
  AddRef();
}

void DevMenuManager::CloseMenu(DevMenu* page) {
  for (std::size_t i = 0; i < openMenus_.Size(); ++i) {
    if (openMenus_[i] != page) continue;
    openMenus_.EraseAt(i);
    LayoutMenus();
    // Release comes last, since it may drop the final reference to this object; no member may be
    // touched after it. A page that is not in the list releases nothing.
    Release();
    return;
  }
}

// Pages line up in opening order: if the first is 200 wide, the second starts at kLeftMargin + 200
// + kPageGap. Closing one moves the later ones left.
void DevMenuManager::LayoutMenus() {
  float x = kLeftMargin;
  for (DevMenu* page : openMenus_) {
    page->SetX(x);
    x += page->GetWidth() + kPageGap;
  }
}

}  // namespace KGAME
