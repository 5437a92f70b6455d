/*
 * Runs both ends of the editor link in one process over loopback TCP and checks what crosses it:
 * properties, malformed frames, database loads and quit requests. EditorEnd listens, the client
 * under test connects, and the accepted socket is either wrapped in an
 * EditorCommunicatorConnection or written to directly. The current property pool is shared state,
 * so the tests switch it before acting for the other side. Properties move when the two sides are
 * updated, so tests pump both until a condition holds. Some refusals and the quit request are
 * handled without an update, on the link's own thread.
 */
#include "kcore/editor/EditorCommunicator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/debug/Fatal.h"
#include "kcore/editor/EditorLinkStartup.h"
#include "kcore/serializer/SerializerTestUtil.h"
#include "support/FatalCapture.h"

namespace {

using namespace KCORE;
using namespace KCORE::EDITOR_COMMUNICATOR;
using serializer_test::TextBits;
using kcore_test::FatalCapture;

// Polls until the condition holds, for at most five seconds.
bool WaitFor(const std::function<bool()>& condition) {
  // The steady clock keeps the limit correct if the system time is changed. The condition is
  // tested before the deadline, so it runs at least once and may do work of its own, such as
  // pumping the link.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A listening socket on 127.0.0.1 with an ephemeral port: the editor's end.
class EditorEnd {
 public:
  EditorEnd() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The chosen
    // number is read back with getsockname below.
    address.sin_port = 0;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~EditorEnd() { ::close(listener_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The accepted socket (the game has connected already).
  int Accept() { return ::accept(listener_, nullptr, nullptr); }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
};

class EditorLinkTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so no pool is still current when it goes
  // away. It also fails a test that left an unexpected fatal message behind.
  void TearDown() override {
    PropertyPool::MakeCurrent(nullptr);
    EXPECT_EQ(FatalCapture::messages(), std::vector<std::string>());
  }
  // Connects a game client (game pool) to an editor connection (editor pool).
  void Join(EditorCommunicatorConnectionClient& client, std::unique_ptr<EditorCommunicatorConnection>& editor) {
    PropertyPool::MakeCurrent(&gamePool_);
    // Connecting and accepting on one thread works because the system completes the handshake from
    // the listen queue, before Accept is called.
    ASSERT_TRUE(client.Connect(end_.Address().c_str()));
    const int socket = end_.Accept();
    ASSERT_GE(socket, 0);
    PropertyPool::MakeCurrent(&editorPool_);
    editor = std::make_unique<EditorCommunicatorConnection>(socket, "", kDefaultStreamBufferSize);
  }
  // One update of each side, each with its own pool current.
  void Pump(EditorCommunicatorConnectionClient& client, EditorCommunicatorConnection* editor) {
    // Both sides share one process and one current pool, so each update must run with its own
    // side's pool selected. With an editor given, the editor's pool is still current on return.
    PropertyPool::MakeCurrent(&gamePool_);
    client.Update();
    if (editor) {
      PropertyPool::MakeCurrent(&editorPool_);
      editor->Update();
    }
  }
  bool PumpUntil(EditorCommunicatorConnectionClient& client, EditorCommunicatorConnection* editor,
                 const std::function<bool()>& condition) {
    // Pumps before each test of the condition. Callers have to select a pool again afterwards,
    // because the last pump may have left the other one current.
    return WaitFor([&] {
      Pump(client, editor);
      return condition();
    });
  }
  template <class T>
  const T* Value(PropertyPool& pool, const char* path) {
    // The result serves as an arrival test while waiting, and is dereferenced once the property is
    // known to be there.
    return pool.GetValuePtr<T>(PropertyPath(path));
  }

  // Two separate pools let one process play both sides: a property found in the other pool must
  // have come over the link.
  PropertyPool gamePool_{"game"};
  PropertyPool editorPool_{"editor"};
  EditorEnd end_;
  // Last, so the previous handler is back before the pools go.
  FatalCapture fatals_;
};

// Announcements, values, group changes and withdrawals flow both ways over
// a loopback TCP connection and land in the other side's pool.
TEST_F(EditorLinkTest, PropertiesFlowBothWays) {
  EditorCommunicatorConnectionClient client;
  std::unique_ptr<EditorCommunicatorConnection> editor;
  Join(client, editor);

  PropertyPool::MakeCurrent(&gamePool_);
  PropertyBlock<int>* speed = gamePool_.Create<int>(PropertyPath("Game.Car.Speed"), 120);
  PropertyBlock<String>* name = gamePool_.Create<String>(PropertyPath("Game.Car.Name"), String("red"));
  PropertyBlockFunction* reset = gamePool_.CreateFunction(PropertyPath("Game.Reset"));
  EXPECT_TRUE(AddLinkProperty(*client.GetConnection(), speed));
  EXPECT_TRUE(AddLinkProperty(*client.GetConnection(), name));
  // Announcing the same property a second time on one connection is refused.
  EXPECT_FALSE(AddLinkProperty(*client.GetConnection(), speed));
  EXPECT_TRUE(AddLinkFunctionProperty(*client.GetConnection(), reset));

  PropertyPool::MakeCurrent(&editorPool_);
  PropertyBlock<float>* gravity = editorPool_.Create<float>(PropertyPath("World.Gravity"), 9.81f);
  PropertyBlock<Vector3>* wind = editorPool_.Create<Vector3>(PropertyPath("World.Wind"), Vector3(1, 2, 3));
  EXPECT_TRUE(AddLinkProperty(*editor, gravity));
  EXPECT_TRUE(AddLinkProperty(*editor, wind));

  // Waits for existence first, because the checks below and the later conditions dereference these
  // pointers.
  ASSERT_TRUE(PumpUntil(client, editor.get(), [&] {
    return Value<int>(editorPool_, "Game.Car.Speed") && Value<String>(editorPool_, "Game.Car.Name") &&
           Value<float>(gamePool_, "World.Gravity") && Value<Vector3>(gamePool_, "World.Wind");
  }));
  EXPECT_EQ(*Value<int>(editorPool_, "Game.Car.Speed"), 120);
  EXPECT_EQ(*Value<String>(editorPool_, "Game.Car.Name"), "red");
  EXPECT_EQ(Value<Vector3>(gamePool_, "World.Wind")->z, 3.0f);
  // A function property has no value to fetch, so its arrival is checked by finding its block.
  EXPECT_TRUE(editorPool_.FindBlock(PropertyPath("Game.Reset")));

  // Values both ways; a received value is not sent back.
  PropertyPool::MakeCurrent(&gamePool_);
  speed->SetValue(80);
  PropertyPool::MakeCurrent(&editorPool_);
  gravity->SetValue(1.62f);
  ASSERT_TRUE(PumpUntil(client, editor.get(), [&] {
    return *Value<int>(editorPool_, "Game.Car.Speed") == 80 && *Value<float>(gamePool_, "World.Gravity") == 1.62f;
  }));

  // The editor changes the game's value through the received property.
  PropertyPool::MakeCurrent(&editorPool_);
  // Sets the value by path rather than through the gravity block, and it must reach the game in
  // the same way.
  editorPool_.SetValue<float>(PropertyPath("World.Gravity"), 3.0f);
  ASSERT_TRUE(PumpUntil(client, editor.get(), [&] { return *Value<float>(gamePool_, "World.Gravity") == 3.0f; }));

  // A new group on the game side, then a withdrawal that empties group 0.
  PropertyPool::MakeCurrent(&gamePool_);
  PropertyBlock<bool>* lights = gamePool_.Create<bool>(PropertyPath("Game.Track.Lights"), true);
  EXPECT_TRUE(AddLinkProperty(*client.GetConnection(), lights));
  // Speed and name are the two properties under Game.Car, so withdrawing both leaves that group
  // with nothing in it.
  client.GetConnection()->GetWritingContext().RemoveProperty(speed);
  client.GetConnection()->GetWritingContext().RemoveProperty(name);
  ASSERT_TRUE(PumpUntil(client, editor.get(), [&] { return Value<bool>(editorPool_, "Game.Track.Lights"); }));
  PropertyPool::MakeCurrent(&gamePool_);
  lights->SetValue(false);
  ASSERT_TRUE(PumpUntil(client, editor.get(), [&] { return !*Value<bool>(editorPool_, "Game.Track.Lights"); }));
  // Groups follow the path without its last name. Game.Car, Game and Game.Track were announced,
  // and the emptied Game.Car no longer counts.
  EXPECT_EQ(editor->GetReadingContext().GetGroupCount(), 2u);  // Game (the function) and Game.Track
  EXPECT_TRUE(client.GetConnection()->IsOpen());
  EXPECT_TRUE(editor->IsOpen());

  // The connection goes first, with its own pool current, and the blocks it was linked to are
  // released after it.
  PropertyPool::MakeCurrent(&editorPool_);
  editor.reset();
  gravity->Release();
  wind->Release();
  PropertyPool::MakeCurrent(&gamePool_);
  // Update returns false once the client has noticed that the other end closed. This takes a
  // moment, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return !client.Update(); }));
  client.Disconnect();
  speed->Release();
  name->Release();
  reset->Release();
  lights->Release();
}

// Builds one raw frame: the bit count in four bytes, highest first, then the kind, then the
// payload. A count of 300 (0x12C) becomes 00 00 01 2C. The count is passed separately from the
// payload, so a test can announce a size it does not send.
std::vector<uint8_t> Frame(uint32_t bits, uint8_t kind, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame(5 + payload.size());
  frame[0] = uint8_t(bits >> 24);
  frame[1] = uint8_t(bits >> 16);
  frame[2] = uint8_t(bits >> 8);
  frame[3] = uint8_t(bits);
  frame[4] = kind;
  std::copy(payload.begin(), payload.end(), frame.begin() + 5);
  return frame;
}

// Bits given as text, packed most significant first.
std::vector<uint8_t> Pack(const std::string& bits) {
  // Rounds up to whole bytes and leaves the unused low bits zero. Ten bits take two bytes, and bit
  // 9 becomes 0x40 in the second one.
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
  return bytes;
}
// A hostile editor: every frame of the table closes the link cleanly, and
// the game goes on.
TEST_F(EditorLinkTest, HostileFramesCloseTheLink) {
  // Adjacent literals join into one string of bits. It stops just before the serialiser's name, so
  // a case can append a name of its own.
  const std::string addInt = "1" "00" "00010" + TextBits("Evil.Value") + std::string(32, '0') + "00000001";
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> frames;
    bool needsUpdate;  // refused by the reading context rather than the link's thread
    const char* reason;
  };
  const std::string unknownKind = addInt + TextBits("NoSuchSerializer");
  // The cut comes 12 bits into the path's text, after the 8 bits of the leading fields. The
  // frame's count matches the shortened data, so the frame itself is well formed and the error
  // lies in the message.
  const std::string truncated = addInt.substr(0, 20);
  // The reason is a part of the expected close message. The oversized frame announces one byte
  // more than the buffer holds and sends no payload, so it has to be refused from its header
  // alone.
  const Case cases[] = {
      {"unknown kind", [] { return Frame(8, 9, {0}); }, false, "unknown kind 9"},
      {"oversized", [] { return Frame((kDefaultStreamBufferSize + 1) * 8, kMessageChanges, {}); }, false, "larger than the"},
      {"unknown serialiser", [&] { return Frame(uint32_t(unknownKind.size()), 0, Pack(unknownKind)); }, true, "unknown kind"},
      {"truncated message", [&] { return Frame(uint32_t(truncated.size()), 0, Pack(truncated)); }, true, "ends inside"},
      {"count beyond the message",
       [&] {
         // A string property whose text runs past the end of the message.
         const std::string bits = "1" "00" "01010" + TextBits("Evil.Text") + std::string(32, '0') + "00000001" +
                                  TextBits("Default") + "1" "11" + std::string(31, '0') + "1" + "01" "1" + "0110";
         return Frame(uint32_t(bits.size()), 0, Pack(bits));
       },
       true, "does not parse"},
      {"flood of messages",
       [] {
         std::vector<uint8_t> all;
         // The <= sends one frame more than the queue may hold. No update runs meanwhile to take
         // messages out.
         for (uint32_t i = 0; i <= kMaxQueuedMessages; ++i) {
           const auto f = Frame(1, kMessageChanges, {0});
           all.insert(all.end(), f.begin(), f.end());
         }
         return all;
       },
       false, "4,096"},
  };
  for (const Case& c : cases) {
    // Each case needs a new client and connection, since the one before ended with a closed link.
    EditorCommunicatorConnectionClient client;
    PropertyPool::MakeCurrent(&gamePool_);
    ASSERT_TRUE(client.Connect(end_.Address().c_str())) << c.name;
    const int editor = end_.Accept();
    ASSERT_GE(editor, 0);
    const std::vector<uint8_t> bytes = c.frames();
    std::size_t sent = 0;
    // A send may take just part of the data, so it repeats from where it stopped. The client may
    // close the link midway: MSG_NOSIGNAL then yields an error instead of a signal that would end
    // the test, and the loop stops.
    while (sent < bytes.size()) {
      const ssize_t n = ::send(editor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    // Messages with bad contents are found when Update reads them. The other cases must close the
    // link without Update being called, so the test just watches IsOpen.
    if (c.needsUpdate) {
      EXPECT_TRUE(WaitFor([&] { return !client.Update(); })) << c.name;
    } else {
      EXPECT_TRUE(WaitFor([&] { return !client.GetConnection()->IsOpen(); })) << c.name;
    }
    EXPECT_NE(client.GetConnection()->GetCloseReason(), "") << c.name;
    EXPECT_NE(std::string(client.GetConnection()->GetCloseReason().c_str()).find(c.reason), std::string::npos)
        << c.name << ": " << client.GetConnection()->GetCloseReason().c_str();
    // A closed link stays closed, and further updates keep reporting it.
    EXPECT_FALSE(client.Update()) << c.name;
    ::close(editor);
    client.Disconnect();
    // Bad input from the editor must end the link, not raise a fatal error in the game.
    EXPECT_EQ(FatalCapture::messages(), std::vector<std::string>()) << c.name;
  }
}

// A database registered with the network source loads from the editor.
TEST_F(EditorLinkTest, DatabaseLoadsFromTheEditor) {
  EditorCommunicatorConnectionClient client;
  std::unique_ptr<EditorCommunicatorConnection> editor;
  Join(client, editor);

  // Plays the editor's part in a database load. The handler is a static function, so its state
  // comes in through the context pointer.
  struct Editor {
    EditorCommunicatorConnection* connection;
    PropertyPool* pool;
    std::string requested;
    static void OnRequest(void* context, uint8_t kind, const Array<uint8_t>& payload) {
      auto* self = static_cast<Editor*>(context);
      if (kind != kMessageLoadRequest) return;
      // The payload holds two zero-terminated strings, one after the other. For "track.xml" the
      // name has 9 characters, so the path starts at byte 10.
      std::string name(reinterpret_cast<const char*>(&payload[0]));
      std::string path(reinterpret_cast<const char*>(&payload[0]) + name.size() + 1);
      self->requested = name + "|" + path;
      // The database's content, then word that it has all arrived.
      PropertyBlock<float>* length = self->pool->Create<float>(PropertyPath("Track.Length"), 2400.0f);
      PropertyBlock<int>* laps = self->pool->Create<int>(PropertyPath("Track.Race.Laps"), 3);
      AddLinkProperty(*self->connection, length);
      AddLinkProperty(*self->connection, laps);
      // The handler gives up its own references before the update below. The values still reach
      // the game, as the checks at the end show.
      length->Release();
      laps->Release();
      // The update sends the properties ahead of the loaded message. In the other order the game
      // could take the database as complete before its values arrived.
      self->connection->Update();
      // The size includes the path's terminating zero.
      self->connection->SendRequest(kMessageLoaded, path.c_str(), uint32_t(path.size() + 1));
    }
  } editorSide{editor.get(), &editorPool_, ""};
  editor->SetRequestHandler(&Editor::OnRequest, &editorSide);

  PropertyPool::MakeCurrent(&gamePool_);
  ResourceHandlerDatabase* handler = gamePool_.GetResourceHandler();
  // The factory has to be in place before GetDatabase, which starts the load that is sent to the
  // editor as a request.
  handler->SetSourceFactory(client.GetDatabaseSourceFactory());
  handler->AddDatabase(PropertyPath("Track"), "track.xml");
  ResourceHandle database = handler->GetDatabase(PropertyPath("Track"));
  ASSERT_TRUE(database);
  EXPECT_FALSE(database.IsLoaded());
  ASSERT_TRUE(WaitFor([&] {
    Pump(client, editor.get());
    // Pump has left the editor's pool current, and the handler belongs to the game's.
    PropertyPool::MakeCurrent(&gamePool_);
    handler->Update(handler->GetLoadingLocker());
    return database.IsLoaded();
  }));
  EXPECT_EQ(editorSide.requested, "track.xml|Track");
  EXPECT_EQ(*Value<float>(gamePool_, "Track.Length"), 2400.0f);
  EXPECT_EQ(*Value<int>(gamePool_, "Track.Race.Laps"), 3);

  // The handle is dropped while the game's pool is still current and before either end of the link
  // closes.
  database = ResourceHandle();
  PropertyPool::MakeCurrent(&editorPool_);
  editor.reset();
  PropertyPool::MakeCurrent(&gamePool_);
  client.Disconnect();
}

// The quit request: the quit callback runs at once, and the process is ended
// when it has not quit 5,000 ms later by the link's clock.
class AtomicClock : public TimeSource {
 public:
  uint64_t GetNanoseconds() override { return ns.load(); }
  // Atomic, because the link's thread reads the time while the test moves it on.
  std::atomic<uint64_t> ns{1};
};
// The callbacks are plain functions without a context argument, so they count in globals. These
// are atomic because the link's thread calls the functions too.
std::atomic<int> g_quitCalls{0};
std::atomic<int> g_endCalls{0};
void OnQuit() { ++g_quitCalls; }
void OnEnd(int) { ++g_endCalls; }

TEST_F(EditorLinkTest, QuitRequestEndsTheProcessAfterTheDeadline) {
  g_quitCalls = 0;
  g_endCalls = 0;
  EditorCommunicatorConnectionClient::SetQuitCallback(&OnQuit);
  // Declared outside the block below, so the clock outlives the client that reads it.
  AtomicClock clock;
  {
    // OnEnd takes the place of ending the process, so the test can count the call and carry on.
    EditorCommunicatorConnectionClient client(&clock, &OnEnd);
    PropertyPool::MakeCurrent(&gamePool_);
    ASSERT_TRUE(client.Connect(end_.Address().c_str()));
    const int editor = end_.Accept();
    ASSERT_TRUE(SendFrame(editor, kMessageQuit, nullptr, 0));
    // Nothing calls Update here, so the callback must run on the link's own thread.
    ASSERT_TRUE(WaitFor([] { return g_quitCalls.load() == 1; }));
    EXPECT_TRUE(client.IsQuitRequested());
    // Moves to 4,999 ms after the request. The sleep gives the link's thread time to act too
    // early, and the direct check must not end the process either.
    clock.ns += 4999ull * 1000000;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.CheckQuitDeadline();
    EXPECT_EQ(g_endCalls.load(), 0);
    // One more millisecond makes exactly 5,000, which already counts as reached.
    clock.ns += 1000000;
    EXPECT_TRUE(WaitFor([] { return g_endCalls.load() == 1; }));
    // A second request changes nothing.
    ASSERT_TRUE(SendFrame(editor, kMessageQuit, nullptr, 0));
    // There is no event to wait for when nothing should happen, so a short sleep gives a wrong
    // second call time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_quitCalls.load(), 1);
    EXPECT_EQ(g_endCalls.load(), 1);
    ::close(editor);
  }
  // The callback is static and outlives the client, so it is cleared for the tests that follow.
  EditorCommunicatorConnectionClient::SetQuitCallback(nullptr);
}

// Start-up's link points the databases at the editor and goes away before
// the pools.
TEST_F(EditorLinkTest, StartupLink) {
  PropertyPool::MakeCurrent(&gamePool_);
  ResourceHandlerDatabase* handler = gamePool_.GetResourceHandler();
  EditorCommunicatorConnectionClient* link = StartEditorLink(end_.Address().c_str(), handler, &OnQuit);
  ASSERT_TRUE(link);
  EXPECT_EQ(handler->GetSourceFactory(), link->GetDatabaseSourceFactory());
  EXPECT_EQ(EditorCommunicatorConnectionClient::GetStreamBufferSize(), 131072u);
  const int editor = end_.Accept();
  EXPECT_TRUE(UpdateEditorLink(link));
  // Stopping also takes the link's factory out of the handler, which would otherwise point into a
  // link that is gone.
  StopEditorLink(link, handler);
  EXPECT_EQ(handler->GetSourceFactory(), nullptr);
  ::close(editor);
  EditorCommunicatorConnectionClient::SetQuitCallback(nullptr);
}

TEST_F(EditorLinkTest, AddressesAreNumericWithAPort) {
  EditorCommunicatorConnectionClient client;
  PropertyPool::MakeCurrent(&gamePool_);
  // In order: nothing at all, no port, an empty port, port 0, a port above 65535, a host name, and
  // an address with three parts instead of four.
  for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000", "host:80", "1.2.3:80"}) {
    EXPECT_FALSE(client.Connect(bad)) << bad;
  }
}

}  // namespace
