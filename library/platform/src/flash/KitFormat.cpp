// The movie format: XML read with TinyXML, checked whole before a movie is
// made, so that a bad file is refused with a message naming what is wrong.
//
//   <movie width="1024" height="720" fps="30" background="#000000">
//     <script src="menu.lua"/>            (or the Lua inline)
//     <symbol id="Row" width="300" height="24"> ...elements and frames... </symbol>
//     <frame label="intro" stop="1" action="lua code"> ...elements... </frame>
//     <clip name="panel" symbol="Row" x="10" y="20"/>
//     <text name="title" font="$Title" size="24" color="#FFFFFFFF" align="center">Hi {0}</text>
//     <text name="chat" input="1" maxChars="120"/>   (typed into when focused)
//     <image name="logo" src="logo.tga" width="64" height="64"/>
//     <rect name="bg" width="100" height="50" color="#80000000"/>
//     <list name="l" rowHeight="24"/>  <stepper name="s"/>  <slider name="v" min="0" max="1" step="0.1"/>
//   </movie>
//
// Elements directly inside the movie or a symbol are on every frame; those
// inside a <frame> only on that frame.
#include <lua.hpp>
#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "KitInternal.h"

namespace PLATFORM::KIT {

namespace {

// Turns the text of a movie file into a KitMovieData, or into one error message. KitParseMovie
// takes the limits and image creator under the loader's lock, runs cheap checks on the raw text,
// and only then lets TinyXML build a tree. It walks that tree twice: first for scripts and
// symbols, then, through KitFormatParser, for the root's own elements and frames, so a clip may
// name a symbol declared further down. CheckSymbols must come last, since it follows clip
// references through the finished symbol table. Lua sources are compiled as a check, but not run.
bool KitFormatCompiles(const std::string& name, const std::string& source, std::string* error);

// State for parsing one movie. The methods return false once something is refused, and callers
// pass that straight up; the reason waits in error for KitParseMovie to hand out. Attribute
// readers leave their output alone when the attribute is absent, so the defaults in the definition
// structs stand.
struct KitFormatParser {
  const KitLoader::State& loader;
  // A copy taken under the loader's lock, so one parse works with the same limits from start to
  // end.
  const KitLimits limits;
  std::shared_ptr<KitImageCreator> imageCreator;
  std::string path;
  std::string folder;
  std::string error;
  // Running total for the whole file, not per parent; Elements counts frame, script and symbol
  // tags in it too.
  unsigned elements = 0;
  KitMovieData* data = nullptr;

  // Only the first message is kept, so a later failure on the way out can't replace the precise
  // one. With a node it reads like "ui/menu.xml:12: text"; with null the row is left out. It
  // returns false so callers can write "return Fail(...)".
  bool Fail(const TiXmlNode* node, const std::string& text) {
    if (error.empty()) {
      error = path + (node ? ":" + std::to_string(node->Row()) : std::string()) + ": " + text;
    }
    return false;
  }

