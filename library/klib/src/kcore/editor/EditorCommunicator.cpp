/*
 * Runs the program's end of a TCP link to an editor. A receive thread cuts the byte stream into
 * frames and queues them in the input stream; Update, called by the program, applies queued
 * changes, passes on control messages and sends local changes back. The client owns the
 * connection, turns database load and unload events into requests, and marks listeners loaded when
 * the editor answers. A quit request skips the queue and starts a watchdog that ends the process
 * if the program takes too long.
 */
#include "kcore/editor/EditorCommunicator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/net/Socket.h"

namespace KCORE {

namespace EDITOR_COMMUNICATOR {

bool AddLinkProperty(EditorCommunicatorConnection& connection, PropertyBlockBase* block) {
  if (!block) return false;
  const uint32_t type = block->GetType();
  // Function properties are refused here because AddLinkFunctionProperty gives them their own
  // serializer.
  if (type == PROPERTY_FUNCTION || !SerializerContextDetail::IsLinkType(type)) return false;
  WritingContext& writing = connection.GetWritingContext();
  // A block that is already tracked is not added twice, and the caller gets false.
  if (writing.IsTracked(block)) return false;
  PropertySerializers::Default<EditorCommunicatorOutStream> serializer;
  return writing.AddProperty(block, serializer);
}

bool AddLinkFunctionProperty(EditorCommunicatorConnection& connection, PropertyBlockBase* block) {
  if (!block || block->GetType() != PROPERTY_FUNCTION) return false;
  WritingContext& writing = connection.GetWritingContext();
  if (writing.IsTracked(block)) return false;
  block->Acquire();  // held for the duration of the call
  PropertySerializers::FunctionSerializer<EditorCommunicatorOutStream>* serializer =
      PropertySerializers::FunctionSerializer<EditorCommunicatorOutStream>::MakeDefault();
  const bool added = writing.AddProperty(block, *serializer);
  delete serializer;
  block->Release();
  return added;
}

// Sends a 5-part header, the bit count with its highest byte first and then the kind, followed by
// the payload rounded up to whole bytes. A count of 13 bits gives the bytes 0, 0, 0, 13 and a
// payload of 2 bytes. Callers hold the connection's lock, or two frames could mix on the wire.
bool SendFrame(int socket, uint8_t kind, const void* payload, uint32_t bitCount) {
  // Widened to 64 bits so that adding 7 cannot wrap for counts near the 32-bit limit.
  const uint32_t bytes = uint32_t((uint64_t(bitCount) + 7) / 8);
  uint8_t header[kFrameHeaderBytes] = {uint8_t(bitCount >> 24), uint8_t(bitCount >> 16), uint8_t(bitCount >> 8),
                                       uint8_t(bitCount), kind};
  auto sendAll = [socket](const uint8_t* data, uint32_t count) {
    while (count > 0) {
      // MSG_NOSIGNAL turns a vanished peer into an error result; a plain send could raise SIGPIPE
      // and kill the process. One send may take just part of the data, hence the loop.
      const ssize_t sent = ::send(socket, data, count, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      data += sent;
      count -= uint32_t(sent);
    }
    return true;
  };
  return sendAll(header, kFrameHeaderBytes) && sendAll(static_cast<const uint8_t*>(payload), bytes);
}

}  // namespace EDITOR_COMMUNICATOR

using namespace EDITOR_COMMUNICATOR;

// ---------------------------------------------------------------------------

EditorCommunicatorConnection::EditorCommunicatorConnection(int socket, const char* ownPathPart, uint32_t bufferSize)
    : socket_(socket), in_(bufferSize), out_(bufferSize) {
  reading_ = new ReadingContext();
  writing_ = new WritingContext();
  reading_->SetStream(&in_);
  writing_->SetStream(&out_);
  reading_->AddChangeMask(writing_->GetChangeBit());
  const char* part = ownPathPart ? ownPathPart : "";
  reading_->SetPathRewrite(part, kConnectionPathText);
  writing_->SetPathRewrite(part, kConnectionPathText);
  // The loop may run at once, so the thread starts after the contexts and streams are connected.
  thread_ = std::thread([this] { ReceiveLoop(); });
}

// Close wakes the receive thread whether it waits in recv or for queue space. The thread must be
// joined before the contexts go, and the descriptor is closed last so that the thread cannot read
// from a reused descriptor number.
EditorCommunicatorConnection::~EditorCommunicatorConnection() {
  Close("connection destroyed");
  if (thread_.joinable()) thread_.join();
  reading_->Clear();
  writing_->Clear();
  delete reading_;
  delete writing_;
  ::close(socket_);
}

void EditorCommunicatorConnection::SetQuitHandler(QuitHandler handler, void* context) {
  // The context is stored first, because the receive thread loads the handler first: a thread that
  // sees the new handler then also sees its context.
  quitContext_.store(context);
  quitHandler_.store(handler);
}

void EditorCommunicatorConnection::Close(const char* reason) {
  // The first caller wins, from either thread, so the first reason is kept and later ones are
  // dropped.
  if (!open_.exchange(false)) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closeReason_ = reason;
  }
  DebugPrint("EditorLink", "editor link closed: %s\n", reason);
  ::shutdown(socket_, SHUT_RDWR);
  // Releases a receive thread that is blocked in PushMessage waiting for space.
  in_.Close();
}

String EditorCommunicatorConnection::GetCloseReason() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closeReason_;
}

