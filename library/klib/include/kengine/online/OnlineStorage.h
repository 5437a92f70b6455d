#pragma once
// The online storage client: remote procedures called as an HTTP POST of the
// request's bytes to "<address>/call/<procedure>", the reply taken whole into
// the response buffer. Records reach the two buffers through the record
// streams this client installs for the calling thread.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/text/String.h"

namespace KCORE {
class PropertyPool;
}

namespace NETWORK {

class OnlineStorage {
 public:
  // Last-error values: 0 none, the rest one per way a call fails.
  static constexpr uint32_t kErrorNone = 0;
  static constexpr uint32_t kErrorNoAddress = 1;  // no address set: nothing was sent
  static constexpr uint32_t kErrorBadAddress = 2;
  static constexpr uint32_t kErrorConnect = 3;
  static constexpr uint32_t kErrorTimedOut = 4;
  static constexpr uint32_t kErrorTooLarge = 5;
  static constexpr uint32_t kErrorCutShort = 6;
  static constexpr uint32_t kErrorServerStatus = 7;
  static constexpr uint32_t kErrorFailed = 8;

  struct Settings {
    // "http://host:port" of the service; empty (the default) means offline.
    std::string address;
    // Longest reply taken; a longer one fails.
    uint32_t maximumReply = 1u << 20;
    uint32_t connectTimeoutMs = 5000;
    uint32_t timeoutMs = 30000;
  };

  // The settings under "Settings.OnlineStorage": "Address" (text; none by
  // default, which keeps the game offline) and "MaximumReply" (bytes, above 0).
  static Settings ReadSettings(const KCORE::PropertyPool& pool);

  OnlineStorage() = default;
  explicit OnlineStorage(Settings settings) : settings_(std::move(settings)) {}
  // Leaves nothing installed: every Enter must have been matched.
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

  // Sends the request to the procedure and empties it. Answers the size of
  // the response (0 or more) when a whole reply arrived, else -1 with the
  // reason in the last error and an empty response. Blocks: call it from the
  // storage task's thread.
  int32_t Call(uint32_t procedure);

  uint32_t GetLastError() const { return lastError_; }
  const std::string& GetLastErrorText() const { return lastErrorText_; }

  std::vector<uint8_t>& GetRequest() { return request_; }
  const std::vector<uint8_t>& GetResponse() const { return response_; }
  // Stands bytes in for a call's reply (replayed replies, tests).
  void SetResponse(std::vector<uint8_t> bytes) { response_ = std::move(bytes); }
  const Settings& GetSettings() const { return settings_; }

 private:
  friend struct OnlineStorageStreams;
  Settings settings_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> response_;
  uint32_t lastError_ = kErrorNone;
  std::string lastErrorText_;
};

}  // namespace NETWORK
