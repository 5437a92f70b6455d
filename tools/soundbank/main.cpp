// soundbank <source.txt> <output.bnk>: compiles a bank source into a sound
// bank. Names become ids through PLATFORM::SOUND::HashName, the function the
// engine uses, so names written here and names asked for in the game meet.
// The bank's own id is the hash of the output file's name unless the source
// says otherwise ("bank <name>").
//
// Source lines (words separated by blanks, '#' starts a comment):
//   bank <name>
//   parameter <name> [default <v>] [min <v>] [max <v>]
//   stategroup <name> default <state> states <state>...
//   switchgroup <name> default <state> states <state>...
//   bus <name> [parent <bus>] [volume <parameter>] [gain <v>]
//   busstate <bus> <stategroup> <state> <gain>
//   media <id>
//   sound <name> [media <id>] bus <bus> [loop] [3d] [gain <v>] [pitch <v>]
//         [ref <distance>] [max <distance>] [switch <group> <state>]
//         (a sound without media has a source line)
//   curve <sound> <parameter> gain|pitch <x>:<y>...
//   effect sound|bus <name> <company> <plug-in id> [<setting> <v>]... [level <parameter>]
//         (the plug-ins and their settings are those of SoundEffects.h; a
//         meter writes the level it measures into "level")
//   source <sound> <company> <plug-in id> [<setting> <v>]...
//         (the sound's signal is generated: the plug-ins and their settings
//         are those of SoundSources.h)
//   extern bus|parameter|group <name>...   (defined by another bank)
//   event <name> [id <number>] play <sound> | stop [<sound>] | setstate <group> <state>
//         | setswitch <group> <state> | stopall
// A name may carry a fixed id instead of its hash: "event Play_Music id 0x8E3692ED ...".
// Repeated event lines add actions to the event. Any error names the line and
// exits 1 without touching the output; bad arguments exit 2.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file/File.h"
#include "platform/sound/SoundBank.h"
#include "platform/sound/SoundEffects.h"
#include "platform/sound/SoundSources.h"

namespace {

using namespace PLATFORM::SOUND;

struct SourceError {
  std::string text;
};

[[noreturn]] void Refuse(int line, const std::string& text) {
  throw SourceError{"line " + std::to_string(line) + ": " + text};
}

float ParseFloat(int line, const std::string& word) {
  char* end = nullptr;
  errno = 0;
  float v = std::strtof(word.c_str(), &end);
  if (word.empty() || *end != 0 || errno != 0) Refuse(line, "not a number: \"" + word + "\"");
  return v;
}

uint32_t ParseId(int line, const std::string& word) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(word.c_str(), &end, 0);
  if (word.empty() || word[0] == '-' || *end != 0 || errno != 0 || v > 0xFFFFFFFFul)
    Refuse(line, "not an id: \"" + word + "\"");
  return static_cast<uint32_t>(v);
}

// One "<setting> <value>" of a plug-in: a setting it has, in its range,
// given once.
void AddSetting(int line, const std::string& key, const std::string& value, const char* plugin,
                const EffectParameterInfo* settings, uint32_t count, SoundVector<BankEffectParameter>& out) {
  const EffectParameterInfo* setting = nullptr;
  for (uint32_t k = 0; k < count; ++k) {
    if (key == settings[k].name) setting = &settings[k];
  }
  if (setting == nullptr) Refuse(line, std::string(plugin) + " has no setting \"" + key + "\"");
  const float v = ParseFloat(line, value);
  if (!(v >= setting->minValue && v <= setting->maxValue))
    Refuse(line, key + " of " + plugin + " is from " + std::to_string(setting->minValue) + " to " +
                     std::to_string(setting->maxValue));
  for (const BankEffectParameter& given : out) {
    if (given.name == HashName(key.c_str())) Refuse(line, key + " is given twice");
  }
  out.push_back({HashName(key.c_str()), v});
}

