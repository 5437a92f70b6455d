#pragma once
// Helpers shared by the network tests: waiting for a condition with a
// generous bound (the loopback exchanges take microseconds; the bound only
// keeps a broken build from hanging), and pumping a packet buffer.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "knet/transport/PacketBuffer.h"

extern char** environ;

namespace knet_test {

// Generous: a loaded sanitizer build on a shared machine, not a speed claim.
constexpr int kLoopbackBoundMs = 20000;

template <class Predicate>
bool WaitUntil(Predicate predicate, int boundMs = kLoopbackBoundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct ReceivedMessage {
  NETWORK::NetAddress source;
  std::vector<uint8_t> bytes;
};

// Takes every message waiting in the buffer (fillers left out).
inline void DrainMessages(NETWORK::AddressedPacketBuffer& buffer, std::vector<ReceivedMessage>& out) {
  NETWORK::ScopedPacketBufferLock lock(buffer);
  NETWORK::NetAddress source{};
  uint32_t size = 0;
  while (const uint8_t* message = buffer.NextIncomingMessage(&source, &size)) {
    if (message[0] == 0) continue;
    out.push_back({source, std::vector<uint8_t>(message, message + size)});
  }
}

inline std::vector<uint8_t> Framed(uint8_t kind, std::vector<uint8_t> payload) {
  std::vector<uint8_t> message{kind, uint8_t(payload.size())};
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

// Starts this test program again running one test, with the extra
// environment entries ("NAME=value"); the run's own GoogleTest settings are
// left out. Returns the child's id, or -1.
inline pid_t SpawnTestChild(const char* test, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "GTEST_", 6) != 0) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + test;
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return child;
}

// Two-process tests hand the child's port over in a file: the parent names
// it, the child writes it whole (through a rename, so the parent never reads
// half a number) and the parent waits for it.
class PortHandOver {
 public:
  PortHandOver() {
    char path[] = "/tmp/knet-port-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    std::remove(path);
    path_ = path;
  }
  ~PortHandOver() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  PortHandOver(const PortHandOver&) = delete;
  PortHandOver& operator=(const PortHandOver&) = delete;

  bool Valid() const { return !path_.empty(); }
  // The child's environment entry naming the file.
  std::string Env(const char* name) const { return std::string(name) + "=" + path_; }
  // The child's port, or 0 when none came within the bound.
  unsigned Wait() const {
    unsigned port = 0;
    WaitUntil([&] {
      FILE* file = std::fopen(path_.c_str(), "r");
      if (!file) return false;
      const bool read = std::fscanf(file, "%u", &port) == 1;
      std::fclose(file);
      return read && port != 0;
    });
    return port;
  }

 private:
  std::string path_;
};

// The child's side of the hand-over.
inline bool TellPort(const char* path, unsigned port) {
  const std::string part = std::string(path) + ".part";
  FILE* file = std::fopen(part.c_str(), "w");
  if (!file) return false;
  const bool written = std::fprintf(file, "%u\n", port) > 0;
  return std::fclose(file) == 0 && written && std::rename(part.c_str(), path) == 0;
}

// True when the child ended with status 0.
inline bool ChildSucceeded(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace knet_test
