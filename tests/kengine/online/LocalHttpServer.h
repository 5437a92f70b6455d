#pragma once
// A small online-storage server on 127.0.0.1 for the tests, plain HTTP or
// HTTPS (LocalTlsChannel.h): it answers "PUT /fastcgi/ks" whose body is the
// storage's 268-byte header and a request record. The procedure (the
// header's third word, big-endian) picks the reply record: the bytes of
// "<procedure>.reply" in its folder (404 without such a file), or what a
// handler gives, behind a reply header carrying the status and identity
// set for it. One connection at a time, on its own thread.
//
// A procedure can be made to misbehave in the ways a service or a network
// fails: cut short (the reply announces its whole length and the
// connection closes after half of it), without a length, a bare status, an
// empty 200, a reply without its header, a long stall before answering.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kengine/online/OnlineStorage.h"

namespace online_test {

// One accepted connection's bytes, plain or through a secure channel.
class LocalConnection {
 public:
  virtual ~LocalConnection() = default;
  // Bytes read (0 at the end or on a failure).
  virtual size_t Read(char* into, size_t size) = 0;
  virtual bool Write(const char* bytes, size_t size) = 0;
};

class PlainConnection : public LocalConnection {
 public:
  explicit PlainConnection(int socket) : socket_(socket) {}
  size_t Read(char* into, size_t size) override {
    const ssize_t got = ::recv(socket_, into, size, 0);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool Write(const char* bytes, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t put = ::send(socket_, bytes + sent, size - sent, MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += static_cast<size_t>(put);
    }
    return true;
  }

 private:
  int socket_;
};

class LocalHttpServer {
 public:
  // Makes the connection over an accepted socket (null refuses it).
  using Channel = std::function<std::unique_ptr<LocalConnection>(int socket)>;
  enum class Behaviour {
    Normal,
    CutShort,      // the whole length announced, half sent
    Unannounced,   // no length: the closed connection ends the reply
    Status,        // only the given HTTP status, no body
    EmptyOk,       // 200 without a body
    NoHeader,      // 200 with fewer bytes than a reply header
    Stall,         // nothing for the given milliseconds, then the reply
    Oversized,     // 200 with the given number of bytes
  };

