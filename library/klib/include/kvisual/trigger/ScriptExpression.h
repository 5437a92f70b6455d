#pragma once
// Expressions from level data ("v > 3", "v + 10"), run safely: each is
// compiled as "return " + text in a small script state of its own whose
// only globals are "v" and the math library, and every run is a protected
// call with an instruction limit and a memory cap. A text that does not
// parse, errors, loops or reaches for anything else fails with a message;
// the game goes on.

#include <cstdint>
#include <string>

struct lua_State;
struct lua_Debug;

namespace KVISUAL {

class ScriptExpression {
 public:
  // Instructions a run may take; enough for any formula over one value.
  static constexpr int kInstructionLimit = 100000;
  static constexpr size_t kMemoryLimit = 1u << 20;

  struct Result {
    enum Kind { kNil, kBoolean, kNumber, kOther } kind = kNil;
    bool truth = false;   // boolean true, a non-zero number, any other value but nil
    double number = 0.0;  // numbers, and booleans as 0 or 1
  };

  ScriptExpression();
  ~ScriptExpression();
  ScriptExpression(const ScriptExpression&) = delete;
  ScriptExpression& operator=(const ScriptExpression&) = delete;

  // Compiles "return " + text as a chunk of that name; false (with the
  // error kept) when it does not parse. An empty text compiles nothing.
  bool Compile(const std::string& text, const char* chunkName);
  bool IsCompiled() const { return compiled_; }
  // Runs the expression with v set; false (with the error kept) when it
  // errors, exceeds its limits or gives no result.
  bool Evaluate(double v, Result* result);
  const std::string& GetError() const { return error_; }

 private:
  static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);
  static void CountHook(lua_State* state, lua_Debug* debug);

  lua_State* state_ = nullptr;
  int functionRef_ = -2;  // LUA_NOREF
  int environmentRef_ = -2;
  size_t used_ = 0;
  bool compiled_ = false;
  std::string error_;
};

}  // namespace KVISUAL
