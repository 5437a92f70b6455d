// The kit's loader, definitions and instances: building the display tree
// from a parsed movie, frames, time, input, focus, variables and the walk
// that turns the tree into a draw list.
#include "platform/flash/KitMovie.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "KitInternal.h"

namespace PLATFORM::KIT {

namespace {

// One counter serves every movie in the process, so two movies never hand out the same handle and
// a handle from one finds nothing in the other's table. It is atomic because movies may be made on
// different threads.
std::atomic<KitHandle> gKitMovieNextHandle{1};

// These three kinds react to the pointer without a listener and are focusable unless their
// placement says otherwise.
bool KitMovieIsControl(KitKind kind) {
  return kind == KitKind::List || kind == KitKind::Stepper || kind == KitKind::Slider;
}

// Scales first, then rotates, then moves: a local point maps to x' = a*x + c*y + tx and y' = b*x +
// d*y + ty. With rotation 90, xscale 200 and yscale 100 the matrix is about a = 0, b = 2, c = -1,
// d = 0, so local (1, 0) lands 2 below the object's position.
KitMatrix KitMovieLocal(const KitDisplay& d) {
  const double radians = d.rotation * 3.14159265358979323846 / 180.0;
  // Most objects are not rotated: no trigonometry for them (same values: cos 0 is 1, sin keeps the zero's sign).
  const double cs = radians == 0 ? 1.0 : std::cos(radians), sn = radians == 0 ? radians : std::sin(radians);
  const double sx = d.xscale / 100.0, sy = d.yscale / 100.0;
  KitMatrix m;
  m.a = static_cast<float>(cs * sx);
  m.b = static_cast<float>(sn * sx);
  m.c = static_cast<float>(-sn * sy);
  m.d = static_cast<float>(cs * sy);
  m.tx = static_cast<float>(d.x);
  m.ty = static_cast<float>(d.y);
  return m;
}

// Applies inner first and outer to its result: (v * inner.mul + inner.add) * outer.mul +
// outer.add. For a channel with inner 0.5 and 0.1 and outer 0.5 and 0.2 this gives mul 0.25 and
// add 0.05 + 0.2 = 0.25. Swapping the arguments changes the add part.
KitColorTransform KitMovieCombine(const KitColorTransform& inner, const KitColorTransform& outer) {
  KitColorTransform r;
  for (int i = 0; i < 4; ++i) {
    r.mul[i] = inner.mul[i] * outer.mul[i];
    r.add[i] = inner.add[i] * outer.mul[i] + outer.add[i];
  }
  return r;
}

// Visible rows of a list, and the first one shown (the selection in view).
int KitMovieRows(const KitDisplay& d) { return std::max(1, static_cast<int>(d.height / std::max(1.0f, d.rowHeight))); }
// Derived from the selection alone: with 5 rows, selection 7 gives first row 3, so rows 3 to 7
// show and the selection is at the bottom, while selection 4 gives 0. Drawing and clicking both
// use this function, which keeps the clicked row the same as the drawn one.
int KitMovieFirstRow(const KitDisplay& d) {
  const int rows = KitMovieRows(d);
  return d.selectedIndex >= rows ? d.selectedIndex - rows + 1 : 0;
}

// The point in the object's own coordinates, false when not invertible.
bool KitMovieToLocal(const KitMatrix& m, float x, float y, float* lx, float* ly) {
  const float det = m.a * m.d - m.b * m.c;
  // Written as a negated comparison so that a NaN determinant is refused too. A scale of 0 ends
  // here as well. The outputs are then left untouched, which is why callers set them beforehand.
  if (!(std::fabs(det) > 1e-12f)) return false;
  const float px = x - m.tx, py = y - m.ty;
  *lx = (m.d * px - m.c * py) / det;
  *ly = (-m.b * px + m.a * py) / det;
  return true;
}

// Climbs from the object to the root, adding each parent's matrix on the outside. The root's own
// matrix is included, as it is in the capture walk, so hits and drawing agree.
KitMatrix KitMovieStageMatrix(const KitObject& object) {
  KitMatrix m = KitMovieLocal(*object.display);
  for (const KitObject* p = object.display->parent; p && p->display; p = p->display->parent) {
    m = m.Then(KitMovieLocal(*p->display));
  }
  return m;
}

// Other listener types, such as "itemClick" or "enterFrame", do not make an object a pointer
// target. An event type the mouse handlers send to plain objects has to be listed here to reach
// them.
bool KitMovieHasPointerListener(const KitDisplay& d) {
  return std::any_of(d.listeners.begin(), d.listeners.end(), [](const KitListener& l) {
    return l.type == "click" || l.type == "mouseDown" || l.type == "mouseUp" || l.type == "rollOver" ||
           l.type == "rollOut";
  });
}

// The focused object while it is still in the movie's tree (a removed one
// holds the focus no more).
std::shared_ptr<KitObject> KitMovieFocused(const KitMovieImpl& m) {
  // The weak pointer still locks while a script or the host holds a removed object, so locking is
  // not proof enough: the parent chain has to lead to the root. The climb is bounded by the tree
  // depth limit.
  std::shared_ptr<KitObject> f = m.focus.lock();
  if (!f || !f->movie) return nullptr;
  const KitObject* o = f.get();
  for (unsigned depth = 0; o && o->display && o != m.root.get() && depth < m.limits.maxTreeDepth; ++depth) {
    o = o->display->parent;
  }
  return o == m.root.get() ? f : nullptr;
}

// Code points of UTF-8 text.
size_t KitMovieCodePoints(const std::string& text) {
  // Counts the bytes that are not continuation bytes (10xxxxxx). A two-byte letter such as C3 A9
  // counts once, through its first byte.
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// ---- Loader ------------------------------------------------------------------

void KitLoader::State::Log(KitLogLevel level, const std::string& text) const {
  // The pointer is copied under the lock and called after it is released. The mutex is not
  // recursive, so a sink that calls back into the loader would otherwise deadlock, and the copy
  // keeps the sink alive if SetLog replaces it meanwhile.
  std::shared_ptr<KitLog> sink;
  {
    std::lock_guard<std::mutex> lock(mutex);
    sink = log;
  }
  if (!sink) return;
  // Scripts log through here: nothing may be thrown through their frames.
  try {
    sink->LogMessage(level, text);
  } catch (...) {
  }
}

bool KitLoader::State::ReadFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out,
                                std::string* error) const {
  // Copied out under the lock as in Log, so slow file access does not hold up other users of the
  // loader state.
  std::shared_ptr<KitFileOpener> files;
  {
    std::lock_guard<std::mutex> lock(mutex);
    files = opener;
  }
  if (!files) {
    *error = "no file opener";
    return false;
  }
  std::unique_ptr<KitFile> file = files->OpenFile(path, 1);
  if (!file) {
    *error = "cannot be opened";
    return false;
  }
  // The reported length refuses a large file before memory is reserved. It is not relied on
  // further: the loop reads until Read returns 0 and counts what really arrives.
  const int64_t length = file->GetLength();
  if (length < 0 || static_cast<uint64_t>(length) > maxBytes) {
    *error = "larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  out->clear();
  out->reserve(static_cast<size_t>(length));
  uint8_t buffer[65536];
  for (;;) {
    const int n = file->Read(buffer, sizeof buffer);
    if (n < 0) {
      *error = "read failed";
      return false;
    }
    if (n == 0) break;
    // The count is capped at the buffer's size, so a Read that reports more than it was given room
    // for does not make the copy run past the buffer.
    out->insert(out->end(), buffer, buffer + std::min<int>(n, int(sizeof buffer)));
    // Checked after each block, so the buffer passes the limit by at most one block of 65536
    // bytes. On failure *out keeps the bytes read so far; callers go by the return value.
    if (out->size() > maxBytes) {
      *error = "larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
  }
  return true;
}

// The state is shared with the definitions and instances made from this loader, so they stay
// usable after the loader is destroyed. A log, translator or font map set later also reaches
// movies that already exist.
KitLoader::KitLoader() : state_(std::make_shared<State>()) {}
KitLoader::~KitLoader() = default;

void KitLoader::SetFileOpener(std::shared_ptr<KitFileOpener> opener) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->opener = std::move(opener);
}
void KitLoader::SetLog(std::shared_ptr<KitLog> log) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->log = std::move(log);
}
void KitLoader::SetTranslator(std::shared_ptr<KitTranslator> translator) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->translator = std::move(translator);
}
void KitLoader::SetImageCreator(std::shared_ptr<KitImageCreator> creator) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->imageCreator = std::move(creator);
}
void KitLoader::SetFontMap(KitFontMap map) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fonts = std::move(map);
}
// An instance copies the limits when it is created, so a change here reaches later loads and
// instances but not those already made.
void KitLoader::SetLimits(const KitLimits& limits) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->limits = limits;
}
KitFontMap KitLoader::GetFontMap() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->fonts;
}
KitLimits KitLoader::GetLimits() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->limits;
}
std::shared_ptr<KitLog> KitLoader::GetLog() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}
std::shared_ptr<KitTranslator> KitLoader::GetTranslator() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->translator;
}

