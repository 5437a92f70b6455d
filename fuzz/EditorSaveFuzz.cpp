// The editor's save file ("save.bin" holding its `edtr` record and object
// entries) from arbitrary bytes: read as the save manager's worker reads it,
// then applied to an objects manager with a small catalogue. A refusal names
// the file; an accepted record written back reads as the same record;
// applying it never makes more objects than the record adds, and a
// second application replaces the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kcore/file/File.h"
#include "kgame/city/CityRecords.h"
#include "kgame/editor/AdvancedEditorSaveManager.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"

namespace {

KGAME::EditorContentCatalogue& EditorSaveFuzzCatalogue() {
  static KGAME::EditorContentCatalogue catalogue;
  static const bool ready = [] {
    KGAME::EditorContentSet set;
    set.fileName = "fuzz.ked";
    set.position = 1;
    set.category = "Placeable";
    set.id = "fuzz";
    set.name = "Fuzz";
    for (int id : {0, 1, 101, -1}) {
      KGAME::EditorContentItem item;
      item.saveId = id;
      item.name = "item";
      item.rotationOffset = id == 101 ? 90 : 0;
      item.boxHalfExtents[1] = 1.0f;
      set.items.push_back(item);
    }
    catalogue.Apply({set});
    return true;
  }();
  (void)ready;
  return catalogue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  KGAME::EditorContentCatalogue& catalogue = EditorSaveFuzzCatalogue();

  KGAME::City::EditorTrack record;
  std::string error;
  const bool accepted = KGAME::AdvancedEditorSaveManager::ReadSaveBytes(data, size, &record, &error);
  if (!accepted) {
    if (error.rfind(std::string(KGAME::AdvancedEditorSaveManager::kFileName) + ": ", 0) != 0) std::abort();
    if (!(record == KGAME::City::EditorTrack())) std::abort();  // a refusal leaves the record alone
  } else {
    if (record.newObjects.size() > KGAME::City::kMaxObjects ||
        record.transformedObjects.size() > KGAME::City::kMaxObjects ||
        record.deletedObjects.size() > KGAME::City::kMaxObjects) {
      std::abort();
    }
    // Written back and read again, the record is the same (the reader may
    // take bytes the writer never makes, such as the tag of an empty list).
    KGAME::City::Bytes written;
    if (!KGAME::City::WriteEditorTrack(record, &written)) std::abort();
    KGAME::City::EditorTrack again;
    if (!KGAME::AdvancedEditorSaveManager::ReadSaveBytes(written.data(), written.size(), &again, nullptr)) std::abort();
    if (!(again == record)) std::abort();
  }

  // The worker's read over the same bytes agrees with the reader.
  KGAME::AdvancedEditorSaveManager saves;
  KCORE::File file;
  const uint8_t empty = 0;
  if (!file.OpenMemory(size ? data : &empty, size, KCORE::FileFlags::Read)) std::abort();
  if (saves.Load(file) != accepted) std::abort();
  if (!accepted) return 0;

  // Applied without a level: only the added objects whose item exists appear.
  KGAME::EditorObjectsManager objects(nullptr);
  objects.SetGroundProbe([](const KCORE::Vector3&) { return 0.0f; });
  saves.SetObjectsManager(&objects);
  saves.SetCatalogue(&catalogue);
  uint32_t known = 0;
  for (const KGAME::City::PlacedObject& placed : record.newObjects) {
    if (catalogue.FindItemBySaveId(placed.id)) ++known;
  }
  if (saves.ApplyRecord(record) != known || objects.GetObjectCount() != known) std::abort();
  saves.ApplyRecord(record);
  if (objects.GetObjectCount() != known) std::abort();
  if (saves.BuildRecord().newObjects.size() != known) std::abort();
  return 0;
}
