#pragma once
// The game save's document: the save sections "Save.Career",
// "Save.PlayerStatistics" and "Save.Options" of the current property pool in
// one XML property database (the game's save writes it as "SAVEPOOL.XML").
// Reading is outside input: the text is parsed into records, every record is checked against
// the career's catalogue and the pool before any value is stored, and a
// file that does not fit is refused as a whole with the reason.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace KCORE {
class PropertyPath;
class PropertyPool;
}

namespace KGAME {

// One saved value: its full path, its type code and the value.
struct ProfileRecord {
  std::string path;
  uint32_t type = 0;
  int32_t number = 0;     // int
  uint32_t unsignedNumber = 0;
  float real = 0.0f;      // float
  bool flag = false;      // bool
  std::string text;       // narrow text, wide text as UTF-8, or a dotted path
  // An array property: its elements in index order, each a value of the
  // same type and path.
  bool isArray = false;
  std::vector<ProfileRecord> elements;
};

// What a career save may name.
struct ProfileCatalogue {
  std::string careerSave = "Save.Career";
  std::set<std::string> wrappers;
  std::set<std::string> cars;   // career paths
  std::set<std::string> parts;  // part names
  std::set<std::string> manufacturers;
  std::set<std::string> crewNodes;  // "Root", "Root.Child" ...
};

namespace ProfileSave {

constexpr int kMostEvents = 64;
constexpr std::size_t kMostBytes = 8u << 20;
constexpr std::size_t kMostRecords = 50000;
// Most elements of one array property.
constexpr std::size_t kMostElements = 4096;
constexpr int kGarageSlots = 5;
constexpr int kCarUpgradeSlots = 12;
constexpr int kInventorySlots = 100;

extern const char* const kSections[4];
// The table of the save pool holding the saved copies; the document's table
// paths start with it ("SavedProperties.Save.Options").
constexpr const char* kSavedRoot = "SavedProperties";

// The document of the sections of the current pool, arrays included
// (placeholders and types without a text form are not saved).
std::string Write();
// The document of a save pool: the tables below kSavedRoot, each property
// marked persistent (0x04) and of a saved type.
std::string WriteSaved(const KCORE::PropertyPool& pool);
// Parses either document; the records' paths are those of the game's pool
// (kSavedRoot taken off).
bool Parse(std::string_view text, std::vector<ProfileRecord>* records, std::string* error);
// `paths` (may be null) receives each record's path as made for the checks,
// for Apply to use again.
bool Validate(const std::vector<ProfileRecord>& records, const ProfileCatalogue& catalogue, std::string* error,
              std::vector<KCORE::PropertyPath>* paths = nullptr);
// Stores validated records into the current pool (each write marks its
// block changed).
// `paths`: Validate's, one per record, or null.
void Apply(const std::vector<ProfileRecord>& records, const std::vector<KCORE::PropertyPath>* paths = nullptr);

// Renames a file or folder of the user folder (a name without folder parts)
// to "<name>.damaged" (or ".damaged.<n>"); the new path, or empty when it
// could not be put aside.
std::string PutAside(const char* name);

}  // namespace ProfileSave
}  // namespace KGAME