// Returns null on failure, with the message logged and, when error is not null, stored there too.
// ReadFile writes through its error pointer unconditionally, hence the local string.
std::shared_ptr<KitMovieDef> KitLoader::CreateMovie(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string readError;
  if (!state_->ReadFile(path, GetLimits().maxFileBytes, &bytes, &readError)) {
    const std::string message = path + ": movie not read (" + readError + ")";
    state_->Log(KitLogLevel::Error, message);
    if (error) *error = message;
    return nullptr;
  }
  return CreateMovieFromText(path, std::string(bytes.begin(), bytes.end()), error);
}

std::shared_ptr<KitMovieDef> KitLoader::CreateMovieFromText(const std::string& path, const std::string& text,
                                                            std::string* error) {
  std::string message;
  // The loader state goes along because the movie text may name script files and images that are
  // read while parsing.
  std::shared_ptr<KitMovieData> data = KitParseMovie(*state_, path, text, &message);
  if (!data) {
    state_->Log(KitLogLevel::Error, message);
    if (error) *error = message;
    return nullptr;
  }
  return std::make_shared<KitMovieDef>(std::move(data), state_);
}

// ---- Definitions -----------------------------------------------------------------

KitMovieDef::KitMovieDef(std::shared_ptr<const KitMovieData> data, std::shared_ptr<KitLoader::State> loader)
    : data_(std::move(data)), loader_(std::move(loader)) {}
const std::string& KitMovieDef::GetFileName() const { return data_->fileName; }
float KitMovieDef::GetWidth() const { return data_->width; }
float KitMovieDef::GetHeight() const { return data_->height; }
float KitMovieDef::GetFrameRate() const { return data_->frameRate; }
unsigned KitMovieDef::GetFrameCount() const { return static_cast<unsigned>(data_->root.frames.size()); }
// The movie is parsed completely before a definition exists, so loading has always reached the
// last frame.
unsigned KitMovieDef::GetLoadingFrame() const { return GetFrameCount(); }

// Only prepares the instance: the tree is built and the scripts run at the first Advance. The
// parsed data is shared between instances and is const, so everything that changes lives in
// KitMovieImpl.
std::unique_ptr<KitMovie> KitMovieDef::CreateInstance() {
  auto impl = std::make_unique<KitMovieImpl>();
  impl->data = data_;
  impl->loader = loader_;
  {
    std::lock_guard<std::mutex> lock(loader_->mutex);
    impl->limits = loader_->limits;
  }
  // The instance gets a definition of its own over the same data, so the pointer from
  // GetDefinition does not depend on how long the caller keeps this one.
  impl->definition = std::make_unique<KitMovieDef>(data_, loader_);
  return std::make_unique<KitMovie>(std::move(impl));
}

// ---- Instance internals ------------------------------------------------------------

KitMovieImpl::~KitMovieImpl() { Teardown(); }

// lastError holds the latest message alone and without the file name; the log line has the name in
// front.
void KitMovieImpl::Report(const std::string& text) {
  lastError = text;
  loader->Log(KitLogLevel::Error, data->fileName + ": " + text);
}

std::string KitMovieImpl::Translate(const std::string& text) const {
  // Only texts starting with '$' are looked up, and the key is passed with its '$'. Without a
  // translator, or when it does not know the key, the key itself is shown.
  if (text.empty() || text[0] != '$') return text;
  std::shared_ptr<KitTranslator> translator;
  {
    std::lock_guard<std::mutex> lock(loader->mutex);
    translator = loader->translator;
  }
  std::u16string out;
  bool translated = false;
  // Scripts set texts: nothing may be thrown through their frames.
  try {
    translated = translator && translator->Translate(KitUtf8ToUtf16(text), &out);
  } catch (...) {
    translated = false;
  }
  return translated ? KitUtf16ToUtf8(out) : text;
}

// The table holds weak pointers, so it finds objects without keeping them alive: the tree, script
// values or the host own them. Returns null at the object limit, which callers have to handle.
std::shared_ptr<KitObject> KitMovieImpl::NewObject(KitObject::Kind kind) {
  if (objects.size() >= limits.maxObjects) {
    // The limit is reported once rather than for each refused object, since a looping script could
    // flood the log. The test looks at the last error's text, so rewording the message below means
    // changing the searched words too.
    if (lastError.find("more than") == std::string::npos) {
      Report("more than " + std::to_string(limits.maxObjects) + " objects; no new object made");
    }
    return nullptr;
  }
  auto object = std::make_shared<KitObject>();
  object->kind = kind;
  object->handle = gKitMovieNextHandle.fetch_add(1);
  object->movie = this;
  if (kind == KitObject::Kind::Display) object->display = std::make_unique<KitDisplay>();
  objects[object->handle] = object;
  return object;
}

// Builds the object and, for a clip with a symbol, the subtree under it: persistent children
// first, then the elements of frame 1. The caller sets the parent after this returns, so a frame
// action run while building finds the new clip without one.
std::shared_ptr<KitObject> KitMovieImpl::NewDisplay(const KitElementDef& def, unsigned depth) {
  // Besides limiting deep movies, this ends the recursion of a symbol that places itself, directly
  // or through others.
  if (depth >= limits.maxTreeDepth) {
    Report("\"" + def.name + "\" nests deeper than " + std::to_string(limits.maxTreeDepth));
    return nullptr;
  }
  std::shared_ptr<KitObject> object = NewObject(KitObject::Kind::Display);
  if (!object) return nullptr;
  KitDisplay& d = *object->display;
  d.kind = def.kind;
  d.name = def.name;
  d.text = Translate(def.text);
  d.html = def.html;
  d.font = def.font;
  d.size = def.size;
  d.color = def.color;
  d.selectedColor = def.selectedColor;
  d.align = def.align;
  d.wrap = def.wrap;
  d.image = def.image;
  d.rowHeight = def.rowHeight;
  d.minimum = def.minimum;
  d.maximum = def.maximum;
  // std::clamp needs a low bound not above the high one, so a maximum below the minimum is raised
  // to it: minimum 5 and maximum 2 give the value 5.
  d.value = std::clamp(def.value, def.minimum, std::max(def.minimum, def.maximum));
  d.step = def.step;
  d.editable = def.input;
  d.maxChars = static_cast<unsigned>(def.maxChars);
  // A given 1 turns focus on and other non-negative values turn it off, whatever the kind.
  d.focusable = def.focusable < 0 ? (KitMovieIsControl(def.kind) || def.input) : def.focusable == 1;
  d.frame = 1;
  if (def.kind == KitKind::Clip && !def.symbol.empty()) {
    const auto it = data->symbols.find(def.symbol);
    if (it != data->symbols.end()) {
      // Points into the parsed data. That is sound for the object's life in the movie because the
      // movie holds the data, which is const, and a std::map does not move its entries. An unknown
      // symbol leaves an empty clip.
      d.symbol = &it->second;
      d.width = it->second.width;
      d.height = it->second.height;
    }
  }
  // Applied after the defaults above, so that the fields the placement gives replace them. Moving
  // it earlier would let the defaults win.
  KitValue(object).SetDisplayInfo(def.info);
  if (d.symbol) {
    for (const KitElementDef& child : d.symbol->persistent) {
      std::shared_ptr<KitObject> c = NewDisplay(child, depth + 1);
      // A refused child ends the list but not the object, which is returned with the children made
      // so far.
      if (!c) break;
      c->display->parent = object.get();
      d.children.push_back(std::move(c));
    }
    d.frame = 0;
    EnterFrame(*object, 1, depth);
  }
  return object;
}

