#pragma once
// The interface through which code that may run on the loading thread marks
// its safe points. On the main thread, and with no engine, every call returns
// at once.

namespace KCORE {

class LoadingLockerBase {
 public:
  virtual ~LoadingLockerBase() = default;
  // The line and file name the call site; no implementation reads them.
  virtual void Lock(int line, const char* file) = 0;
  virtual void Unlock(int line, const char* file) = 0;
  // A safe point: gives the loading window back when its budget is used up.
  virtual void Yield(int line, const char* file) = 0;
  // Gives the loading window back unconditionally.
  virtual void YieldNow(int line, const char* file) = 0;
  // Unused by every implementation.
  virtual void Reserved(int, const char*, void*) {}
};

// A locker whose operations do nothing: for code that runs without an engine.
class LoadingLockerDummy final : public LoadingLockerBase {
 public:
  void Lock(int, const char*) override {}
  void Unlock(int, const char*) override {}
  void Yield(int, const char*) override {}
  void YieldNow(int, const char*) override {}
  void Reserved(int, const char*, void*) override {}

  // A shared instance for defaults.
  static LoadingLockerDummy& Instance();
};

}  // namespace KCORE
