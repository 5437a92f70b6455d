/*
 * Scoped handler swap: fatal messages go to one static list while the object lives.
 */
#pragma once
// Test support: collects fatal reports instead of ending the process.

#include "kcore/debug/Fatal.h"

#include <string>
#include <vector>

namespace kcore_test {

class FatalCapture {
 public:
  FatalCapture() {
    // The list outlives each capture, so old messages would otherwise remain.
    messages().clear();
    previous_ = KCORE::SetFatalErrorHandler(&Capture);
  }
  // Nested captures must end in reverse order to restore the right handler.
  ~FatalCapture() { KCORE::SetFatalErrorHandler(previous_); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
  }

 private:
  static bool Capture(const char*, int, const char* message) {
    messages().push_back(message);
    return false;
  }
  KCORE::FatalErrorCallback previous_;
};

}  // namespace kcore_test