// Moves the clip to a frame by comparing names with what the previous frame placed. If frame 1
// places A and B and frame 2 places B and C, then A is removed, B stays the same object with its
// state, and C is built. Children that scripts added are not in timelineChildren and are left in
// place. A frame outside the symbol's range is ignored.
void KitMovieImpl::EnterFrame(KitObject& clip, unsigned frame, unsigned depth) {
  KitDisplay& d = *clip.display;
  if (!d.symbol || frame < 1 || frame > d.symbol->frames.size()) return;
  const KitSymbolDef* symbol = d.symbol;
  const KitFrameDef& f = symbol->frames[frame - 1];
  d.frame = frame;
  std::vector<std::string> names;
  for (size_t i = 0; i < f.elements.size(); ++i) {
    // An unnamed element gets a name from its frame and position, such as "#2.0". It therefore
    // matches nothing in another frame and is built anew there, while entering the same frame
    // again keeps it.
    names.push_back(f.elements[i].name.empty() ? "#" + std::to_string(frame) + "." + std::to_string(i)
                                               : f.elements[i].name);
  }
  // Leave what the previous frame placed and this one does not.
  std::vector<std::shared_ptr<KitObject>> gone;
  auto& children = d.children;
  for (auto it = children.begin(); it != children.end();) {
    const std::string& name = (*it)->display->name;
    const bool placed =
        std::find(d.timelineChildren.begin(), d.timelineChildren.end(), name) != d.timelineChildren.end();
    const bool stays = std::find(names.begin(), names.end(), name) != names.end();
    if (placed && !stays) {
      (*it)->display->parent = nullptr;
      // Holds the removed objects until the method ends, so none is destroyed while the child list
      // is being edited.
      gone.push_back(*it);
      it = children.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::string> placedNow;
  for (size_t i = 0; i < f.elements.size(); ++i) {
    const std::string& name = names[i];
    std::shared_ptr<KitObject> existing;
    const bool wasPlaced =
        std::find(d.timelineChildren.begin(), d.timelineChildren.end(), name) != d.timelineChildren.end();
    // Looked up only when the timeline placed that name before, so a new element does not take
    // over a child a script made under the same name.
    if (wasPlaced) existing = KitFindChild(clip, name);
    if (existing) {
      // A kept object gets just the position fields of the new frame. Its text, value, selection
      // and listeners carry on.
      KitValue(existing).SetDisplayInfo(f.elements[i].info);
    } else {
      // Copied because the parsed frame is shared and const, and the generated name has to be
      // filled in.
      KitElementDef def = f.elements[i];
      def.name = name;
      std::shared_ptr<KitObject> c = NewDisplay(def, depth + 1);
      if (!c) break;
      // The clip may have been reshaped by a nested frame action.
      if (!clip.display || clip.display->symbol != symbol) return;
      c->display->parent = &clip;
      children.push_back(std::move(c));
    }
    placedNow.push_back(name);
  }
  // Lists what was really placed, so a name whose object was refused is not taken for a timeline
  // child at the next frame.
  d.timelineChildren = std::move(placedNow);
  // Comes before the action, so an action that sets the clip playing again has the last word.
  if (f.stop) d.playing = false;
  if (!f.action.empty()) {
    const auto key = std::make_pair(symbol, frame);
    // An action is compiled once per symbol and frame and shared by the clips using that symbol. A
    // negative reference from a failed compile is stored too, so the same broken action is not
    // compiled again at each entry.
    auto it = frameActions.find(key);
    if (it == frameActions.end()) {
      it = frameActions
               .emplace(key, ScriptCompileAction(data->fileName + " " + symbol->id + " frame " + std::to_string(frame),
                                                 f.action))
               .first;
    }
    if (it->second >= 0) {
      if (deferActions) {
        // Only a reference to the clip is at hand, so its weak pointer is fetched from the table.
        // Start runs the queue after the scripts.
        const auto self = objects.find(clip.handle);
        if (self != objects.end()) pendingActions.push_back(self->second);
      } else {
        // The last step on purpose: the action may move, change or remove the clip, so nothing
        // here reads it afterwards.
        ScriptCallAction(it->second, clip);
      }
    }
  }
}

// Steps one clip and then its subtree, parents before children. A clip with a single frame is not
// entered again, so its action does not repeat.
void KitMovieImpl::AdvanceClips(KitObject& clip, unsigned depth) {
  if (depth >= limits.maxTreeDepth || !clip.display) return;
  KitDisplay& d = *clip.display;
  if (d.playing && d.symbol && d.symbol->frames.size() > 1) {
    const unsigned total = static_cast<unsigned>(d.symbol->frames.size());
    // Frames count from 1 and wrap: of 3 frames, 1 goes to 2, 2 to 3, and 3 % 3 + 1 brings it back
    // to 1.
    EnterFrame(clip, d.frame % total + 1, depth);
  }
  // A copy, because frame actions of the children can add or remove siblings during the loop. It
  // also keeps each child alive until its turn, and the parent test below skips those taken out
  // meanwhile.
  const std::vector<std::shared_ptr<KitObject>> children =
      clip.display ? clip.display->children : std::vector<std::shared_ptr<KitObject>>();
  for (const auto& child : children) {
    if (child->display && child->display->parent == &clip) AdvanceClips(*child, depth + 1);
  }
}

// The order matters: root and stage, script state, tree of frame 1, scripts, queued frame actions,
// then the "init" event.
void KitMovieImpl::Start() {
  if (started) return;
  // Set before the work, so a start that fails is not tried again at every Advance. The movie
  // stays failed until Restart clears both flags.
  started = true;
  root = NewObject(KitObject::Kind::Display);
  if (!root) {
    failed = true;
    return;
  }
  stage = NewObject(KitObject::Kind::Plain);
  if (stage) {
    KitObjectSet(*stage, "stageWidth", KitValue(double(data->width)));
    KitObjectSet(*stage, "stageHeight", KitValue(double(data->height)));
    KitObjectSet(*stage, "scaleMode", KitValue("showAll"));
  }
  KitDisplay& d = *root->display;
  d.kind = KitKind::Clip;
  d.name = "_root";
  d.symbol = &data->root;
  d.width = data->width;
  d.height = data->height;
  // Has to come before the tree, since entering a frame compiles its action even while running it
  // is put off.
  if (!ScriptOpen()) {
    failed = true;
    return;
  }
  // The tree of frame 1 first, so the scripts find it; frame actions run
  // after the scripts that define what they call.
  deferActions = true;
  for (const KitElementDef& child : data->root.persistent) {
    std::shared_ptr<KitObject> c = NewDisplay(child, 1);
    if (!c) break;
    c->display->parent = root.get();
    d.children.push_back(std::move(c));
  }
  d.frame = 0;
  EnterFrame(*root, 1, 0);
  deferActions = false;
  for (const auto& [name, source] : data->scripts) {
    // The first script that fails ends the start: later scripts, the queued actions and "init" do
    // not run.
    if (!ScriptRun(name, source)) {
      failed = true;
      return;
    }
  }
  // Taken into a local list first. Deferring is off by now, so clips entered from here on run
  // their actions at once.
  const std::vector<std::weak_ptr<KitObject>> pending = std::move(pendingActions);
  pendingActions.clear();
  for (const auto& weak : pending) {
    // An earlier action may have removed a clip queued after it, and such a clip is skipped.
    const std::shared_ptr<KitObject> clip = weak.lock();
    if (!clip || !clip->display || !clip->display->symbol) continue;
    const auto it = frameActions.find(std::make_pair(clip->display->symbol, clip->display->frame));
    if (it != frameActions.end() && it->second >= 0) ScriptCallAction(it->second, *clip);
  }
  if (root) Dispatch(*root, "init", KitValue(), false);
}

// Takes the instance apart for Restart and for the destructor. It first collects strong pointers
// to the living objects, so none is destroyed while links between others are still being cut.
// Running it again on an emptied movie finds nothing left to do.
void KitMovieImpl::Teardown() {
  std::vector<std::shared_ptr<KitObject>> live;
  live.reserve(objects.size());
  for (auto& entry : objects) {
    if (auto o = entry.second.lock()) live.push_back(std::move(o));
  }
  objects.clear();
  for (auto& o : live) {
    // Objects the host still holds outlive the movie. The null tells them, and the checks on movie
    // elsewhere, that there is no movie to call.
    o->movie = nullptr;
    // The references belong to the script state closed below, so they are forgotten rather than
    // released one by one.
    o->luaRef = -2;
  }
  // Cycles through members, listeners and children go with the movie.
  for (auto& o : live) {
    // Objects point at each other through shared pointers, and two that do so would never be freed
    // by counting alone. Emptying each one breaks those rings.
    o->members.clear();
    o->elements.clear();
    o->native.reset();
    if (o->display) {
      o->display->children.clear();
      o->display->listeners.clear();
      o->display->parent = nullptr;
    }
  }
  root.reset();
  stage.reset();
  focus.reset();
  pressed.reset();
  hovered.reset();
  pendingActions.clear();
  // Closed while live still holds the objects, so script values that let go of one do not destroy
  // it in the middle of closing. The objects go on the next line.
  ScriptClose();
  live.clear();
}

// ---- Instances ---------------------------------------------------------------------

KitMovie::KitMovie(std::unique_ptr<KitMovieImpl> impl) : impl_(std::move(impl)) { impl_->owner = this; }
KitMovie::~KitMovie() = default;

const KitMovieDef* KitMovie::GetDefinition() const { return impl_->definition.get(); }
void KitMovie::SetExternalInterface(std::shared_ptr<KitExternalInterface> handler) {
  impl_->external = std::move(handler);
}

// The first call just starts the movie and uses no time. Later calls run whole frames, at most 1 +
// catchUpFrames. At 30 frames a second with catchUpFrames 2, a call of 0.21 s is worth 6.3 frames:
// 3 are run, 3 are dropped and about 0.01 s is carried on.
void KitMovie::Advance(double seconds, unsigned catchUpFrames) {
  KitMovieImpl& m = *impl_;
  // A restart asked for by the movie's own code is done here, and the start follows in the same
  // call.
  if (m.restartPending) Restart();
  if (!m.started) {
    m.Start();
    return;
  }
  if (m.failed || !m.root) return;
  // Negative, zero, infinite and NaN times add nothing, and one call adds at most 60 seconds.
  if (std::isfinite(seconds) && seconds > 0) m.timeCarry += std::min(seconds, 60.0);
  const double frameTime = 1.0 / m.data->frameRate;
  unsigned steps = 0;
  while (m.timeCarry >= frameTime && steps < 1 + catchUpFrames) {
    m.timeCarry -= frameTime;
    // Held for the step, so the root outlives whatever the scripts do to the tree.
    const std::shared_ptr<KitObject> root = m.root;
    m.AdvanceClips(*root, 0);
    m.Dispatch(*root, "enterFrame", KitValue(), false);
    ++steps;
  }
  // Drops the whole frames that were not run and keeps the fraction, so a long stall does not
  // leave a backlog that grows from call to call.
  if (m.timeCarry >= frameTime) m.timeCarry = std::fmod(m.timeCarry, frameTime);
}

void KitMovie::Restart() {
  // Asked from inside the movie's own calls, the restart waits for the next
  // Advance: the tree and the script state are still on the stack.
  if (impl_->luaDepth > 0 || impl_->eventDepth > 0) {
    impl_->restartPending = true;
    return;
  }
  impl_->restartPending = false;
  // From here until the next Advance there is no root, so variables, Invoke and input return false
  // and GetRoot returns undefined.
  impl_->Teardown();
  impl_->started = false;
  impl_->failed = false;
  impl_->timeCarry = 0;
}

bool KitMovie::IsStarted() const { return impl_->started && !impl_->failed; }

namespace {

// The topmost visible object under a stage point that takes pointer input.
std::shared_ptr<KitObject> KitMovieHit(const std::shared_ptr<KitObject>& object, float x, float y, unsigned depth,
                                       unsigned maxDepth) {
  if (!object->display || !object->display->visible || depth >= maxDepth) return nullptr;
  const KitDisplay& d = *object->display;
  // Later children are drawn on top, so they are tried first, and children come before the object
  // itself. They are tried even where the point lies outside the parent, whose size does not clip
  // them.
  for (auto it = d.children.rbegin(); it != d.children.rend(); ++it) {
    if (auto hit = KitMovieHit(*it, x, y, depth + 1, maxDepth)) return hit;
  }
  if (!KitMovieIsControl(d.kind) && !KitMovieHasPointerListener(d)) return nullptr;
  // A disabled object lets the point through to what lies behind it, while its children have
  // already had their chance above.
  if (!d.enabled) return nullptr;
  float lx = 0, ly = 0;
  if (!KitMovieToLocal(KitMovieStageMatrix(*object), x, y, &lx, &ly)) return nullptr;
  // The right and bottom edges are outside: a width of 100 takes 0 up to but not including 100.
  // Neighbours that touch therefore never both claim a point, and an object without size is not
  // hit.
  if (lx >= 0 && ly >= 0 && lx < d.width && ly < d.height) return object;
  return nullptr;
}

// Builds the plain object an event carries. At the object limit it returns undefined, so the event
// still goes out, without its fields.
KitValue KitMovieFields(KitMovieImpl& m, std::initializer_list<std::pair<const char*, KitValue>> fields) {
  std::shared_ptr<KitObject> o = m.NewObject(KitObject::Kind::Plain);
  if (!o) return KitValue();
  for (const auto& f : fields) o->members.emplace_back(f.first, f.second);
  return KitValue(o);
}

// The index is stored before the event, so listeners read the new selection. Choosing the same
// index again sends nothing.
void KitMovieSelect(KitMovieImpl& m, KitObject& control, int index) {
  KitDisplay& d = *control.display;
  if (index == d.selectedIndex) return;
  d.selectedIndex = index;
  m.Dispatch(control, "indexChange", KitMovieFields(m, {{"index", KitValue(int32_t(index))}}), false);
}

// Accepts a range given in either order, snaps to steps counted from the minimum, and sends an
// event only on a real change.
void KitMovieSetValue(KitMovieImpl& m, KitObject& control, double value) {
  KitDisplay& d = *control.display;
  value = std::clamp(value, std::min(d.minimum, d.maximum), std::max(d.minimum, d.maximum));
  if (d.step > 0) value = d.minimum + std::round((value - d.minimum) / d.step) * d.step;
  // Snapping can leave the range again: with range 0 to 10 and step 4, the value 10 rounds to 3
  // steps, which is 12, and is brought back to 10.
  value = std::clamp(value, std::min(d.minimum, d.maximum), std::max(d.minimum, d.maximum));
  if (value == d.value) return;
  d.value = value;
  m.Dispatch(control, "valueChange", KitMovieFields(m, {{"value", KitValue(value)}}), false);
}

// A key press on a list sends both events at once, while the mouse sends the press when the button
// goes down and the click on release. The item is read once, so both events carry the same one
// even if the press listener changes the data.
void KitMovieItemEvents(KitMovieImpl& m, KitObject& control, int index, bool press, bool click) {
  const KitValue item = KitDataItem(control, index);
  if (press) {
    m.Dispatch(control, "itemPress", KitMovieFields(m, {{"index", KitValue(int32_t(index))}, {"item", item}}), false);
  }
  if (click && control.display) {
    m.Dispatch(control, "itemClick", KitMovieFields(m, {{"index", KitValue(int32_t(index))}, {"item", item}}), false);
  }
}

// A control's own answer to a key press; true when it used the key.
bool KitMovieControlKey(KitMovieImpl& m, KitObject& control, uint32_t code) {
  KitDisplay& d = *control.display;
  if (!d.enabled) return false;
  const int count = static_cast<int>(KitDataCount(control));
  switch (d.kind) {
    case KitKind::List:
      if ((code == kKitKeyUp || code == kKitKeyDown) && count > 0) {
        // With nothing selected (-1), Down gives 0 and Up gives -2, which is clamped to 0, so
        // either key selects the first item.
        const int next = std::clamp(d.selectedIndex + (code == kKitKeyUp ? -1 : 1), 0, count - 1);
        // At either end the key counts as unused, and the caller can do something else with it.
        if (next == d.selectedIndex) return false;
        KitMovieSelect(m, control, next);
        return true;
      }
      // The upper bound is tested because the data may have shrunk since the selection was made.
      if ((code == kKitKeyReturn || code == m.acceptKey) && d.selectedIndex >= 0 && d.selectedIndex < count) {
        KitMovieItemEvents(m, control, d.selectedIndex, true, true);
        return true;
      }
      return false;
    case KitKind::Stepper:
      if ((code == kKitKeyLeft || code == kKitKeyRight) && count > 0) {
        const int next = std::clamp(d.selectedIndex + (code == kKitKeyLeft ? -1 : 1), 0, count - 1);
        if (next == d.selectedIndex) return false;
        KitMovieSelect(m, control, next);
        return true;
      }
      return false;
    case KitKind::Slider:
      if (code == kKitKeyLeft || code == kKitKeyRight) {
        // Without a step the slider moves by a tenth of its range, so 0 to 50 moves by 5.
        const double step = d.step > 0 ? d.step : (d.maximum - d.minimum) / 10.0;
        const double before = d.value;
        KitMovieSetValue(m, control, d.value + (code == kKitKeyLeft ? -step : step));
        return d.value != before;
      }
      return false;
    case KitKind::Text:
      if (d.editable && code == kKitKeyBackspace && !d.text.empty()) {
        // Goes back over continuation bytes so that a whole character is erased: for the bytes 61
        // C3 A9 the cut falls at index 1 and leaves 61.
        size_t end = d.text.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(d.text[end]) & 0xC0) == 0x80) --end;
        d.text.erase(end);
        m.Dispatch(control, "change", KitValue(), false);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// What a key means for navigation, whichever device sent it: movies test
// this rather than codes, since the pad's accept and back trade codes with
// the button layout.
const char* KitMovieNav(const KitMovieImpl& m, uint32_t code) {
  // Tested first, so the accept key wins over its other meaning. With pad B as accept key, B gives
  // "enter" and A gives "escape".
  if (code == kKitKeyReturn || code == m.acceptKey) return "enter";
  const bool padBack = (code == kKitKeyPadA || code == kKitKeyPadB) && code != m.acceptKey;
  if (code == kKitKeyEscape || padBack) return "escape";
  switch (code) {
    case kKitKeyUp: return "up";
    case kKitKeyDown: return "down";
    case kKitKeyLeft: return "left";
    case kKitKeyRight: return "right";
    case kKitKeyTab: return "tab";
    default: return "";
  }
}

// Collects the Tab order: parents before children, siblings in child order. A hidden object leaves
// out its whole subtree, a disabled one only itself.
void KitMovieFocusables(const std::shared_ptr<KitObject>& object, std::vector<std::shared_ptr<KitObject>>* out,
                        unsigned depth, unsigned maxDepth) {
  if (!object->display || !object->display->visible || depth >= maxDepth) return;
  if (object->display->focusable && object->display->enabled) out->push_back(object);
  for (const auto& child : object->display->children) KitMovieFocusables(child, out, depth + 1, maxDepth);
}

}  // namespace

bool KitMovie::HandleMouseMove(float x, float y) {
  KitMovieImpl& m = *impl_;
  if (!m.movieFocused || !m.root || m.failed || !std::isfinite(x) || !std::isfinite(y)) return false;
  m.mouseX = x;
  m.mouseY = y;
  const std::shared_ptr<KitObject> pressed = m.pressed.lock();
  // A slider held by the mouse follows the pointer even outside its bounds, and hovering is not
  // updated during the drag.
  if (pressed && pressed->display && pressed->display->kind == KitKind::Slider && pressed->movie) {
    float lx = 0, ly = 0;
    if (KitMovieToLocal(KitMovieStageMatrix(*pressed), x, y, &lx, &ly) && pressed->display->width > 0) {
      const KitDisplay& d = *pressed->display;
      // On a slider 200 wide with range 0 to 10, a pointer at local x 50 gives 2.5, which
      // KitMovieSetValue then snaps to the step.
      KitMovieSetValue(m, *pressed, d.minimum + (d.maximum - d.minimum) * std::clamp(lx / d.width, 0.0, 1.0));
    }
    return true;
  }
  const std::shared_ptr<KitObject> hit = KitMovieHit(m.root, x, y, 0, m.limits.maxTreeDepth);
  const std::shared_ptr<KitObject> old = m.hovered.lock();
  if (hit != old) {
    // Stored before the events, so listeners that cause another move are compared with the new
    // object. The old object is told first, and each is checked again because the other's listener
    // may have changed the tree.
    m.hovered = hit;
    if (old && old->movie && old->display) m.Dispatch(*old, "rollOut", KitValue(), false);
    if (hit && hit->movie && hit->display) m.Dispatch(*hit, "rollOver", KitValue(), false);
  }
  return hit != nullptr;
}

bool KitMovie::HandleMouseButton(unsigned button, bool down, float x, float y) {
  KitMovieImpl& m = *impl_;
  if (!m.movieFocused || !m.root || m.failed || !std::isfinite(x) || !std::isfinite(y)) return false;
  m.mouseX = x;
  m.mouseY = y;
  std::shared_ptr<KitObject> hit = KitMovieHit(m.root, x, y, 0, m.limits.maxTreeDepth);
  // Only button 0 presses and clicks; the others just tell the host whether something is under the
  // pointer.
  if (button != 0) return hit != nullptr;
  if (!down) {
    const std::shared_ptr<KitObject> pressed = m.pressed.lock();
    // Cleared before events go out, so a slider drag ends even when the release is outside or a
    // listener sends more input.
    m.pressed.reset();
    if (!hit) return pressed != nullptr;
    m.Dispatch(*hit, "mouseUp", KitValue(), true);
    // A click needs press and release on the same object; "mouseUp" goes to whatever is under the
    // pointer.
    if (hit == pressed && hit->display) {
      KitDisplay& d = *hit->display;
      // The pressed row is clicked if it is still the selection, so a listener that moved the
      // selection in between cancels the click.
      if (d.kind == KitKind::List && d.pressedRow >= 0 && d.pressedRow == d.selectedIndex) {
        KitMovieItemEvents(m, *hit, d.pressedRow, false, true);
      }
      if (hit->display) m.Dispatch(*hit, "click", KitValue(), true);
    }
    return true;
  }
  if (!hit) return false;
  m.pressed = hit;
  KitDisplay& d = *hit->display;
  // Focus moves before the control reacts, so the focus events come ahead of the item and value
  // events.
  if (d.focusable) SetFocus(KitValue(hit));
  float lx = 0, ly = 0;
  KitMovieToLocal(KitMovieStageMatrix(*hit), x, y, &lx, &ly);
  const int count = static_cast<int>(KitDataCount(*hit));
  // Forgets the row of an earlier press, so a press on the empty part of a list cannot click that
  // row on release.
  d.pressedRow = -1;
  if (d.kind == KitKind::List) {
    // With first row 3, row height 24 and local y 50 this is 3 + 2 = row 5. Space below the last
    // item gives a row past count and selects nothing.
    const int row = KitMovieFirstRow(d) + static_cast<int>(ly / std::max(1.0f, d.rowHeight));
    if (row >= 0 && row < count) {
      d.pressedRow = row;
      KitMovieSelect(m, *hit, row);
      KitMovieItemEvents(m, *hit, row, true, false);
    }
  } else if (d.kind == KitKind::Stepper && count > 0) {
    // The left half steps back and the right half forward, without wrapping at the ends.
    KitMovieSelect(m, *hit, std::clamp(d.selectedIndex + (lx < d.width / 2 ? -1 : 1), 0, count - 1));
  } else if (d.kind == KitKind::Slider && d.width > 0) {
    KitMovieSetValue(m, *hit, d.minimum + (d.maximum - d.minimum) * std::clamp(lx / d.width, 0.0, 1.0));
  }
  if (hit->display) m.Dispatch(*hit, "mouseDown", KitValue(), true);
  return true;
}

// Offers the key in turn to the "input" listeners from the focused object upwards, to the focused
// control, and to Tab navigation; the first that uses it ends the search. Without a focus the root
// is the target. A key release gets no further than the listeners.
bool KitMovie::HandleKey(uint32_t code, bool down, unsigned controller) {
  KitMovieImpl& m = *impl_;
  if (!m.movieFocused || !m.root || m.failed) return false;
  std::shared_ptr<KitObject> target = KitMovieFocused(m);
  if (!target) target = m.root;
  const KitValue fields = KitMovieFields(m, {{"code", KitValue(code)},
                                             {"value", KitValue(down ? "keyDown" : "keyUp")},
                                             {"nav", KitValue(KitMovieNav(m, code))},
                                             {"controllerIdx", KitValue(static_cast<uint32_t>(controller))}});
  bool consumed = m.Dispatch(*target, "input", fields, true);
  if (!consumed && down && target->display && target != m.root) consumed = KitMovieControlKey(m, *target, code);
  if (!consumed && down && code == kKitKeyTab && m.root) {
    std::vector<std::shared_ptr<KitObject>> order;
    KitMovieFocusables(m.root, &order, 0, m.limits.maxTreeDepth);
    if (!order.empty()) {
      const auto at = std::find(order.begin(), order.end(), KitMovieFocused(m));
      // Wraps from the last object to the first. A focus that is missing from the list, because it
      // is empty, hidden or disabled, also leads to the first.
      const auto next = at == order.end() || at + 1 == order.end() ? order.begin() : at + 1;
      consumed = SetFocus(KitValue(*next));
    }
  }
  return consumed;
}

bool KitMovie::HandleChar(uint32_t character, unsigned controller) {
  KitMovieImpl& m = *impl_;
  if (!m.movieFocused || !m.root || m.failed || character == 0 || character > 0x10FFFF) return false;
  std::shared_ptr<KitObject> target = KitMovieFocused(m);
  if (!target) target = m.root;
  const KitValue fields = KitMovieFields(m, {{"char", KitValue(character)},
                                             {"value", KitValue("char")},
                                             {"controllerIdx", KitValue(static_cast<uint32_t>(controller))}});
  // A listener that uses the character keeps it from being typed into the field.
  if (m.Dispatch(*target, "input", fields, true)) return true;
  // A focused input field takes printable characters; surrogate halves are
  // no characters of their own and are left alone.
  if (!target->display || !target->display->editable || !target->display->enabled) return false;
  if (character < 0x20 || character == 0x7F || (character >= 0xD800 && character <= 0xDFFF)) return false;
  KitDisplay& d = *target->display;
  // The limit counts characters, not bytes. At the limit the character is still reported as used,
  // but the text stays and no "change" is sent.
  if (KitMovieCodePoints(d.text) < d.maxChars) {
    std::u16string unit;
    if (character > 0xFFFF) {
      // The conversion helper takes UTF-16, so a character above FFFF is split in two: 1F600 less
      // 10000 is F600, giving D83D and DE00.
      unit += static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
      unit += static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
    } else {
      unit += static_cast<char16_t>(character);
    }
    d.text += KitUtf16ToUtf8(unit);
    m.Dispatch(*target, "change", KitValue(), false);
  }
  return true;
}

void KitMovie::SetAcceptKey(uint32_t code) { impl_->acceptKey = code; }

// While this is false the mouse, key and character handlers refuse input. The focused object is
// remembered for later.
void KitMovie::SetMovieFocused(bool focused) { impl_->movieFocused = focused; }
bool KitMovie::IsMovieFocused() const { return impl_->movieFocused; }

// Undefined or null clears the focus. Objects of another movie and those that are not display
// objects are refused. Whether the object is marked focusable is not asked.
bool KitMovie::SetFocus(const KitValue& displayObject) {
  KitMovieImpl& m = *impl_;
  std::shared_ptr<KitObject> next;
  if (!displayObject.IsUndefined() && !displayObject.IsNull()) {
    next = displayObject.GetObjectRecord();
    if (!next || !next->display || next->movie != &m) return false;
  }
  const std::shared_ptr<KitObject> old = m.focus.lock();
  if (old == next) return true;
  m.focus = next;
  if (old && old->movie) m.Dispatch(*old, "focusOut", KitValue(), false);
  // The "focusOut" listener may have moved the focus elsewhere, and that call has then sent its
  // own "focusIn"; the test avoids telling an object that no longer has the focus.
  if (next && next->movie && m.focus.lock() == next) m.Dispatch(*next, "focusIn", KitValue(), false);
  return true;
}

KitValue KitMovie::GetFocus() const {
  std::shared_ptr<KitObject> f = KitMovieFocused(*impl_);
  return f ? KitValue(f) : KitValue();
}

void KitMovie::SetVisible(bool visible) { impl_->visible = visible; }
bool KitMovie::GetVisible() const { return impl_->visible; }
void KitMovie::SetBackgroundAlpha(float alpha) {
  impl_->backgroundAlpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 1.0f;
}

namespace {

// "a.b" gives a and b, and a leading root name is dropped, so "_root" alone gives no parts and
// means the root itself. An empty path or a double dot gives an empty part, which KitMovieStep
// refuses.
std::vector<std::string> KitMovieSplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!parts.empty() && (parts[0] == "_root" || parts[0] == "root")) parts.erase(parts.begin());
  return parts;
}

bool KitMovieIsIndex(const std::string& s, unsigned* out) {
  // At most 9 digits, so the largest index, 999999999, fits an unsigned and std::stoul cannot
  // throw.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = static_cast<unsigned>(std::stoul(s));
  return true;
}

bool KitMovieStep(const KitValue& from, const std::string& part, KitValue* out) {
  if (part.empty() || !from.IsObject()) return false;
  unsigned index = 0;
  // In "list.2" the 2 picks the third element when list is an array; on other objects it is looked
  // up as a member name.
  if (from.IsArray() && KitMovieIsIndex(part, &index)) return from.GetElement(index, out);
  return from.GetMember(part, out);
}

}  // namespace

bool KitMovie::GetVariable(const std::string& path, KitValue* out) const {
  KitMovieImpl& m = *impl_;
  if (!m.root) return false;
  KitValue value(m.root);
  for (const std::string& part : KitMovieSplitPath(path)) {
    KitValue next;
    if (!KitMovieStep(value, part, &next)) return false;
    value = std::move(next);
  }
  // An undefined value counts as not found, and *out is written only on success.
  if (value.IsUndefined()) return false;
  *out = std::move(value);
  return true;
}

bool KitMovie::SetVariable(const std::string& path, const KitValue& value) {
  KitMovieImpl& m = *impl_;
  if (!m.root) return false;
  std::vector<std::string> parts = KitMovieSplitPath(path);
  if (parts.empty() || parts.back().empty()) return false;
  KitValue owner(m.root);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    KitValue next;
    // The objects on the way have to exist already; missing ones are not created.
    if (!KitMovieStep(owner, parts[i], &next)) return false;
    owner = std::move(next);
  }
  unsigned index = 0;
  if (owner.IsArray() && KitMovieIsIndex(parts.back(), &index)) return owner.SetElement(index, value);
  return owner.SetMember(parts.back(), value);
}

