#pragma once
// The first value of a named property in a test run's results file, as the
// program races' benchmarks read their figures back; empty when missing.

#include <cstddef>
#include <string>

inline std::string ResultsFileValue(const std::string& text, const char* name) {
  const std::string key = std::string("name=\"") + name + "\"";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t open = text.find("<Value>", at);
  const std::size_t close = text.find("</Value>", open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return text.substr(open + 7, close - open - 7);
}
