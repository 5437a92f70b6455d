/*
 * Turns the saved sections of the property pool into XML text and brings such text back in three
 * stages. Parse makes typed records from the text, Validate checks them against the catalogue and
 * the current pool, and Apply stores them. Pool values are not written before Apply, so a file
 * refused earlier leaves the game's values as they were. Apply repeats none of the checks and
 * therefore has to come after a successful Validate, whose interned paths it can take over. Write
 * and WriteSaved produce the same format from two sources, the live pool and the save pool.
 */
#include "kgame/career/ProfileSave.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>

#include "kcore/database/XmlDatabase.h"
#include "kcore/database/XmlDatabaseDocument.h"
#include "kcore/file/File.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyType.h"
#include "kcore/text/Unicode.h"

namespace KGAME {
namespace ProfileSave {

// The order counts: the checker accepts the sections at indices 1 to 3 by index, while the career
// is recognised through the catalogue's path. A section added here also needs a place in
// ProfileChecker::Record, or files holding it are refused.
const char* const kSections[4] = {"Save.Career", "Save.PlayerStatistics", "Save.Options", "Save.Statistic"};

namespace {

// Limits for text read from a file. The text limit counts UTF-8 bytes, so a text with many
// accented letters reaches it with fewer characters.
constexpr std::size_t kProfileMostText = 1024;
constexpr std::size_t kProfileMostParts = 12;
constexpr std::size_t kProfileMostPartLength = 64;

// Decides for both directions what a save can hold: the writer skips other types and Parse refuses
// them. A type added here also needs its case in ProfileValueText, ProfileReadValue,
// ProfileApplyArray and Apply, otherwise its values are written empty, refused or dropped.
bool ProfileSavedType(uint32_t type) {
  switch (type) {
    case KCORE::PROPERTY_INT:
    case KCORE::PROPERTY_UINT32:
    case KCORE::PROPERTY_FLOAT:
    case KCORE::PROPERTY_BOOL:
    case KCORE::PROPERTY_POOLSTRING:
    case KCORE::PROPERTY_POOLWSTRING:
    case KCORE::PROPERTY_PROPERTYPATH:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- writing

std::string ProfileValueText(const KCORE::PropertyBlockBase& block, int index = 0) {
  // Single values use index 0, while arrays are asked for one element at a time.
  const void* value = block.GetValueAddress(index);
  if (value == nullptr) return std::string();
  char number[64];
  switch (block.GetType()) {
    case KCORE::PROPERTY_INT:
      std::snprintf(number, sizeof number, "%d", *static_cast<const int32_t*>(value));
      return number;
    case KCORE::PROPERTY_UINT32:
      std::snprintf(number, sizeof number, "%u", *static_cast<const uint32_t*>(value));
      return number;
    case KCORE::PROPERTY_FLOAT:
      // Nine digits give the float back bit for bit.
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(*static_cast<const float*>(value)));
      return number;
    case KCORE::PROPERTY_BOOL:
      // These two texts are the ones ProfileReadValue accepts for a bool, so words like true would
      // make the save unreadable.
      return *static_cast<const bool*>(value) ? "1" : "0";
    case KCORE::PROPERTY_POOLSTRING:
      return static_cast<const KCORE::String*>(value)->c_str();
    case KCORE::PROPERTY_POOLWSTRING:
      // Wide text travels as UTF-8 and is turned back with Utf8ToWide when it is applied.
      return KCORE::WideToUtf8(*static_cast<const KCORE::WString*>(value)).c_str();
    case KCORE::PROPERTY_PROPERTYPATH:
      return static_cast<const KCORE::PropertyPath*>(value)->ToString().c_str();
    default:
      return std::string();
  }
}

// Text and attribute values with the five characters XML reserves escaped.
void ProfileAppendEscaped(std::string& out, std::string_view text) {
  // Characters are replaced in a single pass, so the ampersand that begins an added escape is not
  // escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
}

// One line per table, written straight into the document: a save is
// written often, and a document tree built only to be printed costs more
// than the values themselves.
void ProfileWriteTable(std::string& out, const KCORE::PropertyBlockTable& table, bool persistentOnly) {
  // The table element is opened at its first value worth saving, so a table that holds nothing but
  // child tables leaves no empty element behind.
  bool opened = false;
  for (const KCORE::PropertyBlockBase* property : table.GetProperties()) {
    if (property->IsPlaceholder() || !ProfileSavedType(property->GetType())) continue;
    // In the save pool a value that has gone from the game loses its Persistent flag but stays in
    // the pool. This test is what keeps it out of the file.
    if (persistentOnly && !property->HasFlags(KCORE::PropertyFlags::Persistent)) continue;
    if (!opened) {
      out += "<PropertyTable path=\"";
      ProfileAppendEscaped(out, table.GetPath().ToString().View());
      out += "\">";
      opened = true;
    }
    out += "<Property name=\"";
    ProfileAppendEscaped(out, property->GetPath().GetLastPartName().View());
    out += "\" type=\"";
    out += KCORE::GetPropertyTypeName(property->GetType());
    if (property->IsArray()) {
      out += "\" array=\"true\">";
      // Parse refuses a file with a longer array, so elements past the limit are left out here to
      // keep the whole save readable.
      const int count = std::min(property->GetElementCount(), static_cast<int>(kMostElements));
      for (int i = 0; i < count; ++i) {
        out += "<Value>";
        ProfileAppendEscaped(out, ProfileValueText(*property, i));
        out += "</Value>";
      }
      out += "</Property>";
      continue;
    }
    out += "\"><Value>";
    ProfileAppendEscaped(out, ProfileValueText(*property));
    out += "</Value></Property>";
  }
  if (opened) out += "</PropertyTable>\n";
  // Children follow after the closing tag instead of inside it. Each table carries its full path,
  // so the file is a flat list and the reader needs no nesting.
  for (const KCORE::PropertyBlockTable* child : table.GetTables()) ProfileWriteTable(out, *child, persistentOnly);
}

// ---------------------------------------------------------------- reading

uint32_t ProfileTypeFromName(const char* name) { return KCORE::GetPropertyTypeFromName(name); }

// Accepts dot-separated names of ASCII letters, digits and underscores within the limits above. On
// a refusal the reason is put in why, which must not be null.
bool ProfilePathIsValid(std::string_view path, std::string* why) {
  std::size_t parts = 0;
  std::size_t start = 0;
  // The loop also runs when start equals the size, which catches a trailing dot: in "a." the
  // second round starts at 2, finds an empty part and refuses it. An empty path is refused the
  // same way.
  while (start <= path.size()) {
    std::size_t end = path.find('.', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part.size() > kProfileMostPartLength) {
      *why = "a path part is empty or too long";
      return false;
    }
    for (char c : part) {
      // Ranges are spelled out rather than left to the character functions of the C library, whose
      // answer depends on the locale.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) {
        *why = "a path holds a character other than letters, digits and '_'";
        return false;
      }
    }
    if (++parts > kProfileMostParts) {
      *why = "a path has too many parts";
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Fills the one field of the record that belongs to its type, so the type must be set before the
// call. The other fields keep their defaults and mean nothing.
bool ProfileReadValue(std::string_view text, ProfileRecord* record, std::string* why) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  switch (record->type) {
    case KCORE::PROPERTY_INT: {
      auto [end, ec] = std::from_chars(first, last, record->number);
      // The whole text must be used up: "12x" stops at the x and is refused, as are an empty text,
      // a leading space and a number too large for the type.
      if (ec != std::errc() || end != last) {
        *why = "not a whole number";
        return false;
      }
      return true;
    }
    case KCORE::PROPERTY_UINT32: {
      // For an unsigned target from_chars takes no minus sign, so "-1" is refused instead of
      // wrapping to a huge number.
      auto [end, ec] = std::from_chars(first, last, record->unsignedNumber);
      if (ec != std::errc() || end != last) {
        *why = "not an unsigned whole number";
        return false;
      }
      return true;
    }
    case KCORE::PROPERTY_FLOAT: {
      // from_chars also accepts the words for infinity and not-a-number, hence the finite test.
      // The limit of 3.0e38 lies below the largest float, about 3.4e38, so the cast further down
      // stays in range.
      double value = 0.0;
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec != std::errc() || end != last || !std::isfinite(value) || std::fabs(value) > 3.0e38) {
        *why = "not a finite number";
        return false;
      }
      record->real = static_cast<float>(value);
      return true;
    }
    case KCORE::PROPERTY_BOOL:
      if (text != "0" && text != "1") {
        *why = "not 0 or 1";
        return false;
      }
      record->flag = text == "1";
      return true;
    case KCORE::PROPERTY_PROPERTYPATH:
      // An empty path is a legitimate value, though ProfilePathIsValid refuses one, so it is let
      // through before that test.
      if (!text.empty() && !ProfilePathIsValid(text, why)) return false;
      record->text.assign(text);
      return true;
    case KCORE::PROPERTY_POOLSTRING:
    case KCORE::PROPERTY_POOLWSTRING:
      // Some texts are later handed on as C strings, where a zero byte would silently cut off the
      // rest.
      if (text.size() > kProfileMostText || text.find('\0') != std::string_view::npos) {
        *why = "a text too long or holding a zero byte";
        return false;
      }
      record->text.assign(text);
      return true;
    default:
      *why = "a type without a saved form";
      return false;
  }
}

// ---------------------------------------------------------------- checking

std::vector<std::string_view> ProfileSplit(std::string_view path) {
  // The parts are views into the given path, so they must not outlive its text.
  // "Save.Options.Volume" gives three parts, and an empty path gives one empty part.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('.', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "<prefix><n>" with n a plain decimal (no sign, no leading zero): n, else -1.
long ProfileNumbered(std::string_view part, std::string_view prefix) {
  // The part must be longer than the prefix, so "Car" alone is no slot. With an empty prefix the
  // whole part has to be the number.
  if (part.size() <= prefix.size() || part.substr(0, prefix.size()) != prefix) return -1;
  const std::string_view digits = part.substr(prefix.size());
  // "Car7" gives 7 and "Car07" gives -1, so one slot cannot be named by two different paths. Six
  // digits at most keep the value well inside a long.
  if (digits.size() > 6 || (digits.size() > 1 && digits[0] == '0')) return -1;
  long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

// Checks records one at a time and keeps the first refusal as text. CountInventories has to run
// over the whole list first, because the limit for inventory slots depends on it. Record judges
// the path and the value, and FitsPool then asks whether the pool can take it. The catalogue is
// held by reference and must outlive the checker.
class ProfileChecker {
 public:
  ProfileChecker(const ProfileCatalogue& catalogue, std::string* error) : c_(catalogue), error_(error) {}

  // Returns false in each case, so a check can be written as a condition followed by "or Refuse",
  // and the message is built just when the condition fails. The error target may be null.
  bool Refuse(const ProfileRecord& r, const std::string& why) {
    if (error_) *error_ = "'" + r.path + "': " + why;
    return false;
  }
  bool Type(const ProfileRecord& r, uint32_t type) {
    return r.type == type || Refuse(r, std::string("is not of type ") + KCORE::GetPropertyTypeName(type));
  }
  bool IntIn(const ProfileRecord& r, int32_t lo, int32_t hi) {
    // The type comes first because the number field is filled for this type alone. A float record
    // would otherwise be judged by an unused default.
    if (!Type(r, KCORE::PROPERTY_INT)) return false;
    return (r.number >= lo && r.number <= hi) ||
           Refuse(r, "holds " + std::to_string(r.number) + ", outside " + std::to_string(lo) + " to " + std::to_string(hi));
  }

  // Counts the inventory entries per wrapper first: indices past the
  // hundred slots are only possible when the save holds that many parts.
  void CountInventories(const std::vector<ProfileRecord>& records) {
    const std::string prefix = c_.careerSave + ".";
    for (const ProfileRecord& r : records) {
      if (r.path.compare(0, prefix.size(), prefix) != 0 || r.path.find(".Upgrades.") == std::string::npos) continue;
      const std::vector<std::string_view> p = ProfileSplit(std::string_view(r.path).substr(prefix.size()));
      // The career prefix is cut off first, so "Chapter.Upgrades.5.Name" has four parts and counts
      // for Chapter. Parts fitted to a car have one level more, as in
      // "Chapter.Car2.Upgrades.5.Name", and are not counted.
      if (p.size() == 4 && p[1] == "Upgrades" && p[3] == "Name") ++inventoryNames_[std::string(p[0])];
    }
  }

  // Takes the parts after the section name, at least one of them, which Record makes sure of.
  // Fixed names are tried first, then numbered events, then the catalogue's wrappers and crew
  // nodes. What matches none of them is refused, so a new career value needs a rule here before a
  // save holding it can load.
  bool Career(const ProfileRecord& r, std::span<const std::string_view> p) {
    using namespace KCORE;
    if (p.size() == 1 && (p[0] == "Money" || p[0] == "Experience")) return IntIn(r, 0, 2000000000);
    if (p[0] == "Challenges") return true;  // the challenge manager's own values
    // "Event12" gives 12. A name like "EventLog" gives -1 and falls through to the later rules
    // instead of being refused as an event.
    if (const long n = ProfileNumbered(p[0], "Event"); n >= 0) {
      if (n >= kMostEvents) return Refuse(r, "names an event past the " + std::to_string(kMostEvents) + " kept");
      if (p.size() != 2) return Refuse(r, "is no value of an event");
      const std::string_view key = p[1];
      if (key == "Title" || key == "GameModeInfo") return Type(r, PROPERTY_POOLWSTRING);
      if (key == "Track" || key == "Weather") return Type(r, PROPERTY_PROPERTYPATH);
      if (key == "GameMode") return IntIn(r, -1, 16);
      if (key == "NumAI") return IntIn(r, -1, 31);
      if (key == "Laps") return IntIn(r, -1, 999);
      if (key == "CarClass") return IntIn(r, -1, 3);
      if (key == "MoneyPool") return IntIn(r, -1, 100000000);
      if (key == "ChassisSponsor") {
        if (!Type(r, PROPERTY_POOLSTRING)) return false;
        // An empty name stands for no sponsor and passes without a lookup.
        return r.text.empty() || c_.manufacturers.count(r.text) || Refuse(r, "names an unknown manufacturer");
      }
      return Refuse(r, "is no value of an event");
    }
    if (c_.wrappers.count(std::string(p[0]))) return Wrapper(r, p);
    // Crew tree flags: "<node path>.Unlocked".
    if (p.size() >= 2 && p.back() == "Unlocked") {
      std::string node(p[0]);
      // Joins everything but the last part: "A.B.Unlocked" asks the catalogue for the node "A.B".
      for (std::size_t i = 1; i + 1 < p.size(); ++i) node.append(".").append(p[i]);
      if (c_.crewNodes.count(node)) return Type(r, PROPERTY_BOOL);
    }
    return Refuse(r, "is no value of the career");
  }

  // Shared by the slots of a car and those of the inventory, so both accept the same two values.
  // An empty name is an empty slot.
  bool Part(const ProfileRecord& r, std::string_view key) {
    using namespace KCORE;
    if (key == "Name") {
      if (!Type(r, PROPERTY_POOLSTRING)) return false;
      return r.text.empty() || c_.parts.count(r.text) || Refuse(r, "names an unknown part '" + r.text + "'");
    }
    if (key == "Durability") {
      if (!Type(r, PROPERTY_FLOAT)) return false;
      return (r.real >= 0.0f && r.real <= 1.0e6f) || Refuse(r, "holds an impossible durability");
    }
    return Refuse(r, "is no value of a part slot");
  }

  bool Wrapper(const ProfileRecord& r, std::span<const std::string_view> p) {
    using namespace KCORE;
    if (p.size() == 2) {
      if (p[1] == "Score" || p[1] == "Fame") return IntIn(r, 0, 2000000000);
      if (p[1] == "Locked") return Type(r, PROPERTY_BOOL);
      if (p[1] == "SelectedCar") return IntIn(r, 0, kGarageSlots - 1);
      return Refuse(r, "is no value of a career chapter");
    }
    if (const long slot = ProfileNumbered(p[1], "Car"); slot >= 0) {
      if (slot >= kGarageSlots) return Refuse(r, "names a garage slot past the " + std::to_string(kGarageSlots));
      if (p.size() == 3 && p[2] == "CareerPath") {
        if (!Type(r, PROPERTY_POOLSTRING)) return false;
        return r.text.empty() || c_.cars.count(r.text) || Refuse(r, "names an unknown car '" + r.text + "'");
      }
      if (p.size() == 3 && p[2] == "Locked") return Type(r, PROPERTY_BOOL);
      if (p.size() == 5 && p[2] == "Upgrades") {
        // The slot is a bare number here, hence the empty prefix: "3" gives 3, while "x3" gives -1
        // and is refused.
        const long n = ProfileNumbered(p[3], "");
        if (n < 0 || n >= kCarUpgradeSlots)
          return Refuse(r, "names a car part slot outside 0 to " + std::to_string(kCarUpgradeSlots - 1));
        return Part(r, p[4]);
      }
      return Refuse(r, "is no value of a garage slot");
    }
    if (p[1] == "Upgrades" && p.size() == 4) {
      const long n = ProfileNumbered(p[2], "");
      const long names = static_cast<long>(inventoryNames_[std::string(p[0])]);
      // The larger of the two limits counts. A save with 130 named parts may use slots 0 to 129,
      // while one with 20 is still held to the fixed number of slots. This lets an inventory that
      // has grown load again, yet stops a lone entry with a huge index.
      const long most = names > kInventorySlots ? names : kInventorySlots;
      if (n < 0 || n >= most) {
        return Refuse(r, "names an inventory slot past the " + std::to_string(most) + " the save can hold");
      }
      return Part(r, p[3]);
    }
    return Refuse(r, "is no value of a career chapter");
  }

  bool Record(const ProfileRecord& r) {
    std::string why;
    // The spelling is checked before the path is split, so the rules below work on non-empty parts
    // of known characters.
    if (!ProfilePathIsValid(r.path, &why)) return Refuse(r, why);
    const std::vector<std::string_view> p = ProfileSplit(r.path);
    // At least three parts are required: two name the section and the rest the value. That is why
    // Career may look at its first part without a test.
    if (p.size() < 3 || p[0] != "Save") return Refuse(r, "lies outside the save sections");
    const std::string section = std::string(p[0]) + "." + std::string(p[1]);
    if (section == c_.careerSave) {
      if (r.isArray) return Refuse(r, "is no value of the career");
      return Career(r, std::span<const std::string_view>(p).subspan(2));
    }
    // Values in these sections are not compared with a list of names. They have passed the format
    // checks in Parse, and FitsPool still has to agree.
    if (section == kSections[1] || section == kSections[2] || section == kSections[3]) return true;
    return Refuse(r, "lies outside the save sections");
  }

  // A value must not land where the pool holds a table, another type or an
  // array, nor below a value: storing it there would be a fatal error.
  bool FitsPool(const ProfileRecord& r, const KCORE::PropertyPath& path) {
    const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    if (!pool) return Refuse(r, "there is no property pool");
    // A path the pool does not know yet is no obstacle, since Apply creates the value.
    if (const KCORE::PropertyBlockBase* block = pool->FindBlock(path)) {
      if (block->IsArray() != r.isArray || block->GetType() != r.type)
        return Refuse(r, "meets a value of another kind");
    }
    // The values of one table come together: the parents of a value whose
    // table the value before it shares were checked with that one, and the
    // pool does not change during the checks.
    const std::string_view parentText = std::string_view(r.path).substr(0, r.path.rfind('.'));
    if (!checkedParent_.empty() && parentText == checkedParent_) return true;
    // Walks upwards until a parent exists. If that one is a table the value can be placed below
    // it, and the levels above need no look because the table already hangs there.
    for (KCORE::PropertyPath parent = path.GetParent(); parent.GetPartCount() > 0; parent = parent.GetParent()) {
      const KCORE::PropertyBlockBase* block = pool->FindBlock(parent);
      if (block && block->GetType() != KCORE::PROPERTY_TABLE) return Refuse(r, "lies below a value");
      if (block) break;
    }
    // Remembered after the parents have passed, so a refused parent is not taken as checked.
    checkedParent_.assign(parentText);
    return true;
  }

 private:
  const ProfileCatalogue& c_;
  std::string* error_;
  // Keyed by wrapper name. A wrapper without inventory names reads as 0, which leaves the fixed
  // limit in force.
  std::map<std::string, std::size_t> inventoryNames_;
  std::string checkedParent_;
};

// Converts the elements to T and stores them as one array. SetValue covers an array that was there
// already, so its contents are replaced whether or not it existed.
template <typename T, typename Convert>
void ProfileStoreArray(const ProfileRecord& r, const KCORE::PropertyPath& path, Convert convert) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  KCORE::Array<T> values;
  for (const ProfileRecord& element : r.elements) values.PushBack(convert(element));
  bool existed = false;
  KCORE::PropertyArrayBlock<T>* block = pool->CreateArray<T>(path, values, &existed, 0);
  if (block && existed) block->SetValue(values);
}

// Picks for each type the element field that ProfileReadValue filled. Reading another one would
// store defaults without an error.
void ProfileApplyArray(const ProfileRecord& r, const KCORE::PropertyPath& path) {
  switch (r.type) {
    case KCORE::PROPERTY_INT:
      ProfileStoreArray<int32_t>(r, path, [](const ProfileRecord& e) { return e.number; });
      break;
    case KCORE::PROPERTY_UINT32:
      ProfileStoreArray<uint32_t>(r, path, [](const ProfileRecord& e) { return e.unsignedNumber; });
      break;
    case KCORE::PROPERTY_FLOAT:
      ProfileStoreArray<float>(r, path, [](const ProfileRecord& e) { return e.real; });
      break;
    case KCORE::PROPERTY_BOOL:
      ProfileStoreArray<bool>(r, path, [](const ProfileRecord& e) { return e.flag; });
      break;
    case KCORE::PROPERTY_POOLSTRING:
      ProfileStoreArray<KCORE::String>(r, path,
                                       [](const ProfileRecord& e) { return KCORE::String(e.text.c_str(), e.text.size()); });
      break;
    case KCORE::PROPERTY_POOLWSTRING:
      ProfileStoreArray<KCORE::WString>(r, path, [](const ProfileRecord& e) { return KCORE::Utf8ToWide(e.text.c_str()); });
      break;
    case KCORE::PROPERTY_PROPERTYPATH:
      ProfileStoreArray<KCORE::PropertyPath>(r, path,
                                             [](const ProfileRecord& e) { return KCORE::PropertyPath(e.text.c_str()); });
      break;
    default:
      break;
  }
}

}  // namespace

// Writes the current pool without looking at the Persistent flag. A section that does not exist is
// left out, and without a pool the result is a document with no tables, which Parse refuses as
// holding no values.
std::string Write() {
  std::string document = "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"Profile\" version=\"1.0\">\n";
  document.reserve(128 * 1024);
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    for (const char* section : kSections) {
      if (const KCORE::PropertyBlockTable* table = pool->FindTable(KCORE::PropertyPath(section))) {
        ProfileWriteTable(document, *table, false);
      }
    }
  }
  document += "</PropertyDatabase>\n";
  return document;
}

// Starts at the child tables of the saved root, so a value lying directly in the root is not
// written. The table paths keep the root's name in front, and Parse takes it off again.
std::string WriteSaved(const KCORE::PropertyPool& pool) {
  std::string document = "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"SAVEPOOL.XML\" version=\"1.0\">\n";
  document.reserve(128 * 1024);
  if (const KCORE::PropertyBlockTable* root = pool.FindTable(KCORE::PropertyPath(kSavedRoot))) {
    for (const KCORE::PropertyBlockTable* child : root->GetTables()) ProfileWriteTable(document, *child, true);
  }
  document += "</PropertyDatabase>\n";
  return document;
}

// Neither records nor error may be null. After a refusal records can hold the values read up to
// that point, so callers must go by the result and not by the list.
bool Parse(std::string_view text, std::vector<ProfileRecord>* records, std::string* error) {
  records->clear();
  if (text.size() > kMostBytes) {
    *error = "the file is larger than a profile can be";
    return false;
  }
  if (text.empty()) {
    *error = "the file is empty";
    return false;
  }
  // The parser is given a writable copy, which leaves the caller's text untouched. The copy is
  // declared before the document and therefore outlives it.
  std::string buffer(text);
  KCORE::XmlDocumentPtr document = KCORE::ParseXmlDocument(buffer.data(), error);
  if (!document) return false;
  KCORE::XmlPropertyRecord xml;
  // About one value per eighty bytes of a written save.
  records->reserve(std::min(text.size() / 80 + 16, kMostRecords));
  for (KCORE::XmlNode* table = KCORE::FirstXmlTable(document.get()); table; table = KCORE::NextXmlTable(table)) {
    std::string tablePath = KCORE::XmlTablePath(table, "");
    // The save pool's document names its tables below the saved root; the
    // values belong at the same paths less it.
    static constexpr std::string_view kRootDot = "SavedProperties.";
    // "SavedProperties.Save.Career" becomes "Save.Career". A document made by Write has no such
    // prefix and passes unchanged, so both kinds can be read. The text here has to agree with
    // kSavedRoot.
    if (tablePath.compare(0, kRootDot.size(), kRootDot) == 0) tablePath.erase(0, kRootDot.size());
    for (KCORE::XmlNode* node = KCORE::FirstXmlProperty(table); node; node = KCORE::NextXmlProperty(node)) {
      // Tested before each value is read, so an oversized file is refused as soon as the limit is
      // reached.
      if (records->size() >= kMostRecords) {
        *error = "the file holds more values than a profile can";
        return false;
      }
      const bool known = KCORE::ReadXmlProperty(node, tablePath, &ProfileTypeFromName, &xml);
      // One bad value refuses the whole file. Skipping it would load a profile that is partly
      // saved and partly left as it was.
      if (!known || !ProfileSavedType(xml.type) || xml.hasReference) {
        *error = "'" + xml.path + "' is not a plain value of a saved type";
        return false;
      }
      ProfileRecord record;
      record.path = xml.path;
      record.type = xml.type;
      std::string why;
      if (xml.isArray) {
        record.isArray = true;
        // Checked before the elements are converted, so an overlong array costs no further work.
        if (xml.elements.size() > kMostElements) {
          *error = "'" + record.path + "' holds more elements than an array can";
          return false;
        }
        for (const KCORE::XmlArrayElement& element : xml.elements) {
          ProfileRecord item;
          item.path = record.path;
          item.type = record.type;
          if (element.linked || !ProfileReadValue(element.text, &item, &why)) {
            *error = "'" + record.path + "': " + (element.linked ? std::string("a linked element") : why);
            return false;
          }
          record.elements.push_back(std::move(item));
        }
      } else if (!ProfileReadValue(xml.text, &record, &why)) {
        *error = "'" + record.path + "': " + why;
        return false;
      }
      records->push_back(std::move(record));
    }
  }
  // A path saved twice: the paths sorted once, neighbours compared (no set
  // of them built while reading).
  std::vector<std::string_view> paths;
  // The views point into the records' own strings, so the records must not be changed while this
  // list is in use.
  paths.reserve(records->size());
  for (const ProfileRecord& record : *records) paths.emplace_back(record.path);
  // Sorting brings equal paths together: a, b, a becomes a, a, b, and the first two neighbours
  // match.
  std::sort(paths.begin(), paths.end());
  if (auto twice = std::adjacent_find(paths.begin(), paths.end()); twice != paths.end()) {
    *error = "'" + std::string(*twice) + "' is saved twice";
    // The message is built before this, because the duplicate it names is a view into a record
    // that is destroyed here.
    records->clear();
    return false;
  }
  if (records->empty()) {
    *error = "the file holds no saved values";
    return false;
  }
  return true;
}

// Stops at the first record refused, and error may be null. The paths are handed out on success
// alone, in the order of the records, which Apply relies on when it pairs them by index.
bool Validate(const std::vector<ProfileRecord>& records, const ProfileCatalogue& catalogue, std::string* error,
              std::vector<KCORE::PropertyPath>* paths) {
  ProfileChecker checker(catalogue, error);
  checker.CountInventories(records);
  bool career = false;
  // Paths are interned part by part: made once here and handed on to Apply.
  std::vector<KCORE::PropertyPath> made;
  made.reserve(records.size());
  for (const ProfileRecord& record : records) {
    // Record runs first so that a PropertyPath is made and interned from a checked text only.
    if (!checker.Record(record)) return false;
    made.emplace_back(record.path.c_str(), record.path.size());
    if (!checker.FitsPool(record, made.back())) return false;
    // Comparing the bare prefix is enough, since Record has already refused a section that merely
    // begins with the career's name.
    career = career || record.path.compare(0, catalogue.careerSave.size(), catalogue.careerSave) == 0;
  }
  // Options and statistics alone do not make a profile, so a file without any career value is
  // refused although each of its records passed.
  if (!career) {
    if (error) *error = "the file holds no career";
    return false;
  }
  if (paths) *paths = std::move(made);
  return true;
}

// Stores the records in the current pool without checking them again. A value of another kind at a
// path would be fatal here, which is what Validate rules out beforehand, so the pool must not
// change between the two calls.
void Apply(const std::vector<ProfileRecord>& records, const std::vector<KCORE::PropertyPath>* paths) {
  // Paths are used when their count matches the records. Otherwise they are made again from the
  // text, which gives the same result at a higher cost.
  const bool given = paths && paths->size() == records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ProfileRecord& r = records[i];
    const KCORE::PropertyPath path = given ? (*paths)[i] : KCORE::PropertyPath(r.path.c_str(), r.path.size());
    if (r.isArray) {
      ProfileApplyArray(r, path);
      continue;
    }
    // In each case the value goes in twice: as the initial value for a property that does not
    // exist yet, and through Set for one that does. Either way the property ends up with the
    // record's value.
    switch (r.type) {
      case KCORE::PROPERTY_INT: {
        KCORE::Property<int32_t> p(path, r.number, 0);
        if (p.IsBound()) p.Set(r.number);
        break;
      }
      case KCORE::PROPERTY_UINT32: {
        KCORE::Property<uint32_t> p(path, r.unsignedNumber, 0);
        if (p.IsBound()) p.Set(r.unsignedNumber);
        break;
      }
      case KCORE::PROPERTY_FLOAT: {
        KCORE::Property<float> p(path, r.real, 0);
        if (p.IsBound()) p.Set(r.real);
        break;
      }
      case KCORE::PROPERTY_BOOL: {
        KCORE::Property<bool> p(path, r.flag, 0);
        if (p.IsBound()) p.Set(r.flag);
        break;
      }
      case KCORE::PROPERTY_POOLSTRING: {
        const KCORE::String value(r.text.c_str(), r.text.size());
        KCORE::Property<KCORE::String> p(path, value, 0);
        if (p.IsBound()) p.Set(value);
        break;
      }
      case KCORE::PROPERTY_POOLWSTRING: {
        // Parse kept wide text as UTF-8, so it is converted at this point, as ProfileApplyArray
        // does for elements.
        const KCORE::WString value = KCORE::Utf8ToWide(r.text.c_str());
        KCORE::Property<KCORE::WString> p(path, value, 0);
        if (p.IsBound()) p.Set(value);
        break;
      }
      case KCORE::PROPERTY_PROPERTYPATH: {
        const KCORE::PropertyPath value(r.text.c_str());
        KCORE::Property<KCORE::PropertyPath> p(path, value, 0);
        if (p.IsBound()) p.Set(value);
        break;
      }
      default:
        break;
    }
  }
}

// Renames a file in the user folder to a free name and returns that name. An empty result means
// that no name was free or the rename failed, and callers need to test for it before they count on
// the old name being available.
std::string PutAside(const char* name) {
  const char* folder = KCORE::GetUserFolder();
  // Without a user folder the bare name is used, which is then relative to the working directory.
  // The slash is added just when there is a folder in front of it.
  const std::string path = (folder && *folder ? std::string(folder) + "/" : std::string()) + name;
  const std::string aside = KCORE::PropertyDbResourceXML::FreeDamagedName(path);
  if (aside.empty() || !KCORE::RenameFile(path.c_str(), aside.c_str())) return std::string();
  return aside;
}

}  // namespace ProfileSave
}  // namespace KGAME
