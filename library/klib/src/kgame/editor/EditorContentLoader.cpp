/*
 * Binds two properties below the component's own path, loads the content catalogue from the chosen
 * folder and prints each error the catalogue collected.
 */
#include "kgame/editor/EditorContentLoader.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/engine/QuitScriptWatch.h"

namespace KGAME {

EditorContentLoader::EditorContentLoader(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

EditorContentLoader::~EditorContentLoader() = default;

void EditorContentLoader::Init() {
  ClientComponent::Init();
  KCORE::Property<bool> editorMode;
  // A property that cannot be bound counts as false.
  inEditorMode_ = editorMode.BindExisting(GetFullPath() + KCORE::PropertyPath("InEditorMode")) && editorMode.Get();
  KCORE::Property<KCORE::String> folder;
  // A missing or empty property leaves folder_ as it was before.
  if (folder.BindExisting(GetFullPath() + KCORE::PropertyPath("Folder")) && !folder.Get().IsEmpty()) {
    folder_ = folder.Get().c_str();
  }
  {
    // The inner scope ends the watch before the errors are printed.
    KENGINE::QuitScriptWatch watch;
    catalogue_.LoadFolder(folder_.c_str());
  }
  for (const std::string& error : catalogue_.GetErrors()) {
    KCORE::DebugPrint("Editor", "Editor content: %s\n", error.c_str());
  }
}

}  // namespace KGAME
