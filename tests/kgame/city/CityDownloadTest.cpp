// Downloading a city by id from a city storage of the test's own on
// 127.0.0.1: the whole city arrives; a reply cut short, damaged, announcing
// the wrong size or holding no city fails with a reason and changes nothing;
// a remote city's download runs on the storage thread and is handed over
// when the owner pumps the task.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CityTestServer.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/online/KStorageTask.h"
#include "kengine/online/OnlineStorage.h"
#include "kgame/city/CityDownload.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/CitySave.h"
#include "kgame/city/UGCCity.h"
#include "platform/thread/Thread.h"

namespace citydownloadtest {

using city_test::CityTestServer;
using KGAME::UGCCity;
using KGAME::UGCRemoteCity;
using NETWORK::KStorageTask;
using NETWORK::OnlineStorage;
namespace City = KGAME::City;

// A city of `events` events whose tracks hold a few blocks.
City::CityData DownloadSampleCity(int events) {
  City::CityData city;
  for (int e = 0; e < events; ++e) {
    City::CityEvent event;
    event.name = "Run" + std::to_string(e);
    event.flags = City::kEventHasTrack;
    event.lapCount = 2 + e;
    // Left at -1 on purpose: the remote city replaces it with the event's position, and the
    // hand-over test checks that.
    event.eventLocationIndex = -1;
    event.startTime = 75;
    event.track.push_back(City::EditorTrack::NewCityTrack());
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(City::SetTrackBlock(&event.track[0], i % 8, i / 8, 1 + i, i % 4));
    city.events.push_back(event);
  }
  city.version = 1;
  return city;
}

// Each test gets its own folder, a server that serves it and a storage client pointed at that
// server. The folder holds city 1234 with three events.
class CityDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/city_download_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_TRUE(CityTestServer::PutCity(folder_, 1234, DownloadSampleCity(3)));
    server_ = std::make_unique<CityTestServer>(folder_);
    ASSERT_TRUE(server_->IsListening());
    // Comes after the server, because the storage settings are taken from the server once it is
    // listening.
    storage_ = std::make_unique<OnlineStorage>(server_->Http().GetStorageSettings());
  }
  void TearDown() override {
    // Stops the server before its folder is deleted, so no request is served from files that are
    // disappearing.
    server_.reset();
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed cleanup cannot fail a test that
    // has passed.
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  std::unique_ptr<CityTestServer> server_;
  std::unique_ptr<OnlineStorage> storage_;
};

TEST_F(CityDownload, ACityDownloadedByIdArrivesWhole) {
  City::CityData city;
  std::string error;
  ASSERT_TRUE(City::DownloadCity(*storage_, 1234, &city, &error)) << error;
  EXPECT_EQ(city, DownloadSampleCity(3));
  // The request the storage received is the store's `trrq` for that id.
  const std::vector<std::string> requests = server_->Http().GetRequests();
  ASSERT_EQ(requests.size(), 1u);
  City::TrackRequest request;
  ASSERT_TRUE(City::ReadTrackRequest(reinterpret_cast<const uint8_t*>(requests[0].data()), requests[0].size(),
                                     &request));
  EXPECT_EQ(request.trackId, 1234);

  // Into a city save: the record is replaced and the save has no folder yet.
  KGAME::LocalCitySave save;
  ASSERT_TRUE(City::DownloadCity(*storage_, 1234, &save, &error)) << error;
  EXPECT_EQ(save.GetCity(), DownloadSampleCity(3));
  EXPECT_TRUE(save.IsNewSave());
}

