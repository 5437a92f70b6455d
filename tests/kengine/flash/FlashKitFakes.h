/*
 * Stands in for the movie kit so that the loader can be tested without rendering or parsing
 * anything. A FakeBackend hands out FakeDef objects, which hand out FakeMovie objects, and all
 * three write to one shared FakeKit that the test reads afterwards. They hold it by plain pointer,
 * so the FakeKit must outlive the backend, the definitions and the movies. No path is checked
 * here: a definition is made for whatever name is passed in.
 */
#pragma once
// A kit for the loader's tests: movies are made from any existing file and
// record what is done to them.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kengine/flash/FlashLoader.h"

namespace flashtest {

using namespace KFLASH;

// A kit whose movies are made from any existing file; a movie calls its
// root function after `callAfterSteps` advances (never when 0).
struct FakeKit {
  // Guards `loaded` and `arenas`, which are appended to while definitions and instances are being
  // created. The atomic counters below do without it.
  std::mutex lock;
  std::vector<std::string> loaded;
  // The arena id each movie instance was created with, in order of creation; the next two lists
  // record the arenas themselves being made and destroyed.
  std::vector<uint32_t> arenas;
  std::vector<uint32_t> createdArenas;
  std::vector<uint32_t> destroyedArenas;
  std::atomic<uint32_t> callAfterSteps{0};
  // Shared by the movies of this kit, so with two movies advancing in turn it grows twice as fast
  // as either one's own count.
  std::atomic<uint32_t> steps{0};
  // Movies and definitions alive right now, raised by constructors and lowered by destructors;
  // zero at the end shows that nothing was kept.
  std::atomic<int> movies{0};
  std::atomic<int> definitions{0};
  int initRendering = 0, beginFrames = 0, endFrames = 0;
  std::atomic<int> visibilityChanges{0}, captures{0}, draws{0};
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> strings;
  std::string fontLibrary;
  std::vector<FlashFontMapping> fonts;
};

class FakeMovie : public FlashKitMovie {
 public:
  explicit FakeMovie(FakeKit* kit) : kit_(kit) { ++kit_->movies; }
  ~FakeMovie() override { --kit_->movies; }
  void Advance(float, uint32_t) override {
    const uint32_t step = ++kit_->steps;
    // With `callAfterSteps` at 3, steps 1 and 2 do nothing, and step 3 and each later one call the
    // function until it is removed.
    if (function_ && kit_->callAfterSteps != 0 && step >= kit_->callAfterSteps) function_();
  }
  void SetVisible(bool visible) override {
    visible_ = visible;
    ++kit_->visibilityChanges;
  }
  bool IsVisible() const override { return visible_; }
  // There is room for one function: a second registration replaces the first, and removal ignores
  // the name.
  bool SetRootFunction(const char* name, std::function<void()> function) override {
    name_ = name;
    function_ = std::move(function);
    return true;
  }
  void RemoveRootFunction(const char*) override { function_ = nullptr; }
  bool GetNumber(const char* path, double* out) const override {
    auto found = kit_->numbers.find(path);
    // An unknown path returns false and leaves `*out` untouched.
    if (found == kit_->numbers.end()) return false;
    *out = found->second;
    return true;
  }
  bool SetNumber(const char* path, double value) override {
    kit_->numbers[path] = value;
    return true;
  }
  bool SetString(const char* path, const char* value) override {
    kit_->strings[path] = value;
    return true;
  }
  void Capture() override { ++kit_->captures; }
  void Draw() override { ++kit_->draws; }

 private:
  FakeKit* kit_;
  bool visible_ = true;
  std::string name_;
  std::function<void()> function_;
};

class FakeDef : public FlashKitMovieDef {
 public:
  explicit FakeDef(FakeKit* kit) : kit_(kit) { ++kit_->definitions; }
  ~FakeDef() override { --kit_->definitions; }
  // The loading frame equals the frame count, so the definition looks fully loaded from the start.
  uint32_t GetFrameCount() const override { return 3; }
  uint32_t GetLoadingFrame() const override { return 3; }
  std::unique_ptr<FlashKitMovie> CreateInstance(uint32_t arenaId, std::string*) override {
    std::lock_guard<std::mutex> guard(kit_->lock);
    kit_->arenas.push_back(arenaId);
    return std::make_unique<FakeMovie>(kit_);
  }

 private:
  FakeKit* kit_;
};

class FakeBackend : public FlashKitBackend {
 public:
  explicit FakeBackend(FakeKit* kit) : kit_(kit) {}
  std::shared_ptr<FlashKitMovieDef> CreateMovieDef(const char* path, uint32_t, uint32_t, std::string*) override {
    std::lock_guard<std::mutex> guard(kit_->lock);
    kit_->loaded.push_back(path);
    return std::make_shared<FakeDef>(kit_);
  }
  void SetFonts(const std::string& library, const std::vector<FlashFontMapping>& mappings) override {
    kit_->fontLibrary = library;
    kit_->fonts = mappings;
  }
  bool CreateArena(uint32_t id, KGSysAlloc*) override {
    kit_->createdArenas.push_back(id);
    return true;
  }
  bool DestroyArena(uint32_t id) override {
    kit_->destroyedArenas.push_back(id);
    return true;
  }
  void InitRendering() override { ++kit_->initRendering; }
  void BeginFrame() override { ++kit_->beginFrames; }
  void EndFrame() override { ++kit_->endFrames; }

 private:
  FakeKit* kit_;
};

}  // namespace flashtest
