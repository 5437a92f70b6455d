// A downloaded city's reply turned into a city: the checked path (reply
// record read, stream inflated and checked for its exact size, city record
// read), beside a plain peer that takes the stream from its known place in
// the reply, inflates it with zlib's uncompress and reads the city record.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "kgame/city/CityDownload.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/CityRecords.h"

namespace {

// Five events, each with a full grid of blocks and a few placed objects: the
// largest city the menus make.
KGAME::City::CityData CityDownloadBenchCity() {
  namespace City = KGAME::City;
  City::CityData city;
  for (int e = 0; e < 5; ++e) {
    City::CityEvent event;
    event.name = "Event" + std::to_string(e);
    event.startTime = 60;
    City::EditorTrack track = City::EditorTrack::NewCityTrack();
    for (uint32_t i = 0; i < City::kBlockCount; ++i)
      track.blocks[i] = City::Block{static_cast<uint8_t>(1 + (i + e) % 13), static_cast<uint8_t>(i % 4)};
    for (int o = 0; o < 40; ++o) track.newObjects.push_back({o, {float(o), 0, float(-o)}, {0, float(o) / 10, 0}});
    event.track.push_back(track);
    city.events.push_back(event);
  }
  return city;
}

void BM_CityDownloadDecode(benchmark::State& state) {
  namespace City = KGAME::City;
  City::Bytes plain;
  if (!City::WriteCity(CityDownloadBenchCity(), &plain)) {
    state.SkipWithError("the sample city does not write");
    return;
  }
  uLongf streamSize = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> stream(streamSize);
  compress2(stream.data(), &streamSize, plain.data(), static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION);
  stream.resize(streamSize);
  City::TrackReply reply;
  reply.trackData = stream;
  reply.uncompressedSize = static_cast<int32_t>(plain.size());
  City::Bytes replyBytes;
  if (!City::WriteTrackReply(reply, &replyBytes)) {
    state.SkipWithError("the reply does not write");
    return;
  }
  // Where the stream sits in the reply: the peer reads it from there.
  const auto at = std::search(replyBytes.begin(), replyBytes.end(), stream.begin(), stream.end()) - replyBytes.begin();

  BENCH::SideBySide sides(state);
  City::CityData decoded, peer;
  std::vector<uint8_t> buffer(plain.size());
  bool ok = true;
  for (auto _ : state) {
    sides.Run([&] { ok = City::DecodeCityReply(replyBytes.data(), replyBytes.size(), &decoded) && ok; },
              [&] {
                uLongf size = static_cast<uLongf>(buffer.size());
                uncompress(buffer.data(), &size, replyBytes.data() + at, static_cast<uLong>(stream.size()));
                ok = City::ReadCity(buffer.data(), size, &peer) && ok;
              });
    benchmark::DoNotOptimize(decoded.events.data());
    benchmark::DoNotOptimize(peer.events.data());
  }
  if (!ok || !(decoded == peer)) {
    state.SkipWithError("the two sides disagree");
    return;
  }
  sides.Report(1.0, "ns_per_reply", "download", "uncompress_read");
  state.counters["city_bytes"] = static_cast<double>(plain.size());
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_CityDownloadDecode);

}  // namespace
