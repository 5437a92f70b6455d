// The online storage: procedure calls over HTTP to a server of the test's own
// on 127.0.0.1, records written to the request and read from the response
// through nested stream callbacks, every way a call fails reported with its
// own last error, and the storage task's ring of jobs with completions
// delivered on the pumping thread.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "LocalHttpServer.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/RecordFolder.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kcore/thread/Thread.h"
#include "kengine/online/KStorageTask.h"
#include "kengine/online/OnlineStorage.h"
#include "platform/thread/Thread.h"

namespace {

using NETWORK::KStorageTask;
using NETWORK::OnlineStorage;
using online_test::LocalHttpServer;

const uint32_t kOnlineTestTrrq = KCORE::MakeTag("trrq");
const uint32_t kOnlineTestTrrs = KCORE::MakeTag("trrs");

class OnlineStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::TaggedTypeRegistry::Initialize(true);
    char pattern[] = "/tmp/online_storage_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u) << "blocks left open";
    KCORE::TaggedTypeRegistry::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes "<procedure>.reply": a track reply record made by the record store.
  void WriteTrackReply(uint32_t procedure, const std::string& trackData, int32_t uncompressedSize) {
    KCORE::RecordFolder records(folder_);
    const std::string name = std::to_string(procedure) + ".reply";
    const uint32_t slot = KCORE::TaggedTypeRegistry::CreateRecord(name.c_str(), kOnlineTestTrrs);
    auto* reply = static_cast<KCORE::TrackReplyRecord*>(kkMemory::GetData(slot));
    KCORE::TypeRegistry::SetBlob(&reply->trackData, trackData.data(), static_cast<uint32_t>(trackData.size()));
    reply->uncompressedSize = uncompressedSize;
    ASSERT_TRUE(kkMemory::SaveBlock(slot, kOnlineTestTrrs));
    kkMemory::Close(slot);
  }

  void WriteRawReply(uint32_t procedure, const std::string& bytes) {
    std::ofstream(folder_ + "/" + std::to_string(procedure) + ".reply", std::ios::binary) << bytes;
  }

  // What a download does on the storage thread: the request record out, the
  // reply record in. Answers the reply's track data, or "" on failure.
  static std::string Download(OnlineStorage& storage, int32_t trackId, int32_t* uncompressedSize) {
    storage.EnterStreamCallbacks();
    const KCORE::String requestName = OnlineStorage::MakeResourceName();
    const uint32_t request = KCORE::TaggedTypeRegistry::CreateRecord(requestName.c_str(), kOnlineTestTrrq);
    static_cast<KCORE::TrackRequestRecord*>(kkMemory::GetData(request))->trackId = trackId;
    const bool written = kkMemory::SaveBlock(request, kOnlineTestTrrq);
    kkMemory::Close(request);
    std::string data;
    if (written && storage.Call(40) >= 0) {
      const uint32_t reply = kkMemory::Open(OnlineStorage::MakeResourceName().c_str(), kOnlineTestTrrs);
      if (reply != 0) {
        const auto* record = static_cast<const KCORE::TrackReplyRecord*>(kkMemory::GetData(reply));
        data.assign(reinterpret_cast<const char*>(record->trackData.data), record->trackData.size);
        *uncompressedSize = record->uncompressedSize;
        kkMemory::Close(reply);
      }
    }
    storage.LeaveStreamCallbacks();
    return data;
  }

  std::string folder_;
};

TEST_F(OnlineStorageTest, ADownloadRunsOnTheStorageThreadAndIsHandedOverOnThePumpingThread) {
  WriteTrackReply(40, "compressed city", 1234);
  LocalHttpServer server(folder_);
  ASSERT_TRUE(server.IsListening());
  OnlineStorage storage(OnlineStorage::Settings{server.GetAddress()});
  KStorageTask task;

  uint32_t workThread = 0, completionThread = 0;
  std::string fetched;  // written on the worker, read only after the hand-over
  int32_t size = 0;
  bool result = false;
  ASSERT_TRUE(task.Queue(
      [&] {
        workThread = PLATFORM::CurrentThreadId();
        fetched = Download(storage, 77, &size);
        return !fetched.empty();
      },
      [&](bool ok) {
        completionThread = PLATFORM::CurrentThreadId();
        result = ok;
      }));
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(completionThread, 0u) << "completion ran before the owner pumped";
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_TRUE(result);
  EXPECT_EQ(completionThread, PLATFORM::CurrentThreadId());
  EXPECT_EQ(workThread, task.GetWorkerThreadId());
  EXPECT_NE(workThread, PLATFORM::CurrentThreadId());
  EXPECT_EQ(fetched, "compressed city");
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(storage.GetLastError(), OnlineStorage::kErrorNone);

  const auto threads = KCORE::GetRegisteredThreads();
  EXPECT_TRUE(std::any_of(threads.begin(), threads.end(), [&](const KCORE::RegisteredThread& thread) {
    return thread.name == "KStorageThread" && thread.threadId == workThread;
  }));
  // The request record arrived as the store writes it: tag, version, id.
  const std::vector<std::string> requests = server.GetRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], std::string("trrq\0\0\0\0\0\0\0\x4D", 12));
}

