// The online storage: procedure calls as HTTPS PUTs of the 268-byte header
// and a record to a server of the test's own on 127.0.0.1 (its certificate
// made by the test and trusted by it alone), the identity carried from reply
// to request, every outcome code with its retries (time-outs, refusals,
// oversized replies included), records written to the request and read from
// the response through nested stream callbacks, and the storage task's ring
// of jobs with completions delivered on the pumping thread.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "LocalHttpServer.h"
#include "LocalTlsChannel.h"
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

// Four-character record tags, one for a track request and one for its reply. On the wire a tag is
// the record's first four bytes in reading order, which is why the body check below can compare
// against the letters themselves.
const uint32_t kOnlineTestTrrq = KCORE::MakeTag("trrq");
const uint32_t kOnlineTestTrrs = KCORE::MakeTag("trrs");

// Gives each test a fresh temporary folder that holds the certificate, the key and the reply
// files, plus a running type registry. The server answers a procedure from the file named after
// its number, so a test writes its replies there before it makes the call. TearDown also serves as
// a leak check on record blocks.
class OnlineStorageTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but GoogleTest still runs TearDown. The certificate
  // must exist before the channel is made, since the channel loads it from the same folder.
  void SetUp() override {
    KCORE::TaggedTypeRegistry::Initialize(true);
    // A writable array and not a pointer to a literal: mkdtemp replaces the six X characters in
    // place, and the changed text is the folder's name.
    char pattern[] = "/tmp/online_storage_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_TRUE(online_test::MakeSelfSignedCertificate(folder_)) << "the openssl program failed";
    channel_ = online_test::MakeTlsChannel(folder_);
    ASSERT_TRUE(channel_ != nullptr);
  }
  // The server presents this file and the client is told to trust it. A self-signed certificate is
  // its own issuer, so the one file serves both ends.
  std::string Certificate() const { return folder_ + "/server.pem"; }
  // A storage client of the secure server, trusting its certificate.
  OnlineStorage::Settings SecureSettings(const LocalHttpServer& server) const {
    return server.GetStorageSettings(Certificate());
  }
  void TearDown() override {
    // Checked before the registry shuts down. Each CreateRecord or successful Open in a test has
    // to be matched by a Close, or the count stays above zero and the test fails here.
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u) << "blocks left open";
    KCORE::TaggedTypeRegistry::Shutdown();
    // With an error code argument remove_all reports a failure instead of throwing, so a clean-up
    // problem does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes "<procedure>.reply": a track reply record made by the record store.
  void WriteTrackReply(uint32_t procedure, const std::string& trackData, int32_t uncompressedSize) {
    // Stays in scope until the function ends, so that the record below is created, saved and
    // closed with the folder in place. The saved file is "<folder>/40.reply" for procedure 40.
    KCORE::RecordFolder records(folder_);
    const std::string name = std::to_string(procedure) + ".reply";
    const uint32_t slot = KCORE::TaggedTypeRegistry::CreateRecord(name.c_str(), kOnlineTestTrrs);
    auto* reply = static_cast<KCORE::TrackReplyRecord*>(kkMemory::GetData(slot));
    // The record's fields are filled through the block's own memory, so both the blob and the size
    // must be set before SaveBlock writes the block out.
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
    // Must come before the record is created: from here until the matching leave, saving a record
    // appends it to this storage's request and opening one reads this storage's response, instead
    // of using files.
    storage.EnterStreamCallbacks();
    // The name need not match anything on the server. Each call gives a new one, and the reply is
    // opened below under a different name than the request, because the callbacks and not the name
    // decide where the bytes go.
    const KCORE::String requestName = OnlineStorage::MakeResourceName();
    const uint32_t request = KCORE::TaggedTypeRegistry::CreateRecord(requestName.c_str(), kOnlineTestTrrq);
    static_cast<KCORE::TrackRequestRecord*>(kkMemory::GetData(request))->trackId = trackId;
    const bool written = kkMemory::SaveBlock(request, kOnlineTestTrrq);
    // Closed whether or not the save worked, so a failed download leaves no open block for
    // TearDown to find.
    kkMemory::Close(request);
    std::string data;
    // Zero and positive results both mean that the service answered (a positive one is its own
    // status), so the reply is read for either. Negative results are failures that leave no
    // response to open.
    if (written && storage.Call(40) >= 0) {
      const uint32_t reply = kkMemory::Open(OnlineStorage::MakeResourceName().c_str(), kOnlineTestTrrs);
      if (reply != 0) {
        const auto* record = static_cast<const KCORE::TrackReplyRecord*>(kkMemory::GetData(reply));
        // Copies the bytes out while the block is open. The blob belongs to the record, so its
        // pointer must not be used after the Close below.
        data.assign(reinterpret_cast<const char*>(record->trackData.data), record->trackData.size);
        *uncompressedSize = record->uncompressedSize;
        kkMemory::Close(reply);
      }
    }
    // Reached on failure as well as success, because the enter above has to be undone on each path
    // for the previous callbacks to come back.
    storage.LeaveStreamCallbacks();
    return data;
  }

  // Empty until SetUp has made the folder; removed with all its contents in TearDown.
  std::string folder_;
  // Handed to each server that is to speak TLS. A server constructed without it speaks plain http.
  LocalHttpServer::Channel channel_;
};

