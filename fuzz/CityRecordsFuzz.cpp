// City records from arbitrary bytes: the first byte picks the reader (editor
// track, city, event, local data, favourite city), the rest is the record,
// taken as it is or laid over a valid sample. A record that reads must write
// back and read again to the same value; a track that reads must build a
// city within the scene limit. Refusals must name their reason.
#include "FuzzSupport.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityBlockLayout.h"
#include "kgame/city/CityRecords.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace KGAME::City;

struct CityFuzzSamples {
  std::vector<Bytes> records;
  KGAME::BlockDatabase blocks;

  CityFuzzSamples() {
    EditorTrack track = EditorTrack::NewCityTrack();
    track.blocks[9] = Block{13, 0};
    track.blocks[1] = Block{11, 0};
    track.blocks[2] = Block{11, 1};
    track.newObjects.push_back({5, {1, 2, 3}, {0, 1, 0}});
    track.deletedObjects.push_back(77);
    CityEvent event;
    event.name = "Harbour";
    event.gamemode = kDriftAttack;
    event.track.push_back(track);
    CityData city;
    city.events = {event, event};
    LocalData local{{1, 2, 3}};
    Bytes bytes;
    records.resize(5);
    if (!WriteEditorTrack(track, &records[0]) || !WriteCity(city, &records[1]) || !WriteEvent(event, &records[2]) ||
        !WriteLocalData(local, &records[3]) || !WriteFavoriteCity(42, &records[4]))
      std::abort();
    std::string error;
    if (!blocks.LoadFile(std::string(KLIB_ROOT_DIR) + "/data/city/BlockDatabase.txt", &error)) std::abort();
  }
};

template <class Value, class Read, class Write>
void CityFuzzRoundTrip(const std::vector<uint8_t>& input, Read read, Write write, Value* kept) {
  Value value{};
  std::string error;
  if (!read(input.data(), input.size(), &value, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  Bytes written;
  if (!write(value, &written, &error)) std::abort();
  Value again{};
  if (!read(written.data(), written.size(), &again, &error) || !(again == value)) std::abort();
  *kept = std::move(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CityFuzzSamples samples;
  if (size < 2) return 0;
  const uint8_t kind = data[0] % 5;
  const std::vector<uint8_t> input = fuzz::OverSample(samples.records[kind], data + 1, size - 1);
  switch (kind) {
    case 0: {
      EditorTrack track;
      CityFuzzRoundTrip(input, &ReadEditorTrack, &WriteEditorTrack, &track);
      if (KGAME::BuildCityScenes(track, samples.blocks).size() > KGAME::kMaxCityScenes) std::abort();
      break;
    }
    case 1: {
      CityData city;
      CityFuzzRoundTrip(input, &ReadCity, &WriteCity, &city);
      for (const CityEvent& e : city.events) {
        for (const EditorTrack& t : e.track) (void)KGAME::BuildCityScenes(t, samples.blocks);
      }
      break;
    }
    case 2: {
      CityEvent event;
      CityFuzzRoundTrip(input, &ReadEvent, &WriteEvent, &event);
      break;
    }
    case 3: {
      LocalData local;
      CityFuzzRoundTrip(input, &ReadLocalData, &WriteLocalData, &local);
      break;
    }
    default: {
      int32_t id = 0;
      std::string error;
      if (!ReadFavoriteCity(input.data(), input.size(), &id, &error) && error.empty()) std::abort();
      break;
    }
  }
  return 0;
}
