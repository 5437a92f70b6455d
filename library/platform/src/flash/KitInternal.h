#pragma once
// The kit's records behind the public headers: parsed movies, objects,
// display objects and the instance state shared by the kit's sources.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/flash/KitMovie.h"

struct lua_State;

namespace PLATFORM::KIT {

struct KitLoader::State {
  mutable std::mutex mutex;
  std::shared_ptr<KitFileOpener> opener;
  std::shared_ptr<KitLog> log;
  std::shared_ptr<KitTranslator> translator;
  std::shared_ptr<KitImageCreator> imageCreator;
  KitFontMap fonts;
  KitLimits limits;

  void Log(KitLogLevel level, const std::string& text) const;
  // Reads a whole file through the opener; false with *error on failure or
  // when it is larger than maxBytes.
  bool ReadFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error) const;
};

// ---- Parsed movies ---------------------------------------------------------

enum class KitKind : uint8_t { Clip, Text, Image, Rect, List, Stepper, Slider };

// One placement of a display object in a timeline.
struct KitElementDef {
  KitKind kind = KitKind::Clip;
  std::string name;
  std::string symbol;   // Clip: the symbol placed (empty: an empty clip)
  KitDisplayInfo info;  // fields given (mask)
  uint32_t color = 0xFFFFFFFF;
  uint32_t selectedColor = 0xFF3060C0;
  std::string text;
  bool html = false;
  std::string font;
  float size = 16;
  KitTextAlign align = KitTextAlign::Left;
  bool wrap = false;
  std::string imagePath;
  std::shared_ptr<KitImage> image;
  float rowHeight = 24;
  double minimum = 0, maximum = 1, value = 0, step = 0.1;
  int focusable = -1;  // -1: by kind (controls and input text are focusable)
  bool input = false;  // a text field the user types into
  double maxChars = 256;
};

struct KitFrameDef {
  std::string label;
  std::vector<KitElementDef> elements;
  std::string action;  // Lua run on entering the frame, "this" is the clip
  bool stop = false;
};

struct KitSymbolDef {
  std::string id;
  float width = 0, height = 0;
  std::vector<KitElementDef> persistent;  // on every frame
  std::vector<KitFrameDef> frames;        // at least one
};

struct KitMovieData {
  std::string fileName;
  float width = 1024, height = 720, frameRate = 30;
  uint32_t background = 0;
  std::vector<std::pair<std::string, std::string>> scripts;  // name, source
  std::map<std::string, KitSymbolDef> symbols;
  KitSymbolDef root;
};

// Parses movie XML; null with *error when refused. Reads script files and
// images through the loader state.
std::shared_ptr<KitMovieData> KitParseMovie(const KitLoader::State& loader, const std::string& path,
                                            const std::string& text, std::string* error);

// ---- Objects ---------------------------------------------------------------

struct KitMovieImpl;

struct KitListener {
  std::string type;
  KitValue function;
  bool useCapture = false;
  int priority = 0;
  uint64_t order = 0;
};

struct KitDisplay {
  KitKind kind = KitKind::Clip;
  std::string name;
  KitObject* parent = nullptr;
  std::vector<std::shared_ptr<KitObject>> children;
  std::vector<std::string> timelineChildren;  // names placed by the current frame
  double x = 0, y = 0, rotation = 0, xscale = 100, yscale = 100, alpha = 100;
  bool visible = true;
  double width = 0, height = 0;
  KitColorTransform cx;
  const KitSymbolDef* symbol = nullptr;
  unsigned frame = 0;  // 1-based; 0 before the first frame is entered
  bool playing = true;
  // Text and controls.
  std::string text;
  bool html = false;
  std::string font;
  float size = 16;
  uint32_t color = 0xFFFFFFFF;
  uint32_t selectedColor = 0xFF3060C0;
  KitTextAlign align = KitTextAlign::Left;
  bool wrap = false;
  std::shared_ptr<KitImage> image;
  bool enabled = true;
  bool focusable = false;
  int selectedIndex = -1;
  int scroll = 0;
  float rowHeight = 24;
  double minimum = 0, maximum = 1, value = 0, step = 0.1;
  int pressedRow = -1;
  bool editable = false;
  unsigned maxChars = 256;
  std::vector<KitListener> listeners;
};