// result may be null. When given, it is reset to undefined first, so it holds no old value after a
// failure.
bool KitMovie::Invoke(const std::string& path, KitValue* result, const KitValue* args, unsigned count) {
  KitMovieImpl& m = *impl_;
  KitValue ignored;
  KitValue* out = result ? result : &ignored;
  *out = KitValue();
  if (!m.root) return false;
  std::vector<std::string> parts = KitMovieSplitPath(path);
  if (parts.empty() || parts.back().empty()) return false;
  KitValue owner(m.root);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    KitValue next;
    if (!KitMovieStep(owner, parts[i], &next)) {
      m.Report("Invoke \"" + path + "\": \"" + parts[i] + "\" not found");
      return false;
    }
    owner = std::move(next);
  }
  return owner.Invoke(parts.back(), out, args, count);
}

// Makes a built-in kind, or else treats the name as a path to a constructor function and calls it
// with a new plain object as "this". The constructor's own return value is ignored.
KitValue KitMovie::CreateObject(const std::string& className, const KitValue* args, unsigned count) {
  KitMovieImpl& m = *impl_;
  if (className.empty() || className == "Object") return KitValue(m.NewObject(KitObject::Kind::Plain));
  if (className == "Array" || className == "DataProvider") {
    KitValue array(m.NewObject(KitObject::Kind::Array));
    if (!array.IsObject()) return KitValue();
    if (className == "DataProvider") {
      // Takes a copy of the element list, so adding to or removing from the source array later
      // does not change the provider.
      if (count > 0 && args[0].IsArray()) array.GetObjectRecord()->elements = args[0].GetObjectRecord()->elements;
    } else {
      for (unsigned i = 0; i < count; ++i) array.PushBack(args[i]);
    }
    return array;
  }
  KitValue constructor;
  if (GetVariable(className, &constructor) && constructor.IsFunction()) {
    KitValue object(m.NewObject(KitObject::Kind::Plain));
    if (!object.IsObject()) return KitValue();
    KitValue ignored;
    if (constructor.Call(object, &ignored, args, count)) return object;
    m.Report("CreateObject: the constructor of class \"" + className + "\" failed");
    return KitValue();
  }
  m.Report("CreateObject: no class \"" + className + "\"");
  return KitValue();
}

