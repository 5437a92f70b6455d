#pragma once
// The in-game editor's catalogue: categories of placeable items and of items
// that describe objects already placed in tracks, read from content sets.
// A content set is a Lua chunk setting a global table `Set` (Position,
// Category, Id, Name, Items); sets are applied in the order of their
// Position, then of their file name, each exactly once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace KGAME {

struct EditorContentItem {
  int saveId = 0;
  std::string name;
  std::string geometry;  // scene record name, lower case
  std::string icon;
  int extraCost = 0;
  int rotationOffset = 0;  // degrees about the vertical axis, never negative
  float extraRadius = 0.0f;
  bool aiObstacle = false;
  bool resetObstacle = false;
  std::vector<int> snapCategories;
  // Filled when the scene record is resolved; 0 means none.
  uint32_t recordId = 0;
  float boxCentre[3] = {0.0f, 0.0f, 0.0f};
  float boxHalfExtents[3] = {0.0f, 0.0f, 0.0f};
};

struct EditorContentCategory {
  std::string id;
  std::string name;
  std::vector<EditorContentItem*> placeable;  // the catalogue, in reading order
  std::vector<EditorContentItem*> fromTrack;  // objects already placed in tracks
};

// One content set as a chunk left it, before ordering.
struct EditorContentSet {
  std::string fileName;
  int position = 0;
  std::string category;
  std::string id;
  std::string name;
  std::vector<EditorContentItem> items;
};

class EditorContentCatalogue {
 public:
  static constexpr const char* kFromTrackCategory = "Items_from_track";
  static constexpr int kFirstPosition = 1;
  static constexpr int kLastPosition = 99998;

  EditorContentCatalogue() = default;
  EditorContentCatalogue(const EditorContentCatalogue&) = delete;
  EditorContentCatalogue& operator=(const EditorContentCatalogue&) = delete;

  // Runs a chunk and reads its `Set`. False when the chunk fails, sets no
  // table, or a required field of the set is missing; items missing a required
  // field are left out. Every refusal is appended to `errors` with the name.
  static bool ReadSet(const char* text, size_t size, const std::string& fileName, EditorContentSet* set,
                      std::vector<std::string>* errors);
  static bool ReadSetFile(const std::string& path, EditorContentSet* set, std::vector<std::string>* errors);

  // The reading order: positions from 1 to 99,998 first, ascending, then
  // those outside that range (reported), ties broken by file name.
  static std::vector<const EditorContentSet*> OrderSets(const std::vector<EditorContentSet>& sets,
                                                        std::vector<std::string>* errors);

  // Applies the sets in reading order (replacing what was loaded).
  void Apply(const std::vector<EditorContentSet>& sets);
  // Reads every file of `folder` (not its sub-folders) whose name holds
  // ".ked" and applies them. False when the folder cannot be listed.
  bool LoadFolder(const char* folder);

  void Clear();

  int GetCategoryCount() const { return static_cast<int>(categories_.size()); }
  int GetItemCount(int category) const;
  // Both indices clamped to the last category and item; null when empty.
  EditorContentItem* GetItem(int category, int index) const;
  const EditorContentCategory* GetCategory(int category) const;
  // Category by category, placeable items first, then from-track ones.
  EditorContentItem* FindItemBySaveId(int saveId) const;
  EditorContentItem* FindItemByRecord(uint32_t recordId) const;
  // The map first; else the from-track item whose geometry equals the
  // record's name takes that record (id and box) and enters the map.
  EditorContentItem* FindOrMatchItem(uint32_t recordId, const std::string& recordName, const float centre[3],
                                     const float halfExtents[3]);
  // Enters a resolved record of an item in the map.
  void SetItemRecord(EditorContentItem* item, uint32_t recordId, const float centre[3], const float halfExtents[3]);

  // Every item, from-track ones first in each category.
  std::vector<const EditorContentItem*> AllItems() const;
  const std::vector<std::string>& GetErrors() const { return errors_; }

 private:
  std::vector<EditorContentCategory> categories_;
  std::vector<std::unique_ptr<EditorContentItem>> items_;
  std::unordered_map<uint32_t, EditorContentItem*> byRecord_;
  std::vector<std::string> errors_;
};

}  // namespace KGAME