  explicit LocalHttpServer(std::string folder, Channel channel = nullptr)
      : folder_(std::move(folder)), channel_(std::move(channel)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LocalHttpServer() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  bool IsListening() const { return listener_ >= 0; }
  bool IsSecure() const { return static_cast<bool>(channel_); }
  std::string GetAddress() const {
    return std::string(IsSecure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // What a client of this server sets: its address, plain http allowed for
  // a plain server, and the certificate file the secure one was made with.
  NETWORK::OnlineStorage::Settings GetStorageSettings(const std::string& certificateFile = "") const {
    NETWORK::OnlineStorage::Settings settings;
    settings.address = GetAddress();
    settings.allowPlainHttp = !IsSecure();
    settings.trustedCertificates = certificateFile;
    return settings;
  }

  void SetBehaviour(uint32_t procedure, Behaviour behaviour, uint32_t value = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviours_[procedure] = {behaviour, value};
  }
  void CutShort(uint32_t procedure) { SetBehaviour(procedure, Behaviour::CutShort); }
  // Undoes any misbehaviour.
  void Whole(uint32_t procedure) { SetBehaviour(procedure, Behaviour::Normal); }
  void Unannounced(uint32_t procedure) { SetBehaviour(procedure, Behaviour::Unannounced); }
  // The status word and identity of the procedure's reply header.
  void SetReplyStatus(uint32_t procedure, int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_[procedure] = status;
  }
  void SetIdentity(std::string identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = std::move(identity);
  }
  using Handler = std::function<bool(uint32_t procedure, const std::string& body, std::string* reply)>;
  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  // The request records received (the bytes after the header), in order.
  std::vector<std::string> GetRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The whole bodies received, headers included, and their request lines.
  std::vector<std::string> GetBodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> GetRequestLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Connections accepted, whatever became of them.
  uint32_t GetConnectionCount() const { return connections_.load(); }

  // An address on which nothing listens: a port taken and given back.
  static std::string RefusingAddress(const char* scheme = "http") {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

  // The reply header as the service writes it.
  static std::string ReplyHeader(int32_t status, const std::string& identity) {
    std::string header(NETWORK::OnlineStorage::kHeaderBytes, '\0');
    const auto word = [&](size_t at, uint32_t value) {
      for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    word(0, NETWORK::OnlineStorage::kMagic);
    word(4, NETWORK::OnlineStorage::kVersion);
    word(8, static_cast<uint32_t>(status));
    header.replace(NETWORK::OnlineStorage::kIdentityOffset,
                   std::min<size_t>(identity.size(), NETWORK::OnlineStorage::kIdentityBytes), identity, 0,
                   std::min<size_t>(identity.size(), NETWORK::OnlineStorage::kIdentityBytes));
    return header;
  }

 private:
  struct Setting {
    Behaviour behaviour = Behaviour::Normal;
    uint32_t value = 0;
  };

  void Serve() {
    while (!stop_.load()) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) continue;
      ++connections_;
      // A client that stops sending does not hold the server for long.
      timeval limit{5, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::unique_ptr<LocalConnection> connection =
          channel_ ? channel_(socket) : std::make_unique<PlainConnection>(socket);
      if (connection) Answer(*connection);
      connection.reset();
      ::close(socket);
    }
  }

  static bool ReceiveSome(LocalConnection& connection, std::string* into) {
    char buffer[16384];
    const size_t got = connection.Read(buffer, sizeof buffer);
    if (got == 0) return false;
    into->append(buffer, got);
    return true;
  }

  static uint32_t Word(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
  }

  // Waits without holding up the server's end.
  void Stall(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void Answer(LocalConnection& connection) {
    std::string text;
    size_t headerEnd;
    while ((headerEnd = text.find("\r\n\r\n")) == std::string::npos)
      if (!ReceiveSome(connection, &text)) return;
    std::string header = text.substr(0, headerEnd);
    for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t contentLength = 0;
    const size_t field = header.find("content-length:");
    if (field != std::string::npos) contentLength = std::strtoul(header.c_str() + field + 15, nullptr, 10);
    std::string body = text.substr(headerEnd + 4);
    while (body.size() < contentLength)
      if (!ReceiveSome(connection, &body)) return;
    const bool called = header.starts_with("put /fastcgi/ks ") &&
                        body.size() >= NETWORK::OnlineStorage::kHeaderBytes &&
                        Word(body, 0) == NETWORK::OnlineStorage::kMagic;
    const uint32_t procedure = called ? Word(body, 8) : 0xFFFFFFFFu;
    const std::string record = called ? body.substr(NETWORK::OnlineStorage::kHeaderBytes) : std::string();
    Setting setting;
    Handler handler;
    int32_t status = 0;
    std::string identity;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text.substr(0, text.find("\r\n")));
      bodies_.push_back(body);
      if (called) requests_.push_back(record);
      if (auto found = behaviours_.find(procedure); found != behaviours_.end()) setting = found->second;
      if (auto found = statuses_.find(procedure); found != statuses_.end()) status = found->second;
      handler = handler_;
      identity = identity_;
    }
    const auto send = [&](const std::string& bytes) { connection.Write(bytes.data(), bytes.size()); };
    switch (setting.behaviour) {
      case Behaviour::Status:
        send("HTTP/1.1 " + std::to_string(setting.value) + " Test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      case Behaviour::EmptyOk:
        send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      case Behaviour::NoHeader:
        send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n" + ReplyHeader(0, "").substr(0, 12));
        return;
      case Behaviour::Oversized:
        send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(setting.value) +
             "\r\nConnection: close\r\n\r\n" + std::string(setting.value, 'o'));
        return;
      case Behaviour::Stall:
        Stall(setting.value);
        break;
      default:
        break;
    }
    std::string reply;
    bool found = false;
    if (called && handler) {
      found = handler(procedure, record, &reply);
    } else if (called) {
      std::ifstream file(folder_ + "/" + std::to_string(procedure) + ".reply", std::ios::binary);
      found = static_cast<bool>(file);
      if (found) reply.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (!found) {
      send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    reply = ReplyHeader(status, identity) + reply;
    const bool unannounced = setting.behaviour == Behaviour::Unannounced;
    const std::string length = unannounced ? "" : "Content-Length: " + std::to_string(reply.size()) + "\r\n";
    send("HTTP/1.1 200 OK\r\nContent-Type: application/binary\r\n" + length + "Connection: close\r\n\r\n");
    send(setting.behaviour == Behaviour::CutShort ? reply.substr(0, reply.size() / 2) : reply);
  }

  std::string folder_;
  Channel channel_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> connections_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Setting> behaviours_;
  std::map<uint32_t, int32_t> statuses_;
  std::string identity_;
  std::vector<std::string> requests_;
  std::vector<std::string> bodies_;
  std::vector<std::string> lines_;
  Handler handler_;
};

}  // namespace online_test