// Cuts a field out of a message by offset and length. A range that runs past the end gives a
// shorter string, which then fails the comparison; an offset past the end throws.
std::string Bytes(const std::string& text, size_t from, size_t count) { return text.substr(from, count); }

// Follows one download from the job queue to the bytes on the wire, then makes further calls on
// the same server to see which identity each header carries. The server keeps its requests in
// order, so the indexes 0 to 4 used below are the calls in the order they are made; a call added
// in between shifts them.
TEST_F(OnlineStorageTest, ADownloadRunsOnTheStorageThreadAsAnHttpsPutAndCarriesTheIdentity) {
  WriteTrackReply(40, "compressed city", 1234);
  LocalHttpServer server(folder_, channel_);
  ASSERT_TRUE(server.IsListening());
  const std::string identity = "session-7f3a";
  server.SetIdentity(identity);
  OnlineStorage storage(SecureSettings(server));
  EXPECT_EQ(storage.GetEndpoint(), server.GetAddress() + "/fastcgi/ks");
  KStorageTask task;

  // Zero stands for "has not run", which lets the check before Pump show that the completion is
  // still pending.
  uint32_t workThread = 0, completionThread = 0;
  std::string fetched;  // written on the worker, read only after the hand-over
  int32_t size = 0;
  bool result = false;
  // Both functions capture locals by reference. That works because the test waits for the worker
  // and pumps the completion before any of those locals goes out of scope.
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
  // Waits for the work alone. The completion stays pending until Pump, which runs it on the
  // calling thread and returns how many completions it handed over.
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(completionThread, 0u) << "completion ran before the owner pumped";
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_TRUE(result) << storage.GetLastErrorText();
  EXPECT_EQ(completionThread, PLATFORM::CurrentThreadId());
  EXPECT_EQ(workThread, task.GetWorkerThreadId());
  EXPECT_NE(workThread, PLATFORM::CurrentThreadId());
  EXPECT_EQ(fetched, "compressed city");
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(storage.GetLastStatus(), OnlineStorage::kOk);
  EXPECT_EQ(storage.GetIdentity(), identity);

  // The worker must be listed among the registered threads under its name, with the same id that
  // the job saw from inside.
  const auto threads = KCORE::GetRegisteredThreads();
  EXPECT_TRUE(std::any_of(threads.begin(), threads.end(), [&](const KCORE::RegisteredThread& thread) {
    return thread.name == "KStorageThread" && thread.threadId == workThread;
  }));
  // One PUT: the header (procedure 40, no identity yet, reserved zeros),
  // then the request record as the store writes it: tag, version, id.
  ASSERT_EQ(server.GetRequestLines().size(), 1u);
  EXPECT_EQ(server.GetRequestLines()[0], "PUT /fastcgi/ks HTTP/1.1");
  const std::string body = server.GetBodies()[0];
  // 268 is the header: 12 leading bytes and then a 256-byte area for the identity and the reserved
  // bytes. The record adds 12 more: four each for tag, version and id.
  ASSERT_EQ(body.size(), 268u + 12u);
  // The explicit length is needed because a string built from the literal alone would end at its
  // first zero byte. The last four bytes are the procedure, high byte first: 0x28 is 40.
  EXPECT_EQ(Bytes(body, 0, 12), std::string("\xB5\0\0\0\0\0\0\x01\0\0\0\x28", 12));
  EXPECT_EQ(Bytes(body, 12, 256), std::string(256, '\0'));
  // The id is stored high byte first as well, so track 77 ends the record as 0x4D.
  EXPECT_EQ(server.GetRequests()[0], std::string("trrq\0\0\0\0\0\0\0\x4D", 12));

  // The next call carries the identity of the last reply; procedure 0
  // carries the configured one instead, and none when none is configured.
  EXPECT_EQ(Download(storage, 78, &size), "compressed city");
  // The identity starts at offset 12 and ends with a zero byte: 12 characters and the terminator
  // make 13.
  EXPECT_EQ(Bytes(server.GetBodies()[1], 12, 13), identity + '\0');
  WriteTrackReply(0, "hello", 5);
  // Fills the request by hand, without the stream callbacks. The storage sends whatever bytes it
  // holds and does not need them to be a record.
  storage.GetRequest().assign(4, 'r');
  EXPECT_EQ(storage.Call(0), 0);
  // Four bytes of procedure 0 and the first identity byte. The storage holds an identity from the
  // earlier replies at this point, so the fifth zero shows that procedure 0 leaves it out.
  EXPECT_EQ(Bytes(server.GetBodies()[2], 8, 5), std::string("\0\0\0\0\0", 5));
  OnlineStorage::Settings named = SecureSettings(server);
  // 32 upper-case hexadecimal digits, the form in which a configured identity is accepted. With
  // its terminator it fills 33 bytes of the header.
  named.identity = "0123456789ABCDEF0123456789ABCDEF";
  OnlineStorage configured(named);
  EXPECT_EQ(configured.Call(0), 0);
  EXPECT_EQ(Bytes(server.GetBodies()[3], 12, 33), named.identity + '\0');
  named.identity = "0123456789abcdef0123456789abcdef";  // not upper case: not an identity
  OnlineStorage lower(named);
  EXPECT_EQ(lower.Call(0), 0);
  // An identity in the wrong form does not fail the call; the field is sent empty, just as when
  // none is configured.
  EXPECT_EQ(Bytes(server.GetBodies()[4], 12, 128), std::string(128, '\0'));
}

