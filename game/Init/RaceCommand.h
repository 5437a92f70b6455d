#pragma once
// "-race": the sample race without a window. The sample level is loaded on
// the recording graphics device (nothing is drawn), its course built, and a
// whole race run through the race components (event, countdown, grid,
// rules, results) with the test driver at every wheel; the results table is
// printed. "-race_mode derby" or "-race_mode demo" runs the derby or the
// demo instead; "-race_cars N" and "-race_laps N" change the field.

namespace KCORE {
class CommandLine;
}

bool IsRaceCommand(const KCORE::CommandLine& commandLine);
int RunRaceCommand(const KCORE::CommandLine& commandLine);
