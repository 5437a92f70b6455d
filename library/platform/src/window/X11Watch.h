#pragma once
// The window layer's watch for windows destroyed from outside on X11; no-ops
// on every other video driver.

struct SDL_Window;
struct SDL_SysWMmsg;

namespace PLATFORM {

// After SDL's video starts: takes the X errors of lost windows.
void StartX11Watch();
void WatchX11Window(SDL_Window* window);
// Before the window is destroyed.
void ForgetX11Window(SDL_Window* window);
// An X event the pump received as SDL_SYSWMEVENT.
void NoteX11Event(const SDL_SysWMmsg* message);
// A window lost since the last call (each once), or null.
SDL_Window* TakeLostX11Window();
bool IsX11WindowLost(SDL_Window* window);

}  // namespace PLATFORM