// Runs a table of server behaviours, then a table of addresses and certificates that must be
// refused, and compares the outcome of each attempt as well as the final status. Outcomes that may
// pass are tried three times before the call gives up; the others end it at once.
TEST_F(OnlineStorageTest, EveryOutcomeOfTheSecureServerWithItsRetries) {
  WriteTrackReply(40, std::string(3000, 'x'), 3000);
  LocalHttpServer server(folder_, channel_);
  ASSERT_TRUE(server.IsListening());
  using B = LocalHttpServer::Behaviour;
  // Each call is a job of the storage task, as the game runs them.
  KStorageTask task;
  // Runs one call on the worker and returns its status. It waits for the worker before pumping, so
  // the locals captured by reference are settled when they are read.
  const auto callAsJob = [&](OnlineStorage& storage) {
    // Starts at a value that no case expects, so work that did not run cannot pass for a success.
    int32_t status = 1;
    uint32_t thread = 0;
    bool completed = false, succeeded = false;
    EXPECT_TRUE(task.Queue(
        [&] {
          thread = PLATFORM::CurrentThreadId();
          status = storage.Call(40);
          return status == 0;
        },
        [&](bool ok) {
          completed = true;
          succeeded = ok;
        }));
    EXPECT_TRUE(task.WaitIdle(60000));
    task.Pump();
    EXPECT_TRUE(completed);
    EXPECT_EQ(succeeded, status == 0);
    EXPECT_EQ(thread, task.GetWorkerThreadId()) << "on KStorageThread";
    return status;
  };
  constexpr int32_t kGaveUp = OnlineStorage::kGaveUp;
  constexpr int32_t kDown = OnlineStorage::kTransportFailed;
  // The meaning of value depends on the behaviour: the HTTP status for Status, the reply's size
  // for Oversized, the length of the delay for Stall. The attempts are the expected outcome of
  // each try, and status is what the call returns in the end.
  struct Case {
    const char* what;
    B behaviour;
    uint32_t value;
    int32_t replyStatus;
    std::vector<int32_t> attempts;
    int32_t status;
  };
  // An HTTP failure is recorded as minus (10000 + status), so 404 gives -10404. A reply without
  // its header shows the attempt as 0, because the exchange itself worked and the header is judged
  // afterwards. An oversized reply is not tried again.
  const Case cases[] = {
      {"a whole reply", B::Normal, 0, 0, {0}, 0},
      {"the service's own status", B::Normal, 0, 3, {0}, 3},
      {"200 without a body", B::EmptyOk, 0, 0, {-102, -102, -102}, kGaveUp},
      {"not found", B::Status, 404, 0, {-10404, -10404, -10404}, kGaveUp},
      {"server error", B::Status, 503, 0, {-10503, -10503, -10503}, kGaveUp},
      {"a status above 1,000", B::Status, 1001, 0, {-103, -103, -103}, kGaveUp},
      {"cut short", B::CutShort, 0, 0, {kDown, kDown, kDown}, kGaveUp},
      {"over the buffer", B::Oversized, 5000, 0, {OnlineStorage::kReplyTooLarge}, OnlineStorage::kReplyTooLarge},
      {"a reply without its header", B::NoHeader, 0, 0, {0}, OnlineStorage::kReplyWithoutHeader},
      // Last: the server stays busy with the stalled exchange for a while.
      {"a time-out", B::Stall, 1500, 0, {kDown, kDown, kDown}, kGaveUp},
  };
  // The response is kept without its header, so after a successful call its size must equal that
  // of the reply file.
  const size_t record = std::filesystem::file_size(folder_ + "/40.reply");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    server.SetBehaviour(40, test.behaviour, test.value);
    server.SetReplyStatus(40, test.replyStatus);
    OnlineStorage::Settings settings = SecureSettings(server);
    // Small enough for the 5000 of the oversized case to overflow it, large enough for the record
    // with 3000 bytes of data and its header.
    settings.bufferBytes = 4096;
    // Well below the 1500 of the stalled case, so each of its three attempts runs out of time.
    settings.timeoutMs = 400;
    // A new storage for each case, so that no identity or attempt list carries over from the one
    // before.
    OnlineStorage storage(settings);
    const uint32_t before = server.GetConnectionCount();
    storage.GetRequest().assign({1, 2, 3});
    EXPECT_EQ(callAsJob(storage), test.status) << storage.GetLastErrorText();
    EXPECT_EQ(storage.GetLastStatus(), test.status);
    EXPECT_EQ(storage.GetAttemptOutcomes(), test.attempts);
    // The request is emptied by the call whatever its outcome, so the next record written starts a
    // new request and is not added to an old one.
    EXPECT_TRUE(storage.GetRequest().empty());
    if (test.status < 0) {
      EXPECT_TRUE(storage.GetResponse().empty()) << "a failed call keeps no reply";
      EXPECT_FALSE(storage.GetLastErrorText().empty());
    } else {
      EXPECT_EQ(storage.GetResponse().size(), record) << "the reply record";
    }
    // Each attempt reached the server; a stalled one may still be waiting.
    if (test.behaviour != B::Stall) EXPECT_EQ(server.GetConnectionCount() - before, test.attempts.size());
  }
  // Puts the normal behaviour back, so that the untrusted case below fails because of its
  // certificate and not because of the stall.
  server.SetBehaviour(40, B::Normal);

  // Refusals: nothing listens, a certificate not trusted, and addresses
  // this client never sends to (nothing reaches the server for those).
  struct Refusal {
    const char* what;
    std::string address;
    bool allowPlain;
    std::string trust;
    std::vector<int32_t> attempts;
    int32_t status;
  };
  // An empty attempt list means that the address was turned down before any exchange began. The
  // look-alike host begins with the digits of the loopback address but is a name, so comparing
  // only the beginning would let it through.
  const Refusal refusals[] = {
      {"connection refused", LocalHttpServer::RefusingAddress("https"), false, Certificate(), {kDown, kDown, kDown},
       kGaveUp},
      {"an untrusted certificate", server.GetAddress(), false, "", {kDown, kDown, kDown}, kGaveUp},
      {"no address", "", false, "", {}, OnlineStorage::kUnusableAddress},
      {"plain http not allowed", "http://127.0.0.1:1", false, "", {}, OnlineStorage::kUnusableAddress},
      {"plain http to another machine", "http://192.0.2.1:80", true, "", {}, OnlineStorage::kUnusableAddress},
      {"plain http to a look-alike host", "http://127.0.0.1.example:80", true, "", {}, OnlineStorage::kUnusableAddress},
      {"not a web address", "ftp://127.0.0.1/", true, "", {}, OnlineStorage::kUnusableAddress},
      {"a user name in the address", "https://me@127.0.0.1:1", false, "", {}, OnlineStorage::kUnusableAddress},
  };
  for (const Refusal& test : refusals) {
    SCOPED_TRACE(test.what);
    const uint32_t before = server.GetConnectionCount();
    OnlineStorage::Settings settings;
    settings.address = test.address;
    settings.allowPlainHttp = test.allowPlain;
    settings.trustedCertificates = test.trust;
    OnlineStorage storage(settings);
    EXPECT_EQ(callAsJob(storage), test.status) << storage.GetLastErrorText();
    EXPECT_EQ(storage.GetAttemptOutcomes(), test.attempts);
    EXPECT_TRUE(storage.GetIdentity().empty());
    // Compared for unusable addresses only: with an untrusted certificate the client does connect,
    // and fails during the handshake.
    if (test.status == OnlineStorage::kUnusableAddress) EXPECT_EQ(server.GetConnectionCount(), before);
  }

  // A request that does not fit the buffer is not sent.
  OnlineStorage::Settings small = SecureSettings(server);
  // The header takes 268 of the 300 bytes and leaves 32 for the record, so the 33 bytes assigned
  // below are one too many.
  small.bufferBytes = 300;
  OnlineStorage storage(small);
  storage.GetRequest().assign(33, 'q');
  const uint32_t before = server.GetConnectionCount();
  EXPECT_EQ(storage.Call(40), OnlineStorage::kRequestTooLarge);
  EXPECT_EQ(server.GetConnectionCount(), before);
}

