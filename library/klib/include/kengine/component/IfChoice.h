#pragma once
// The choice that evaluates a script condition: the tagged value
// "Conditional" is run as a Lua expression in a fresh script state.

#include "kcore/statemachine/StateMachine.h"

namespace KSCRIPT {
class LuaState;
}

namespace KCORE {

class IfChoice : public Choice {
 public:
  const char* GetTypeName() const override { return "IfChoice"; }
  void SetTaggedValue(const char* name, const char* value) override { values_.Set(name, value); }
  // "True" when the condition holds, else "False"; "False" without a
  // condition. A condition that does not compile selects nothing.
  Transition* Select() override;
  // Lets a derived choice prepare the state before the condition runs.
  virtual void PrepareScript(KSCRIPT::LuaState& /*state*/) {}

  const TaggedValues& GetTaggedValues() const { return values_; }

 private:
  TaggedValues values_;
};

}  // namespace KCORE
