// Reads damaged UI movies through the kit's loader. The input is XORed over
// a small valid movie (symbols with frames and actions, text, an image, a
// list, a stepper, a slider and an inline script), so the search starts in
// its elements, attributes and script. A movie that loads is started,
// advanced, given keys and clicks and captured: refused with a message or
// shown, never a crash.
#include "platform/flash/KitMovie.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PLATFORM::KIT;

// Built once and never changed: each input is XORed over a copy, so zero bytes leave the movie as
// written here and an input of zeros loads it intact.
const std::string& KitFuzzBase() {
  static const std::string text =
      "<movie width='1024' height='720' fps='30' background='#FF000000'>"
      "<symbol id='B' width='40' height='20'><rect name='r' width='40' height='20' color='#FFFF0000'/>"
      "<frame label='a'/><frame label='b' action='this.r.visible = false'/></symbol>"
      "<text name='t' x='10' y='10' width='200' height='20' font='$F' size='16'>$T {0}</text>"
      "<image name='i' src='i.tga' x='5'/>"
      "<text name='e' x='10' y='300' width='200' height='20' input='1' maxChars='8'/>"
      "<clip name='c' symbol='B' x='50' y='50'/>"
      "<list name='l' x='100' y='100' width='200' height='72' rowHeight='24'/>"
      "<stepper name='s' x='100' y='200' width='200' height='24'/>"
      "<slider name='v' x='100' y='240' width='200' height='20' min='0' max='1' step='0.25'/>"
      "<frame label='one'/><frame label='two' stop='1' action=\"kit.call('F', this.currentLabel)\"/>"
      "<script>local a = kit.array{kit.object{label='x'}, kit.object{label='y'}}\n"
      "root.l.dataProvider = a; root.s.dataProvider = a\n"
      "root.l:addEventListener('indexChange', function(e) root.t.text = kit.format('{0}', e.index) end)\n"
      "function root:Go(n) for i = 1, n do root.c:gotoAndPlay(i % 2 + 1) end return n end\n"
      "kit.focus(root.l)</script>"
      "</movie>";
  return text;
}

class KitFuzzFile : public KitFile {
 public:
  explicit KitFuzzFile(const std::string& bytes) : bytes_(bytes) {}
  int64_t GetLength() override { return static_cast<int64_t>(bytes_.size()); }
  // Clamps to the bytes left, so at_ never passes the end and the subtraction cannot wrap. Reading
  // 18 bytes in steps of 16 returns 16, then 2, then 0.
  int Read(uint8_t* buffer, int count) override {
    const size_t n = std::min(bytes_.size() - at_, static_cast<size_t>(count));
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(bytes_[at_ + i]);
    at_ += n;
    return static_cast<int>(n);
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

class KitFuzzOpener : public KitFileOpener {
 public:
  std::map<std::string, std::string> files;
  // Matches the path exactly and yields null for any other. Each open gets its own copy of the
  // bytes with its position at 0.
  std::unique_ptr<KitFile> OpenFile(const std::string& path, int) override {
    const auto it = files.find(path);
    return it == files.end() ? nullptr : std::make_unique<KitFuzzFile>(it->second);
  }
};

class KitFuzzExternal : public KitExternalInterface {
 public:
  // Go's outcome is written straight into the script's result. Calls without arguments are not
  // counted; the first seven with arguments re-enter the movie and later ones do nothing, which
  // ends the recursion if Go itself calls out.
  void Callback(KitMovie& movie, const std::string&, const KitValue* args, unsigned count, KitValue* result) override {
    // Calls back into the movie, as the engine's handlers do.
    if (count > 0 && ++calls_ < 8) {
      KitValue n(3);
      movie.Invoke("_root.Go", result, &n, 1);
    }
    (void)args;
  }

 private:
  unsigned calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = KitFuzzBase();
  // Input beyond the movie's length lands on spaces, so those bytes arrive with bit 0x20 flipped:
  // 0x41 becomes 'a'. A shorter input leaves the movie's tail intact.
  if (size > text.size()) text.resize(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(text[i] ^ data[i]);
  auto opener = std::make_shared<KitFuzzOpener>();
  opener->files["menu/fuzz.xml"] = text;
  opener->files["menu/i.tga"] = std::string(18, '\0');
  KitLoader loader;
  loader.SetFileOpener(opener);
  // Damage can turn the script into an endless loop or a runaway allocation; these limits, with 4
  // MiB for script memory, make it stop so that the input still finishes.
  KitLimits limits;
  limits.scriptInstructionBudget = 100000;
  limits.scriptMemoryBytes = 4u << 20;
  limits.maxObjects = 5000;
  loader.SetLimits(limits);
  std::string error;
  std::shared_ptr<KitMovieDef> def = loader.CreateMovie("menu/fuzz.xml", &error);
  if (!def) return 0;
  std::unique_ptr<KitMovie> movie = def->CreateInstance();
  // Set before the first Advance, so a frame action that uses kit.call already has its handler.
  movie->SetExternalInterface(std::make_shared<KitFuzzExternal>());
  movie->Advance(0);
  movie->Advance(0.1);
  for (uint32_t key : {kKitKeyDown, kKitKeyUp, kKitKeyReturn, kKitKeyTab, kKitKeyRight, kKitKeyLeft}) {
    movie->HandleKey(key, true);
    movie->HandleKey(key, false);
  }
  movie->HandleChar('a');
  // In the undamaged layout the press hits the list's first row (y 110 lies within 100 to 124) and
  // the release falls on the slider, so press and release belong to different elements.
  movie->HandleMouseButton(0, true, 110, 110);
  movie->HandleMouseMove(150, 245);
  movie->HandleMouseButton(0, false, 150, 245);
  KitValue field;
  // Damage may have removed or renamed the input field, in which case typing is skipped.
  if (movie->GetVariable("e", &field) && movie->SetFocus(field)) {
    // One ASCII character, one of two UTF-8 bytes, one beyond 16 bits and a lone surrogate, which
    // is no valid character. The four stay under the field's maxChars of 8, and the backspace then
    // edits what they left.
    for (uint32_t c : {uint32_t('x'), uint32_t(0xE9), uint32_t(0x1F600), uint32_t(0xD800)}) movie->HandleChar(c);
    movie->HandleKey(kKitKeyBackspace, true);
  }
  // Enters the clip, which covers x 50 to 90 and y 50 to 70, then leaves it.
  movie->HandleMouseMove(60, 55);
  movie->HandleMouseMove(1, 1);
  // With 2, the undamaged Go sends the clip to frame 2 and then frame 1, and returns 2.
  KitValue n(2);
  KitValue result;
  movie->Invoke("_root.Go", &result, &n, 1);
  KitDrawList list;
  movie->Capture(&list);
  // Starts again on a movie already used, with focus, typed text and moved clips behind it.
  movie->Restart();
  movie->Advance(0);
  return 0;
}