// Replaces the network with a function that returns listed outcomes, which reaches codes that a
// real server would not easily produce. It checks which outcomes are tried again, that each
// attempt sends the same bytes, and how the reply's header is taken apart.
TEST_F(OnlineStorageTest, TheRetryRuleAndTheHeaderOverAnInstalledTransport) {
  struct Case {
    std::vector<int32_t> outcomes;  // the transport's, in turn
    std::vector<int32_t> attempts;
    int32_t status;
  };
  // The rows mark the edges of the retry range. -11000 in third place still ends in giving up, so
  // it counts as retryable, while -11001 and -9999 end the call at once and are returned as they
  // are, like -5.
  const Case cases[] = {
      {{-104, -104, -104}, {-104, -104, -104}, OnlineStorage::kGaveUp},
      {{-10404, 0}, {-10404, 0}, 0},
      {{-103, -101, -11000}, {-103, -101, -11000}, OnlineStorage::kGaveUp},
      {{-5}, {-5}, -5},
      {{-10999, -11001}, {-10999, -11001}, -11001},
      {{-102, -9999}, {-102, -9999}, -9999},
  };
  for (const Case& test : cases) {
    OnlineStorage::Settings settings;
    // The .invalid domain is reserved and does not resolve. The address just has to be usable, as
    // the installed transport takes the place of the connection.
    settings.address = "https://storage.invalid";
    OnlineStorage storage(settings);
    size_t turn = 0;
    std::vector<std::string> sent;
    // One buffer serves both directions: it holds the request of the given length on entry and the
    // reply on return, with the reply's size in received. The capacity covers the header too.
    storage.SetTransport([&](uint8_t* buffer, uint32_t length, uint32_t capacity, uint32_t* received) {
      EXPECT_EQ(capacity, OnlineStorage::kBufferBytes);
      // Copied before anything else, because a successful turn overwrites the same buffer with the
      // reply.
      sent.emplace_back(reinterpret_cast<const char*>(buffer), length);
      // at() throws when the call makes more attempts than the row lists, so an extra retry cannot
      // go unnoticed.
      const int32_t outcome = test.outcomes.at(turn++);
      if (outcome == 0) {
        // The identity is 140 characters long on purpose, more than a request has room for. The
        // three bytes after the header are all that should remain as the response.
        const std::string reply = LocalHttpServer::ReplyHeader(0, std::string(140, 'i')) + "rec";
        std::memcpy(buffer, reply.data(), reply.size());
        *received = static_cast<uint32_t>(reply.size());
      }
      return outcome;
    });
    storage.GetRequest().assign(40, 'r');
    EXPECT_EQ(storage.Call(40), test.status);
    EXPECT_EQ(storage.GetAttemptOutcomes(), test.attempts);
    ASSERT_FALSE(sent.empty());
    // A 40-byte record goes out as 308 bytes, the header the same each time.
    for (const std::string& bytes : sent) {
      ASSERT_EQ(bytes.size(), 308u);
      EXPECT_EQ(Bytes(bytes, 0, 12), std::string("\xB5\0\0\0\0\0\0\x01\0\0\0\x28", 12));
      EXPECT_EQ(Bytes(bytes, 268, 40), std::string(40, 'r'));
    }
    // A request has room for 128 bytes of identity including the terminator, so 127 of the 140
    // characters are kept.
    if (test.status == 0) {
      // An identity without its terminator is cut to what a request can carry.
      EXPECT_EQ(storage.GetIdentity(), std::string(127, 'i'));
      EXPECT_EQ(std::string(storage.GetResponse().begin(), storage.GetResponse().end()), "rec");
    }
  }
  // The mapping is minus (10000 + status) up to and including 1000. From 1001 on a single code is
  // used, which keeps the results from running below -11000.
  EXPECT_EQ(OnlineStorage::HttpStatusOutcome(404), -10404);
  EXPECT_EQ(OnlineStorage::HttpStatusOutcome(0), -10000);
  EXPECT_EQ(OnlineStorage::HttpStatusOutcome(1000), -11000);
  EXPECT_EQ(OnlineStorage::HttpStatusOutcome(1001), OnlineStorage::kStatusOver1000);
}