KitValue KitMovie::CreateArray() { return KitValue(impl_->NewObject(KitObject::Kind::Array)); }
KitValue KitMovie::CreateString(const std::string& text) { return KitValue(text); }

KitValue KitMovie::CreateFunction(std::shared_ptr<KitFunctionHandler> handler, void* userData) {
  if (!handler) return KitValue();
  std::shared_ptr<KitObject> f = impl_->NewObject(KitObject::Kind::Function);
  if (!f) return KitValue();
  f->native = std::move(handler);
  // Kept as a plain pointer that nothing here frees, so the host has to keep what it points to
  // valid as long as the function can be called.
  f->userData = userData;
  return KitValue(f);
}

// A handle keeps nothing alive: once the object is gone, or after a restart, the result is
// undefined.
KitValue KitMovie::FindObject(KitHandle handle) const {
  const auto it = impl_->objects.find(handle);
  if (it == impl_->objects.end()) return KitValue();
  std::shared_ptr<KitObject> o = it->second.lock();
  return o ? KitValue(o) : KitValue();
}

KitValue KitMovie::GetRoot() const { return impl_->root ? KitValue(impl_->root) : KitValue(); }

bool KitMovie::DispatchEvent(const KitValue& target, const std::string& type, const KitValue& fields) {
  const std::shared_ptr<KitObject>& o = target.GetObjectRecord();
  // Refuses values that are not display objects of this movie, including objects left over from
  // before a restart, whose movie is null.
  if (!o || !o->display || o->movie != impl_.get()) return false;
  return impl_->Dispatch(*o, type, fields, true);
}

