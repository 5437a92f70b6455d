// Condition and operation texts from level data through the protected
// evaluator: whatever the text, compiling and running it ends (instruction
// and memory limits), reaches nothing but "v" and math, and never crashes.
#include "FuzzSupport.h"
#include "kvisual/trigger/ScriptExpression.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const char* const kSeeds[] = {"v > 3", "v + 10", "math.floor(v * 2.5) % 7", "(function() return v end)()",
                                       "math.max(v, 1) == 1 and not (v < 0)"};
  std::string text;
  if (size > 0 && (data[0] & 1)) {
    text = kSeeds[(data[0] >> 1) % 5];
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    text.assign(reinterpret_cast<const char*>(data), size);
  }
  KVISUAL::ScriptExpression expression;
  if (!expression.Compile(text, "fuzz")) return 0;
  KVISUAL::ScriptExpression::Result result;
  for (double v : {0.0, 4.0, -1.5, 1e30}) {
    if (!expression.Evaluate(v, &result)) {
      if (expression.GetError().empty()) std::abort();  // a failure always says why
      continue;
    }
  }
  return 0;
}
