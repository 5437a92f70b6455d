#pragma once
// "AdvancedMode.EditorContentLoader": at Init reads the editor's content sets
// (the ".ked" chunks of "Data/Editor_advanced", not its sub-folders) into the
// catalogue the editor's objects manager, save manager and grabber look items
// up in. The chunks are outside input: they run without the io, os and debug
// libraries, and a quit signal stops one that never ends. Refusals (a chunk
// that fails, a set or item missing a required field, a position repeated or
// out of range) go to the debug log with the file's name.

#include "kengine/component/GameComponent.h"
#include "kgame/editor/EditorContent.h"

#include <string>

namespace KGAME {

class EditorContentLoader : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "EditorContentLoader";
  static constexpr const char* kContentFolder = "Data/Editor_advanced";

  EditorContentLoader(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  ~EditorContentLoader() override;

  // Reads "InEditorMode" and, optionally, "Folder" (another content folder).
  void Init() override;

  bool IsInEditorMode() const { return inEditorMode_; }
  const std::string& GetFolder() const { return folder_; }
  EditorContentCatalogue& GetCatalogue() { return catalogue_; }
  const EditorContentCatalogue& GetCatalogue() const { return catalogue_; }

  int GetCategoryCount() const { return catalogue_.GetCategoryCount(); }
  int GetItemCount(int category) const { return catalogue_.GetItemCount(category); }
  EditorContentItem* GetItem(int category, int index) const { return catalogue_.GetItem(category, index); }
  EditorContentItem* FindItemBySaveId(int saveId) const { return catalogue_.FindItemBySaveId(saveId); }

 private:
  EditorContentCatalogue catalogue_;
  std::string folder_ = kContentFolder;
  bool inEditorMode_ = false;
};

}  // namespace KGAME