namespace {

// KitMatrix::Then, the same sums in the same order, inlined into the walk:
// the out-of-line call read back each matrix just stored field by field.
inline KitMatrix KitMovieThen(const KitMatrix& inner, const KitMatrix& o) {
  KitMatrix r;
  r.a = o.a * inner.a + o.c * inner.b;
  r.b = o.b * inner.a + o.d * inner.b;
  r.c = o.a * inner.c + o.c * inner.d;
  r.d = o.b * inner.c + o.d * inner.d;
  // The inner offset passes through the outer matrix: an offset of 10 inside a parent scaled by 2
  // becomes 20 before the parent's own offset is added.
  r.tx = o.a * inner.tx + o.c * inner.ty + o.tx;
  r.ty = o.b * inner.tx + o.d * inner.ty + o.ty;
  return r;
}

// The state of one capture. It walks the tree depth first and writes one command per shape, image
// or text, in drawing order, so later commands lie on top.
struct KitMovieCapture {
  KitMovieCapture(const KitMovieImpl& m, KitDrawList* list) : movie(m), out(list) {}

  const KitMovieImpl& movie;
  KitDrawList* out;
  size_t used = 0;  // commands of *out written this capture
  // The last font name resolved and its entry: a movie's texts mostly share a font.
  bool haveFont = false;
  std::string fontName;
  KitFontMap::Entry font;
  std::string label;  // a row's label, its storage kept from row to row

