#pragma once
// "-testrun FILE": a whole race without anyone at the keyboard, through the
// program's own flow. The flow takes its test-run route (a legal screen,
// the race's loading, synchronisation, pre-race, racing, post-race, the
// results), every car is an AI player (with "HumanSeat" 1 player 0 is a
// human seat whose car the AI's takeover of a human car drives), the race
// closes as a race does, the results state is left by the pad press a player would make, and the program quits once the flow has
// gone back through the deinit state: exit code 0, or 1 when the race did
// not finish within the file's wall-clock limit (2 for a refused file). The
// results are written as an XML property database into the user folder.

#include "TestRunConfig.h"

namespace KCORE {
class CommandLine;
}

bool IsTestRunCommand(const KCORE::CommandLine& commandLine);
int RunTestRunCommand(const KCORE::CommandLine& commandLine, void* instance);

// "-editor [level]": the editor (game mode 3) on a level of data/levels
// (default the sample level) for a player at the keyboard, in a window,
// through the same route into the level; the program runs until closed.
// Exit code 2 for a level name it refuses.
bool IsEditorCommand(const KCORE::CommandLine& commandLine);
int RunEditorCommand(const KCORE::CommandLine& commandLine, void* instance);
