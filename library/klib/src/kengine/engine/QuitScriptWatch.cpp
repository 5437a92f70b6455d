#include "kengine/engine/QuitScriptWatch.h"

#include "platform/window/QuitSignal.h"
#include "platform/window/Window.h"

namespace KENGINE {

// A pump during start-up may have taken the signal's message already.
bool QuitScriptWatch::IsQuitSignalSeen() { return PLATFORM::IsQuitSignalPending() || PLATFORM::HasQuitSignalArrived(); }

QuitScriptWatch::QuitScriptWatch() {
  KCORE::ClearScriptStopped();
  previous_ = KCORE::SetScriptStopCheck(&IsQuitSignalSeen);
}

QuitScriptWatch::~QuitScriptWatch() { KCORE::SetScriptStopCheck(previous_); }

}  // namespace KENGINE