TEST_F(OnlineStorageTest, EveryFailedCallReportsItsOwnErrorAndNoResponse) {
  WriteTrackReply(40, std::string(3000, 'x'), 3000);
  WriteTrackReply(41, "whole", 5);
  WriteTrackReply(42, std::string(3000, 'y'), 3000);
  LocalHttpServer server(folder_);
  ASSERT_TRUE(server.IsListening());
  server.CutShort(41);
  server.Unannounced(42);

  struct Case {
    const char* what;
    std::string address;
    uint32_t procedure;
    uint32_t maximumReply;
    uint32_t error;
  };
  const Case cases[] = {
      {"no address set", "", 40, 1 << 20, OnlineStorage::kErrorNoAddress},
      {"not a web address", "ftp://127.0.0.1/", 40, 1 << 20, OnlineStorage::kErrorBadAddress},
      {"connection refused", LocalHttpServer::RefusingAddress(), 40, 1 << 20, OnlineStorage::kErrorConnect},
      {"reply cut short", server.GetAddress(), 41, 1 << 20, OnlineStorage::kErrorCutShort},
      {"reply over the limit", server.GetAddress(), 40, 1000, OnlineStorage::kErrorTooLarge},
      {"unannounced reply over the limit", server.GetAddress(), 42, 1000, OnlineStorage::kErrorTooLarge},
      {"unknown procedure", server.GetAddress(), 99, 1 << 20, OnlineStorage::kErrorServerStatus},
  };
  std::set<uint32_t> errors;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    OnlineStorage::Settings settings;
    settings.address = test.address;
    settings.maximumReply = test.maximumReply;
    OnlineStorage storage(settings);
    // A whole earlier answer must not survive a failed call.
    storage.GetRequest().assign({1, 2, 3});
    EXPECT_EQ(storage.Call(test.procedure), -1);
    EXPECT_EQ(storage.GetLastError(), test.error);
    EXPECT_FALSE(storage.GetLastErrorText().empty());
    EXPECT_TRUE(storage.GetResponse().empty());
    EXPECT_TRUE(storage.GetRequest().empty());
    errors.insert(storage.GetLastError());
  }
  EXPECT_EQ(errors.size(), std::size(cases) - 1) << "one error per way of failing";
  // Calls without an address never reach the network: the server saw only
  // the cut-short, oversized and unknown calls.
  EXPECT_EQ(server.GetRequests().size(), 4u);
  // Without an announced length, a reply within the limit is whole.
  OnlineStorage unannounced(OnlineStorage::Settings{server.GetAddress()});
  EXPECT_GT(unannounced.Call(42), 3000);

  // The same storage succeeds once the reply fits, and a damaged reply
  // record is refused by the reader, not taken as a city.
  OnlineStorage::Settings settings;
  settings.address = server.GetAddress();
  OnlineStorage storage(settings);
  int32_t size = 0;
  EXPECT_EQ(Download(storage, 1, &size), std::string(3000, 'x'));
  WriteRawReply(40, std::string("trrs\0\0\0\0\0\0\x10\0ab", 14));
  size = -7;
  EXPECT_EQ(Download(storage, 1, &size), "");
  EXPECT_EQ(size, -7);
}

TEST_F(OnlineStorageTest, TheAddressComesFromTheSettingsAndIsNoneByDefault) {
  WriteTrackReply(40, "city", 4);
  LocalHttpServer server(folder_);
  ASSERT_TRUE(server.IsListening());
  KCORE::PropertyPool pool;
  OnlineStorage offline(OnlineStorage::ReadSettings(pool));
  EXPECT_TRUE(offline.GetSettings().address.empty());
  EXPECT_EQ(offline.Call(40), -1);
  EXPECT_EQ(offline.GetLastError(), OnlineStorage::kErrorNoAddress);

  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.Address"), KCORE::String(server.GetAddress().c_str()));
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.MaximumReply"), int32_t{4096});
  OnlineStorage online(OnlineStorage::ReadSettings(pool));
  EXPECT_EQ(online.GetSettings().maximumReply, 4096u);
  EXPECT_GT(online.Call(40), 0);
  EXPECT_EQ(online.GetLastError(), OnlineStorage::kErrorNone);
  EXPECT_EQ(server.GetRequests().size(), 1u);
}

