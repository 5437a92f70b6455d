#pragma once
// The UI kit's loader, movie definitions and movie instances ("views").
//
// Movies are our own XML files (a stage, symbols, clips with frames and
// labels, text fields, images, rectangles, list / stepper / slider controls)
// with their behaviour in Lua 5.1 (sandboxed: no io, os, debug, module
// loading or bytecode; a memory cap and an instruction budget per call).
// The host supplies the adapters below; the kit calls nothing else of the
// system. A definition is immutable and may be made on any thread; an
// instance is used by one thread at a time.
//
// What a movie's Lua sees: "root" (also "_root"), the root clip; objects
// read members, children by name and array elements by 0-based index, and
// call built-ins as methods (obj:gotoAndPlay("label"), obj:attachMovie(
// symbol, name), obj:addEventListener(type, fn[, capture, priority]),
// obj:dispatchEvent(type[, fields]), arr:push(v) ...). A function stored as
// a member is called with the object first (function root:SetRpm(v)); a
// listener gets the event (type, target, handled and the event's fields;
// setting handled consumes input). The table "kit": call(name, ...) (the
// external interface), trace, format("{0}", ...), escape (HTML), object{},
// array{}, null, focus(obj), getFocus(), split(text, sep), replace(text,
// from, to). string.find is plain; Lua's pattern functions are absent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/flash/KitDraw.h"
#include "platform/flash/KitValue.h"

namespace PLATFORM::KIT {

// ---- Adapters the host installs ------------------------------------------

// A file the opener opened (read only as far as the kit is concerned).
class KitFile {
 public:
  virtual ~KitFile() = default;
  virtual int64_t GetLength() = 0;
  // Bytes read (0 at the end), -1 on failure.
  virtual int Read(uint8_t* buffer, int count) = 0;
};

class KitFileOpener {
 public:
  virtual ~KitFileOpener() = default;
  // Null when the file cannot be opened. Mode 1 reads.
  virtual std::unique_ptr<KitFile> OpenFile(const std::string& path, int mode) = 0;
};

enum class KitLogLevel : uint8_t { Message, Warning, Error };
class KitLog {
 public:
  virtual ~KitLog() = default;
  virtual void LogMessage(KitLogLevel level, const std::string& text) = 0;
};

// Texts of movies go through the translator: true and *out set when the
// text was translated (keys beginning with "$", by the host's rules).
class KitTranslator {
 public:
  virtual ~KitTranslator() = default;
  virtual bool Translate(const std::u16string& key, std::u16string* out) = 0;
};

// Makes images for a movie's image elements from the file's bytes (path as
// the movie names it, resolved against the movie's folder). Null: the image
// draws as nothing (the kit logs it once).
class KitImageCreator {
 public:
  virtual ~KitImageCreator() = default;
  virtual std::shared_ptr<KitImage> CreateImage(const std::string& path, const std::vector<uint8_t>& bytes) = 0;
};

// Movie font names -> real fonts with style flags.
struct KitFontMap {
  enum : uint32_t { kItalic = 1, kBold = 2, kFauxItalic = 4, kFauxBold = 8 };
  struct Entry {
    std::string font;
    uint32_t flags = 0;
    float scale = 1.0f;
  };
  std::map<std::string, Entry> entries;
  void Add(const std::string& name, const std::string& font, uint32_t flags, float scale = 1.0f) {
    entries[name] = Entry{font, flags, scale};
  }
  // The entry for a movie's font name; unmapped names pass as they are.
  Entry Resolve(const std::string& name) const;
};

// Called for the movie's external-interface calls (kit.call in Lua).
class KitExternalInterface {
 public:
  virtual ~KitExternalInterface() = default;
  // *result starts undefined; leaving it so answers undefined to the movie.
  virtual void Callback(KitMovie& movie, const std::string& method, const KitValue* args, unsigned count,
                        KitValue* result) = 0;
};

// Limits applied to every movie file and instance.
struct KitLimits {
  size_t maxFileBytes = 4u << 20;  // movie XML and each script file
  size_t maxImageBytes = 16u << 20;
  unsigned maxXmlDepth = 32;
  unsigned maxElements = 20000;                // per movie file
  unsigned maxFrames = 1000;                   // per timeline
  unsigned maxTreeDepth = 64;                  // nested clips when instancing
  unsigned maxObjects = 100000;                // live objects per instance
  size_t scriptMemoryBytes = 16u << 20;        // per instance's Lua state
  uint64_t scriptInstructionBudget = 5000000;  // per entry into Lua
  unsigned maxEventDepth = 16;                 // events dispatched from listeners
};

// ---- Loader and definitions ------------------------------------------------

class KitMovieDef;

// The kit's root: the adapters, font map and limits, and the movie loader.
// Set adapters before loading; loading itself is thread-safe.
class KitLoader {
 public:
  KitLoader();
  ~KitLoader();
  KitLoader(const KitLoader&) = delete;
  KitLoader& operator=(const KitLoader&) = delete;