// Needs no server or registry, since it works out endpoints without calling them.
TEST(OnlineStorageAddressTest, PlainHttpOnlyToThisMachineAndOnlyWhenAllowed) {
  // In the accepted rows a missing scheme becomes https, and any path or query is replaced by the
  // service's own path. Plain http is accepted for localhost, the IPv6 loopback and hosts in the
  // 127 range. The refused rows include near misses: a first number of 1270, a loopback address
  // used as a user name before another host, and an empty host.
  struct Case {
    const char* address;
    bool allowPlain;
    const char* endpoint;  // "" when refused
  } cases[] = {
      {"https://storage.example:8443", false, "https://storage.example:8443/fastcgi/ks"},
      {"https://storage.example/", false, "https://storage.example/fastcgi/ks"},
      {"storage.example", false, "https://storage.example/fastcgi/ks"},
      {"https://storage.example/other/path?x=1", false, "https://storage.example/fastcgi/ks"},
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080/fastcgi/ks"},
      {"http://127.2.3.4", true, "http://127.2.3.4/fastcgi/ks"},
      {"http://localhost:8080", true, "http://localhost:8080/fastcgi/ks"},
      {"http://[::1]:8080", true, "http://[::1]:8080/fastcgi/ks"},
      {"http://127.0.0.1:8080", false, ""},
      {"http://storage.example", true, ""},
      {"http://127.0.0.1.example", true, ""},
      {"http://127.0.0.1@storage.example", true, ""},
      {"http://[::2]:8080", true, ""},
      {"http://1270.0.0.1", true, ""},
      {"ftp://127.0.0.1", true, ""},
      {"https://:443", false, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    OnlineStorage::Settings settings;
    settings.address = c.address;
    settings.allowPlainHttp = c.allowPlain;
    std::string why;
    EXPECT_EQ(OnlineStorage(settings).GetEndpoint(&why), c.endpoint) << c.address;
    // A reason is given exactly when the endpoint is refused; an accepted address must leave the
    // text empty.
    EXPECT_EQ(why.empty(), *c.endpoint != '\0') << c.address << ": " << why;
  }
}

// Goes from an empty pool to a full set of properties. A storage works from the settings it was
// constructed with, so each change to the pool below is followed by a new ReadSettings and a new
// storage.
TEST_F(OnlineStorageTest, TheSettingsGiveTheAddressAndNoneIsBuiltIn) {
  WriteTrackReply(40, "city", 4);
  LocalHttpServer server(folder_, channel_);
  ASSERT_TRUE(server.IsListening());
  KCORE::PropertyPool pool;
  OnlineStorage offline(OnlineStorage::ReadSettings(pool));
  EXPECT_TRUE(offline.GetSettings().address.empty());
  EXPECT_TRUE(offline.GetSettings().identity.empty());
  EXPECT_FALSE(offline.GetSettings().allowPlainHttp);
  // Without an address the call fails before sending. The count of one request further down
  // confirms that the server heard nothing of it.
  EXPECT_EQ(offline.Call(40), OnlineStorage::kUnusableAddress);

  // No scheme means https.
  const std::string address = server.GetAddress().substr(std::strlen("https://"));
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.Address"), KCORE::String(address.c_str()));
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.TrustedCertificates"), KCORE::String(Certificate().c_str()));
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.Identity"),
                KCORE::String("00000000000000000000000000000001"));
  // This property counts the reply without its header, so the buffer comes out 268 bytes larger:
  // 4364 in all.
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.MaximumReply"), int32_t{4096});
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.TimeoutMs"), int32_t{2500});
  OnlineStorage online(OnlineStorage::ReadSettings(pool));
  EXPECT_EQ(online.GetSettings().bufferBytes, 268u + 4096u);
  EXPECT_EQ(online.GetSettings().timeoutMs, 2500u);
  EXPECT_EQ(online.GetSettings().identity, "00000000000000000000000000000001");
  EXPECT_EQ(online.GetEndpoint(), server.GetAddress() + "/fastcgi/ks");
  EXPECT_EQ(online.Call(40), 0) << online.GetLastErrorText();
  EXPECT_EQ(server.GetRequests().size(), 1u);

  // Plain http only when allowed, and then only to this machine.
  LocalHttpServer plain(folder_);
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.Address"), KCORE::String(plain.GetAddress().c_str()));
  // The pool still holds the certificate and the identity, but neither makes up for the missing
  // permission. The single request counted at the end belongs to the second call.
  EXPECT_EQ(OnlineStorage(OnlineStorage::ReadSettings(pool)).Call(40), OnlineStorage::kUnusableAddress);
  pool.SetValue(KCORE::PropertyPath("Settings.OnlineStorage.AllowPlainHttp"), true);
  EXPECT_EQ(OnlineStorage(OnlineStorage::ReadSettings(pool)).Call(40), 0);
  EXPECT_EQ(plain.GetRequests().size(), 1u);
}

