// Stand-in for the canvas sources' render command queue while the engine's
// host is built on a branch without them. Delete this file when they are in.

#include "kengine/flash/FlashRenderCommandQueue.h"

// The render command queue, as the canvas sources have it: posts run at once
// on the render thread, else at the next drain.
namespace KFLASH {

FlashRenderCommandQueue::~FlashRenderCommandQueue() = default;

void FlashRenderCommandQueue::SetRenderThread(std::thread::id thread) { renderThread_.store(thread); }

bool FlashRenderCommandQueue::IsRenderThread() const { return renderThread_.load() == std::this_thread::get_id(); }

bool FlashRenderCommandQueue::Post(Command command) {
  if (IsRenderThread()) {
    command();
    return true;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  queue_.push_back(Entry{std::move(command), ++nextTicket_});
  return false;
}

bool FlashRenderCommandQueue::PushThreadCommand(std::shared_ptr<FlashThreadCommand> command) {
  return Post([command] { command->Execute(); });
}

bool FlashRenderCommandQueue::PostAndWait(Command command, uint32_t) {
  if (IsRenderThread()) {
    command();
    return true;
  }
  return false;
}

uint32_t FlashRenderCommandQueue::Drain() {
  std::deque<Entry> run;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    run.swap(queue_);
  }
  for (Entry& entry : run) entry.command();
  return static_cast<uint32_t>(run.size());
}

size_t FlashRenderCommandQueue::GetPendingCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return queue_.size();
}

}  // namespace KFLASH
