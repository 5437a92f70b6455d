#pragma once
// A tiny HTTP server on 127.0.0.1 for the online storage's tests: it answers
// "POST /call/<procedure>" with the bytes of "<procedure>.reply" in its
// folder (404 without such a file), one connection at a time on its own
// thread. A procedure can be set to be cut short: the reply announces its
// whole length and the connection closes after half of it; or to go without
// a length. A handler, when set, answers instead of the folder: it gets the
// procedure and the request's body and gives the reply's bytes, or false for
// a 404.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace online_test {

class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::string folder) : folder_(std::move(folder)) {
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
  std::string GetAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void CutShort(uint32_t procedure) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutShort_.insert(procedure);
  }
  // Undoes CutShort.
  void Whole(uint32_t procedure) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutShort_.erase(procedure);
  }
  // The reply goes without its length: the closed connection ends it.
  void Unannounced(uint32_t procedure) {
    std::lock_guard<std::mutex> lock(mutex_);
    unannounced_.insert(procedure);
  }
  using Handler = std::function<bool(uint32_t procedure, const std::string& body, std::string* reply)>;
  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  // The bodies of the requests received, in order.
  std::vector<std::string> GetRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // An address on which nothing listens: a port taken and given back.
  static std::string RefusingAddress() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      Answer(connection);
      ::close(connection);
    }
  }

  static bool ReceiveSome(int connection, std::string* into) {
    pollfd waiting{connection, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    into->append(buffer, static_cast<size_t>(got));
    return true;
  }

  static void SendAll(int connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t put = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return;
      sent += static_cast<size_t>(put);
    }
  }

  void Answer(int connection) {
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
    uint32_t procedure = 0;
    const bool called = std::sscanf(header.c_str(), "post /call/%u ", &procedure) == 1;
    bool cut = false, unannounced = false;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(body);
      cut = cutShort_.count(procedure) != 0;
      unannounced = unannounced_.count(procedure) != 0;
      handler = handler_;
    }
    std::string reply;
    bool found = false;
    if (called && handler) {
      found = handler(procedure, body, &reply);
    } else if (called) {
      std::ifstream file(folder_ + "/" + std::to_string(procedure) + ".reply", std::ios::binary);
      found = static_cast<bool>(file);
      if (found) reply.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (!found) {
      SendAll(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::string length = unannounced ? "" : "Content-Length: " + std::to_string(reply.size()) + "\r\n";
    SendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + length +
                            "Connection: close\r\n\r\n");
    SendAll(connection, cut ? reply.substr(0, reply.size() / 2) : reply);
  }

  std::string folder_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::set<uint32_t> cutShort_;
  std::set<uint32_t> unannounced_;
  std::vector<std::string> requests_;
  Handler handler_;
};

}  // namespace online_test