// Loops until count bytes have arrived, since recv may return fewer. Returns false on an error or
// when the peer closes, and the bytes read so far are then of no use to the caller.
bool EditorCommunicatorConnection::ReadExactly(void* bytes, uint32_t count) {
  auto* data = static_cast<uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t got = ::recv(socket_, data, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    count -= uint32_t(got);
  }
  return true;
}

void EditorCommunicatorConnection::ReceiveLoop() {
  char reason[128];
  while (open_.load()) {
    uint8_t header[kFrameHeaderBytes];
    if (!ReadExactly(header, kFrameHeaderBytes)) {
      Close("the editor closed the connection");
      return;
    }
    // The inverse of the header SendFrame writes: bytes 0, 0, 1, 4 mean 260 bits, which occupy 33
    // bytes.
    const uint32_t bits = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                          uint32_t(header[3]);
    const uint8_t kind = header[4];
    const uint64_t bytes = (uint64_t(bits) + 7) / 8;
    if (kind >= kMessageKindCount) {
      std::snprintf(reason, sizeof(reason), "refused a message of unknown kind %u", kind);
      Close(reason);
      return;
    }
    // Checked before the resize, so a length sent by the peer cannot make the program allocate
    // more than the agreed buffer size.
    if (bytes > in_.GetBufferSize()) {
      std::snprintf(reason, sizeof(reason), "refused a message of %llu bytes, larger than the %u-byte buffer",
                    static_cast<unsigned long long>(bytes), in_.GetBufferSize());
      Close(reason);
      return;
    }
    receiveBuffer_.Resize(std::size_t(bytes));
    if (bytes > 0 && !ReadExactly(&receiveBuffer_[0], uint32_t(bytes))) {
      Close("the editor closed the connection inside a message");
      return;
    }
    // Handled on this thread, not queued, so a quit gets through even when the program no longer
    // calls Update. Its payload has been read by now, which keeps the next header in step.
    if (kind == kMessageQuit) {
      if (QuitHandler handler = quitHandler_.load()) handler(quitContext_.load());
      continue;
    }
    // Blocks while the queued bytes leave no room. The thread then stops reading the socket, and
    // TCP slows the sender down.
    const auto result = in_.PushMessage(kind, bytes ? &receiveBuffer_[0] : nullptr, bits);
    if (result == EditorCommunicatorInStream::PushResult::kQueueFull) {
      Close("refused a message beyond the 4,096 waiting ones");
      return;
    }
    // A push refused because the stream was closed ends the thread; Close has already stored the
    // reason.
    if (result != EditorCommunicatorInStream::PushResult::kQueued) return;
  }
}

