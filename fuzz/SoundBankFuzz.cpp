// Reads damaged sound banks. The input is XORed over a small valid bank (a
// parameter, a group, a bus with a state gain, a sound with a curve, an
// event, a media id, an effect with a setting and a generated source with
// a setting; it may run past its end),
// so the search starts in the counts, sizes and values. A bank that reads is written again and must
// read back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sound/SoundBank.h"

namespace {

using namespace PLATFORM::SOUND;

const std::vector<uint8_t>& SoundBankFuzzBase() {
  static const std::vector<uint8_t> bytes = [] {
    BankData b;
    b.bankId = HashName("Fuzz.bnk");
    b.parameters.push_back({HashName("RPM"), 1.0f, 0.0f, 2.0f});
    BankGroup g;
    g.id = HashName("Phase");
    g.states.push_back(HashName("Race"));
    b.groups.push_back(g);
    BankBus bus;
    bus.id = HashName("Music");
    bus.stateGains.push_back({g.id, HashName("Race"), 0.5f});
    b.buses.push_back(bus);
    BankSound s;
    s.id = HashName("Loop");
    s.media = 1;
    BankCurve c;
    c.parameter = HashName("RPM");
    c.points.push_back({0.0f, 1.0f});
    c.points.push_back({2.0f, 2.0f});
    s.curves.push_back(c);
    b.sounds.push_back(s);
    BankEvent e;
    e.id = HashName("Play_Loop");
    e.actions.push_back({ActionType::Play, s.id, 0});
    b.events.push_back(e);
    b.media.push_back(1);
    BankEffect fx;
    fx.owner = s.id;
    fx.plugin = 106;
    fx.parameters.push_back({HashName("delay"), 0.1f});
    b.effects.push_back(fx);
    BankSource src;
    src.sound = s.id;
    src.plugin = 100;
    src.parameters.push_back({HashName("frequency"), 440.0f});
    b.sources.push_back(src);
    std::vector<uint8_t> out;
    WriteBank(b, out, nullptr);
    return out;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = SoundBankFuzzBase();
  if (size > bytes.size()) bytes.resize(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] ^= data[i];
  BankData bank;
  std::string error;
  if (!ReadBank(bytes.data(), bytes.size(), "Fuzz.bnk", bank, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const BankSound& s : bank.sounds) {
    for (const BankCurve& c : s.curves) EvaluateCurve(c, 0.5f);
  }
  std::vector<uint8_t> again;
  BankData back;
  if (!WriteBank(bank, again, &error) || !ReadBank(again.data(), again.size(), "Again.bnk", back, &error) ||
      back.sounds.size() != bank.sounds.size() || back.events.size() != bank.events.size() ||
      back.effects.size() != bank.effects.size() || back.sources.size() != bank.sources.size())
    std::abort();
  return 0;
}
