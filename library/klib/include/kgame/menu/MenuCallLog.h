#pragma once
// A line of text per notable call (the master menu's stack operations, the
// overlay's requests), so tests and the headless run can follow the flow.

#include <vector>

#include "kcore/text/String.h"

namespace KGAME {

class MenuCallLog {
 public:
  void Note(const char* format, ...);
  const std::vector<KCORE::String>& GetCalls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // True when a recorded call equals the text.
  bool Called(const char* text) const;
  int Count(const char* text) const;

 private:
  std::vector<KCORE::String> calls_;
};

}  // namespace KGAME