struct KitObject {
  enum class Kind : uint8_t { Plain, Array, Function, Display };
  Kind kind = Kind::Plain;
  KitHandle handle = kKitNoHandle;
  KitMovieImpl* movie = nullptr;  // null once the movie is gone
  std::vector<std::pair<std::string, KitValue>> members;
  std::vector<KitValue> elements;
  std::shared_ptr<KitFunctionHandler> native;
  void* userData = nullptr;
  int luaRef = -2;  // LUA_NOREF
  std::unique_ptr<KitDisplay> display;

  ~KitObject();
  KitValue* FindMember(const std::string& name);
};

// ---- Instances -------------------------------------------------------------

struct KitMovieImpl {
  KitMovie* owner = nullptr;
  std::shared_ptr<const KitMovieData> data;
  std::shared_ptr<KitLoader::State> loader;
  KitLimits limits;
  std::unique_ptr<KitMovieDef> definition;
  std::shared_ptr<KitExternalInterface> external;
  std::unordered_map<KitHandle, std::weak_ptr<KitObject>> objects;
  std::shared_ptr<KitObject> root;
  std::shared_ptr<KitObject> stage;  // "stage" of every display object: size and scaleMode
  std::weak_ptr<KitObject> focus;
  bool started = false;
  bool failed = false;
  bool movieFocused = true;
  bool visible = true;
  float backgroundAlpha = 1;
  double timeCarry = 0;
  uint64_t listenerOrder = 0;
  unsigned eventDepth = 0;
  float mouseX = 0, mouseY = 0;
  uint32_t acceptKey = kKitKeyPadA;
  bool restartPending = false;
  uint64_t randomState = 0x9E3779B97F4A7C15ull;  // the script's own math.random
  std::weak_ptr<KitObject> pressed;
  std::weak_ptr<KitObject> hovered;
  std::string lastError;

  // Script state (KitScript.cpp).
  lua_State* lua = nullptr;
  size_t luaBytes = 0;
  uint64_t luaInstructions = 0;
  unsigned luaDepth = 0;
  bool luaBudgetExceeded = false;
  std::map<std::pair<const KitSymbolDef*, unsigned>, int> frameActions;
  bool deferActions = false;  // while the first frame is built, before the scripts
  std::vector<std::weak_ptr<KitObject>> pendingActions;

  ~KitMovieImpl();
  void Report(const std::string& text);  // log + lastError

  std::shared_ptr<KitObject> NewObject(KitObject::Kind kind);
  std::shared_ptr<KitObject> NewDisplay(const KitElementDef& def, unsigned depth);
  void EnterFrame(KitObject& clip, unsigned frame, unsigned depth);
  void AdvanceClips(KitObject& clip, unsigned depth);
  void Start();
  void Teardown();
  std::string Translate(const std::string& text) const;
  bool Dispatch(KitObject& target, const std::string& type, const KitValue& fields, bool bubble);

  // Script bridge.
  bool ScriptOpen();
  void ScriptClose();
  bool ScriptRun(const std::string& name, const std::string& source);
  int ScriptCompileAction(const std::string& name, const std::string& source);
  bool ScriptCallAction(int ref, KitObject& clip);
  bool ScriptCallFunction(KitObject& function, const KitValue& thisValue, const KitValue* args, unsigned count,
                          KitValue* result);
  void ScriptUnref(int ref);
};

// Built-in members and methods of objects (KitObjects.cpp).
bool KitObjectGet(KitObject& object, const std::string& name, KitValue* out);
bool KitObjectSet(KitObject& object, const std::string& name, const KitValue& value);
bool KitObjectInvoke(KitObject& object, const std::string& method, const KitValue* args, unsigned count,
                     KitValue* result);
bool KitCallFunction(KitObject& function, const KitValue& thisValue, const KitValue* args, unsigned count,
                     KitValue* result);
bool KitGoto(KitObject& object, const KitValue& frame, bool play);
std::shared_ptr<KitObject> KitFindChild(KitObject& object, const std::string& name);
bool KitIsBuiltinMethod(const KitObject& object, const std::string& name);
// The item label a list or stepper shows for an element of its data.
std::string KitItemLabel(const KitValue& item);
// The same into `out`, reusing its storage (the capture, every row every frame).
void KitItemLabelInto(const KitValue& item, std::string* out);
unsigned KitDataCount(KitObject& control);
KitValue KitDataItem(KitObject& control, int index);

}  // namespace PLATFORM::KIT
