#pragma once
// While one lives, a quit signal stops an engine script that does not end
// (start-up scripts, content scripts read while a level loads): the main loop,
// which would take the signal, is not running then. Clears the stopped flag
// on entry and puts the previous check back on exit.

#include "kcore/runtime/ScriptHooks.h"

namespace KENGINE {

class QuitScriptWatch {
 public:
  QuitScriptWatch();
  ~QuitScriptWatch();
  QuitScriptWatch(const QuitScriptWatch&) = delete;
  QuitScriptWatch& operator=(const QuitScriptWatch&) = delete;

  // The check it installs.
  static bool IsQuitSignalSeen();

 private:
  KCORE::ScriptStopCheck previous_;
};

}  // namespace KENGINE
