#pragma once
// Localized texts by key.
//
// The localization folder holds "languages.dat", the list of languages, and
// one "language%i.dat" per language. Both are UTF-8 text; blank lines and
// lines whose first non-blank character is '#' are skipped.
//
//   languages.dat      one language per line: "<file number> <name>",
//                      e.g. "0 English"; the number N names language<N>.dat
//   language<N>.dat    one text per line: "KEY=text". The key is trimmed of
//                      blanks and tabs; the text runs to the end of the line
//                      (a trailing carriage return is dropped) and may use
//                      the escapes \n, \t and \\. A later line with the same
//                      key replaces an earlier one. "KEY@0=text" and
//                      "KEY@1=text" give the key a wording of its own for
//                      the pad (variant 0) and the keyboard (variant 1).

#include "kcore/text/String.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace KCORE {

class Localization {
 public:
  // The singleton, created on the first Create and deleted when every
  // Create has been matched by a Release.
  static Localization* Create();
  static void Release();
  static Localization* Get();

  // Stores the folder and reads its "languages.dat". False (with a debug
  // message) when it is missing or malformed.
  bool Init(const char* folder);
  const std::string& GetFolder() const { return folder_; }

  size_t GetLanguageCount() const { return languages_.size(); }
  int GetLanguageFileNumber(size_t index) const { return languages_[index].fileNumber; }
  const std::string& GetLanguageName(size_t index) const { return languages_[index].name; }

  // Makes language file number N current by loading "language<N>.dat" from
  // the folder. On failure the previous language stays and false returns.
  bool SetLanguage(int fileNumber);
  // The file number of the current language, -1 before one is set.
  int GetLanguage() const { return language_; }

  // Called after a language has been loaded, in the order added.
  using LanguageChangedFunction = void (*)(void* object);
  void AddLanguageChangedListener(void* object, LanguageChangedFunction function);
  void RemoveLanguageChangedListener(void* object, LanguageChangedFunction function);

  // The text of a key (trimmed of blanks, tabs and line ends first): the
  // current variant's wording when the language has one, else the key's
  // text; a missing key yields "!" followed by the trimmed key.
  WString GetString(const char* key) const;

  // The input variant the texts are worded for: 1 the keyboard (the
  // default), 0 the pad. The overlay follows the device used last.
  void SetVariant(int variant) { variant_ = variant; }
  int GetVariant() const { return variant_; }

 private:
  Localization() = default;

  struct Language {
    int fileNumber;
    std::string name;
  };

  std::string folder_;
  std::vector<Language> languages_;
  int language_ = -1;
  int variant_ = 1;
  std::unordered_map<std::string, WString> texts_;
  std::vector<std::pair<void*, LanguageChangedFunction>> listeners_;
};

}  // namespace KCORE