class BankSourceText {
 public:
  BankData bank;

  void Line(int line, const std::vector<std::string>& w) {
    const std::string& kind = w[0];
    std::size_t i = 1;
    auto next = [&](const char* what) -> const std::string& {
      if (i >= w.size()) Refuse(line, std::string("missing ") + what);
      return w[i++];
    };
    if (kind == "bank") {
      bank.bankId = HashName(next("bank name").c_str());
      bankNamed_ = true;
    } else if (kind == "parameter") {
      BankParameter p;
      p.id = Name(line, next("parameter name"), parameters_);
      while (i < w.size()) {
        const std::string& key = w[i++];
        float v = ParseFloat(line, next("value"));
        if (key == "default") {
          p.defaultValue = v;
        } else if (key == "min") {
          p.minValue = v;
        } else if (key == "max") {
          p.maxValue = v;
        } else {
          Refuse(line, "unknown parameter field \"" + key + "\"");
        }
      }
      bank.parameters.push_back(p);
    } else if (kind == "stategroup" || kind == "switchgroup") {
      BankGroup g;
      g.kind = kind == "stategroup" ? GroupKind::State : GroupKind::Switch;
      g.id = Name(line, next("group name"), groups_);
      if (next("default") != "default") Refuse(line, "expected \"default\"");
      g.defaultState = HashName(next("default state").c_str());
      if (next("states") != "states") Refuse(line, "expected \"states\"");
      while (i < w.size()) g.states.push_back(HashName(w[i++].c_str()));
      bank.groups.push_back(g);
    } else if (kind == "bus") {
      BankBus b;
      b.id = Name(line, next("bus name"), buses_);
      while (i < w.size()) {
        const std::string& key = w[i++];
        if (key == "parent") {
          b.parent = Ref(line, next("parent bus"), buses_, "bus");
        } else if (key == "volume") {
          b.volumeParameter = Ref(line, next("volume parameter"), parameters_, "parameter");
        } else if (key == "gain") {
          b.gain = ParseFloat(line, next("gain"));
        } else {
          Refuse(line, "unknown bus field \"" + key + "\"");
        }
      }
      bank.buses.push_back(b);
    } else if (kind == "busstate") {
      uint32_t bus = Ref(line, next("bus"), buses_, "bus");
      BankBusStateGain s;
      s.stateGroup = Ref(line, next("state group"), groups_, "state group");
      s.state = HashName(next("state").c_str());
      s.gain = ParseFloat(line, next("gain"));
      for (BankBus& b : bank.buses) {
        if (b.id == bus) b.stateGains.push_back(s);
      }
    } else if (kind == "extern") {
      // Names another bank (the initial one) defines, referred to here by hash.
      const std::string& what = next("kind");
      Names* names = what == "bus" ? &buses_ : what == "parameter" ? &parameters_ : what == "group" ? &groups_ : nullptr;
      if (names == nullptr) Refuse(line, "extern names a bus, parameter or group");
      while (i < w.size()) Name(line, w[i++], *names);
    } else if (kind == "media") {
      bank.media.push_back(ParseId(line, next("media id")));
    } else if (kind == "sound") {
      BankSound s;
      s.id = Name(line, next("sound name"), sounds_);
      bool hasMedia = false;
      while (i < w.size()) {
        const std::string& key = w[i++];
        if (key == "media") {
          s.media = ParseId(line, next("media id"));
          hasMedia = true;
        } else if (key == "bus") {
          s.bus = Ref(line, next("bus"), buses_, "bus");
        } else if (key == "loop") {
          s.flags |= SoundFlags::Loop;
        } else if (key == "3d") {
          s.flags |= SoundFlags::Positioned;
        } else if (key == "gain") {
          s.gain = ParseFloat(line, next("gain"));
        } else if (key == "pitch") {
          s.pitch = ParseFloat(line, next("pitch"));
        } else if (key == "ref") {
          s.referenceDistance = ParseFloat(line, next("distance"));
        } else if (key == "max") {
          s.maxDistance = ParseFloat(line, next("distance"));
        } else if (key == "switch") {
          s.switchGroup = Ref(line, next("switch group"), groups_, "switch group");
          s.switchState = HashName(next("switch state").c_str());
        } else {
          Refuse(line, "unknown sound field \"" + key + "\"");
        }
      }
      bool known = false;
      for (uint32_t m : bank.media) known = known || m == s.media;
      if (hasMedia && !known) Refuse(line, "sound names media that is not listed");
      if (!hasMedia) soundsWithoutMedia_[s.id] = line;
      bank.sounds.push_back(s);
    } else if (kind == "curve") {
      uint32_t sound = Ref(line, next("sound"), sounds_, "sound");
      BankCurve c;
      c.parameter = Ref(line, next("parameter"), parameters_, "parameter");
      const std::string& target = next("gain or pitch");
      if (target != "gain" && target != "pitch") Refuse(line, "a curve drives gain or pitch");
      c.target = target == "gain" ? CurveTarget::Gain : CurveTarget::Pitch;
      while (i < w.size()) {
        const std::string& point = w[i++];
        std::size_t colon = point.find(':');
        if (colon == std::string::npos) Refuse(line, "a curve point is <x>:<y>");
        c.points.push_back({ParseFloat(line, point.substr(0, colon)), ParseFloat(line, point.substr(colon + 1))});
      }
      for (BankSound& s : bank.sounds) {
        if (s.id == sound) s.curves.push_back(c);
      }
    } else if (kind == "effect") {
      BankEffect e;
      const std::string& owner = next("sound or bus");
      if (owner == "sound") {
        e.ownerKind = EffectOwner::Sound;
        e.owner = Ref(line, next("sound"), sounds_, "sound");
      } else if (owner == "bus") {
        e.ownerKind = EffectOwner::Bus;
        e.owner = Ref(line, next("bus"), buses_, "bus");
      } else {
        Refuse(line, "an effect is on a sound or a bus");
      }
      e.company = ParseId(line, next("plug-in company"));
      e.plugin = ParseId(line, next("plug-in id"));
      const EffectPluginInfo* info = FindEffectPlugin(e.company, e.plugin);
      if (info == nullptr)
        Refuse(line, "no effect plug-in company " + std::to_string(e.company) + " id " + std::to_string(e.plugin));
      while (i < w.size()) {
        const std::string& key = w[i++];
        if (key == "level") {
          if (info->kind != EffectKind::Meter) Refuse(line, std::string(info->name) + " measures no level");
          e.levelParameter = Ref(line, next("level parameter"), parameters_, "parameter");
          continue;
        }
        AddSetting(line, key, next("value"), info->name, info->parameters, info->parameterCount, e.parameters);
      }
      bank.effects.push_back(e);
    } else if (kind == "source") {
      PLATFORM::SOUND::BankSource src;
      src.sound = Ref(line, next("sound"), sounds_, "sound");
      auto waiting = soundsWithoutMedia_.find(src.sound);
      if (waiting == soundsWithoutMedia_.end()) Refuse(line, "a source is for a sound without media, and once");
      soundsWithoutMedia_.erase(waiting);
      src.company = ParseId(line, next("plug-in company"));
      src.plugin = ParseId(line, next("plug-in id"));
      const SourcePluginInfo* info = FindSourcePlugin(src.company, src.plugin);
      if (info == nullptr)
        Refuse(line, "no source plug-in company " + std::to_string(src.company) + " id " + std::to_string(src.plugin));
      while (i < w.size()) {
        const std::string& key = w[i++];
        AddSetting(line, key, next("value"), info->name, info->parameters, info->parameterCount, src.parameters);
      }
      bank.sources.push_back(src);
    } else if (kind == "event") {
      const std::string& name = next("event name");
      BankEvent* e = nullptr;
      uint32_t id = 0;
      auto existing = events_.find(name);
      if (existing != events_.end()) {
        id = existing->second;
      } else {
        id = Name(line, name, events_, w, &i);
      }
      for (BankEvent& candidate : bank.events) {
        if (candidate.id == id) e = &candidate;
      }
      if (e == nullptr) {
        bank.events.push_back(BankEvent{});
        e = &bank.events.back();
        e->id = id;
      }
      const std::string& action = next("action");
      BankAction a;
      if (action == "play") {
        a.type = ActionType::Play;
        a.target = Ref(line, next("sound"), sounds_, "sound");
      } else if (action == "stop") {
        a.type = ActionType::Stop;
        if (i < w.size()) a.target = Ref(line, w[i++], sounds_, "sound");
      } else if (action == "setstate" || action == "setswitch") {
        a.type = action == "setstate" ? ActionType::SetState : ActionType::SetSwitch;
        a.target = Ref(line, next("group"), groups_, "group");
        a.value = HashName(next("state").c_str());
      } else if (action == "stopall") {
        a.type = ActionType::StopAll;
      } else {
        Refuse(line, "unknown action \"" + action + "\"");
      }
      e->actions.push_back(a);
    } else {
      Refuse(line, "unknown line kind \"" + kind + "\"");
    }
    if (i != w.size()) Refuse(line, "unexpected \"" + w[i] + "\"");
  }

