#pragma once
// The program's arguments, built from an argument vector or from one
// command-line text (split at blanks; double quotes group, a backslash
// before a quote makes it literal).

#include "kcore/container/Array.h"
#include "kcore/text/String.h"

#include <cstddef>

namespace KCORE {

class CommandLine {
 public:
  CommandLine() = default;
  CommandLine(int argc, const char* const* argv);
  explicit CommandLine(const char* text);

  std::size_t GetCount() const { return arguments_.Size(); }
  const String& GetArgument(std::size_t i) const { return arguments_[i]; }

  // True when an argument equals the name, both compared lower-cased.
  bool HasOption(const char* name) const;
  // Index of the first argument equal to the name (lower-cased), or -1.
  int FindOption(const char* name) const;
  // The argument after the option, or null when the option is absent or last.
  const char* GetOptionValue(const char* name) const;

 private:
  Array<String> arguments_;
};

}  // namespace KCORE
