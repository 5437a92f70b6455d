/*
 * Sends record bytes to a storage service over HTTP and keeps the reply for reading back. Between
 * EnterStreamCallbacks and LeaveStreamCallbacks, record streams opened on that thread write into
 * request_ and read from response_. Call takes request_, puts a header before it, exchanges it
 * through the transport with retries, and splits the reply into status, identity and response_.
 * Procedure 0 starts from the configured identity, and other calls send the identity the last
 * reply carried. Records are therefore written before Call and read after it.
 */
#include "kengine/online/OnlineStorage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string_view>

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

  // One stack per thread, so a client entered on one thread is not seen by streams opened on
  // another.
  static thread_local std::vector<Frame> frames;

  static OnlineStorage* Top() { return frames.empty() ? nullptr : frames.back().storage; }

  // Mode 1 reads and mode 2 writes; the name is ignored, since a client has just one buffer for
  // each direction. The stream keeps the client it was opened on, even if another is entered
  // later.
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
    // The position is clamped to the size first, so the subtraction cannot wrap. With 10 bytes,
    // position 8 and count 4, take is 2.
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
  // A write target exists as soon as a client is entered; a read source exists only once a reply
  // has left bytes in response_.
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

namespace {

bool OnlineStorageIsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // A dotted address under 127/8, nothing else.
  int dots = 0;
  // A name such as "127.a.b.c" stops at the first letter, and "127.1" fails because it has one
  // dot.
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Exactly 32 upper-case hexadecimal digits; lower case is rejected.
bool OnlineStorageIsIdentity(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Most significant byte first, whatever the machine's own order: 0x01020304 becomes 01 02 03 04.
void OnlineStorageWriteWord(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

uint32_t OnlineStorageReadWord(const uint8_t* at) {
  return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

}  // namespace

OnlineStorage::Settings OnlineStorage::ReadSettings(const KCORE::PropertyPool& pool) {
  Settings settings;
  const auto text = [&](const char* name) {
    return std::string(pool.GetString(KCORE::PropertyPath(name), KCORE::String()).c_str());
  };
  settings.address = text("Settings.OnlineStorage.Address");
  settings.identity = text("Settings.OnlineStorage.Identity");
  settings.trustedCertificates = text("Settings.OnlineStorage.TrustedCertificates");
  if (const bool* plain = pool.GetValuePtr<bool>(KCORE::PropertyPath("Settings.OnlineStorage.AllowPlainHttp")))
    settings.allowPlainHttp = *plain;
  // Values out of range leave the default. The upper limit leaves room for the header, so the sum
  // is at most 1 << 30 and cannot overflow.
  if (const int32_t* maximum = pool.GetValuePtr<int32_t>(KCORE::PropertyPath("Settings.OnlineStorage.MaximumReply")))
    if (*maximum > 0 && static_cast<uint32_t>(*maximum) <= (1u << 30) - kHeaderBytes)
      settings.bufferBytes = kHeaderBytes + static_cast<uint32_t>(*maximum);
  if (const int32_t* ms = pool.GetValuePtr<int32_t>(KCORE::PropertyPath("Settings.OnlineStorage.TimeoutMs")))
    if (*ms > 0) settings.timeoutMs = static_cast<uint32_t>(*ms);
  if (const int32_t* ms = pool.GetValuePtr<int32_t>(KCORE::PropertyPath("Settings.OnlineStorage.ConnectTimeoutMs")))
    if (*ms > 0) settings.connectTimeoutMs = static_cast<uint32_t>(*ms);
  return settings;
}

// Folds an HTTP status into the range -11000 to -10000: 404 becomes -10404, 1000 becomes -11000,
// and a negative status counts as 0.
int32_t OnlineStorage::HttpStatusOutcome(long status) {
  if (status > 1000) return kStatusOver1000;
  if (status < 0) status = 0;
  return -(10000 + static_cast<int32_t>(status));
}

// The second range covers each outcome HttpStatusOutcome builds from a status up to 1000, so a 404
// is tried again just like a 503.
bool OnlineStorage::IsRetryable(int32_t outcome) {
  return (outcome >= kTransportFailed && outcome <= kGaveUp) || (outcome >= -11000 && outcome <= -10000);
}

OnlineStorage::OnlineStorage(Settings settings) : settings_(std::move(settings)) {
  // Call subtracts kHeaderBytes from this size to get the room for a payload, so it must hold at
  // least the header.
  if (settings_.bufferBytes < kHeaderBytes) settings_.bufferBytes = kHeaderBytes;
}

KCORE::String OnlineStorage::MakeResourceName() {
  static std::atomic<uint32_t> counter{0};
  return KCORE::StringFormat("/onlinestorage/resource%u", counter.fetch_add(1) + 1);
}

void OnlineStorage::EnterStreamCallbacks() {
  // The callbacks in use before are kept in the frame, so nested clients give them back in reverse
  // order.
  const KCORE::RecordStreamCallbacks* previous =
      KCORE::TaggedTypeRegistry::SetStreamCallbacks(&OnlineStorageStreams::kCallbacks);
  OnlineStorageStreams::frames.push_back({this, previous});
}

bool OnlineStorage::LeaveStreamCallbacks() {
  auto& frames = OnlineStorageStreams::frames;
  // Only the client entered last on this thread may leave; otherwise nothing changes and the
  // result is false.
  if (frames.empty() || frames.back().storage != this) return false;
  const KCORE::RecordStreamCallbacks* previous = frames.back().previous;
  frames.pop_back();
  KCORE::TaggedTypeRegistry::SetStreamCallbacks(previous);
  return true;
}

void OnlineStorage::SetTransport(Transport transport) { transport_ = std::move(transport); }

// Turns the configured address into the one to send to, or returns an empty string with the reason
// in why, which may be null. Without a scheme https is assumed, and any path or query is replaced:
// "host:8443/x" gains the https scheme, loses "/x" and gets kPath.
std::string OnlineStorage::GetEndpoint(std::string* why) const {
  std::string address = settings_.address;
  const auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (address.empty()) return refuse("no online storage address is set");
  if (address.find("://") == std::string::npos) address = "https://" + address;
  const bool plain = address.starts_with("http://");
  if (!plain && !address.starts_with("https://")) return refuse("\"" + address + "\" is not an https address");
  const size_t hostStart = address.find("://") + 3;
  size_t hostEnd = address.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = address.size();
  // This view and host point into address, which must stay unchanged until the host checks are
  // done; it is cut at hostEnd only afterwards.
  std::string_view authority(address.data() + hostStart, hostEnd - hostStart);
  if (authority.find('@') != std::string_view::npos) return refuse("\"" + address + "\" carries a user name");
  // The host without its port ("[::1]:8443" keeps its brackets).
  std::string_view host = authority;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return refuse("\"" + address + "\" names no host");
  if (plain && !(settings_.allowPlainHttp && OnlineStorageIsLoopbackHost(host)))
    return refuse("\"" + address + "\" is plain http, taken only for a server on this machine when allowed");
  address.erase(hostEnd);
  return address + kPath;
}

int32_t OnlineStorage::HttpTransport(uint8_t* buffer, uint32_t length, uint32_t capacity, uint32_t* received) {
  *received = 0;
  std::string why;
  const std::string endpoint = GetEndpoint(&why);
  if (endpoint.empty()) {
    transportText_ = why;
    return kUnusableAddress;
  }
  PLATFORM::HttpPostOptions options;
  options.method = "PUT";
  options.contentType = "application/binary";
  options.allowPlainHttp = settings_.allowPlainHttp;
  options.trustedCertificates = settings_.trustedCertificates;
  options.maximumReply = capacity;
  options.connectTimeoutMs = settings_.connectTimeoutMs;
  options.timeoutMs = settings_.timeoutMs;
  PLATFORM::HttpReply reply = PLATFORM::HttpPost(endpoint, buffer, length, options);
  transportText_ = std::string(PLATFORM::HttpResultName(reply.result)) +
                   (reply.message.empty() ? std::string() : " (" + reply.message + ")");
  switch (reply.result) {
    case PLATFORM::HttpResult::Ok:
      break;
    case PLATFORM::HttpResult::HttpStatus:
      return HttpStatusOutcome(reply.status);
    case PLATFORM::HttpResult::StatusOutOfRange:
      return kStatusOver1000;
    case PLATFORM::HttpResult::TooLarge:
      return kReplyTooLarge;
    case PLATFORM::HttpResult::BadAddress:
      return kUnusableAddress;
    default:
      return kTransportFailed;
  }
  if (reply.body.empty()) return kEmptyReply;
  if (reply.body.size() > capacity) return kReplyTooLarge;
  std::memcpy(buffer, reply.body.data(), reply.body.size());
  *received = static_cast<uint32_t>(reply.body.size());
  return kOk;
}

// Returns the service's own status when a whole header came back, otherwise a local error that is
// also logged. A failed exchange leaves response_ empty and identity_ as it was, while a service
// status other than kOk still stores both from the reply.
int32_t OnlineStorage::Call(uint32_t procedure) {
  std::vector<uint8_t> request;
  // Taken out at once, so a failed call also uses up the request and the next one starts empty.
  request.swap(request_);
  response_.clear();
  attempts_.clear();
  lastErrorText_.clear();
  const auto fail = [&](int32_t status, const std::string& why) {
    lastStatus_ = status;
    lastErrorText_ = "procedure " + std::to_string(procedure) + ": " + why + " (" + std::to_string(status) + ")";
    KCORE::DebugPrint("OnlineStorage", "%s\n", lastErrorText_.c_str());
    return status;
  };
  if (request.size() > settings_.bufferBytes - kHeaderBytes)
    return fail(kRequestTooLarge, "the request does not fit the buffer");
  if (!transport_) {
    // Nothing is sent to no address or a refused one.
    std::string why;
    if (GetEndpoint(&why).empty()) return fail(kUnusableAddress, why);
  }
  // Sized for the largest reply, not for the request, because the transport writes the reply into
  // the same memory.
  buffer_.assign(settings_.bufferBytes, 0);
  const uint32_t length = kHeaderBytes + static_cast<uint32_t>(request.size());
  int32_t status = kOk;
  uint32_t received = 0;
  for (uint32_t attempt = 0;; ++attempt) {
    // A failed exchange may leave part of a reply: the header is written anew.
    std::memset(buffer_.data(), 0, kHeaderBytes);
    OnlineStorageWriteWord(buffer_.data(), kMagic);
    OnlineStorageWriteWord(buffer_.data() + 4, kVersion);
    OnlineStorageWriteWord(buffer_.data() + 8, procedure);
    // A configured identity that is not well formed is sent as an empty field; the call still goes
    // ahead.
    const std::string& identity =
        procedure == 0 ? (OnlineStorageIsIdentity(settings_.identity) ? settings_.identity : std::string()) : identity_;
    // At most kIdentityBytes - 1 bytes go in, so the zeros written above leave a terminator.
    std::memcpy(buffer_.data() + kIdentityOffset, identity.data(), std::min<size_t>(identity.size(), kIdentityBytes - 1));
    // Copied again on each attempt, since the transport may have written over the payload.
    if (!request.empty()) std::memcpy(buffer_.data() + kHeaderBytes, request.data(), request.size());
    transportText_.clear();
    received = 0;
    status = transport_ ? transport_(buffer_.data(), length, settings_.bufferBytes, &received)
                        : HttpTransport(buffer_.data(), length, settings_.bufferBytes, &received);
    // A transport set by the caller may report more than fits. received later marks the end of the
    // copy out of buffer_, so it must not pass the buffer's size.
    if (status == kOk && received > settings_.bufferBytes) status = kReplyTooLarge;
    attempts_.push_back(status);
    if (!IsRetryable(status)) break;
    // The last real outcome stays in attempts_, while the caller gets kGaveUp. Attempts follow
    // each other without a pause here.
    if (attempt + 1 == kAttempts) {
      status = kGaveUp;
      break;
    }
  }
  if (status != kOk) {
    const std::string why = transportText_.empty() ? "the exchange failed" : transportText_;
    return fail(status, status == kGaveUp ? "gave up after " + std::to_string(kAttempts) + " attempts: " + why : why);
  }
  if (received < kHeaderBytes)
    return fail(kReplyWithoutHeader, "a reply of " + std::to_string(received) + " bytes has no whole header");
  lastStatus_ = static_cast<int32_t>(OnlineStorageReadWord(buffer_.data() + 8));
  const char* text = reinterpret_cast<const char*>(buffer_.data() + kIdentityOffset);
  // The length is capped inside the field, so an identity without a terminator does not run on
  // into the payload.
  identity_.assign(text, strnlen(text, kIdentityBytes - 1));
  response_.assign(buffer_.begin() + kHeaderBytes, buffer_.begin() + received);
  if (lastStatus_ != kOk) lastErrorText_ = "procedure " + std::to_string(procedure) + ": the service answered status " +
                                           std::to_string(lastStatus_);
  return lastStatus_;
}

}  // namespace NETWORK
