#pragma once
// A small HTTP client: one request (POST or PUT) of a byte body, its reply
// held in memory up to a limit. Only https addresses are taken, and http
// ones when the options allow them; redirects are not followed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PLATFORM {

enum class HttpResult : uint32_t {
  Ok = 0,
  BadAddress,     // empty, or not an https (or allowed http) address
  ConnectFailed,  // no connection (refused, unknown host, unreachable)
  Insecure,       // the server's certificate or the secure channel failed
  TimedOut,
  TooLarge,       // the reply is longer than the limit
  CutShort,       // the connection ended before the reply's announced length
  HttpStatus,     // the server answered with a status other than 200
  StatusOutOfRange,  // the server's status has more than three digits
  Failed,         // anything else the transfer reports
};

struct HttpPostOptions {
  // Longest reply body taken; a longer one fails as TooLarge.
  size_t maximumReply = 1u << 20;
  uint32_t connectTimeoutMs = 5000;
  // The whole transfer; 0 waits without limit.
  uint32_t timeoutMs = 30000;
  const char* contentType = "application/octet-stream";
  // "POST" or "PUT".
  const char* method = "POST";
  // Plain http is refused unless this is set.
  bool allowPlainHttp = false;
  // Certificates trusted instead of the system's (a test's own); empty for
  // the system's store.
  std::string trustedCertificates;
};

struct HttpReply {
  HttpResult result = HttpResult::Failed;
  // The server's status when one arrived, else 0.
  long status = 0;
  // The reply's bytes; empty unless the result is Ok.
  std::vector<uint8_t> body;
  // What went wrong, for messages.
  std::string message;
};

// Sends `size` bytes to the address with the options' method and waits for
// the whole reply. Safe to call from several threads at once.
HttpReply HttpPost(const std::string& address, const void* body, size_t size,
                   const HttpPostOptions& options = HttpPostOptions());

const char* HttpResultName(HttpResult result);

}  // namespace PLATFORM
