#pragma once
// What start-up asks of the quit signals (platform/window/Window.h routes
// them). The program's entry installs their handlers before anything else
// runs, so that a Ctrl+C at any moment is a quit request; a second one, when
// the first has not brought the program down, ends it at once. The same
// signal sent again by the same process within 100 ms is the same request
// (a sender that signals the process group as well delivers it twice).

namespace PLATFORM {

// True once a real quit signal has been delivered (since installing or the
// last ResetWindowSystem), whether or not a pump has taken its message.
bool HasQuitSignalArrived();

}  // namespace PLATFORM