  // The next command, reset to a new one's values. The list's earlier
  // commands are written over rather than made again, so a host that
  // captures into the same list every frame keeps their strings' storage.
  // Every caller sets kind, matrix, cx, width and height; the rest is reset
  // here (a field added to KitDrawCommand is reset here too).
  KitDrawCommand& Next() {
    if (used == out->commands.size()) {
      ++used;
      // Growing the list may move its commands, so a reference from an earlier Next must not be
      // used after this.
      return out->commands.emplace_back();
    }
    KitDrawCommand& c = out->commands[used++];
    static const KitDrawCommand kNew;
    c.color = kNew.color;
    // Released here so that a reused command does not keep an image alive that is no longer drawn.
    c.image.reset();
    c.text.clear();
    c.html = kNew.html;
    c.font.clear();
    c.fontFlags = kNew.fontFlags;
    c.fontSize = kNew.fontSize;
    c.align = kNew.align;
    c.wrap = kNew.wrap;
    return c;
  }

  const KitFontMap::Entry& Font(const std::string& name) {
    // Takes the loader's lock only when the font name changes. Since each capture starts without
    // an entry, a new font map shows from the next capture on.
    if (!haveFont || name != fontName) {
      std::lock_guard<std::mutex> lock(movie.loader->mutex);
      font = movie.loader->fonts.Resolve(name);
      fontName = name;
      haveFont = true;
    }
    return font;
  }

