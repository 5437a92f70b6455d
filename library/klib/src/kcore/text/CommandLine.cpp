/*
 * Holds program arguments, taken from argv or split from one string, and finds options by their
 * whole name regardless of case. An option's value is simply the argument after it, whatever that
 * looks like.
 */
#include "kcore/text/CommandLine.h"

#include <cctype>

namespace KCORE {

namespace {
bool EqualsLowerCased(const String& argument, const char* name) {
  std::size_t i = 0;
  for (; i < argument.Length(); ++i) {
    if (name[i] == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(argument[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return name[i] == '\0';
}
}  // namespace

CommandLine::CommandLine(int argc, const char* const* argv) {
  for (int i = 0; argv && i < argc; ++i) {
    if (argv[i]) arguments_.PushBack(String(argv[i]));
  }
}

CommandLine::CommandLine(const char* text) {
  if (!text) return;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    String argument;
    bool quoted = false;
    // Quotes protect blanks and are dropped, even inside a word: a"b c"d becomes the one argument
    // ab cd, and "" gives an empty argument. A backslash is special only before a quote.
    for (; *p; ++p) {
      if (*p == '\\' && p[1] == '"') {
        argument += '"';
        ++p;
      } else if (*p == '"') {
        quoted = !quoted;
      } else if (!quoted && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
        break;
      } else {
        argument += *p;
      }
    }
    arguments_.PushBack(std::move(argument));
  }
}

int CommandLine::FindOption(const char* name) const {
  if (!name) return -1;
  for (std::size_t i = 0; i < arguments_.Size(); ++i) {
    if (EqualsLowerCased(arguments_[i], name)) return static_cast<int>(i);
  }
  return -1;
}

bool CommandLine::HasOption(const char* name) const { return FindOption(name) >= 0; }

// Null means that the option is missing or stands last; HasOption tells these cases apart.
const char* CommandLine::GetOptionValue(const char* name) const {
  const int i = FindOption(name);
  if (i < 0 || static_cast<std::size_t>(i) + 1 >= arguments_.Size()) return nullptr;
  return arguments_[static_cast<std::size_t>(i) + 1].c_str();
}

}  // namespace KCORE
