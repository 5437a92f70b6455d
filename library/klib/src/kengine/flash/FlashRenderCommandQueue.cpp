// The render command queue: tickets in posting order, so a waiting poster
// knows whether its command ran, runs now, or can still be taken back.

#include "kengine/flash/FlashRenderCommandQueue.h"

#include <chrono>

namespace KFLASH {

FlashRenderCommandQueue::~FlashRenderCommandQueue() = default;

void FlashRenderCommandQueue::SetRenderThread(std::thread::id thread) { renderThread_.store(thread); }

bool FlashRenderCommandQueue::IsRenderThread() const {
  const std::thread::id render = renderThread_.load();
  return render != std::thread::id() && render == std::this_thread::get_id();
}

bool FlashRenderCommandQueue::Post(Command command) {
  if (!command) return false;
  if (IsRenderThread()) {
    command();
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(Entry{std::move(command), ++nextTicket_});
  return false;
}

bool FlashRenderCommandQueue::PushThreadCommand(std::shared_ptr<FlashThreadCommand> command) {
  if (!command) return false;
  return Post([held = std::move(command)] { held->Execute(); });
}

bool FlashRenderCommandQueue::PostAndWait(Command command, uint32_t timeoutMs) {
  if (!command) return false;
  if (IsRenderThread()) {
    command();
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = ++nextTicket_;
  queue_.push_back(Entry{std::move(command), ticket});
  if (done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lastDone_ >= ticket; })) return true;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->ticket != ticket) continue;
    queue_.erase(it);  // never started: taken back
    return false;
  }
  // Running right now: its captures are the caller's, so wait it out.
  done_.wait(lock, [&] { return lastDone_ >= ticket; });
  return true;
}

uint32_t FlashRenderCommandQueue::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t last = nextTicket_;
  uint32_t ran = 0;
  while (!queue_.empty() && queue_.front().ticket <= last) {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    entry.command();
    lock.lock();
    lastDone_ = entry.ticket;
    ++ran;
    done_.notify_all();
  }
  return ran;
}

size_t FlashRenderCommandQueue::GetPendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace KFLASH
