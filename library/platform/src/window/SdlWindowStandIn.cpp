// Stand-in until the platform window itself lives on SDL: an OpenGL
// SDL window per platform window, made on the first request and destroyed
// at exit.
#include "platform/window/SdlWindow.h"

#include <SDL2/SDL.h>

#include <map>
#include <mutex>

namespace PLATFORM {

namespace {

struct StandInWindows {
  std::mutex lock;
  std::map<HWND, SDL_Window*> windows;
  bool videoStarted = false;  // video stays up until the process ends
  ~StandInWindows() {
    for (auto& entry : windows) SDL_DestroyWindow(entry.second);
  }
};

StandInWindows& Windows() {
  static StandInWindows windows;
  return windows;
}

}  // namespace

SDL_Window* GetSdlWindow(HWND window) {
  if (!window) return nullptr;
  StandInWindows& all = Windows();
  std::lock_guard<std::mutex> guard(all.lock);
  auto found = all.windows.find(window);
  if (found != all.windows.end()) return found->second;
  if (!all.videoStarted) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    all.videoStarted = true;
  }
  int width = 0, height = 0;
  GetClientSize(window, &width, &height);
  SDL_Window* sdl = SDL_CreateWindow(GetWindowClassName(window), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     width > 0 ? width : 64, height > 0 ? height : 64,
                                     SDL_WINDOW_OPENGL);
  if (!sdl) return nullptr;
  all.windows[window] = sdl;
  return sdl;
}

}  // namespace PLATFORM
