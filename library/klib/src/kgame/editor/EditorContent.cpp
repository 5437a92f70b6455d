/*
 * Reads object sets written as Lua scripts into a catalogue of categories and items, and answers
 * lookups in it. LoadFolder runs each chosen file in a Lua state of its own, the local readers
 * copy its global table into plain structs, and Apply sorts the sets and merges them by id. A
 * faulty set or item is left out with a message while the rest still loads. The catalogue owns the
 * items; categories and the record index only point to them, so pointers handed out last until the
 * next Apply or Clear.
 */
#include "kgame/editor/EditorContent.h"

#include "kcore/container/Array.h"
#include "kcore/file/File.h"
#include "kcore/text/String.h"
#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <tuple>

namespace KGAME {

namespace {

// Script numbers reach the engine as single-precision values truncated
// toward zero; values beyond an int saturate instead of overflowing.
int EditorContentToInt(double value) {
  // The narrowing may round before anything is cut off: 16777217 becomes 16777216.
  const float narrowed = static_cast<float>(value);
  if (std::isnan(narrowed)) return 0;
  // This is the largest float below 2 to the power of 31; the next one up would overflow the cast.
  if (narrowed >= 2147483520.0f) return 2147483520;
  if (narrowed <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(narrowed);
}

// Lua itself treats the number 0 as true, so numbers are compared first: a field set to 0 reads as
// false, just like a missing one.
bool EditorContentTruth(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index) != 0.0;
  return lua_toboolean(L, index) != 0;
}

// Reads a text field of the table at the top; false when it is not a text.
bool EditorContentText(lua_State* L, const char* field, std::string* out) {
  lua_getfield(L, -1, field);
  const bool found = lua_type(L, -1) == LUA_TSTRING;
  if (found) {
    size_t length = 0;
    // Copied before the pop, since Lua may free the string once the stack no longer holds it. The
    // explicit length keeps embedded zero bytes.
    const char* text = lua_tolstring(L, -1, &length);
    out->assign(text, length);
  }
  lua_pop(L, 1);
  return found;
}

// The output stays untouched when the field is not a number, which lets callers set a default
// first. The type test also refuses texts that Lua would convert.
bool EditorContentNumber(lua_State* L, const char* field, double* out) {
  lua_getfield(L, -1, field);
  const bool found = lua_type(L, -1) == LUA_TNUMBER;
  if (found) *out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return found;
}

bool EditorContentFlag(lua_State* L, const char* field) {
  lua_getfield(L, -1, field);
  const bool value = EditorContentTruth(L, -1);
  lua_pop(L, 1);
  return value;
}

std::string EditorContentLower(std::string text) {
  // The step through unsigned char matters: passing a negative char to tolower is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The item table at the top of the stack; `missing` names a required field
// that is not there.
bool EditorContentReadItem(lua_State* L, EditorContentItem* item, std::string* missing) {
  double saveId = 0.0;
  if (!EditorContentNumber(L, "SaveId", &saveId)) {
    *missing = "SaveId";
  } else if (!EditorContentText(L, "Name", &item->name)) {
    *missing = "Name";
  } else if (!EditorContentText(L, "Geometry", &item->geometry)) {
    *missing = "Geometry";
  } else if (!EditorContentText(L, "Icon", &item->icon)) {
    *missing = "Icon";
  }
  // Only the first missing field is named, and the item may be half filled by then, so the caller
  // must drop it.
  if (!missing->empty()) return false;
  item->saveId = EditorContentToInt(saveId);
  // FindOrMatchItem compares this text exactly, so a record name has to arrive in lower case to
  // match.
  item->geometry = EditorContentLower(item->geometry);
  double number = 0.0;
  // Optional fields that are absent leave the item's own defaults in place.
  if (EditorContentNumber(L, "ExtraCost", &number)) item->extraCost = EditorContentToInt(number);
  // Negative offsets are raised to 0.
  if (EditorContentNumber(L, "RotationOffset", &number)) item->rotationOffset = std::max(0, EditorContentToInt(number));
  if (EditorContentNumber(L, "ExtraRadius", &number)) item->extraRadius = static_cast<float>(number);
  item->aiObstacle = EditorContentFlag(L, "AiObstacle");
  item->resetObstacle = EditorContentFlag(L, "ResetObstacle");
  lua_getfield(L, -1, "SnapCategories");
  if (lua_istable(L, -1)) {
    const size_t count = lua_objlen(L, -1);
    for (size_t i = 1; i <= count; ++i) {
      lua_rawgeti(L, -1, static_cast<int>(i));
      // Entries that are not numbers are passed over without a message.
      if (lua_type(L, -1) == LUA_TNUMBER) item->snapCategories.push_back(EditorContentToInt(lua_tonumber(L, -1)));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return true;
}

bool EditorContentReadGlobalSet(lua_State* L, const std::string& fileName, EditorContentSet* set,
                                std::vector<std::string>* errors) {
  // Each way out returns the stack to this height, so an early exit need not count what it pushed.
  const int top = lua_gettop(L);
  lua_getglobal(L, "Set");
  if (!lua_istable(L, -1)) {
    lua_settop(L, top);
    errors->push_back(fileName + ": no table Set");
    return false;
  }
  set->fileName = fileName;
  double position = 0.0;
  // A missing position becomes 0, which is outside the accepted range, so OrderSets reports the
  // set and puts it after the others.
  set->position = EditorContentNumber(L, "Position", &position) ? EditorContentToInt(position) : 0;
  const char* missing = nullptr;
  if (!EditorContentText(L, "Category", &set->category)) {
    missing = "Category";
  } else if (!EditorContentText(L, "Id", &set->id)) {
    missing = "Id";
  } else if (!EditorContentText(L, "Name", &set->name)) {
    missing = "Name";
  }
  if (missing) {
    errors->push_back(fileName + ": the set has no " + missing);
    lua_settop(L, top);
    return false;
  }
  lua_getfield(L, -1, "Items");
  // A set without an item table is still valid; it just adds no items.
  if (lua_istable(L, -1)) {
    const size_t count = lua_objlen(L, -1);
    for (size_t i = 1; i <= count; ++i) {
      lua_rawgeti(L, -1, static_cast<int>(i));
      // A fresh item per round keeps fields of a rejected entry out of the next one. Messages
      // count from 1, as the script's own list does.
      EditorContentItem item;
      std::string why;
      if (!lua_istable(L, -1)) {
        errors->push_back(fileName + ": item " + std::to_string(i) + " is not a table");
      } else if (!EditorContentReadItem(L, &item, &why)) {
        errors->push_back(fileName + ": item " + std::to_string(i) + " has no " + why);
      } else {
        set->items.push_back(std::move(item));
      }
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  return true;
}

bool EditorContentInRange(int position) {
  return position >= EditorContentCatalogue::kFirstPosition && position <= EditorContentCatalogue::kLastPosition;
}

}  // namespace

bool EditorContentCatalogue::ReadSet(const char* text, size_t size, const std::string& fileName,
                                     EditorContentSet* set, std::vector<std::string>* errors) {
  // A state for this set alone, so globals defined by one script cannot show up in another.
  KSCRIPT::LuaState state("objectset", true);
  std::string error;
  // The leading @ is Lua's mark for a chunk that comes from a file, so its error messages show the
  // name as a file name.
  if (!KSCRIPT::RunSettingsBuffer(state, text, size, ("@" + fileName).c_str(), &error)) {
    errors->push_back(fileName + ": " + (error.empty() ? std::string("the chunk failed") : error));
    return false;
  }
  return EditorContentReadGlobalSet(state.GetState(), fileName, set, errors);
}

bool EditorContentCatalogue::ReadSetFile(const std::string& path, EditorContentSet* set,
                                         std::vector<std::string>* errors) {
  KSCRIPT::LuaState state("objectset", true);
  std::string error;
  if (!KSCRIPT::RunSettingsFile(state, path.c_str(), &error)) {
    errors->push_back(error.empty() ? path + ": the chunk failed" : error);
    return false;
  }
  return EditorContentReadGlobalSet(state.GetState(), path, set, errors);
}

// The result points into the given vector, which must outlive it and not be resized. Without an
// error list the order is the same and nothing is reported.
std::vector<const EditorContentSet*> EditorContentCatalogue::OrderSets(const std::vector<EditorContentSet>& sets,
                                                                       std::vector<std::string>* errors) {
  std::vector<const EditorContentSet*> order;
  order.reserve(sets.size());
  for (const EditorContentSet& set : sets) {
    order.push_back(&set);
    if (!EditorContentInRange(set.position) && errors) {
      errors->push_back(set.fileName + ": Position " + std::to_string(set.position) +
                        " lies outside 1 to 99998; read after the others");
    }
  }
  // Sorts by three keys: in range before out of range, then position, then file name. Positions 5,
  // 0 and 2 come out as 2, 5, 0, and the file name settles ties, whatever order the folder was
  // listed in.
  std::sort(order.begin(), order.end(), [](const EditorContentSet* a, const EditorContentSet* b) {
    return std::make_tuple(!EditorContentInRange(a->position), a->position, std::cref(a->fileName)) <
           std::make_tuple(!EditorContentInRange(b->position), b->position, std::cref(b->fileName));
  });
  // Equal positions are neighbours after the sort, so comparing each set with the one before it is
  // enough.
  for (size_t i = 1; i < order.size() && errors; ++i) {
    if (order[i]->position == order[i - 1]->position) {
      errors->push_back(order[i]->fileName + ": Position " + std::to_string(order[i]->position) +
                        " repeats that of " + order[i - 1]->fileName + "; read after it");
    }
  }
  return order;
}

void EditorContentCatalogue::Clear() {
  categories_.clear();
  items_.clear();
  byRecord_.clear();
  errors_.clear();
}

// Replaces the whole catalogue, including the links from record ids to items, which have to be
// made again. The error list is kept, because LoadFolder has already put its reading errors there.
void EditorContentCatalogue::Apply(const std::vector<EditorContentSet>& sets) {
  categories_.clear();
  items_.clear();
  byRecord_.clear();
  for (const EditorContentSet* set : OrderSets(sets, &errors_)) {
    auto found = std::find_if(categories_.begin(), categories_.end(),
                              [&](const EditorContentCategory& c) { return c.id == set->id; });
    // The first set in order with a given id creates the category and names it; later sets with
    // that id only add items.
    if (found == categories_.end()) {
      categories_.push_back({set->id, set->name, {}, {}});
      // The push may have moved the vector's storage, so the iterator is taken afresh.
      found = categories_.end() - 1;
    }
    // Decided per set, so one category can hold both kinds of items when sets of both kinds share
    // its id.
    const bool fromTrack = set->category == kFromTrackCategory;
    for (const EditorContentItem& item : set->items) {
      // Each item has its own allocation, so the pointers in the categories stay valid while the
      // list of owners grows.
      items_.push_back(std::make_unique<EditorContentItem>(item));
      (fromTrack ? found->fromTrack : found->placeable).push_back(items_.back().get());
    }
  }
}

// False means only that the folder could not be listed, and the catalogue is then emptied. Files
// that fail to read leave their messages but still give true.
bool EditorContentCatalogue::LoadFolder(const char* folder) {
  errors_.clear();
  KCORE::Array<KCORE::String> paths;
  if (!KCORE::ListFiles(folder, &paths, 0)) {
    errors_.push_back(std::string(folder) + ": the folder cannot be listed");
    Apply({});
    return false;
  }
  std::vector<EditorContentSet> sets;
  for (size_t i = 0; i < paths.Size(); ++i) {
    const std::string path = paths[i].c_str();
    const size_t slash = path.find_last_of("/\\");
    // The folder part is cut off first, so a directory with ".ked" in its name does not make each
    // file in it match.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find(".ked") == std::string::npos) continue;
    EditorContentSet set;
    if (ReadSetFile(path, &set, &errors_)) sets.push_back(std::move(set));
  }
  Apply(sets);
  return true;
}

// Counts only placeable items. The category index is clamped, so one past the end answers for the
// last category.
int EditorContentCatalogue::GetItemCount(int category) const {
  const EditorContentCategory* c = GetCategory(category);
  return c ? static_cast<int>(c->placeable.size()) : 0;
}

// Null is returned only when there are no categories: with three of them, -1 gives the first and 9
// the last.
const EditorContentCategory* EditorContentCatalogue::GetCategory(int category) const {
  if (categories_.empty()) return nullptr;
  const int last = static_cast<int>(categories_.size()) - 1;
  return &categories_[static_cast<size_t>(std::clamp(category, 0, last))];
}

EditorContentItem* EditorContentCatalogue::GetItem(int category, int index) const {
  const EditorContentCategory* c = GetCategory(category);
  if (!c || c->placeable.empty()) return nullptr;
  const int last = static_cast<int>(c->placeable.size()) - 1;
  return c->placeable[static_cast<size_t>(std::clamp(index, 0, last))];
}

// If a save id occurs more than once, the first match in category order wins, with placeable items
// before from-track ones inside a category.
EditorContentItem* EditorContentCatalogue::FindItemBySaveId(int saveId) const {
  for (const EditorContentCategory& c : categories_) {
    for (EditorContentItem* item : c.placeable) {
      if (item->saveId == saveId) return item;
    }
    for (EditorContentItem* item : c.fromTrack) {
      if (item->saveId == saveId) return item;
    }
  }
  return nullptr;
}

EditorContentItem* EditorContentCatalogue::FindItemByRecord(uint32_t recordId) const {
  auto found = byRecord_.find(recordId);
  return found == byRecord_.end() ? nullptr : found->second;
}

// Stores the link both ways, on the item and in the index that FindItemByRecord reads. Both arrays
// must hold three values, and the item must not be null.
void EditorContentCatalogue::SetItemRecord(EditorContentItem* item, uint32_t recordId, const float centre[3],
                                           const float halfExtents[3]) {
  item->recordId = recordId;
  std::copy(centre, centre + 3, item->boxCentre);
  std::copy(halfExtents, halfExtents + 3, item->boxHalfExtents);
  byRecord_[recordId] = item;
}

EditorContentItem* EditorContentCatalogue::FindOrMatchItem(uint32_t recordId, const std::string& recordName,
                                                           const float centre[3], const float halfExtents[3]) {
  // A known record returns at once, and the box passed in is then ignored.
  if (EditorContentItem* item = FindItemByRecord(recordId)) return item;
  for (const EditorContentCategory& c : categories_) {
    for (EditorContentItem* item : c.fromTrack) {
      // Only from-track items are matched by name. The link is stored on a hit, so the next lookup
      // of this record id goes through the index and skips the scan.
      if (item->geometry == recordName) {
        SetItemRecord(item, recordId, centre, halfExtents);
        return item;
      }
    }
  }
  return nullptr;
}

// Within a category the from-track items come first, the reverse of the order FindItemBySaveId
// searches in.
std::vector<const EditorContentItem*> EditorContentCatalogue::AllItems() const {
  std::vector<const EditorContentItem*> all;
  for (const EditorContentCategory& c : categories_) {
    all.insert(all.end(), c.fromTrack.begin(), c.fromTrack.end());
    all.insert(all.end(), c.placeable.begin(), c.placeable.end());
  }
  return all;
}

}  // namespace KGAME
