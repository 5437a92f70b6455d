/*
 * Loads a list of languages and the key-to-text table of one of them from a folder, and looks
 * texts up by key. Init comes first because it stores the folder that SetLanguage reads from. One
 * shared instance is counted by Create and Release. A language change replaces the table as a
 * whole and then calls the registered listeners.
 */
#include "kcore/text/Localization.h"

#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/text/Unicode.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace KCORE {
namespace {

// Localization files are small; anything larger is not one.
constexpr uint64_t kMaxFileSize = 64u << 20;

// Guards the instance pointer and the user count, not the contents of the object.
std::mutex g_singletonMutex;
Localization* g_localization = nullptr;
int g_localizationUsers = 0;

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  File file;
  if (!file.Open(path.c_str(), FileFlags::Read | FileFlags::Synchronous | FileFlags::MayFail)) return false;
  const uint64_t size = file.GetSize();
  // Checked before the resize, so an oversized file never causes a large allocation.
  if (size > kMaxFileSize) return false;
  text->resize(static_cast<size_t>(size));
  return file.Read(text->data(), size) == size;
}

// Calls `line` for each line that is neither blank nor a comment, with its
// 1-based number.
template <typename F>
void ForEachLine(const std::string& text, F&& line) {
  size_t start = 0, number = 0;
  // A UTF-8 byte-order mark is allowed at the start.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Blank and comment lines are counted too, so the reported number matches the line in the
    // file.
    ++number;
    std::string content = text.substr(start, end - start);
    if (!content.empty() && content.back() == '\r') content.pop_back();
    const std::string trimmed = Trim(content);
    // The trimmed copy only decides whether to skip the line. The callback gets the untrimmed one,
    // since blanks after the equals sign belong to the text.
    if (!trimmed.empty() && trimmed[0] != '#') line(content, number);
    start = end + 1;
  }
}

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both characters are consumed together, so an escaped backslash followed by n stays a
    // backslash and an n. Unknown pairs and a lone backslash at the end are kept as they are.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

}  // namespace

Localization* Localization::Create() {
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  if (g_localizationUsers++ == 0) g_localization = new Localization;
  return g_localization;
}

// Each Create needs one Release; the last one deletes the instance, and extra calls do nothing.
void Localization::Release() {
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  if (g_localizationUsers == 0) return;
  if (--g_localizationUsers == 0) {
    delete g_localization;
    g_localization = nullptr;
  }
}

// Adds no user, so the pointer is good only while some Create is still unreleased. Null before the
// first Create and after the last Release.
Localization* Localization::Get() {
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  return g_localization;
}

bool Localization::Init(const char* folder) {
  folder_ = folder ? folder : "";
  languages_.clear();
  const std::string path = Join(folder_, "languages.dat");
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    DebugPrint("Default", "Localization: cannot read '%s'\n", path.c_str());
    return false;
  }
  bool ok = true;
  ForEachLine(text, [&](const std::string& line, size_t number) {
    const std::string trimmed = Trim(line);
    char* end = nullptr;
    const long value = std::strtol(trimmed.c_str(), &end, 10);
    // strtol leaves `end` at the first character after the number, which must be a blank: "12
    // English" gives 12 and "English", while "12abc" and a bare "12" are refused.
    const bool numbered = end != trimmed.c_str() && value >= 0 && value <= 9999 && (*end == ' ' || *end == '\t');
    const std::string name = numbered ? Trim(end) : std::string();
    if (!numbered || name.empty()) {
      DebugPrint("Default", "Localization: '%s' line %zu is not \"<number> <name>\"\n", path.c_str(), number);
      ok = false;
      return;
    }
    languages_.push_back({static_cast<int>(value), name});
  });
  // Parsing goes on after a bad line so that each one is reported, but a single one empties the
  // whole list.
  if (!ok) languages_.clear();
  return ok;
}

bool Localization::SetLanguage(int fileNumber) {
  if (fileNumber < 0) return false;
  const std::string path = Join(folder_, "language" + std::to_string(fileNumber) + ".dat");
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    DebugPrint("Default", "Localization: cannot read '%s'\n", path.c_str());
    return false;
  }
  // Filled on the side, so a missing file or a bad line leaves the current language in place. If a
  // key occurs twice, the later line wins.
  std::unordered_map<std::string, WString> texts;
  bool ok = true;
  ForEachLine(text, [&](const std::string& line, size_t number) {
    const size_t equals = line.find('=');
    const std::string key = equals == std::string::npos ? std::string() : Trim(line.substr(0, equals));
    if (key.empty()) {
      DebugPrint("Default", "Localization: '%s' line %zu is not \"KEY=text\"\n", path.c_str(), number);
      ok = false;
      return;
    }
    const std::string value = Unescape(line.substr(equals + 1));
    texts[key] = Utf8ToWide(value.c_str());
  });
  if (!ok) return false;
  // Switched before the listeners run, so that they already read the new texts.
  texts_ = std::move(texts);
  language_ = fileNumber;
  // Copied: a listener may remove itself.
  const auto listeners = listeners_;
  for (const auto& [object, function] : listeners) function(object);
  return true;
}

void Localization::AddLanguageChangedListener(void* object, LanguageChangedFunction function) {
  if (function) listeners_.emplace_back(object, function);
}

void Localization::RemoveLanguageChangedListener(void* object, LanguageChangedFunction function) {
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->first == object && it->second == function) {
      listeners_.erase(it);
      return;
    }
  }
}

// Blanks around the key are ignored, as they are when the file is loaded.
WString Localization::GetString(const char* key) const {
  const std::string trimmed = Trim(key ? key : "");
  // The input variant's own wording first ("KEY@0" for the pad).
  auto found = texts_.find(trimmed + "@" + std::to_string(variant_));
  if (found != texts_.end()) return found->second;
  found = texts_.find(trimmed);
  if (found != texts_.end()) return found->second;
  // An unknown key comes back as "!KEY", which makes a missing text visible on screen instead of
  // leaving a gap.
  return Utf8ToWide(("!" + trimmed).c_str());
}

}  // namespace KCORE