// Interleaves two storages and reads from their requests which one received each record. The
// innermost enter decides where a record goes, and enters must be left in reverse order.
TEST_F(OnlineStorageTest, StreamCallbacksNestAndRestoreWhatTheyFound) {
  // Kept so that the end of the test can show that the same pointer is back once every enter has
  // been left.
  const KCORE::RecordStreamCallbacks* outside = KCORE::TaggedTypeRegistry::GetStreamCallbacks();
  OnlineStorage outer, inner;
  EXPECT_FALSE(outer.LeaveStreamCallbacks()) << "a leave without an enter";

  // Writes one 12-byte request record to whichever storage entered last; the id tells the records
  // apart afterwards.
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
  // A storage may enter again while it is already the innermost. It then needs two leaves, and
  // record 3, written between them, still goes to it.
  inner.EnterStreamCallbacks();
  writeRequest(2);
  // A refused leave changes nothing: inner stays in place, as its own leave on the next line
  // succeeds.
  EXPECT_FALSE(outer.LeaveStreamCallbacks()) << "not the innermost";
  EXPECT_TRUE(inner.LeaveStreamCallbacks());
  writeRequest(3);
  EXPECT_TRUE(inner.LeaveStreamCallbacks());
  writeRequest(4);
  EXPECT_TRUE(outer.LeaveStreamCallbacks());
  EXPECT_EQ(KCORE::TaggedTypeRegistry::GetStreamCallbacks(), outside);

  // Steps through the bytes one 12-byte record at a time and takes the last byte of each. The id
  // is stored high byte first, so this is enough for ids below 256.
  auto ids = [](const std::vector<uint8_t>& bytes) {
    std::vector<int> found;
    for (size_t at = 0; at + 12 <= bytes.size(); at += 12) found.push_back(bytes[at + 11]);
    return found;
  };
  EXPECT_EQ(ids(outer.GetRequest()), (std::vector<int>{1, 4}));
  EXPECT_EQ(ids(inner.GetRequest()), (std::vector<int>{2, 3}));
  // With nothing answered there is no response record to open.
  outer.EnterStreamCallbacks();
  // Slot 0 means that no record was opened, so there is nothing to close.
  EXPECT_EQ(kkMemory::Open(OnlineStorage::MakeResourceName().c_str(), kOnlineTestTrrs), 0u);
  outer.LeaveStreamCallbacks();

  EXPECT_NE(OnlineStorage::MakeResourceName().View(), OnlineStorage::MakeResourceName().View());
}

