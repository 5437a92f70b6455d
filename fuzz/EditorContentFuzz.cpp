// The editor's content sets: chunks built from the input (tables with fields
// of any type, positions in and out of range, repeated ids, or the raw bytes
// as the chunk) read and applied. Every set is applied once, every refusal
// names its file, and the clamped look-ups always answer.
#include "kcore/runtime/ScriptHooks.h"
#include "FuzzSupport.h"
#include "kgame/editor/EditorContent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using EditorContentFuzzInput = fuzz::ByteReader;

// Each entry carries its own quotes, so it lands in the chunk as a string literal. The look-up
// takes a byte modulo 6, so the divisor has to change with the table.
const char* const kEditorContentFuzzTexts[] = {"\"a\"", "\"Items_from_track\"", "\"props\"", "\"Geo/X.scne\"",
                                               "\"\"", "\"walls\""};
// Entries go in unquoted, so "0/0" and "2^31" are expressions the script works out itself. The
// look-ups take a byte modulo 12, the length of this table.
const char* const kEditorContentFuzzNumbers[] = {"0",  "1",        "-1",       "99998",   "99999", "16777217",
                                                 "3.7", "1e30",    "-1e30",    "0/0",     "2^31",  "30"};

// One byte picks the kind and most kinds spend a second on the value. Once the input has run out
// both read 0, which gives the text "a".
std::string EditorContentFuzzValue(EditorContentFuzzInput& in) {
  switch (in.Byte() % 6) {
    case 0:
      return kEditorContentFuzzTexts[in.Byte() % 6];
    case 1:
      return kEditorContentFuzzNumbers[in.Byte() % 12];
    case 2:
      return in.Byte() % 2 ? "true" : "false";
    case 3:
      return "{ " + std::string(kEditorContentFuzzNumbers[in.Byte() % 12]) + ", \"x\" }";
    case 4:
      return "nil";
    default:
      // Shifts the byte to -128 to 127, so small whole numbers of both signs turn up: byte 131
      // gives 3.
      return std::to_string(static_cast<int>(in.Byte()) - 128);
  }
}

// A multiple of 8 leaves the field out and spends only that byte. Exhausted input reads 0, so all
// remaining fields are left out and the chunk still closes properly.
std::string EditorContentFuzzField(EditorContentFuzzInput& in, const char* name) {
  return in.Byte() % 8 == 0 ? std::string() : std::string(name) + " = " + EditorContentFuzzValue(in) + ", ";
}

std::string EditorContentFuzzChunk(EditorContentFuzzInput& in) {
  if (in.Byte() % 8 == 0) {
    // The raw bytes up to the next zero as the chunk.
    std::string text;
    while (!in.Done()) {
      const char c = static_cast<char>(in.Byte());
      if (c == 0) break;
      text += c;
    }
    return text;
  }
  std::string text = "Set = { ";
  for (const char* field : {"Position", "Category", "Id", "Name"}) text += EditorContentFuzzField(in, field);
  text += "Items = { ";
  const int items = in.Byte() % 5;
  for (int i = 0; i < items; ++i) {
    // Now and then a bare value stands where an item table belongs, so the reader also meets
    // entries of the wrong type.
    if (in.Byte() % 6 == 0) {
      text += EditorContentFuzzValue(in) + ", ";
      continue;
    }
    text += "{ ";
    for (const char* field : {"SaveId", "Name", "Geometry", "Icon", "ExtraCost", "RotationOffset", "ExtraRadius",
                              "AiObstacle", "ResetObstacle", "SnapCategories"}) {
      text += EditorContentFuzzField(in, field);
    }
    text += "}, ";
  }
  return text + "} }";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Any chunk running past the watch's first count of instructions stops.
  static const bool watched = [] {
    KCORE::SetScriptStopCheck([] { return true; });
    return true;
  }();
  (void)watched;
  EditorContentFuzzInput in{data, size};
  std::vector<KGAME::EditorContentSet> sets;
  std::vector<std::string> errors;
  size_t itemCount = 0;
  const int files = 1 + in.Byte() % 4;
  for (int f = 0; f < files; ++f) {
    const std::string text = EditorContentFuzzChunk(in);
    const std::string name = "set" + std::to_string(f) + ".ked";
    KGAME::EditorContentSet set;
    // All files share one error list, so only its growth shows whether this refusal gave a reason.
    const size_t before = errors.size();
    if (KGAME::EditorContentCatalogue::ReadSet(text.data(), text.size(), name, &set, &errors)) {
      // Counted before the move below, which may leave the set without its items.
      itemCount += set.items.size();
      sets.push_back(std::move(set));
    } else if (errors.size() == before) {
      std::fprintf(stderr, "a refused set gave no reason\n");
      std::abort();
    }
  }
  KCORE::ClearScriptStopped();
  for (const std::string& error : errors) {
    // Looks for the parts common to all names built above, so a change to that naming must be made
    // here too.
    if (error.find("set") == std::string::npos || error.find(".ked") == std::string::npos) {
      std::fprintf(stderr, "a refusal without its file: %s\n", error.c_str());
      std::abort();
    }
  }
  KGAME::EditorContentCatalogue catalogue;
  catalogue.Apply(sets);
  // Items are split between two lists in each category. Their sum must equal the number read, so a
  // lost or doubled item shows up.
  size_t applied = 0;
  for (int c = 0; c < catalogue.GetCategoryCount(); ++c) {
    applied += catalogue.GetCategory(c)->placeable.size() + catalogue.GetCategory(c)->fromTrack.size();
  }
  if (applied != itemCount || catalogue.AllItems().size() != itemCount) {
    std::fprintf(stderr, "%zu items read, %zu applied\n", itemCount, applied);
    std::abort();
  }
  // With no categories this is -1, and the test below then skips the item count.
  const int last = catalogue.GetCategoryCount() - 1;
  const bool lastHasItems = last >= 0 && catalogue.GetItemCount(last) > 0;
  // Both indices lie far past the end and are expected to clamp to the last category and its last
  // item. An answer is therefore due exactly when that category holds something.
  if ((catalogue.GetItem(99, 99) != nullptr) != lastHasItems) std::abort();
  return 0;
}