  void SetFileOpener(std::shared_ptr<KitFileOpener> opener);
  void SetLog(std::shared_ptr<KitLog> log);
  void SetTranslator(std::shared_ptr<KitTranslator> translator);
  void SetImageCreator(std::shared_ptr<KitImageCreator> creator);
  void SetFontMap(KitFontMap map);
  void SetLimits(const KitLimits& limits);
  KitFontMap GetFontMap() const;
  KitLimits GetLimits() const;
  std::shared_ptr<KitLog> GetLog() const;
  std::shared_ptr<KitTranslator> GetTranslator() const;

  // Loads a movie through the file opener; null, with a message in *error
  // (and the log), when the file cannot be read or is not a valid movie.
  std::shared_ptr<KitMovieDef> CreateMovie(const std::string& path, std::string* error = nullptr);
  // The same from text in memory ("path" names it in messages and anchors
  // the files it refers to).
  std::shared_ptr<KitMovieDef> CreateMovieFromText(const std::string& path, const std::string& text,
                                                   std::string* error = nullptr);

  // Kit side.
  struct State;
  std::shared_ptr<State> GetState() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct KitMovieData;  // parsed movie (opaque)

class KitMovieDef {
 public:
  explicit KitMovieDef(std::shared_ptr<const KitMovieData> data, std::shared_ptr<KitLoader::State> loader);
  const std::string& GetFileName() const;
  float GetWidth() const;
  float GetHeight() const;
  float GetFrameRate() const;
  unsigned GetFrameCount() const;    // of the root timeline
  unsigned GetLoadingFrame() const;  // equals GetFrameCount: loading is whole
  // A new instance; its script runs and frame 1 is entered at its first
  // Advance (so the host can install the external interface first).
  std::unique_ptr<KitMovie> CreateInstance();

 private:
  std::shared_ptr<const KitMovieData> data_;
  std::shared_ptr<KitLoader::State> loader_;
};

// ---- Movie instances -------------------------------------------------------

// Kit key codes (the engine maps its actions and virtual keys to these).
enum KitKey : uint32_t {
  kKitKeyBackspace = 8,
  kKitKeyTab = 9,
  kKitKeyReturn = 13,
  kKitKeyEscape = 27,
  kKitKeyLeft = 37,
  kKitKeyUp = 38,
  kKitKeyRight = 39,
  kKitKeyDown = 40,
  kKitKeyDelete = 46,
  // The pad's first two buttons.
  kKitKeyPadA = 96,
  kKitKeyPadB = 97,
};

struct KitMovieImpl;

class KitMovie {
 public:
  explicit KitMovie(std::unique_ptr<KitMovieImpl> impl);
  ~KitMovie();
  KitMovie(const KitMovie&) = delete;
  KitMovie& operator=(const KitMovie&) = delete;