  bool IsBankNamed() const { return bankNamed_; }

  // Every sound without media got its source line.
  void Finish() const {
    if (!soundsWithoutMedia_.empty())
      Refuse(soundsWithoutMedia_.begin()->second, "sound has neither media nor a source line");
  }

 private:
  using Names = std::map<std::string, uint32_t>;

  // A new name of a kind; "<name> id <number>" fixes its id (only where the
  // caller passes the words).
  uint32_t Name(int line, const std::string& name, Names& names, const std::vector<std::string>& w = {},
                std::size_t* i = nullptr) {
    if (names.count(name) != 0) Refuse(line, "\"" + name + "\" is defined twice");
    uint32_t id = HashName(name.c_str());
    if (i != nullptr && *i + 1 < w.size() && w[*i] == "id") {
      id = ParseId(line, w[*i + 1]);
      *i += 2;
    }
    if (id == 0 || id == HashName("")) Refuse(line, "\"" + name + "\" has a reserved id");
    names[name] = id;
    return id;
  }

  uint32_t Ref(int line, const std::string& name, const Names& names, const char* kind) {
    auto it = names.find(name);
    if (it == names.end()) Refuse(line, std::string("unknown ") + kind + " \"" + name + "\"");
    return it->second;
  }

  Names parameters_, groups_, buses_, sounds_, events_;
  std::map<uint32_t, int> soundsWithoutMedia_;  // sound id, its line
  bool bankNamed_ = false;
};

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: soundbank <source.txt> <output.bnk>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "soundbank: cannot read %s\n", argv[1]);
    return 1;
  }
  BankSourceText source;
  try {
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      std::size_t hash = text.find('#');
      if (hash != std::string::npos) text.resize(hash);
      std::istringstream words(text);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (!w.empty()) source.Line(line, w);
    }
    source.Finish();
  } catch (const SourceError& e) {
    std::fprintf(stderr, "soundbank: %s: %s\n", argv[1], e.text.c_str());
    return 1;
  }
  if (!source.IsBankNamed()) source.bank.bankId = HashName(BaseName(argv[2]).c_str());
  std::vector<uint8_t> bytes;
  std::string error;
  if (!WriteBank(source.bank, bytes, &error)) {
    std::fprintf(stderr, "soundbank: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!PLATFORM::ReplaceFileContents(argv[2], bytes.data(), bytes.size(), &error)) {
    std::fprintf(stderr, "soundbank: cannot write %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::printf("%s\n", argv[2]);
  return 0;
}