// Holds the worker inside a first job so that the ring can be filled to its limit, then pumps step
// by step to show the order of work and completions.
TEST(KStorageTaskTest, TheRingHoldsThirtyTwoWaitingJobsAndRunsThemInOrder) {
  KStorageTask task;
  PLATFORM::Event started(true, false), release(true, false);
  // Filled on the worker and read by the test only after WaitIdle; the completed list below is
  // touched only on the pumping thread. Neither needs a lock.
  std::vector<int> ran;
  std::vector<int> completed;
  ASSERT_TRUE(task.Queue(
      [&] {
        started.Set();
        release.Wait();
        return true;
      },
      [&](bool) { completed.push_back(0); }));
  // Waits until the worker has taken job 0. From then on it no longer counts as waiting, which
  // leaves all 32 places free.
  ASSERT_TRUE(started.Wait(30000));
  for (int i = 1; i <= 32; ++i) {
    // The number is captured by value because the job runs long after its turn of the loop. Odd
    // jobs report failure, which their completions record as a negative number.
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
  // Idle means that the worker has nothing running, not that the ring is empty: 32 jobs are still
  // waiting when this returns.
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(ran.empty()) << "the next waits for the first's completion";
  // One Pump hands a completion back, the next starts the following job.
  uint32_t pumps = 0, handed = 0;
  // Pump 0 hands back job 0, pump 1 starts job 1, pump 2 hands it back, and so on. After an even
  // pump one more completion than job has been counted, job 0 not being in ran; after an odd one
  // they are equal. That makes 33 hand-overs and 32 starts, 65 pumps; the limit of 200 stops a
  // loop that makes no progress.
  for (; task.GetOutstandingCount() != 0 && pumps < 200; ++pumps) {
    handed += task.Pump();
    ASSERT_TRUE(task.WaitIdle(30000));
    // Job i runs only once the completions of 0 to i - 1 ran.
    EXPECT_EQ(ran.size(), completed.size() - (pumps % 2 == 0 ? 1 : 0)) << pumps;
  }
  EXPECT_EQ(handed, 33u);
  EXPECT_EQ(pumps, 65u);
  ASSERT_EQ(ran.size(), 32u);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(ran[i - 1], i);
  ASSERT_EQ(completed.size(), 33u);
  EXPECT_EQ(completed[1], -1);
  EXPECT_EQ(completed[32], 32);
  // Once it has drained, the ring takes jobs again.
  EXPECT_TRUE(task.Queue([] { return true; }, nullptr));
  EXPECT_TRUE(task.WaitIdle(30000));
}

// Watches the busy flag through a hook that records each change, first with jobs allowed and then
// with them refused. The flag is raised on every Queue and lowered by the Pump that leaves nothing
// outstanding.
TEST(KStorageTaskTest, TheProfileIsBusyWhileJobsAreOutstandingAndOfflineJobsFailAtOnce) {
  KStorageTask task;
  bool allowed = true;
  std::vector<bool> busy;
  // The first hook answers whether jobs may run, the second is told the busy state.
  task.SetProfileHooks({[&] { return allowed; }, [&](bool b) { busy.push_back(b); }});
  PLATFORM::Event release(true, false);
  std::vector<std::string> heard;
  ASSERT_TRUE(task.Queue(
      [&] {
        release.Wait();
        return true;
      },
      [&](bool ok) { heard.push_back(ok ? "first ok" : "first failed"); }));
  ASSERT_TRUE(task.Queue([] { return true; }, nullptr));
  EXPECT_EQ(busy, (std::vector<bool>{true, true}));
  // Counts the running job and the waiting one. A job stays outstanding after its work is done,
  // until a Pump has dealt with it.
  EXPECT_EQ(task.GetOutstandingCount(), 2u);
  release.Set();
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_EQ(heard, std::vector<std::string>{"first ok"});
  EXPECT_EQ(busy.back(), true) << "the second is outstanding";
  EXPECT_EQ(task.Pump(), 0u) << "starts the second";
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(task.Pump(), 0u) << "the job without a completion counts for the flag only";
  EXPECT_EQ(busy.back(), false) << "lowered once nothing is outstanding";
  EXPECT_EQ(task.Pump(), 0u);
  // Two raises and one lowering. The pump that handed back the first job reported nothing, as the
  // second was still outstanding.
  EXPECT_EQ(busy.size(), 3u) << "a pump with nothing finished changes nothing";

  // Offline: the work never runs and the completion hears false.
  allowed = false;
  bool ran = false;
  // Queue still accepts the job and answers true; the refusal is reported through the completion
  // alone.
  ASSERT_TRUE(task.Queue(
      [&] {
        ran = true;
        return true;
      },
      [&](bool ok) { heard.push_back(ok ? "offline ok" : "offline failed"); }));
  EXPECT_EQ(busy.back(), true);
  // No wait is needed first, as there is no work to finish. The completion still arrives through
  // Pump, so the owner hears of a refused job on the same path as of any other.
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_EQ(heard.back(), "offline failed");
  EXPECT_FALSE(ran);
  EXPECT_EQ(busy.back(), false);
  EXPECT_EQ(task.GetOutstandingCount(), 0u);
}

}  // namespace