  void Text(const KitMatrix& m, const KitColorTransform& cx, float w, float h, const KitDisplay& d,
            const std::string& text, KitTextAlign align, uint32_t color) {
    if (text.empty()) return;
    KitDrawCommand& c = Next();
    c.kind = KitDrawCommand::Kind::Text;
    c.matrix = m;
    c.cx = cx;
    c.width = w;
    c.height = h;
    c.color = color;
    c.text.assign(text);
    // Markup applies to text fields alone; labels of lists and steppers are drawn as plain text.
    c.html = d.html && d.kind == KitKind::Text;
    const KitFontMap::Entry& resolved = Font(d.font);
    c.font.assign(resolved.font);
    c.fontFlags = resolved.flags;
    c.fontSize = d.size * resolved.scale;
    c.align = align;
    c.wrap = d.wrap;
  }

  void Rect(const KitMatrix& m, const KitColorTransform& cx, float x, float y, float w, float h, uint32_t color) {
    if (w <= 0 || h <= 0) return;
    KitDrawCommand& c = Next();
    c.kind = KitDrawCommand::Kind::Rect;
    KitMatrix offset;
    offset.tx = x;
    offset.ty = y;
    // The offset is in the object's own coordinates, so it is scaled and turned along with the
    // object.
    c.matrix = KitMovieThen(offset, m);
    c.cx = cx;
    c.width = w;
    c.height = h;
    c.color = color;
  }

  void Walk(const KitObject& object, const KitMatrix& parent, const KitColorTransform& parentCx, unsigned depth) {
    if (!object.display || depth >= movie.limits.maxTreeDepth) return;
    const KitDisplay& d = *object.display;
    // An alpha of 0 drops the whole subtree, since children multiply their alpha with it.
    if (!d.visible || d.alpha <= 0) return;
    const KitMatrix m = KitMovieThen(KitMovieLocal(d), parent);
    KitColorTransform own = d.cx;
    // Alpha is in percent: 50 multiplies by 0.5, and a child at 50 inside a parent at 50 ends at
    // 0.25 through the combination below.
    own.mul[3] *= static_cast<float>(d.alpha / 100.0);
    const KitColorTransform cx = KitMovieCombine(own, parentCx);
    const float w = static_cast<float>(d.width), h = static_cast<float>(d.height);
    // The data functions and FindMember take a non-const object, though the capture itself works
    // on a const movie.
    KitObject& self = const_cast<KitObject&>(object);
    switch (d.kind) {
      case KitKind::Rect:
        Rect(m, cx, 0, 0, w, h, d.color);
        break;
      case KitKind::Image:
        if (d.image) {
          KitDrawCommand& c = Next();
          c.kind = KitDrawCommand::Kind::Image;
          c.matrix = m;
          c.cx = cx;
          c.width = w;
          c.height = h;
          c.image = d.image;
        }
        break;
      case KitKind::Text:
        Text(m, cx, w, h, d, d.text, d.align, d.color);
        break;
      case KitKind::List: {
        const int count = static_cast<int>(KitDataCount(self));
        const int rows = KitMovieRows(d);
        const int first = KitMovieFirstRow(d);
        // An array's rows are read where they are (KitDataItem copies each);
        // other providers answer through their requestItemAt.
        const KitValue* provider = self.FindMember("dataProvider");
        const KitObject* array = provider && provider->IsArray() ? provider->GetObjectRecord().get() : nullptr;
        const KitValue none;
        for (int r = 0; r < rows && first + r < count; ++r) {
          const int index = first + r;
          KitMatrix row;
          row.ty = static_cast<float>(r) * d.rowHeight;
          const KitMatrix rm = KitMovieThen(row, m);
          // Drawn before the label, so the highlight lies behind the text.
          if (index == d.selectedIndex) Rect(rm, cx, 0, 0, w, d.rowHeight, d.selectedColor);
          if (array) {
            // Items past the array's end are shown as an undefined value instead of being read.
            KitItemLabelInto(size_t(index) < array->elements.size() ? array->elements[size_t(index)] : none, &label);
          } else {
            KitItemLabelInto(KitDataItem(self, index), &label);
          }
          Text(rm, cx, w, d.rowHeight, d, label, d.align, d.color);
        }
        break;
      }
      case KitKind::Stepper: {
        // An arrow is as wide as the control is high, up to a quarter of its width: 200 by 24
        // gives arrows of 24 and 152 for the label.
        const float arrow = std::min(w / 4, h);
        Text(m, cx, arrow, h, d, "<", KitTextAlign::Left, d.color);
        KitMatrix mid;
        mid.tx = arrow;
        Text(KitMovieThen(mid, m), cx, w - 2 * arrow, h, d, KitItemLabel(KitDataItem(self, d.selectedIndex)),
             KitTextAlign::Center, d.color);
        KitMatrix right;
        right.tx = w - arrow;
        Text(KitMovieThen(right, m), cx, arrow, h, d, ">", KitTextAlign::Right, d.color);
        break;
      }
      case KitKind::Slider: {
        const double span = d.maximum - d.minimum;
        // An empty or reversed range draws the thumb at the left instead of dividing by zero.
        const float t = span > 0 ? static_cast<float>(std::clamp((d.value - d.minimum) / span, 0.0, 1.0)) : 0.0f;
        const float track = std::max(2.0f, h / 5);
        Rect(m, cx, 0, (h - track) / 2, w, track, 0xFF606060);
        Rect(m, cx, 0, (h - track) / 2, w * t, track, d.selectedColor);
        const float thumb = std::max(4.0f, h / 2);
        // The thumb is centred on the value but kept inside: at width 200 and height 20 it is 10
        // wide, at 95 for the middle and at 0, not -5, for the minimum.
        Rect(m, cx, std::clamp(w * t - thumb / 2, 0.0f, std::max(0.0f, w - thumb)), 0, thumb, h, d.color);
        break;
      }
      case KitKind::Clip:
        break;
    }
    // Children come after the object's own commands and so lie on top, the order the hit test goes
    // through backwards.
    for (const auto& child : d.children) Walk(*child, m, cx, depth + 1);
  }
};

}  // namespace

void KitMovie::Capture(KitDrawList* out) const {
  const KitMovieImpl& m = *impl_;
  out->stageWidth = m.data->width;
  out->stageHeight = m.data->height;
  // Only the background's alpha byte is scaled, with rounding: FF at 0.5 is 127.5 and becomes 128.
  const uint32_t alpha = static_cast<uint32_t>(((m.data->background >> 24) & 0xFF) * m.backgroundAlpha + 0.5f);
  out->background = (m.data->background & 0x00FFFFFFu) | (alpha << 24);
  // A hidden, failed or not yet started movie still gives its stage size and background, but no
  // commands.
  if (!m.visible || !m.root || m.failed) {
    out->commands.clear();
    return;
  }
  KitMovieCapture capture(m, out);
  capture.Walk(*m.root, KitMatrix(), KitColorTransform(), 0);
  // Cuts off what an earlier, longer capture left in the list: if it had 40 commands and this one
  // wrote 25, the last 15 go.
  out->commands.resize(capture.used);
}

void KitMovie::Display(KitCanvas& canvas) const {
  // A new list each time, so nothing is reused between calls; a host that draws every frame can
  // keep its own list and call Capture.
  KitDrawList list;
  Capture(&list);
  KitReplay(list, canvas);
}

const std::string& KitMovie::GetLastError() const { return impl_->lastError; }

}  // namespace PLATFORM::KIT
