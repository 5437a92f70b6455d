/*
 * Keeps a locked list of all live handlers, which add themselves on construction and leave on
 * destruction.
 */
#include "kcore/input/InputHandler.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace KCORE {
namespace {

// Built on first use, so handlers with static lifetime can register during start-up.
std::mutex& HandlersLock() {
  static std::mutex lock;
  return lock;
}
std::vector<InputHandler*>& Handlers() {
  static std::vector<InputHandler*> handlers;
  return handlers;
}

}  // namespace

InputHandler::InputHandler() {
  std::lock_guard<std::mutex> guard(HandlersLock());
  Handlers().push_back(this);
}

InputHandler::~InputHandler() {
  std::lock_guard<std::mutex> guard(HandlersLock());
  auto& list = Handlers();
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) list.erase(it);
}

// A nonzero tag_ holds the address of another handler, which gets the event.
bool InputHandler::HandleInput(const KENGINE::FrameRecord& frame, const InputEvent& event) {
  if (tag_ == 0) return false;
  return reinterpret_cast<InputHandler*>(tag_)->HandleInput(frame, event);
}

std::size_t InputHandler::GetHandlerCount() {
  std::lock_guard<std::mutex> guard(HandlersLock());
  return Handlers().size();
}

// Indexes shift down when an earlier handler is destroyed; past the end gives null.
InputHandler* InputHandler::GetHandler(std::size_t index) {
  std::lock_guard<std::mutex> guard(HandlersLock());
  return index < Handlers().size() ? Handlers()[index] : nullptr;
}

}  // namespace KCORE
