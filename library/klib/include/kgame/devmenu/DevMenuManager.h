#pragma once
// The developer menu's manager ("Debug.DevMenuManager"): creates the menu
// tree from its template, keeps the open pages side by side, and saves the
// persistent toggles' settings database ("devsettings.xml" in the user
// folder) once at the end of any frame in which one of them changed.

#include <string>

#include "kcore/container/Array.h"
#include "kcore/database/PropertyDatabase.h"
#include "kcore/property/Property.h"
#include "kcore/resource/Resource.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {
class ComponentLoader;
}

namespace KGAME {

class DevMenu;

class DevMenuManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DevMenuManager";
  static constexpr const char* kPath = "Debug.DevMenuManager";
  static constexpr float kLeftMargin = 50.0f;
  static constexpr float kPageGap = 10.0f;

  // Loads the settings database (none while a memory file image is mounted)
  // and asks for the database of the menu's template: the tree is copied
  // while the loader creating this manager still creates (it waits for the
  // database), so the pages and entries are made by that load.
  DevMenuManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~DevMenuManager() override;

  // Copies the template's tree to the menu path through the loader current
  // at construction, which creates the pages and entries; asks for EndFrame.
  void Init() override;
  // Saves the settings database when a persistent toggle changed.
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent&) override { return false; }

  void OpenMenu(DevMenu* page);
  void CloseMenu(DevMenu* page);
  void MarkSettingsChanged() { settingsChanged_ = true; }

  const KCORE::Array<DevMenu*>& GetOpenMenus() const { return openMenus_; }
  bool HasSettingsDatabase() const { return static_cast<bool>(settings_); }
  int GetSaveCount() const { return saveCount_; }

 private:
  void LayoutMenus();
  void RequestMenuTemplate();
  void CopyMenuTemplate();
  static void OnMenuDatabase(void* object, void* context, KCORE::ResourceBase& resource, uint32_t event);

  KCORE::Array<DevMenu*> openMenus_;
  KCORE::ResourceHandle settings_;
  KCORE::ResourceHandle menuDatabase_;
  bool templateCopied_ = false;
  bool settingsChanged_ = false;
  int saveCount_ = 0;
  KENGINE::ComponentLoader* loader_ = nullptr;
};

// The source of the settings database: a file of the user folder, read as
// the other settings files are; a damaged one is put aside and the defaults
// used, and saves replace the whole file.
class DevSettingsSourceFactory final : public KCORE::PropertyDbSourceFactory {
 public:
  KCORE::PropertyDbResource* CreateSource(KCORE::INTERNAL::PropertyDatabaseInternal& node) override;
  static DevSettingsSourceFactory& Instance();
};

}  // namespace KGAME
