// A downloaded city's reply and the city objects' functions from arbitrary
// bytes. The first byte picks the case:
//   0: the reply record laid over (or replaced by) the input;
//   1: a well-formed reply whose zlib stream is laid over the input and whose
//      announced size comes from it;
//   2: the functions of a local and a remote city and of their events called
//      by name with arguments made from the input.
// A reply either gives a city that writes back and reads again to the same
// value, or is refused with a reason leaving the city as it was. A call
// either answers or is refused with a message, and the cities' events always
// point into their own records.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kgame/city/CityDownload.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/UGCCity.h"

namespace {

using KFLASH::CallResult;
using KFLASH::FlashView;
using KFLASH::Value;
namespace City = KGAME::City;

// Holds one small city at each stage of packing: the struct, its compressed stream, the length
// before compression and the framed reply. Case 0 disturbs the reply, case 1 the stream, and case
// 2 copies the struct into live objects.
struct CityObjectsSamples {
  City::CityData city;
  City::Bytes stream;
  int32_t size = 0;
  City::Bytes reply;

  CityObjectsSamples() {
    for (int e = 0; e < 3; ++e) {
      City::CityEvent event;
      event.name = "Sample" + std::to_string(e);
      // Event 0 gets -1 and events 1 and 2 share location 2, so lookups by location meet both a
      // negative index and a duplicate.
      event.eventLocationIndex = e == 0 ? -1 : 2;
      // One track per event is an invariant that CityObjectsCalls checks after each call, so the
      // sample must start that way.
      event.track.push_back(City::EditorTrack::NewCityTrack());
      City::SetTrackBlock(&event.track[0], e, e, 10 + e, e);
      city.events.push_back(event);
    }
    City::Bytes plain;
    if (!City::WriteCity(city, &plain)) std::abort();
    size = static_cast<int32_t>(plain.size());
    // compressBound gives the worst-case size. compress2 takes length as the capacity and writes
    // back the bytes used, so the second resize trims the unused tail.
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    stream.resize(length);
    compress2(stream.data(), &length, plain.data(), static_cast<uLong>(plain.size()), 9);
    stream.resize(length);
    City::TrackReply r;
    r.trackData = stream;
    r.uncompressedSize = size;
    if (!City::WriteTrackReply(r, &reply)) std::abort();
  }
};

void CityObjectsDecode(const std::vector<uint8_t>& bytes) {
  City::CityData city;
  // Marks the target, so that a refused decode which had already overwritten the version shows up
  // against the copy in before.
  city.version = 77;
  const City::CityData before = city;
  std::string error;
  if (!City::DecodeCityReply(bytes.data(), bytes.size(), &city, &error)) {
    if (error.empty() || !(city == before)) std::abort();
    return;
  }
  City::Bytes written;
  City::CityData again;
  // Compares values rather than bytes, since the rewritten record need not match the input's
  // encoding.
  if (!City::WriteCity(city, &written) || !City::ReadCity(written.data(), written.size(), &again) ||
      !(again == city))
    std::abort();
}

using CityObjectsInput = fuzz::ByteReader;

std::u16string CityObjectsWide(const char* text) { return fuzz::Widen(text); }

// The first byte modulo 7 picks the kind of value. Small integers run from -8 to 7, as -128 / 16
// is -8 and 127 / 16 is 7. With eight references, a pick below 32 reuses one (13 gives refs[5])
// and a higher pick makes a new object.
Value CityObjectsValue(CityObjectsInput& in, const std::vector<Value>& refs, FlashView& view) {
  static const char* const kTexts[] = {"Harbour", "Dock(1A)", "A very long city name indeed", "", "(", "()))"};
  switch (in.Byte() % 7) {
    case 0: return Value();
    case 1: return KFLASH::FlashInt(static_cast<int8_t>(in.Byte()) / 16);  // mostly near the events
    case 2: return KFLASH::FlashInt(in.Int());
    case 3: return KFLASH::FlashNumber(static_cast<double>(in.Int()) / 3.0);
    case 4: return KFLASH::FlashString(CityObjectsWide(kTexts[in.Byte() % 6]));
    case 5: {
      const uint8_t pick = in.Byte();
      return refs.empty() || pick >= refs.size() * 4 ? view.CreateObject() : refs[pick % refs.size()];
    }
    default: return KFLASH::FlashBool(in.Byte() & 1);
  }
}

void CityObjectsCheck(const KGAME::UGCCity& city) {
  const auto& events = city.GetCity().events;
  if (static_cast<size_t>(city.GetNumEvents()) != events.size()) std::abort();
  // Compares addresses, not contents: an event object left pointing at a record that moved when
  // the vector changed is caught even if the values agree.
  for (int32_t i = 0; i < city.GetNumEvents(); ++i)
    if (city.EventAt(i)->GetRecord() != &events[static_cast<size_t>(i)]) std::abort();
  if (city.HasSelectedCityEvent() && city.GetSelectedCityEventIndex() < 0) std::abort();
}

void CityObjectsCalls(const CityObjectsSamples& samples, CityObjectsInput& in) {
  static const char* const kCityFunctions[] = {
      "GetNumEvents",       "GetEvent",          "GetName",          "SetName",          "GetEventList",
      "GetUser",            "GetSelectedCityEvent", "SelectCityEvent", "HasSelectedCityEvent",
      "GetSelectedCityEventIndex", "GetState",   "GetStateDescription", "GetStateInfo", "GetStateEmblemID",
      "GetEventIndexFromEventLocationIndex", "GetBrowserIconID", "indexOf", "requestItemAt", "requestItemRange"};
  static const char* const kEventFunctions[] = {
      "GetName", "SetName", "GetGameMode", "SetGameMode", "GetWeather", "SetWeather", "GetAICount", "SetAICount",
      "GetTrafficOn", "SetTrafficOn", "HasTrack", "GetCreatorScore", "GetLapCount", "SetLapCount",
      "GetStartTime", "SetStartTime", "ClearCreatorScoreAndInvalidate", "Explode"};
  FlashView view;
  KGAME::UGCLocalCity local;
  KGAME::UGCRemoteCity remote;
  local.EditCity() = samples.city;
  remote.EditCity() = samples.city;
  // The assignment above replaced the event records, so the event objects must be rebuilt to point
  // at the new ones before anything uses them.
  local.RebuildEvents();
  remote.RebuildEvents();
  local.Bind(view, "Local", KGAME::UGCCity::kClassName);
  remote.Bind(view, "Remote", KGAME::UGCCity::kClassName);
  KGAME::UGCCity* cities[] = {&local, &remote};

  for (int step = 0; step < 48 && !in.Done(); ++step) {
    // Gathered afresh each step, because the previous step may have rebuilt or changed the events.
    std::vector<Value> refs = {local.GetReference(), remote.GetReference()};
    for (KGAME::UGCCity* city : cities)
      for (int32_t i = 0; i < city->GetNumEvents(); ++i) refs.push_back(city->EventAt(i)->GetReference());
    const uint8_t op = in.Byte();
    // Bit 0 picks the city and bit 1 an event or the city itself: op 6 calls a function on one of
    // the local city's events, op 5 one on the remote city.
    KGAME::UGCCity* city = cities[op & 1];
    if (op >= 250) {
      city->RebuildEvents();
      continue;
    }
    if (op >= 244) {
      local.SetState(in.Int());
      local.SetLocalFlag(in.Byte() & 1);
      continue;
    }
    std::string object;
    const char* function;
    if (op & 2) {
      const int32_t count = city->GetNumEvents();
      // Without events there is nothing to call, and the modulo below would divide by zero.
      if (count == 0) continue;
      object = city->EventAt(in.Byte() % count)->GetName();
      function = kEventFunctions[in.Byte() % (sizeof kEventFunctions / sizeof kEventFunctions[0])];
    } else {
      object = city->GetName();
      function = kCityFunctions[in.Byte() % (sizeof kCityFunctions / sizeof kCityFunctions[0])];
    }
    std::vector<Value> args;
    const uint8_t count = in.Byte() % 4;
    for (uint8_t n = 0; n < count; ++n) args.push_back(CityObjectsValue(in, refs, view));
    const CallResult r = view.Call(object, function, args);
    if (!r.ok && r.error.empty()) std::abort();
    // Both cities are checked, not just the one called, because an argument may refer to the other
    // city or its events.
    for (KGAME::UGCCity* c : cities) {
      CityObjectsCheck(*c);
      for (int32_t i = 0; i < c->GetNumEvents(); ++i) {
        if (c->EventAt(i)->GetRecord()->track.size() != 1) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CityObjectsSamples samples;
  // Two bytes are the minimum: one picks the case, and case 1 reads data[1] and data[size - 1].
  if (size < 2) return 0;
  switch (data[0] % 3) {
    case 0:
      CityObjectsDecode(fuzz::OverSample(samples.reply, data + 1, size - 1));
      break;
    case 1: {
      City::TrackReply reply;
      reply.trackData = fuzz::OverSample(samples.stream, data + 1, size - 1);
      // Bit 1 of data[1] decides whether the announced size is wrong, by the last byte taken as
      // -128 to 127. In a two-byte input one byte does both: 0xFE has the bit set and announces
      // two bytes too few.
      reply.uncompressedSize = (data[1] & 2) ? samples.size + static_cast<int8_t>(data[size - 1]) : samples.size;
      City::Bytes bytes;
      if (City::WriteTrackReply(reply, &bytes)) CityObjectsDecode(bytes);
      break;
    }
    default: {
      CityObjectsInput in{data + 1, size - 1};
      CityObjectsCalls(samples, in);
      break;
    }
  }
  return 0;
}