// Applies what has arrived, then sends what has changed, and returns whether the link is still
// open. Request handlers run inside this call, on the caller's thread.
bool EditorCommunicatorConnection::Update() {
  if (!open_.load()) return false;
  // Changes and control messages take turns in order of arrival. TakeControlMessage refuses while
  // a change message is at the front, so a request is not handled ahead of changes that were sent
  // before it.
  for (;;) {
    if (!reading_->Receive()) {
      String reason("refused a malformed change message: ");
      reason.Append(reading_->GetLastError());
      Close(reason.c_str());
      return false;
    }
    uint8_t kind = 0;
    Array<uint8_t> payload;
    if (!in_.TakeControlMessage(&kind, &payload)) break;
    if (requestHandler_) requestHandler_(requestContext_, kind, payload);
  }
  writing_->SendChanged();
  if (out_.GetMessageBits() > 0) {
    // An overflowing message is incomplete, so the link closes instead of sending a part the
    // editor could not read.
    if (out_.HasWriteOverflow()) {
      out_.ClearMessage();
      Close("a change message did not fit the send buffer");
      return false;
    }
    // The lock covers the send alone. Close takes the same mutex, so calling it inside this block
    // would deadlock.
    bool sent;
    {
      std::lock_guard<std::mutex> guard(lock_);
      sent = SendFrame(socket_, kMessageChanges, out_.GetMessageData(), out_.GetMessageBits());
    }
    out_.ClearMessage();
    if (!sent) Close("sending to the editor failed");
  }
  return open_.load();
}

// Takes its length in bytes, while the frame header carries bits. It shares lock_ with Update, so
// requests and change messages go out as whole frames.
bool EditorCommunicatorConnection::SendRequest(uint8_t kind, const void* payload, uint32_t bytes) {
  if (!open_.load()) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return SendFrame(socket_, kind, payload, bytes * 8);
}

// ---------------------------------------------------------------------------

namespace {
std::atomic<EditorCommunicatorConnectionClient::QuitCallback> g_quitCallback{nullptr};
std::atomic<uint32_t> g_streamBufferSize{kDefaultStreamBufferSize};

// Ends at once without exit handlers or static destructors, which could hang or crash while other
// threads still run.
void EndProcess(int code) { ::_exit(code); }

// The text up to the first 0 byte of a payload.
String PayloadText(const Array<uint8_t>& payload, std::size_t* offset) {
  // Leaves offset behind the 0 byte, so another call would read the next text. A payload without a
  // 0 byte gives its remaining bytes.
  String text;
  while (*offset < payload.Size() && payload[*offset] != 0) text.PushBack(char(payload[(*offset)++]));
  if (*offset < payload.Size()) ++*offset;
  return text;
}
}  // namespace

void EditorCommunicatorConnectionClient::SetQuitCallback(QuitCallback callback) { g_quitCallback.store(callback); }
void EditorCommunicatorConnectionClient::SetStreamBufferSize(uint32_t bytes) { g_streamBufferSize.store(bytes); }
uint32_t EditorCommunicatorConnectionClient::GetStreamBufferSize() { return g_streamBufferSize.load(); }

EditorCommunicatorConnectionClient::EditorCommunicatorConnectionClient(TimeSource* clock,
                                                                       EndProcessFunction endProcess)
    : clock_(clock),
      endProcess_(endProcess ? endProcess : &EndProcess),
      factory_(&OnAttach, this),
      quitTimer_(clock) {}

// Disconnect joins the receive thread first, so OnQuit can no longer start a watchdog when that
// thread is joined. The listeners go last, when nothing can call back into the connection.
EditorCommunicatorConnectionClient::~EditorCommunicatorConnectionClient() {
  Disconnect();
  stopping_.store(true);
  if (watchdog_.joinable()) watchdog_.join();
  for (std::size_t i = 0; i < listeners_.Size(); ++i) delete listeners_[i];
}

