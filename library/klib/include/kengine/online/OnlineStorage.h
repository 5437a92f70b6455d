#pragma once
// The online storage client: remote procedures called as one HTTP PUT to
// "<address>/fastcgi/ks" of a 268-byte header and the request record; the
// reply comes back the same way (the status in the header's third word, the
// identity for later calls behind it, the reply record from byte 268).
//
// Header, words big-endian: 0xB5000000, version 1, the procedure (the
// status in a reply); the identity text in 128 bytes, zero-terminated and
// zero padded; 128 reserved bytes, sent as zeros.
//
// The service is reached over HTTPS only. Plain http is taken when the
// settings allow it and the host is this machine (a test's server), never
// otherwise. There is no built-in address or identity: both are settings.
// Records reach the request and the response through the record streams
// this client installs for the calling thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kcore/text/String.h"

namespace KCORE {
class PropertyPool;
}

namespace NETWORK {

class OnlineStorage {
 public:
  static constexpr uint32_t kHeaderBytes = 268;
  static constexpr uint32_t kIdentityOffset = 12;
  static constexpr uint32_t kIdentityBytes = 128;
  static constexpr uint32_t kMagic = 0xB5000000u;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kAttempts = 3;
  static constexpr uint32_t kBufferBytes = 1u << 20;
  static constexpr const char* kPath = "/fastcgi/ks";

  // Outcomes of a call (and of one exchange of the transport). 0 and the
  // server's own statuses (the reply's third word) come from a whole reply.
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kGaveUp = -101;           // three retryable failures
  static constexpr int32_t kEmptyReply = -102;       // HTTP 200 without a body
  static constexpr int32_t kStatusOver1000 = -103;   // an HTTP status above 1,000
  static constexpr int32_t kTransportFailed = -104;  // refused, timed out, cut short, no secure channel
  static constexpr int32_t kReplyTooLarge = -105;    // longer than the buffer: not retried
  static constexpr int32_t kUnusableAddress = -106;  // none, or not one this client may use: nothing sent
  static constexpr int32_t kRequestTooLarge = -107;  // the request does not fit the buffer: nothing sent
  static constexpr int32_t kReplyWithoutHeader = -108;  // a reply shorter than its header: not retried
  // -(10,000 + s) for any other HTTP status s up to 1,000 (-10,000: none read).
  static int32_t HttpStatusOutcome(long status);
  // -101 to -104 and -11,000 to -10,000: worth another attempt.
  static bool IsRetryable(int32_t outcome);

  struct Settings {
    // "https://host[:port]" of the service (no scheme means https); empty
    // (the default) means offline.
    std::string address;
    // Procedure 0's identity, 32 upper-case hexadecimal digits; anything
    // else counts as none and an empty identity is sent.
    std::string identity;
    // Plain http, for a server on this machine only.
    bool allowPlainHttp = false;
    // Certificates trusted instead of the system's (a test's own).
    std::string trustedCertificates;
    // The shared buffer: header and record, either way.
    uint32_t bufferBytes = kBufferBytes;
    uint32_t connectTimeoutMs = 5000;
    uint32_t timeoutMs = 30000;
  };

  // One exchange: `length` request bytes at the start of the buffer go out;
  // on kOk the reply's `*received` bytes (at most `capacity`) replace them.
  using Transport =
      std::function<int32_t(uint8_t* buffer, uint32_t length, uint32_t capacity, uint32_t* received)>;

  // The settings under "Settings.OnlineStorage": "Address", "Identity",
  // "AllowPlainHttp", "TrustedCertificates", "MaximumReply" (the buffer's
  // bytes, above the header's), "TimeoutMs" and "ConnectTimeoutMs".
  static Settings ReadSettings(const KCORE::PropertyPool& pool);

  OnlineStorage() : OnlineStorage(Settings()) {}
  explicit OnlineStorage(Settings settings);
  ~OnlineStorage() = default;
  OnlineStorage(const OnlineStorage&) = delete;
  OnlineStorage& operator=(const OnlineStorage&) = delete;

  // A fresh record-store name for a request or a response, from a counter
  // shared by every client.
  static KCORE::String MakeResourceName();

  // Points the record streams of the calling thread at this client: records
  // saved go into the request, records opened read the response. Calls nest
  // (also across clients); each Leave restores what the matching Enter found.
  void EnterStreamCallbacks();
  // False, changing nothing, without a matching Enter on this thread.
  bool LeaveStreamCallbacks();

  // The shared buffer's size, header included (at least the header's).
  void SetBufferBytes(uint32_t bytes) { settings_.bufferBytes = bytes < kHeaderBytes ? kHeaderBytes : bytes; }
  // Installs the exchange; null restores the HTTP one.
  void SetTransport(Transport transport);
  // The HTTP exchange of the settings' address (the default transport).
  int32_t HttpTransport(uint8_t* buffer, uint32_t length, uint32_t capacity, uint32_t* received);
  // The URL the HTTP exchange puts to, or "" when the address is unusable
  // (the reason in `why`).
  std::string GetEndpoint(std::string* why = nullptr) const;

  // Sends the request to the procedure (up to three attempts while the
  // failures are retryable) and empties it. Answers the last status: the
  // reply's status word after a whole reply (its record then in the
  // response, its identity kept for later calls), else a negative outcome,
  // with an empty response and the identity unchanged. Blocks: call it from
  // the storage task's thread.
  int32_t Call(uint32_t procedure);

  int32_t GetLastStatus() const { return lastStatus_; }
  // Each attempt's outcome in the last call.
  const std::vector<int32_t>& GetAttemptOutcomes() const { return attempts_; }
  const std::string& GetLastErrorText() const { return lastErrorText_; }
  // The identity the last whole reply carried (at most 127 characters).
  const std::string& GetIdentity() const { return identity_; }

  std::vector<uint8_t>& GetRequest() { return request_; }
  const std::vector<uint8_t>& GetResponse() const { return response_; }
  // Stands bytes in for a call's reply record (replayed replies, tests).
  void SetResponse(std::vector<uint8_t> bytes) { response_ = std::move(bytes); }
  const Settings& GetSettings() const { return settings_; }

 private:
  friend struct OnlineStorageStreams;
  Settings settings_;
  Transport transport_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> response_;
  std::string identity_;
  int32_t lastStatus_ = kOk;
  std::vector<int32_t> attempts_;
  std::string lastErrorText_;
  std::string transportText_;
};

}  // namespace NETWORK
