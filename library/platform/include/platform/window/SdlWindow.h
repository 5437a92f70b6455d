#pragma once
// The SDL window behind a platform window, for the graphics layer's OpenGL
// context. Every window is created with SDL_WINDOW_OPENGL.

#include "platform/window/Window.h"

struct SDL_Window;

namespace PLATFORM {

// Null for a null window.
SDL_Window* GetSdlWindow(HWND window);

}  // namespace PLATFORM
