#include "kengine/online/OnlineStorage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "platform/http/HttpClient.h"

namespace NETWORK {

// The record streams over a client's two buffers. Entered clients form a
// stack per thread.
struct OnlineStorageStreams {
  struct Frame {
    OnlineStorage* storage;
    const KCORE::RecordStreamCallbacks* previous;
  };
  struct Stream {
    OnlineStorage* storage;
    bool write;
    size_t position;
  };

  static thread_local std::vector<Frame> frames;

  static OnlineStorage* Top() { return frames.empty() ? nullptr : frames.back().storage; }

  static void* Open(const char*, int mode) {
    OnlineStorage* storage = Top();
    if (storage == nullptr || (mode != 1 && mode != 2)) return nullptr;
    return new Stream{storage, mode == 2, 0};
  }
  static void Close(void* stream) { delete static_cast<Stream*>(stream); }
  static uint32_t Read(void* handle, void* address, uint32_t count) {
    auto* stream = static_cast<Stream*>(handle);
    if (stream->write) return 0;
    const std::vector<uint8_t>& bytes = stream->storage->response_;
    const size_t take = std::min<size_t>(count, bytes.size() - std::min(stream->position, bytes.size()));
    if (take != 0) std::memcpy(address, bytes.data() + stream->position, take);
    stream->position += take;
    return static_cast<uint32_t>(take);
  }
  static uint32_t Write(void* handle, const void* address, uint32_t count) {
    auto* stream = static_cast<Stream*>(handle);
    if (!stream->write) return 0;
    const auto* bytes = static_cast<const uint8_t*>(address);
    stream->storage->request_.insert(stream->storage->request_.end(), bytes, bytes + count);
    return count;
  }
  static bool Exists(const char*, int mode) {
    OnlineStorage* storage = Top();
    return storage != nullptr && (mode == 2 || !storage->response_.empty());
  }
  static uint64_t Remaining(void* handle) {
    auto* stream = static_cast<Stream*>(handle);
    if (stream->write) return 0;
    const size_t size = stream->storage->response_.size();
    return size - std::min(stream->position, size);
  }

  static constexpr KCORE::RecordStreamCallbacks kCallbacks = {&Open, &Close, &Read, &Write, &Exists, &Remaining};
};

thread_local std::vector<OnlineStorageStreams::Frame> OnlineStorageStreams::frames;

OnlineStorage::Settings OnlineStorage::ReadSettings(const KCORE::PropertyPool& pool) {
  Settings settings;
  settings.address = pool.GetString(KCORE::PropertyPath("Settings.OnlineStorage.Address"), KCORE::String()).c_str();
  if (const int32_t* maximum = pool.GetValuePtr<int32_t>(KCORE::PropertyPath("Settings.OnlineStorage.MaximumReply")))
    if (*maximum > 0) settings.maximumReply = static_cast<uint32_t>(*maximum);
  return settings;
}

KCORE::String OnlineStorage::MakeResourceName() {
  static std::atomic<uint32_t> counter{0};
  return KCORE::StringFormat("/onlinestorage/resource%u", counter.fetch_add(1) + 1);
}

void OnlineStorage::EnterStreamCallbacks() {
  const KCORE::RecordStreamCallbacks* previous =
      KCORE::TaggedTypeRegistry::SetStreamCallbacks(&OnlineStorageStreams::kCallbacks);
  OnlineStorageStreams::frames.push_back({this, previous});
}

bool OnlineStorage::LeaveStreamCallbacks() {
  auto& frames = OnlineStorageStreams::frames;
  if (frames.empty() || frames.back().storage != this) return false;
  const KCORE::RecordStreamCallbacks* previous = frames.back().previous;
  frames.pop_back();
  KCORE::TaggedTypeRegistry::SetStreamCallbacks(previous);
  return true;
}

int32_t OnlineStorage::Call(uint32_t procedure) {
  std::vector<uint8_t> request;
  request.swap(request_);
  response_.clear();
  lastErrorText_.clear();
  if (settings_.address.empty()) {
    lastError_ = kErrorNoAddress;
    lastErrorText_ = "no online storage address is set";
    return -1;
  }
  std::string address = settings_.address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += "/call/" + std::to_string(procedure);

  PLATFORM::HttpPostOptions options;
  options.maximumReply = std::min<size_t>(settings_.maximumReply, std::numeric_limits<int32_t>::max());
  options.connectTimeoutMs = settings_.connectTimeoutMs;
  options.timeoutMs = settings_.timeoutMs;
  PLATFORM::HttpReply reply = PLATFORM::HttpPost(address, request.data(), request.size(), options);
  switch (reply.result) {
    case PLATFORM::HttpResult::Ok: lastError_ = kErrorNone; break;
    case PLATFORM::HttpResult::BadAddress: lastError_ = kErrorBadAddress; break;
    case PLATFORM::HttpResult::ConnectFailed: lastError_ = kErrorConnect; break;
    case PLATFORM::HttpResult::TimedOut: lastError_ = kErrorTimedOut; break;
    case PLATFORM::HttpResult::TooLarge: lastError_ = kErrorTooLarge; break;
    case PLATFORM::HttpResult::CutShort: lastError_ = kErrorCutShort; break;
    case PLATFORM::HttpResult::HttpStatus: lastError_ = kErrorServerStatus; break;
    case PLATFORM::HttpResult::Failed: lastError_ = kErrorFailed; break;
  }
  if (lastError_ != kErrorNone) {
    lastErrorText_ = std::string("procedure ") + std::to_string(procedure) + ": " +
                     PLATFORM::HttpResultName(reply.result) + " (" + reply.message + ")";
    KCORE::DebugPrint("OnlineStorage", "%s\n", lastErrorText_.c_str());
    return -1;
  }
  response_ = std::move(reply.body);
  return static_cast<int32_t>(response_.size());
}

}  // namespace NETWORK
