#pragma once
// Work for the render thread: the menu kit's drawing set-up and the loader's
// render calls are posted here from any thread and run where the Flash
// component's render hook drains the queue. A post made on the render thread
// itself runs at once, so set-up called from there needs no extra frame.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KFLASH {

// A command of the kit's own (kept alive by the queue until it ran).
class FlashThreadCommand {
 public:
  virtual ~FlashThreadCommand() = default;
  virtual void Execute() = 0;
};

class FlashRenderCommandQueue {
 public:
  using Command = std::function<void()>;

  FlashRenderCommandQueue() = default;
  ~FlashRenderCommandQueue();  // drops what was never drained, unrun
  FlashRenderCommandQueue(const FlashRenderCommandQueue&) = delete;
  FlashRenderCommandQueue& operator=(const FlashRenderCommandQueue&) = delete;

  // The render thread; until it is known every post is queued.
  void SetRenderThread(std::thread::id thread);
  void SetRenderThreadToCurrent() { SetRenderThread(std::this_thread::get_id()); }
  bool IsRenderThread() const;

  // Runs the command at once on the render thread (true), else queues it
  // without waiting (false).
  bool Post(Command command);
  // The kit's thread commands, posted alike.
  bool PushThreadCommand(std::shared_ptr<FlashThreadCommand> command);
  // Posts and waits until the render thread ran the command. False when it
  // had not started within `timeoutMs` (a render thread that stopped
  // draining): the command is then taken back unrun, and the caller says so.
  bool PostAndWait(Command command, uint32_t timeoutMs);

  // Render thread: runs the commands queued before this call, in order, and
  // answers how many ran. Commands they post run at the next drain.
  uint32_t Drain();
  size_t GetPendingCount() const;

 private:
  struct Entry {
    Command command;
    uint64_t ticket = 0;
  };

  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Entry> queue_;
  std::atomic<std::thread::id> renderThread_{};
  uint64_t nextTicket_ = 0;
  uint64_t lastDone_ = 0;  // tickets run so far are <= this (they run in order)
};

}  // namespace KFLASH