  bool Number(const TiXmlElement* e, const char* attribute, double* out, double lo, double hi) {
    const char* text = e->Attribute(attribute);
    if (!text) return true;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The whole attribute must be a number: "12px" stops before the end and is refused, as are an
    // empty value, "nan", and "1e999", which overflows to infinity. Both bounds are inclusive.
    if (!end || end == text || *end != 0 || !std::isfinite(v) || v < lo || v > hi) {
      return Fail(e, std::string("attribute ") + attribute + "=\"" + text + "\" of <" + e->Value() +
                         "> is no number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    *out = v;
    return true;
  }

  bool Float(const TiXmlElement* e, const char* attribute, float* out, double lo, double hi) {
    // Seeded with the current value, so an absent attribute writes the default back unchanged.
    double v = *out;
    if (!Number(e, attribute, &v, lo, hi)) return false;
    *out = static_cast<float>(v);
    return true;
  }

  bool Flag(const TiXmlElement* e, const char* attribute, bool* out) {
    const char* text = e->Attribute(attribute);
    if (!text) return true;
    const std::string s = text;
    if (s == "1" || s == "true")
      *out = true;
    else if (s == "0" || s == "false")
      *out = false;
    else
      return Fail(e, std::string("attribute ") + attribute + " of <" + e->Value() + "> is not 0/1/true/false");
    return true;
  }

  bool Color(const TiXmlElement* e, const char* attribute, uint32_t* out) {
    const char* text = e->Attribute(attribute);
    if (!text) return true;
    const std::string s = text;
    const bool okLength = s.size() == 7 || s.size() == 9;
    if (!okLength || s[0] != '#' || s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
      return Fail(e, std::string("attribute ") + attribute + "=\"" + s + "\" is no colour (#RRGGBB or #AARRGGBB)");
    }
    // At most eight hex digits were let through, so the value fits 32 bits. Six digits carry no
    // alpha and are made opaque: "#FF8000" gives 0x00FF8000, then 0xFFFF8000. Eight digits keep
    // their own alpha, as in "#80000000".
    uint32_t v = static_cast<uint32_t>(std::strtoul(s.c_str() + 1, nullptr, 16));
    if (s.size() == 7) v |= 0xFF000000u;
    *out = v;
    return true;
  }

  // A file named by the movie, relative to the movie's folder and inside it.
  bool FilePath(const TiXmlElement* e, std::string* out) {
    const char* src = e->Attribute("src");
    if (!src || !*src) return Fail(e, std::string("<") + e->Value() + "> needs a src");
    const std::string s = src;
    // The test for ".." looks anywhere in the text, so a name such as "a..b.tga" is refused as
    // well. A colon is refused at any position, not just after a drive letter.
    if (s.size() > 200 || s[0] == '/' || s[0] == '\\' || s.find("..") != std::string::npos ||
        s.find(':') != std::string::npos) {
      return Fail(e, "src \"" + s + "\" must be a plain relative path (no \"..\", no drive, at most 200 bytes)");
    }
    *out = folder + s;
    return true;
  }

  // Fills one definition from its tag and attributes. Most attributes are read whatever the kind,
  // so a rowHeight out of range refuses even a rect; the blocks by kind further down handle what
  // only a clip, text or image has.
  bool Element(const TiXmlElement* e, KitElementDef* def) {
    const std::string tag = e->Value();
    if (tag == "clip")
      def->kind = KitKind::Clip;
    else if (tag == "text")
      def->kind = KitKind::Text;
    else if (tag == "image")
      def->kind = KitKind::Image;
    else if (tag == "rect")
      def->kind = KitKind::Rect;
    else if (tag == "list")
      def->kind = KitKind::List;
    else if (tag == "stepper")
      def->kind = KitKind::Stepper;
    else if (tag == "slider")
      def->kind = KitKind::Slider;
    else
      return Fail(e, "unknown element <" + tag + ">");
    const char* name = e->Attribute("name");
    if (name) {
      def->name = name;
      // A dot is refused in names, and the length is counted in bytes, so UTF-8 letters outside
      // ASCII use up more than one.
      if (def->name.size() > 64 || def->name.find('.') != std::string::npos) {
        return Fail(e, "name \"" + def->name + "\" is longer than 64 bytes or holds a \".\"");
      }
    }
    constexpr double kPos = 1e6;
    KitDisplayInfo& info = def->info;
    struct Field {
      const char* attribute;
      double* field;
      uint32_t flag;
      double lo, hi;
    };
    // The file writes alpha from 0 to 1 while info.alpha holds 0 to 100, so it is read into a
    // local and scaled after the loop: "0.5" becomes 50, and no attribute gives 100.
    double alpha = 1.0;
    const Field fields[] = {
        {"x", &info.x, KitDisplayInfo::kX, -kPos, kPos},
        {"y", &info.y, KitDisplayInfo::kY, -kPos, kPos},
        {"rotation", &info.rotation, KitDisplayInfo::kRotation, -3600, 3600},
        {"xscale", &info.xscale, KitDisplayInfo::kXScale, -10000, 10000},
        {"yscale", &info.yscale, KitDisplayInfo::kYScale, -10000, 10000},
        {"alpha", &alpha, KitDisplayInfo::kAlpha, 0, 1},
        {"width", &info.width, KitDisplayInfo::kWidth, 0, kPos},
        {"height", &info.height, KitDisplayInfo::kHeight, 0, kPos},
    };
    for (const Field& f : fields) {
      // An absent attribute must not set its flag: the mask records which fields the file really
      // gave, and the image code below relies on that.
      if (!e->Attribute(f.attribute)) continue;
      if (!Number(e, f.attribute, f.field, f.lo, f.hi)) return false;
      info.mask |= f.flag;
    }
    info.alpha = alpha * 100.0;
    if (e->Attribute("visible")) {
      if (!Flag(e, "visible", &info.visible)) return false;
      info.mask |= KitDisplayInfo::kVisible;
    }
    if (!Color(e, "color", &def->color) || !Color(e, "selectedColor", &def->selectedColor)) return false;
    if (const char* font = e->Attribute("font")) def->font = font;
    if (!Float(e, "size", &def->size, 1, 512)) return false;
    if (const char* align = e->Attribute("align")) {
      const std::string a = align;
      if (a == "left")
        def->align = KitTextAlign::Left;
      else if (a == "center")
        def->align = KitTextAlign::Center;
      else if (a == "right")
        def->align = KitTextAlign::Right;
      else
        return Fail(e, "align=\"" + a + "\" is not left, center or right");
    }
    if (!Flag(e, "wrap", &def->wrap) || !Flag(e, "html", &def->html) || !Flag(e, "input", &def->input) ||
        !Number(e, "maxChars", &def->maxChars, 1, 4096)) {
      return false;
    }
    if (def->input && def->kind != KitKind::Text) return Fail(e, "only <text> takes input");
    // The field is written only when the attribute is present, so "not said" stays distinct from
    // an explicit 0 or 1.
    if (e->Attribute("focusable")) {
      bool f = false;
      if (!Flag(e, "focusable", &f)) return false;
      def->focusable = f ? 1 : 0;
    }
    if (!Float(e, "rowHeight", &def->rowHeight, 1, 4096)) return false;
    if (!Number(e, "min", &def->minimum, -kPos, kPos) || !Number(e, "max", &def->maximum, -kPos, kPos) ||
        !Number(e, "value", &def->value, -kPos, kPos) || !Number(e, "step", &def->step, 0, kPos)) {
      return false;
    }
    // Equal bounds are allowed. The check waits until both are read, so one given bound is also
    // tested against the other's default.
    if (def->kind == KitKind::Slider && def->minimum > def->maximum) {
      return Fail(e, "<slider> min is above max");
    }
    if (def->kind == KitKind::Clip) {
      if (const char* symbol = e->Attribute("symbol")) def->symbol = symbol;
    }
    // A text attribute wins over the element's content when both are given.
    if (def->kind == KitKind::Text) {
      const char* text = e->GetText();
      if (text) def->text = text;
      if (const char* t = e->Attribute("text")) def->text = t;
    }
    if (def->kind == KitKind::Image) {
      // A missing or unacceptable src refuses the movie, but a file that can't be read or decoded
      // only logs a warning, and the element stays without an image.
      if (!FilePath(e, &def->imagePath)) return false;
      std::vector<uint8_t> bytes;
      std::string readError;
      if (!loader.ReadFile(def->imagePath, limits.maxImageBytes, &bytes, &readError)) {
        loader.Log(KitLogLevel::Warning,
                   path + ": image \"" + def->imagePath + "\" not read (" + readError + "); it draws as nothing");
      } else if (imageCreator) {
        def->image = imageCreator->CreateImage(def->imagePath, bytes);
        if (!def->image) {
          loader.Log(KitLogLevel::Warning, path + ": image \"" + def->imagePath + "\" not made; it draws as nothing");
        } else if (!(info.mask & KitDisplayInfo::kWidth)) {
          info.width = def->image->GetWidth();
          info.height = def->image->GetHeight();
          info.mask |= KitDisplayInfo::kWidth | KitDisplayInfo::kHeight;
        }
      }
    }
    // Elements of these kinds are leaves. Markup inside a text therefore has to be escaped: a
    // literal <b> would be a child element and refuse the movie.
    for (const TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) {
      if (c->Type() == TiXmlNode::TINYXML_ELEMENT) return Fail(c, "<" + tag + "> holds no elements");
    }
    return true;
  }

  bool Frame(const TiXmlElement* e, KitFrameDef* frame) {
    if (const char* label = e->Attribute("label")) frame->label = label;
    if (const char* action = e->Attribute("action")) {
      frame->action = action;
      std::string compileError;
      // The action is compiled behind a first line that binds its argument to "this", so line
      // numbers in a compile message are one higher than in the attribute. Only the bare action is
      // stored.
      if (!KitFormatCompiles("frame action", "local this = ...\n" + frame->action, &compileError)) {
        return Fail(e, compileError);
      }
    }
    if (!Flag(e, "stop", &frame->stop)) return false;
    // Null for the frame list is what makes Elements refuse a frame within a frame.
    return Elements(e, &frame->elements, nullptr);
  }

  // Display elements (and, when frames is given, <frame>s) under a node.
  bool Elements(const TiXmlElement* parent, std::vector<KitElementDef>* out, std::vector<KitFrameDef>* frames) {
    // Names are unique per call, meaning per parent, so two frames of one symbol may use the same
    // name. Symbol checks the overlap with elements that are on every frame.
    std::set<std::string> names;
    for (const TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (++elements > limits.maxElements)
        return Fail(e, "more than " + std::to_string(limits.maxElements) + " elements");
      const std::string tag = e->Value();
      if (tag == "frame") {
        if (!frames) return Fail(e, "<frame> inside a <frame>");
        if (frames->size() >= limits.maxFrames)
          return Fail(e, "more than " + std::to_string(limits.maxFrames) + " frames");
        // The new frame is added first and filled in place. The reference stays valid because
        // Frame can't add to this same list.
        frames->emplace_back();
        if (!Frame(e, &frames->back())) return false;
        continue;
      }
      // Directly under the movie these were already handled by KitParseMovie's first walk and are
      // skipped here. Anywhere else they are refused, since parent then differs from root.
      if (tag == "script" || tag == "symbol") {
        if (parent != root) return Fail(e, "<" + tag + "> belongs directly inside <movie>");
        continue;
      }
      KitElementDef def;
      if (!Element(e, &def)) return false;
      // Unnamed elements are left out of the check, so there may be many of them.
      if (!def.name.empty() && !names.insert(def.name).second) return Fail(e, "name \"" + def.name + "\" twice");
      out->push_back(std::move(def));
    }
    return true;
  }

  // Reads a body, either a symbol's or the movie's own, since the movie root is treated as a
  // symbol too.
  bool Symbol(const TiXmlElement* e, KitSymbolDef* symbol) {
    if (!Float(e, "width", &symbol->width, 0, 1e6) || !Float(e, "height", &symbol->height, 0, 1e6)) return false;
    if (!Elements(e, &symbol->persistent, &symbol->frames)) return false;
    // Without any frame tag one empty frame is added, so a symbol always has at least one.
    if (symbol->frames.empty()) symbol->frames.emplace_back();
    // A name on every frame and a name of one frame would be two children
    // of one name.
    std::set<std::string> everyFrame;
    for (const KitElementDef& p : symbol->persistent) {
      if (!p.name.empty()) everyFrame.insert(p.name);
    }
    for (const KitFrameDef& f : symbol->frames) {
      for (const KitElementDef& d : f.elements) {
        // An unnamed element can't match, because empty names were not put in the set.
        if (everyFrame.count(d.name)) {
          return Fail(e, "name \"" + d.name + "\" is on every frame and placed by a frame too");
        }
      }
    }
    return true;
  }

  // The movie element while its own children are read, and null inside a symbol's body; Elements
  // compares parents against it.
  const TiXmlElement* root = nullptr;
  // Clearing root makes the parent test in Elements fail for every node of the body, so a script
  // or symbol tag inside a symbol is refused. The old value is put back on failure too.
  bool Nested(const TiXmlElement* e, KitSymbolDef* symbol) {
    // Symbols are only read at the top; this reads a symbol's own body.
    const TiXmlElement* saved = root;
    root = nullptr;
    const bool ok = Symbol(e, symbol);
    root = saved;
    return ok;
  }

  // Every clip's symbol exists, no symbol contains itself, and a whole
  // instance stays within the object limit.
  bool CheckSymbols() {
    // Totals of symbols already expanded, so one placed many times is walked once per name. They
    // are doubles because nesting multiplies: forty symbols that each place the next one twice
    // pass 2^40, which would wrap a 32-bit count.
    std::map<std::string, double> counts;
    // The symbols on the path now being expanded, not all those seen; placing one of these again
    // means a cycle.
    std::set<std::string> active;
    // A std::function, since the lambda has to call itself. It counts one for the body plus one
    // per element, and a clip adds its symbol's total. A symbol with three rects makes 4, so a
    // movie placing it twice makes 1 + 2 * (1 + 4) = 11. Elements of all frames are added up, not
    // just those of the fullest one.
    std::function<bool(const KitSymbolDef&, double*)> count = [&](const KitSymbolDef& s, double* out) -> bool {
      double total = 1;
      auto add = [&](const std::vector<KitElementDef>& list) -> bool {
        for (const KitElementDef& d : list) {
          total += 1;
          if (d.kind != KitKind::Clip || d.symbol.empty()) continue;
          const auto it = data->symbols.find(d.symbol);
          if (it == data->symbols.end())
            return Fail(nullptr, "clip \"" + d.name + "\" places unknown symbol \"" + d.symbol + "\"");
          // Tested before the lookup below and before recursing, so a cycle ends here: with A
          // placing B and B placing A, the path holds both when A turns up again.
          if (active.count(d.symbol)) return Fail(nullptr, "symbol \"" + d.symbol + "\" contains itself");
          double n = 0;
          const auto known = counts.find(d.symbol);
          if (known != counts.end()) {
            n = known->second;
          } else {
            active.insert(d.symbol);
            if (!count(it->second, &n)) return false;
            active.erase(d.symbol);
            counts[d.symbol] = n;
          }
          total += n;
        }
        return true;
      };
      if (!add(s.persistent)) return false;
      for (const KitFrameDef& f : s.frames) {
        if (!add(f.elements)) return false;
      }
      *out = total;
      return true;
    };
    double total = 0;
    // Every symbol is checked as its own starting point, so one that no clip places can still
    // refuse the movie.
    for (const auto& entry : data->symbols) {
      active = {entry.first};
      double n = 0;
      if (!count(entry.second, &n)) return false;
      if (n > limits.maxObjects)
        return Fail(nullptr,
                    "symbol \"" + entry.first + "\" makes more than " + std::to_string(limits.maxObjects) + " objects");
    }
    active.clear();
    if (!count(data->root, &total)) return false;
    if (total > limits.maxObjects)
      return Fail(nullptr, "the movie makes more than " + std::to_string(limits.maxObjects) + " objects");
    return true;
  }
};

// Scripts that do not compile refuse the movie at load, not at its start.
bool KitFormatCompiles(const std::string& name, const std::string& source, std::string* error) {
  // Lua's loader takes a leading escape byte as the mark of precompiled bytecode, so such a source
  // is turned away before it gets there.
  if (!source.empty() && source[0] == '\x1b') {
    *error = name + ": compiled chunks are refused";
    return false;
  }
  // A throwaway state without libraries is enough: compiling doesn't run the chunk or look up its
  // globals.
  lua_State* L = luaL_newstate();
  if (!L) {
    *error = name + ": no script state to check it";
    return false;
  }
  // The "=" tells Lua to show the name as it stands instead of quoting source text. A long name
  // keeps its last 60 bytes, where the file name is.
  const std::string chunk = "=" + name.substr(name.size() > 60 ? name.size() - 60 : 0);
  const bool ok = luaL_loadbuffer(L, source.data(), source.size(), chunk.c_str()) == 0;
  if (!ok) {
    // The message belongs to the Lua state, so it is copied into error before lua_close frees it.
    const char* message = lua_tostring(L, -1);
    *error = std::string("script does not compile: ") + (message ? message : "?");
  }
  lua_close(L);
  return ok;
}

// TinyXML reads (and frees) nested elements recursively: a cheap scan
// refuses deep nesting before it parses. Quotes in tags are skipped, so an
// attribute value holding "/>" does not hide an open element; comments and
// declarations count for nothing, which can only overestimate the depth.
unsigned KitFormatRoughDepth(const std::string& text) {
  unsigned depth = 0, deepest = 0;
  const size_t n = text.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    if (text[i] != '<') continue;
    const char next = text[i + 1];
    if (next == '/') {
      // Stays at zero on a surplus closing tag; the unsigned count would wrap otherwise.
      if (depth) --depth;
      continue;
    }
    if (next == '!' || next == '?') continue;
    char quote = 0;
    size_t j = i + 1;
    for (; j < n; ++j) {
      const char c = text[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // A tag that doesn't end leaves nothing more to count; reporting the broken XML is left to
    // TinyXML.
    if (j >= n) break;
    if (text[j - 1] != '/') deepest = std::max(deepest, ++depth);
    i = j;
  }
  return deepest;
}

}  // namespace

// Returns null on refusal, with the reason in error if the caller passed one. Nothing half-built
// gets out, because data is returned only after the last check.
std::shared_ptr<KitMovieData> KitParseMovie(const KitLoader::State& loader, const std::string& path,
                                            const std::string& text, std::string* error) {
  auto data = std::make_shared<KitMovieData>();
  data->fileName = path;
  // Loads run on any thread: the adapters and limits are taken once, locked.
  KitLimits limits;
  std::shared_ptr<KitImageCreator> imageCreator;
  {
    std::lock_guard<std::mutex> lock(loader.mutex);
    limits = loader.limits;
    imageCreator = loader.imageCreator;
  }
  // Filled by position, so these values must keep the order of the fields in KitFormatParser; root
  // comes later and starts as null.
  KitFormatParser p{loader, limits, std::move(imageCreator), path, {}, {}, 0, data.get()};
  const size_t slash = path.find_last_of("/\\");
  // The folder keeps its slash, so "ui/menu.xml" gives "ui/" and FilePath can simply append. A
  // bare file name gives an empty folder.
  p.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  auto refuse = [&](const std::string& message) -> std::shared_ptr<KitMovieData> {
    if (error) *error = message;
    return nullptr;
  };
  if (text.size() > p.limits.maxFileBytes)
    return refuse(path + ": larger than " + std::to_string(p.limits.maxFileBytes) + " bytes");
  // TinyXML is handed a C string and would stop at a zero byte, taking the part before it for the
  // whole file.
  if (text.find('\0') != std::string::npos) return refuse(path + ": holds a zero byte; not a movie");
  if (KitFormatRoughDepth(text) > p.limits.maxXmlDepth) {
    return refuse(path + ": elements nest deeper than " + std::to_string(p.limits.maxXmlDepth));
  }
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) {
    return refuse(path + ":" + std::to_string(doc.ErrorRow()) + ": not XML (" + doc.ErrorDesc() + ")");
  }
  const TiXmlElement* root = doc.RootElement();
  if (!root || std::string(root->Value()) != "movie") return refuse(path + ": the root element is not <movie>");
  // Has to be set before Symbol reads the root, or Elements would refuse the movie's own script
  // and symbol tags.
  p.root = root;
  if (!p.Float(root, "width", &data->width, 1, 16384) || !p.Float(root, "height", &data->height, 1, 16384) ||
      !p.Float(root, "fps", &data->frameRate, 1, 240) || !p.Color(root, "background", &data->background)) {
    return refuse(p.error);
  }
  // First walk: only scripts and symbols are taken. Other tags pass without a word here and are
  // read or refused by the Symbol call after the loop.
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Value();
    if (tag == "script") {
      std::string source;
      std::string name = path;
      // A src wins over inline text. With neither, an empty source is still compiled and stored.
      if (e->Attribute("src")) {
        std::string file;
        if (!p.FilePath(e, &file)) return refuse(p.error);
        std::vector<uint8_t> bytes;
        std::string readError;
        if (!loader.ReadFile(file, p.limits.maxFileBytes, &bytes, &readError)) {
          return refuse(path + ":" + std::to_string(e->Row()) + ": script \"" + file + "\" not read (" + readError +
                        ")");
        }
        source.assign(bytes.begin(), bytes.end());
        // Compile messages then name the script file instead of the movie.
        name = file;
      } else if (const char* inline_ = e->GetText()) {
        source = inline_;
      }
      // Tested before adding, so 64 scripts are accepted and the next one is refused. They are
      // stored in document order.
      if (data->scripts.size() >= 64) return refuse(path + ": more than 64 scripts");
      std::string compileError;
      if (!KitFormatCompiles(name, source, &compileError)) return refuse(compileError);
      data->scripts.emplace_back(name, std::move(source));
    } else if (tag == "symbol") {
      const char* id = e->Attribute("id");
      if (!id || !*id) return refuse(path + ":" + std::to_string(e->Row()) + ": <symbol> needs an id");
      if (data->symbols.count(id))
        return refuse(path + ":" + std::to_string(e->Row()) + ": symbol \"" + id + "\" twice");
      // The entry is made before its body is read; if that fails, the whole of data is dropped
      // with it.
      KitSymbolDef& s = data->symbols[id];
      s.id = id;
      if (!p.Nested(e, &s)) return refuse(p.error);
    }
  }
  data->root.id = "_root";
  // Set first as defaults; Symbol reads the same attributes again from the root, under wider
  // bounds than the ones they have already met.
  data->root.width = data->width;
  data->root.height = data->height;
  if (!p.Symbol(root, &data->root) || !p.CheckSymbols()) return refuse(p.error);
  return data;
}

}  // namespace PLATFORM::KIT
