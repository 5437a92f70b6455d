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

#include <cstdint>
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
