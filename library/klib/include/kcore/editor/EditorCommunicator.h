#pragma once
// The editor link: a TCP connection through which an external editor changes
// a running game's properties, loads its databases and asks it to quit.
//
// On the wire every message is a frame: its length in bits (32 bits,
// big-endian), its kind (one byte) and ceil(bits / 8) bytes. Change messages
// are delimited in bits, so the reader never decodes padding. The peer is
// outside input: a frame of an unknown kind, a frame larger than the stream
// buffer, more than 4,096 waiting messages or a change message that breaks
// the format is refused with a debug message and the connection is closed;
// the game goes on.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kcore/container/Array.h"
#include "kcore/database/PropertyDbResourceNet.h"
#include "kcore/editor/EditorCommunicatorDbListener.h"
#include "kcore/editor/EditorCommunicatorStream.h"
#include "kcore/serializer/SerializerContext.h"
#include "kcore/text/String.h"
#include "kcore/time/Timer.h"

namespace KCORE {

class EditorCommunicatorConnection;

namespace EDITOR_COMMUNICATOR {

constexpr uint32_t kFrameHeaderBytes = 5;
// The text that stands for a connection's own path part on the wire.
constexpr const char* kConnectionPathText = "CONNECTION";

using ReadingContext = SerializerContextIn<EditorCommunicatorInStream>;
using WritingContext = SerializerContextOut<EditorCommunicatorOutStream>;

// Registers a local property (type codes 1 to 15 and 18 to 20) with the
// connection's writing context, with a "Default" serialiser. False when it is
// tracked already or of another type.
bool AddLinkProperty(EditorCommunicatorConnection& connection, PropertyBlockBase* block);
// Registers a FUNCTION property with five "Default" argument serialisers.
bool AddLinkFunctionProperty(EditorCommunicatorConnection& connection, PropertyBlockBase* block);

// Sends one frame on a socket; false when the socket fails.
bool SendFrame(int socket, uint8_t kind, const void* payload, uint32_t bitCount);

}  // namespace EDITOR_COMMUNICATOR

// One connection: a reading and a writing context over the two streams, and
// the thread that fills the in-stream from the socket.
class EditorCommunicatorConnection {
 public:
  // Requests of the link itself, told on the thread that calls Update.
  using RequestHandler = void (*)(void* context, uint8_t kind, const Array<uint8_t>& payload);
  // A quit request, told at once on the link's thread.
  using QuitHandler = void (*)(void* context);

  // Takes a connected socket. The contexts are made in the calling thread's
  // current property pool; `ownPathPart` goes on the wire as "CONNECTION".
  EditorCommunicatorConnection(int socket, const char* ownPathPart, uint32_t bufferSize);
  ~EditorCommunicatorConnection();
  EditorCommunicatorConnection(const EditorCommunicatorConnection&) = delete;
  EditorCommunicatorConnection& operator=(const EditorCommunicatorConnection&) = delete;

  void SetRequestHandler(RequestHandler handler, void* context) {
    requestHandler_ = handler;
    requestContext_ = context;
  }
  void SetQuitHandler(QuitHandler handler, void* context);

  // On the thread whose current pool holds the linked properties: applies
  // the received messages in order, then sends the changes of the
  // registered properties. False once the connection is closed.
  bool Update();
  // Sends a request of the link (kind, payload bytes).
  bool SendRequest(uint8_t kind, const void* payload, uint32_t bytes);
  bool IsOpen() const { return open_.load(); }
  // Closes with a reason (kept for GetCloseReason and printed).
  void Close(const char* reason);
  String GetCloseReason() const;

  EDITOR_COMMUNICATOR::ReadingContext& GetReadingContext() { return *reading_; }
  EDITOR_COMMUNICATOR::WritingContext& GetWritingContext() { return *writing_; }
  EDITOR_COMMUNICATOR::EditorCommunicatorInStream& GetInStream() { return in_; }

 private:
  void ReceiveLoop();
  bool ReadExactly(void* bytes, uint32_t count);

  int socket_;
  EDITOR_COMMUNICATOR::EditorCommunicatorInStream in_;
  EDITOR_COMMUNICATOR::EditorCommunicatorOutStream out_;
  EDITOR_COMMUNICATOR::ReadingContext* reading_ = nullptr;
  EDITOR_COMMUNICATOR::WritingContext* writing_ = nullptr;
  RequestHandler requestHandler_ = nullptr;
  void* requestContext_ = nullptr;
  std::atomic<QuitHandler> quitHandler_{nullptr};
  std::atomic<void*> quitContext_{nullptr};
  std::atomic<bool> open_{true};
  mutable std::mutex lock_;  // the close reason and sends
  String closeReason_;
  Array<uint8_t> receiveBuffer_;
  std::thread thread_;
};

// The editor link of the program: connects to the editor, keeps the
// connection, answers database loading through network sources and carries
// out the editor's quit request.
class EditorCommunicatorConnectionClient {
 public:
  using QuitCallback = void (*)();
  using EndProcessFunction = void (*)(int exitCode);
  static constexpr uint32_t kQuitTimeoutMs = 5000;

  // The program's quit callback (process-wide).
  static void SetQuitCallback(QuitCallback callback);
  // The stream buffer size of connections made from now on (start-up sets
  // 131,072 bytes).
  static void SetStreamBufferSize(uint32_t bytes);
  static uint32_t GetStreamBufferSize();

  // `clock` times the quit deadline (null: the default time source);
  // `endProcess` ends the process when the deadline passes (null: _exit).
  explicit EditorCommunicatorConnectionClient(TimeSource* clock = nullptr, EndProcessFunction endProcess = nullptr);
  ~EditorCommunicatorConnectionClient();
  EditorCommunicatorConnectionClient(const EditorCommunicatorConnectionClient&) = delete;
  EditorCommunicatorConnectionClient& operator=(const EditorCommunicatorConnectionClient&) = delete;

  // Connects to "a.b.c.d:port" (numeric IPv4). The connection's contexts
  // live in the calling thread's current pool.
  bool Connect(const char* address, const char* ownPathPart = "");
  void Disconnect();
  // Update of the connection; false when there is none or it closed.
  bool Update();
  EditorCommunicatorConnection* GetConnection() const { return connection_; }

  // The source factory whose databases load from the editor.
  PropertyDbSourceFactory* GetDatabaseSourceFactory() { return &factory_; }

  bool IsQuitRequested() const { return quitRequested_.load(); }
  // Ends the process once the quit deadline has passed; the watchdog calls
  // it, and so may the owner.
  void CheckQuitDeadline();

 private:
  static void OnAttach(void* context, INTERNAL::PropertyDatabaseInternal& node);
  static void OnLoad(void* context, EditorCommunicatorDbListener& listener);
  static void OnUnload(void* context, EditorCommunicatorDbListener& listener);
  static void OnRequest(void* context, uint8_t kind, const Array<uint8_t>& payload);
  static void OnQuit(void* context);
  void WatchQuit();

  TimeSource* clock_;
  EndProcessFunction endProcess_;
  EditorCommunicatorConnection* connection_ = nullptr;
  bool socketStarted_ = false;
  PropertyDbSourceFactoryNet factory_;
  Array<EditorCommunicatorDbListener*> listeners_;
  std::atomic<bool> quitRequested_{false};
  std::atomic<bool> stopping_{false};
  std::mutex quitLock_;
  Timer quitTimer_;
  std::thread watchdog_;
};

}  // namespace KCORE
