#pragma once
// The SDL window behind a platform window, for the graphics layer that
// creates its GL context on it. Every window is created with
// SDL_WINDOW_OPENGL.

#include "platform/window/Window.h"

struct SDL_Window;

namespace PLATFORM {

// Null for a null window or a window without one (no video available).
SDL_Window* GetSdlWindow(HWND window);
// True once the window system destroyed the window under the program (X11:
// another client killed it): nothing more can be shown in it.
bool IsSdlWindowLost(SDL_Window* window);

}  // namespace PLATFORM