// Each case goes through both targets, a plain CityData and a city save. A failed download must
// give a reason and leave the target equal to what it held before.
TEST_F(CityDownload, ABadReplyFailsWithAReasonAndChangesNothing) {
  struct Case {
    const char* what;
    CityTestServer::Damage damage;
    int32_t id;
    const char* reason;  // part of the error: it failed for this reason
  };
  const Case cases[] = {
      {"reply cut short", CityTestServer::Damage::CutShort, 1234, "cut short"},
      {"a byte of the stream damaged", CityTestServer::Damage::FlippedStreamByte, 1234, "data error"},
      {"the reply's tag damaged", CityTestServer::Damage::FlippedHeaderByte, 1234, "'tRrs'"},
      {"size announced one short", CityTestServer::Damage::SizeOneShort, 1234, "longer than announced"},
      {"size announced one long", CityTestServer::Damage::SizeOneLong, 1234, "not the announced"},
      {"524,289 bytes announced", CityTestServer::Damage::Oversized, 1234, "524289"},
      {"the stream's end missing", CityTestServer::Damage::TruncatedStream, 1234, "data error"},
      {"a whole stream that is no city", CityTestServer::Damage::NotACity, 1234, "'ucty' was expected"},
      {"an id the storage does not hold", CityTestServer::Damage::None, 99, "404"},
  };
  for (const Case& c : cases) {
    server_->SetDamage(c.damage);
    // One event, where the served city has three, so even a partly written result would differ
    // from it.
    const City::CityData before = DownloadSampleCity(1);
    City::CityData city = before;
    std::string error;
    EXPECT_FALSE(City::DownloadCity(*storage_, c.id, &city, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(city, before) << c.what;

    KGAME::LocalCitySave save;
    save.EditCity() = before;
    EXPECT_FALSE(City::DownloadCity(*storage_, c.id, &save, &error)) << c.what;
    EXPECT_EQ(save.GetCity(), before) << c.what;
  }

  // A storage built without settings has no address, so the download is refused with that reason.
  OnlineStorage offline;
  City::CityData city;
  std::string error;
  EXPECT_FALSE(City::DownloadCity(offline, 1234, &city, &error));
  EXPECT_NE(error.find("no online storage address"), std::string::npos) << error;
}

// Feeds the decoder directly, without a server, to test its boundaries. The compressed stream must
// unpack to exactly the announced size and end there, and the reply record must end with the
// stream.
TEST(CityReplyDecoding, OnlyAStreamEndingExactlyAtTheAnnouncedSizeIsAccepted) {
  City::Bytes cityBytes;
  ASSERT_TRUE(City::WriteCity(DownloadSampleCity(2), &cityBytes));
  const std::string plain(cityBytes.begin(), cityBytes.end());
  const std::string stream = CityTestServer::Compress(plain);
  const int32_t size = static_cast<int32_t>(plain.size());
  struct Case {
    const char* what;
    std::string reply;
    bool want;
  };
  const Case cases[] = {
      {"whole", CityTestServer::MakeReply(stream, size), true},
      {"stray bytes after the stream", CityTestServer::MakeReply(stream + "junk", size), false},
      {"an empty stream", CityTestServer::MakeReply("", size), false},
      {"size 0", CityTestServer::MakeReply(stream, 0), false},
      {"negative size", CityTestServer::MakeReply(stream, -1), false},
      {"the limit plus one", CityTestServer::MakeReply(stream, City::kMaximumDownloadSize + 1), false},
      {"reply record cut", CityTestServer::MakeReply(stream, size).substr(0, 20), false},
      {"trailing bytes after the record", CityTestServer::MakeReply(stream, size) + "x", false},
  };
  for (const Case& c : cases) {
    // An empty reply would be refused too. This check makes sure that a case fails for the reason
    // it names and not because the helper produced nothing.
    ASSERT_FALSE(c.reply.empty()) << c.what;
    City::CityData city;
    std::string error;
    EXPECT_EQ(City::DecodeCityReply(reinterpret_cast<const uint8_t*>(c.reply.data()), c.reply.size(), &city, &error),
              c.want)
        << c.what << ": " << error;
    if (c.want) {
      EXPECT_EQ(city, DownloadSampleCity(2));
    }
  }
}

// RequestDownload queues the work, the storage thread fetches the city, and Pump applies the
// result and runs the callback on the pumping thread. The task and the view are declared before
// the city, so they are destroyed after it.
TEST_F(CityDownload, ARemoteCityIsHandedOverWhenTheOwnerPumps) {
  KStorageTask task;
  KFLASH::FlashView view;
  UGCRemoteCity city;
  city.SetStorage(&task, storage_.get());
  city.SetOnlineId(1234);
  ASSERT_TRUE(city.Bind(view, "remote", UGCCity::kClassName));

  uint32_t callbackThread = 0;
  bool result = false;
  city.RequestDownload([&](bool ok) {
    callbackThread = PLATFORM::CurrentThreadId();
    result = ok;
  });
  // WaitIdle waits for the storage thread only. The finished result stays queued until Pump, which
  // returns the number of results it handed over.
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(city.GetNumEvents(), 0) << "nothing changes before the owner pumps";
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_TRUE(result) << city.GetDownloadError();
  EXPECT_EQ(callbackThread, PLATFORM::CurrentThreadId());
  ASSERT_EQ(city.GetNumEvents(), 3);
  // Compares with the sample city after giving each event its position as location index, since
  // the remote city numbers its events 0, 1, 2 on arrival.
  EXPECT_EQ(city.GetCity(), [] {
    City::CityData want = DownloadSampleCity(3);
    for (size_t i = 0; i < want.events.size(); ++i) want.events[i].eventLocationIndex = int32_t(i);
    return want;
  }());
  // The events are bound and reachable by the menu.
  const KFLASH::CallResult event = view.Call("remote", "GetEvent", {KFLASH::FlashInt(2)});
  ASSERT_TRUE(event.ok) << event.error;
  // GetEvent returns an object handle, while Call addresses objects by name, so the handle is
  // first turned into its object's name.
  const KFLASH::CallResult laps =
      view.Call(view.GetObject(event.value.GetHandle())->GetName(), "GetLapCount");
  ASSERT_TRUE(laps.ok);
  // Event 2 of the sample has 2 + 2 = 4 laps.
  EXPECT_EQ(laps.value.GetInt(), 4);

  // A damaged reply afterwards keeps the city and its event objects.
  KGAME::UGCCityEvent* kept = city.EventAt(0);
  server_->SetDamage(CityTestServer::Damage::FlippedStreamByte);
  // Set to true first, so that the false below proves the callback ran and reported the failure.
  result = true;
  city.RequestDownload([&](bool ok) { result = ok; });
  ASSERT_TRUE(task.WaitIdle(30000));
  task.Pump();
  EXPECT_FALSE(result);
  EXPECT_FALSE(city.GetDownloadError().empty());
  EXPECT_EQ(city.EventAt(0), kept);
  EXPECT_EQ(city.GetNumEvents(), 3);

  // Without storage the answer comes at once.
  UGCRemoteCity offline;
  bool answered = false;
  // Stores the opposite of ok, so the flag becomes true just when the callback runs with false. No
  // Pump is needed, because nothing was queued.
  offline.RequestDownload([&](bool ok) { answered = !ok; });
  EXPECT_TRUE(answered);
}

// The city is destroyed after its request and before the pump, whether or not the storage thread
// has finished by then. The pump must then drop the result without calling back.
TEST_F(CityDownload, ACityGoneBeforeTheHandOverIsNotTouched) {
  KStorageTask task;
  // Lives outside the block because the callback holds a reference to it and could still run after
  // the city is gone.
  bool called = false;
  {
    UGCRemoteCity city;
    city.SetStorage(&task, storage_.get());
    city.SetOnlineId(1234);
    city.RequestDownload([&](bool) { called = true; });
  }
  ASSERT_TRUE(task.WaitIdle(30000));
  task.Pump();
  EXPECT_FALSE(called);
}

}  // namespace citydownloadtest
