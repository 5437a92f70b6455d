/*
 * Loads numbered UTF-8 files of KEY=text lines and hands out their texts as UTF-16, through one
 * shared instance with a use count. Init reads the list of languages from a folder and remembers
 * that folder; SetLanguage then reads one language's file from it and replaces the current texts,
 * in which GetString looks up keys. Both loaders go through ReadWholeFile and ForEachLine, so they
 * share the size limit, the comment syntax and the line numbering. The mutex guards the instance
 * pointer and its count, not the tables inside the instance.
 */
#include "kcore/Localization.h"

#include "kcore/Debug.h"
#include "kcore/File.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace KCORE {
namespace {

// Localization files are small; anything larger is not one.
constexpr uint64_t kMaxFileSize = 64u << 20;

std::mutex g_singletonMutex;
Localization* g_instance = nullptr;
int g_useCount = 0;

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Fails when the file cannot be opened, is over the limit or yields fewer bytes than its size.
// After a short read *text is already resized, so it means something only on success.
bool ReadWholeFile(const std::string& path, std::string* text) {
  File file;
  if (!file.Open(path.c_str(), FileFlags::Read | FileFlags::Synchronous | FileFlags::MayFail)) return false;
  const uint64_t size = file.GetSize();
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
    // Skipped lines count too, so the number in a message matches what an editor shows.
    ++number;
    std::string content = text.substr(start, end - start);
    if (!content.empty() && content.back() == '\r') content.pop_back();
    const std::string trimmed = Trim(content);
    // The line is passed on untrimmed, so that blanks around a text survive; only this test looks
    // at the trimmed form.
    if (!trimmed.empty() && trimmed[0] != '#') line(content, number);
    start = end + 1;
  }
}

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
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

// Decodes by hand and never fails: a bad byte becomes one U+FFFD and decoding resumes at the next
// byte. The bytes E2 82 AC give 0x02, then 0x82, then 0x20AC.
std::u16string Utf8ToUtf16(const char* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    uint32_t code;
    size_t extra;
    if (lead < 0x80) {
      code = lead, extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F, extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F, extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07, extra = 3;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // i is below length, so the subtraction cannot wrap. A sequence cut off by the end is rejected
    // before a byte past it is read.
    bool valid = length - i > extra;
    for (size_t k = 1; valid && k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
      else code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Smallest code each sequence length may carry, indexed by extra. C0 80 decodes to 0, which is
    // below 0x80, so this overlong form is refused.
    static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (!valid || code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Codes above 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return out;
}

// Each call needs a matching Release, since the instance is deleted when the count returns to
// zero.
Localization* Localization::Create() {
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  if (g_useCount++ == 0) g_instance = new Localization;
  return g_instance;
}

void Localization::Release() {
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  if (g_useCount == 0) return;
  if (--g_useCount == 0) {
    delete g_instance;
    g_instance = nullptr;
  }
}

// Does not raise the use count, and returns null while no Create is outstanding.
Localization* Localization::Get() {
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  return g_instance;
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
  // Parsing goes on after a bad line so that each one is reported, but a single one empties the
  // whole list.
  bool ok = true;
  ForEachLine(text, [&](const std::string& line, size_t number) {
    const std::string trimmed = Trim(line);
    char* end = nullptr;
    const long value = std::strtol(trimmed.c_str(), &end, 10);
    // A blank must follow the number: "12 English" gives 12 and "English", while "12English" is
    // refused.
    const bool numbered = end != trimmed.c_str() && value >= 0 && value <= 9999 && (*end == ' ' || *end == '\t');
    const std::string name = numbered ? Trim(end) : std::string();
    if (!numbered || name.empty()) {
      DebugPrint("Default", "Localization: '%s' line %zu is not \"<number> <name>\"\n", path.c_str(), number);
      ok = false;
      return;
    }
    languages_.push_back({static_cast<int>(value), name});
  });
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
  // The new texts are built aside and moved in only when the whole file is good, so a failed call
  // leaves the previous language in place.
  std::unordered_map<std::string, std::u16string> texts;
  bool ok = true;
  ForEachLine(text, [&](const std::string& line, size_t number) {
    // The first '=' splits the line; later ones belong to the text.
    const size_t equals = line.find('=');
    const std::string key = equals == std::string::npos ? std::string() : Trim(line.substr(0, equals));
    if (key.empty()) {
      DebugPrint("Default", "Localization: '%s' line %zu is not \"KEY=text\"\n", path.c_str(), number);
      ok = false;
      return;
    }
    const std::string value = Unescape(line.substr(equals + 1));
    // When a key occurs twice, the later line wins.
    texts[key] = Utf8ToUtf16(value.data(), value.size());
  });
  if (!ok) return false;
  texts_ = std::move(texts);
  language_ = fileNumber;
  return true;
}

// A missing key comes back as "!" plus the key, which makes the gap visible on screen; a null key
// counts as empty.
std::u16string Localization::GetString(const char* key) const {
  const std::string trimmed = Trim(key ? key : "");
  auto found = texts_.find(trimmed);
  if (found != texts_.end()) return found->second;
  const std::string missing = "!" + trimmed;
  return Utf8ToUtf16(missing.data(), missing.size());
}

}  // namespace KCORE