// Drops an existing link first, even if the new address turns out to be bad. The host must be a
// numeric IPv4 address, as inet_pton does not look up names.
bool EditorCommunicatorConnectionClient::Connect(const char* address, const char* ownPathPart) {
  Disconnect();
  if (!address) return false;
  const char* colon = std::strrchr(address, ':');
  if (!colon) return false;
  const String host(std::string_view(address, std::size_t(colon - address)));
  char* end = nullptr;
  const unsigned long port = std::strtoul(colon + 1, &end, 10);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // An empty port parses as 0 and is refused; "80x" leaves end at the x and is refused too.
  if (!end || *end != 0 || port == 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) {
    DebugPrint("EditorLink", "editor address '%s' is not a.b.c.d:port\n", address);
    return false;
  }
  target.sin_port = htons(uint16_t(port));
  if (!Socket::Startup()) return false;
  // From here Disconnect owes a Cleanup, also when the connection attempt fails.
  socketStarted_ = true;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    DebugPrint("EditorLink", "cannot connect to the editor at %s\n", address);
    if (fd >= 0) ::close(fd);
    Disconnect();
    return false;
  }
  // The connection takes over the descriptor and closes it in its destructor.
  connection_ = new EditorCommunicatorConnection(fd, ownPathPart, GetStreamBufferSize());
  connection_->SetRequestHandler(&OnRequest, this);
  connection_->SetQuitHandler(&OnQuit, this);
  return true;
}

// Can be called repeatedly. The connection goes before the socket library is released, because its
// destructor still uses the socket.
void EditorCommunicatorConnectionClient::Disconnect() {
  delete connection_;
  connection_ = nullptr;
  if (socketStarted_) Socket::Cleanup();
  socketStarted_ = false;
}

bool EditorCommunicatorConnectionClient::Update() {
  // Checked even without a connection, because a quit request outlives the link that brought it.
  CheckQuitDeadline();
  return connection_ && connection_->Update();
}

// Keeps one listener for each node; attaching a node that already has one does nothing.
void EditorCommunicatorConnectionClient::OnAttach(void* context, INTERNAL::PropertyDatabaseInternal& node) {
  auto* self = static_cast<EditorCommunicatorConnectionClient*>(context);
  for (std::size_t i = 0; i < self->listeners_.Size(); ++i) {
    if (self->listeners_[i]->GetNode() == &node) return;
  }
  self->listeners_.PushBack(new EditorCommunicatorDbListener(&node, &OnLoad, &OnUnload, self));
}

void EditorCommunicatorConnectionClient::OnLoad(void* context, EditorCommunicatorDbListener& listener) {
  auto* self = static_cast<EditorCommunicatorConnectionClient*>(context);
  if (!self->connection_ || !listener.GetNode()) return;
  // The payload holds the name and then the path, both ended by a 0 byte. Texts of 2 and 5
  // characters give 3 + 6 = 9 bytes, and two empty ones still give 2, so payload[0] exists.
  Array<uint8_t> payload;
  auto append = [&](const String& text) {
    for (std::size_t i = 0; i < text.Length(); ++i) payload.PushBack(uint8_t(text[i]));
    payload.PushBack(0);
  };
  append(listener.GetNode()->GetName());
  append(listener.GetNode()->GetPath().ToString());
  self->connection_->SendRequest(kMessageLoadRequest, &payload[0], uint32_t(payload.Size()));
}

void EditorCommunicatorConnectionClient::OnUnload(void* context, EditorCommunicatorDbListener& listener) {
  auto* self = static_cast<EditorCommunicatorConnectionClient*>(context);
  if (!self->connection_ || !listener.GetNode()) return;
  const String path = listener.GetNode()->GetPath().ToString();
  // The extra byte sends the closing 0 along with the path.
  self->connection_->SendRequest(kMessageUnload, path.c_str(), uint32_t(path.Length() + 1));
}