  const KitMovieDef* GetDefinition() const;
  void SetExternalInterface(std::shared_ptr<KitExternalInterface> handler);

  // Advances by time: frames of playing clips step at the movie's frame
  // rate, at most 1 + catchUpFrames steps per call. The first call runs
  // the script and enters frame 1 ("init" then dispatched on the root).
  void Advance(double seconds, unsigned catchUpFrames = 2);
  // Back to the state of a new instance (script run again at next Advance).
  // Values of the old tree answer nothing afterwards. Asked from inside the
  // movie's own calls (external interface, listeners) it waits for the next
  // Advance.
  void Restart();
  // Whether the script has run (and failed: then the movie stays empty).
  bool IsStarted() const;

  // Input, in stage pixels; each answers whether the movie consumed it.
  bool HandleMouseMove(float x, float y);
  bool HandleMouseButton(unsigned button, bool down, float x, float y);
  bool HandleKey(uint32_t code, bool down, unsigned controller = 0);
  bool HandleChar(uint32_t character, unsigned controller = 0);
  // The code that presses a list's item besides Return (default
  // kKitKeyPadA): the host sets the one its button layout sends for accept;
  // the other of the pad's two codes is back. Key events carry "nav":
  // "enter", "escape", "up", "down", "left", "right", "tab" or "" for
  // movies to test instead of codes. Every other code reaches the movie's
  // "input" listeners only.
  void SetAcceptKey(uint32_t code);

  // Whether the movie has the input focus of the program (events are not
  // consumed without it) and which display object of it has the focus.
  void SetMovieFocused(bool focused);
  bool IsMovieFocused() const;
  bool SetFocus(const KitValue& displayObject);  // undefined clears it
  KitValue GetFocus() const;

  void SetVisible(bool visible);
  bool GetVisible() const;
  void SetBackgroundAlpha(float alpha);

  // Dotted paths from the root ("_root.menu.list.selectedIndex"; "_root"
  // or "root" first is optional; numeric parts index arrays).
  bool GetVariable(const std::string& path, KitValue* out) const;
  bool SetVariable(const std::string& path, const KitValue& value);
  // Invokes the function at a dotted path ("_root.SetRpm") with its owner
  // as this.
  bool Invoke(const std::string& path, KitValue* result, const KitValue* args, unsigned count);

  // New values living in this movie. Classes: "" or "Object", "Array",
  // "DataProvider" (an array; a constructor argument array is copied in),
  // and the classes the movie's script defines: a function at the dotted
  // path of the name from the root ("tromble.DataProvider") is the class's
  // constructor, called on a new plain object (as "this") with the
  // arguments. Any other name, or a constructor that fails, is refused
  // (undefined, message in the log).
  KitValue CreateObject(const std::string& className = "", const KitValue* args = nullptr, unsigned count = 0);
  KitValue CreateArray();
  KitValue CreateString(const std::string& text);
  KitValue CreateFunction(std::shared_ptr<KitFunctionHandler> handler, void* userData = nullptr);
  // The object a handle names, when it is still alive in this movie.
  KitValue FindObject(KitHandle handle) const;
  KitValue GetRoot() const;

  // Dispatches an event of "type" to a display object's listeners (event
  // fields from "fields", an object or undefined); true when a listener set
  // "handled" on the event.
  bool DispatchEvent(const KitValue& target, const std::string& type, const KitValue& fields = {});

  // Walks the visible display tree into a self-contained draw list.
  void Capture(KitDrawList* out) const;
  // Capture and replay in one (tests, single-threaded hosts).
  void Display(KitCanvas& canvas) const;

  // Messages of this instance (script errors and refusals) go to the
  // loader's log; the last one is kept for tests and reports.
  const std::string& GetLastError() const;

  KitMovieImpl& GetImpl() { return *impl_; }

 private:
  std::unique_ptr<KitMovieImpl> impl_;
};

}  // namespace PLATFORM::KIT
