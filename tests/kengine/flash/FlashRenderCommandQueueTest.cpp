// The render command queue: posts from the render thread run at once, posts
// from elsewhere wait for the drain in order, and a waiting poster gives up
// on a render thread that stopped draining without its command running later.

#include "kengine/flash/FlashRenderCommandQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace KFLASH;

namespace {

TEST(FlashRenderCommandQueue, PostsFromTheRenderThreadRunAtOnceOthersAtTheDrainInOrder) {
  FlashRenderCommandQueue queue;
  std::vector<std::string> ran;
  // Before the render thread is known every post waits.
  EXPECT_FALSE(queue.Post([&] { ran.push_back("early"); }));
  queue.SetRenderThreadToCurrent();
  EXPECT_TRUE(queue.Post([&] { ran.push_back("now"); }));
  EXPECT_EQ(ran, std::vector<std::string>{"now"});
  std::thread other([&] {
    EXPECT_FALSE(queue.Post([&] { ran.push_back("a"); }));
    EXPECT_FALSE(queue.Post([&] { ran.push_back("b"); }));
  });
  other.join();
  EXPECT_EQ(queue.GetPendingCount(), 3u);
  EXPECT_EQ(queue.Drain(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "early", "a", "b"}));
  EXPECT_EQ(queue.Drain(), 0u);
}

TEST(FlashRenderCommandQueue, CommandsPostedWhileDrainingRunAtTheNextDrain) {
  FlashRenderCommandQueue queue;
  std::vector<int> ran;
  queue.Post([&] {
    ran.push_back(1);
    std::thread([&] { queue.Post([&] { ran.push_back(2); }); }).join();
  });
  EXPECT_EQ(queue.Drain(), 1u);
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_EQ(queue.Drain(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(FlashRenderCommandQueue, KitThreadCommandsExecuteOnceAndAreLetGo) {
  struct Counting : FlashThreadCommand {
    int* count;
    explicit Counting(int* c) : count(c) {}
    void Execute() override { ++*count; }
  };
  FlashRenderCommandQueue queue;
  int count = 0;
  auto command = std::make_shared<Counting>(&count);
  EXPECT_FALSE(queue.PushThreadCommand(command));
  EXPECT_EQ(command.use_count(), 2);
  queue.Drain();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(command.use_count(), 1);
  EXPECT_FALSE(queue.PushThreadCommand(nullptr));
}

TEST(FlashRenderCommandQueue, AWaitingPosterSeesItsCommandRunOrTakesItBackOnTimeout) {
  FlashRenderCommandQueue queue;
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::thread render([&] {
    queue.SetRenderThreadToCurrent();
    while (!stop) {
      queue.Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!queue.IsRenderThread() && queue.Post([] {})) {
  }
  EXPECT_TRUE(queue.PostAndWait([&] { ++ran; }, 10000));
  EXPECT_EQ(ran, 1);
  stop = true;
  render.join();
  // No one drains: the wait ends, and the command never runs.
  EXPECT_FALSE(queue.PostAndWait([&] { ++ran; }, 20));
  EXPECT_EQ(queue.GetPendingCount(), 0u);
  queue.Drain();
  EXPECT_EQ(ran, 1);
}

}  // namespace