void EditorCommunicatorConnectionClient::OnRequest(void* context, uint8_t kind, const Array<uint8_t>& payload) {
  auto* self = static_cast<EditorCommunicatorConnectionClient*>(context);
  if (kind != kMessageLoaded) {
    DebugPrint("EditorLink", "ignored an editor request of kind %u\n", kind);
    return;
  }
  std::size_t offset = 0;
  PropertyPath path;
  // The path comes from the other end of the link, so it is checked before it is compared with the
  // nodes.
  if (!PathFromUntrustedText(PayloadText(payload, &offset), path)) {
    DebugPrint("EditorLink", "ignored a loaded database with an invalid path\n");
    return;
  }
  for (std::size_t i = 0; i < self->listeners_.Size(); ++i) {
    EditorCommunicatorDbListener* listener = self->listeners_[i];
    // Several listeners may share a path, so the search does not stop at the first match.
    if (listener->GetNode() && listener->GetNode()->GetPath() == path) listener->SetLoaded();
  }
}

// Runs on the receive thread. Under the lock, a repeated request returns early; assigning a second
// thread to a watchdog_ that is still joinable would terminate the program.
void EditorCommunicatorConnectionClient::OnQuit(void* context) {
  auto* self = static_cast<EditorCommunicatorConnectionClient*>(context);
  {
    std::lock_guard<std::mutex> guard(self->quitLock_);
    if (self->quitRequested_.load()) return;
    self->quitTimer_.Reset();
    self->quitRequested_.store(true);
    self->watchdog_ = std::thread([self] { self->WatchQuit(); });
  }
  DebugPrint("EditorLink", "the editor asks the program to quit\n");
  // Called after the lock is released, so the callback may call Update, which takes the same lock,
  // without a deadlock.
  if (QuitCallback callback = g_quitCallback.load()) callback();
}

// Polls every 10 ms on its own thread, so the deadline holds even if the program hangs and stops
// calling Update.
void EditorCommunicatorConnectionClient::WatchQuit() {
  while (!stopping_.load()) {
    CheckQuitDeadline();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Called from Update and from the watchdog. The lock keeps the timer consistent between them.
void EditorCommunicatorConnectionClient::CheckQuitDeadline() {
  std::lock_guard<std::mutex> guard(quitLock_);
  if (!quitRequested_.load() || stopping_.load()) return;
  quitTimer_.Update();
  if (quitTimer_.GetTotalMs() < kQuitTimeoutMs) return;
  DebugPrint("EditorLink", "the program did not quit within %u ms of the editor's request; ending it\n",
             kQuitTimeoutMs);
  // Set before the call, so an endProcess_ that returns is not called a second time.
  stopping_.store(true);
  endProcess_(0);
}

}  // namespace KCORE

// ---------------------------------------------------------------------------

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/editor/EditorLinkStartup.h"

namespace KCORE {

EditorCommunicatorConnectionClient* StartEditorLink(const char* address, ResourceHandlerDatabase* handler,
                                                    void (*quitCallback)()) {
  EditorCommunicatorConnectionClient::SetQuitCallback(quitCallback);
  EditorCommunicatorConnectionClient::SetStreamBufferSize(kDefaultStreamBufferSize);
  auto* link = new EditorCommunicatorConnectionClient();
  // Installed before connecting; if Connect fails, StopEditorLink takes it out again.
  if (handler) handler->SetSourceFactory(link->GetDatabaseSourceFactory());
  if (!link->Connect(address)) {
    StopEditorLink(link, handler);
    return nullptr;
  }
  return link;
}

bool UpdateEditorLink(EditorCommunicatorConnectionClient* link) { return link && link->Update(); }

// Clears the handler's factory only if it is still this link's, so one installed later is left
// alone. This must come before the delete, or the handler would keep a pointer to a destroyed
// object.
void StopEditorLink(EditorCommunicatorConnectionClient* link, ResourceHandlerDatabase* handler) {
  if (!link) return;
  if (handler && handler->GetSourceFactory() == link->GetDatabaseSourceFactory()) handler->SetSourceFactory(nullptr);
  delete link;
}

}  // namespace KCORE
