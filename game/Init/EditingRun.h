#pragma once
// The editor in the program's own flow, reached through the test-run route
// with the race described in editor mode (game mode 3, one player at the
// keyboard). Three uses:
// - "-editor": a player edits the level; the director only hands the view to
//   the editor once the start is over.
// - an editing run ("Editing" 1 in a test-run file): a script picks the
//   object under the cursor, moves it freely and on the grid, turns it about
//   two axes, stamps copies, deletes one, checks budgets and placement,
//   test-drives the car and comes back, saves in the profile and lists the
//   objects;
// - a list run ("Editing" 2): the save is loaded with the level and the
//   objects are listed.
// Every step goes through the grabber's input path: events dispatched to
// the flow's active state, from the keyboard controller or a scripted pad
// attached to the grabber like a player's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestRunConfig.h"

class Application;

class EditingRunDirector {
 public:
  EditingRunDirector(const TestRunConfig& config, Application* application);
  ~EditingRunDirector();
  EditingRunDirector(const EditingRunDirector&) = delete;
  EditingRunDirector& operator=(const EditingRunDirector&) = delete;

  // After every frame of the flow.
  void AfterFrame();
  // The script has ended (well or not); the list is ready to write.
  bool IsDone() const;
  bool HasFailed() const;
  // Writes the objects' list, one line an object, through the atomic save
  // (relative to the user folder); false with the reason.
  bool WriteList(std::string* why) const;

 private:
  class Script;
  std::unique_ptr<Script> script_;
};

// One line of the list: the item's save id and name, the level object's
// track id (0 for an added one), position and rotation rows in thousandths.
// Sorted, so two runs over the same objects write the same text.
struct EditingRunObject {
  uint32_t trackId = 0;
  int saveId = 0;
  std::string item;
  float transform[4][3] = {};  // the rotation rows, then the position
};
std::string FormatEditingRunList(std::vector<EditingRunObject> objects);

// The script's steps, each run once a frame until it says it is done or the
// script stops. A step that waits on the flow gives up after its frame
// budget; one that waits on the save thread (whose file work a busy machine
// stretches over any number of frames) after its wall-clock budget only.
class EditingRunSteps {
 public:
  struct Step {
    const char* name;
    std::function<bool()> run;  // true: done; false: again next frame
    int frameLimit = 0;         // 0: bounded by secondsLimit instead
    double secondsLimit = 0.0;
  };
  enum class Result { kWaiting, kDone, kStopped, kOverBudget };
  // Seconds from any fixed start; the steady clock unless given.
  using Clock = std::function<double()>;

  explicit EditingRunSteps(Clock clock = {});
  void Add(Step step) { steps_.push_back(std::move(step)); }
  // Runs the current step, and the ones after it while they end at once.
  // `stopped` tells that a step ended the script (it failed).
  Result Advance(const std::function<bool()>& stopped);
  // The current step: its number from 1 and name; frames since it began
  // (0 while it runs for the first time).
  std::size_t GetNumber() const { return current_ + 1; }
  const char* GetName() const { return current_ < steps_.size() ? steps_[current_].name : "-"; }
  int GetFrames() const { return frames_; }
  // Why the current step was given up.
  std::string OverBudgetText() const;

 private:
  Clock clock_;
  std::vector<Step> steps_;
  std::size_t current_ = 0;
  int frames_ = 0;
  double started_ = 0.0;
};

// The wall-clock budget of the steps that wait on the save thread.
constexpr double kEditingRunSaveSeconds = 120.0;

// The step that saves: on its first run hands `start` the completion to
// pass on to the save request (`start` stops the script when the request is
// refused), then waits for the completion and returns what `finish` makes of
// its result.
EditingRunSteps::Step MakeEditingRunSaveStep(std::function<void(std::function<void(bool)>)> start,
                                             std::function<bool(bool ok)> finish);