TEST_F(OnlineStorageTest, StreamCallbacksNestAndRestoreWhatTheyFound) {
  const KCORE::RecordStreamCallbacks* outside = KCORE::TaggedTypeRegistry::GetStreamCallbacks();
  OnlineStorage outer, inner;
  EXPECT_FALSE(outer.LeaveStreamCallbacks()) << "a leave without an enter";

  auto writeRequest = [](int32_t trackId) {
    const uint32_t slot =
        KCORE::TaggedTypeRegistry::CreateRecord(OnlineStorage::MakeResourceName().c_str(), kOnlineTestTrrq);
    static_cast<KCORE::TrackRequestRecord*>(kkMemory::GetData(slot))->trackId = trackId;
    EXPECT_TRUE(kkMemory::SaveBlock(slot, kOnlineTestTrrq));
    kkMemory::Close(slot);
  };
  outer.EnterStreamCallbacks();
  writeRequest(1);
  inner.EnterStreamCallbacks();
  inner.EnterStreamCallbacks();
  writeRequest(2);
  EXPECT_FALSE(outer.LeaveStreamCallbacks()) << "not the innermost";
  EXPECT_TRUE(inner.LeaveStreamCallbacks());
  writeRequest(3);
  EXPECT_TRUE(inner.LeaveStreamCallbacks());
  writeRequest(4);
  EXPECT_TRUE(outer.LeaveStreamCallbacks());
  EXPECT_EQ(KCORE::TaggedTypeRegistry::GetStreamCallbacks(), outside);

  auto ids = [](const std::vector<uint8_t>& bytes) {
    std::vector<int> found;
    for (size_t at = 0; at + 12 <= bytes.size(); at += 12) found.push_back(bytes[at + 11]);
    return found;
  };
  EXPECT_EQ(ids(outer.GetRequest()), (std::vector<int>{1, 4}));
  EXPECT_EQ(ids(inner.GetRequest()), (std::vector<int>{2, 3}));
  // With nothing answered there is no response record to open.
  outer.EnterStreamCallbacks();
  EXPECT_EQ(kkMemory::Open(OnlineStorage::MakeResourceName().c_str(), kOnlineTestTrrs), 0u);
  outer.LeaveStreamCallbacks();

  EXPECT_NE(OnlineStorage::MakeResourceName().View(), OnlineStorage::MakeResourceName().View());
}

TEST(KStorageTaskTest, TheRingHoldsThirtyTwoWaitingJobsAndRunsThemInOrder) {
  KStorageTask task;
  PLATFORM::Event started(true, false), release(true, false);
  std::vector<int> ran;
  std::vector<int> completed;
  ASSERT_TRUE(task.Queue(
      [&] {
        started.Set();
        release.Wait();
        return true;
      },
      [&](bool) { completed.push_back(0); }));
  ASSERT_TRUE(started.Wait(30000));
  for (int i = 1; i <= 32; ++i) {
    ASSERT_TRUE(task.Queue(
        [&ran, i] {
          ran.push_back(i);
          return i % 2 == 0;
        },
        [&completed, i](bool ok) { completed.push_back(ok ? i : -i); }))
        << i;
  }
  EXPECT_EQ(task.GetQueuedCount(), 32u);
  EXPECT_FALSE(task.Queue([] { return true; }, nullptr)) << "a 33rd waiting job";
  EXPECT_FALSE(task.Queue(nullptr, nullptr)) << "a job without work";
  release.Set();
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_TRUE(completed.empty());
  EXPECT_EQ(task.Pump(), 33u);
  ASSERT_EQ(ran.size(), 32u);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(ran[i - 1], i);
  ASSERT_EQ(completed.size(), 33u);
  EXPECT_EQ(completed[1], -1);
  EXPECT_EQ(completed[32], 32);
  // Once it has drained, the ring takes jobs again.
  EXPECT_TRUE(task.Queue([] { return true; }, nullptr));
  EXPECT_TRUE(task.WaitIdle(30000));
}

}  // namespace
