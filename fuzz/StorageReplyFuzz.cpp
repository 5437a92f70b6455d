// Online storage replies from arbitrary bytes: a call whose exchanges fail
// in the ways the first two bytes pick before the rest arrives as the reply.
// The call keeps at most three attempts, a reply shorter than its header is
// refused, an accepted reply's identity stays within what a request can
// carry and its record is exactly the bytes behind the header, and opening
// that record as a track reply through the client's streams cannot crash.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kengine/online/OnlineStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using NETWORK::OnlineStorage;
  static const bool ready = [] {
    fuzz::IgnoreFatalReports();
    KCORE::TaggedTypeRegistry::Initialize(true);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  static const int32_t kFailures[] = {OnlineStorage::kEmptyReply, OnlineStorage::kStatusOver1000,
                                      OnlineStorage::kTransportFailed, -10404, -10000, -11000,
                                      OnlineStorage::kReplyTooLarge, -5};
  const uint32_t failing = data[0] & 3u;
  const int32_t failure = kFailures[data[1] % std::size(kFailures)];
  const std::vector<uint8_t> reply(data + 2, data + size);

  OnlineStorage::Settings settings;
  settings.address = "https://storage.invalid";
  settings.bufferBytes = OnlineStorage::kHeaderBytes + 2048;
  OnlineStorage storage(settings);
  uint32_t turn = 0;
  storage.SetTransport([&](uint8_t* buffer, uint32_t, uint32_t capacity, uint32_t* received) {
    if (turn++ < failing) return failure;
    if (reply.size() > capacity) return OnlineStorage::kReplyTooLarge;
    if (!reply.empty()) std::memcpy(buffer, reply.data(), reply.size());
    *received = static_cast<uint32_t>(reply.size());
    return reply.empty() ? OnlineStorage::kEmptyReply : OnlineStorage::kOk;
  });
  storage.GetRequest().assign(16, 0x5A);
  const int32_t status = storage.Call(40);
  if (storage.GetAttemptOutcomes().empty() || storage.GetAttemptOutcomes().size() > OnlineStorage::kAttempts)
    std::abort();
  if (status != storage.GetLastStatus()) std::abort();
  const bool whole = storage.GetAttemptOutcomes().back() == OnlineStorage::kOk;
  if (whole && reply.size() < OnlineStorage::kHeaderBytes && status != OnlineStorage::kReplyWithoutHeader) std::abort();
  if (whole && reply.size() >= OnlineStorage::kHeaderBytes) {
    const std::vector<uint8_t>& record = storage.GetResponse();
    if (record.size() != reply.size() - OnlineStorage::kHeaderBytes ||
        !std::equal(record.begin(), record.end(), reply.begin() + OnlineStorage::kHeaderBytes))
      std::abort();
    if (storage.GetIdentity().size() >= OnlineStorage::kIdentityBytes ||
        storage.GetIdentity().find('\0') != std::string::npos)
      std::abort();
  } else if (!storage.GetResponse().empty() || !storage.GetIdentity().empty()) {
    std::abort();
  }
  storage.EnterStreamCallbacks();
  const uint32_t slot = kkMemory::Open(OnlineStorage::MakeResourceName().c_str(), KCORE::MakeTag("trrs"));
  if (slot != 0) kkMemory::Close(slot);
  if (!storage.LeaveStreamCallbacks()) std::abort();
  return 0;
}
