// Stand-in for the menu kit's core and canvas while the engine's host is built on a branch without them:
// the few entry points the host calls, loading nothing (every movie is
// refused with a message) and drawing nothing. Delete this file when the kit
// core and canvas sources are in.

#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasKit.h"
#include "platform/flash/KitMovie.h"

namespace PLATFORM::KIT {

// Gives callers of the kit and canvas inert results: setters drop their arguments, drawing calls
// return at once, and queries about movies answer zero, false or an empty value.
// KitLoader::CreateMovie and LoadFontMap fail with a message in the optional error string, while
// Canvas and the image creator hand out a fixed text, so a caller that tests the results can tell
// why nothing appears. Only KitValue holds real data, the number or string it was built from.
struct KitLoader::State {};
struct KitMovieImpl {};
struct KitObject {};

// make_shared needs State to be a complete type, which is why it is defined above even though it
// is empty.
KitLoader::KitLoader() : state_(std::make_shared<State>()) {}
KitLoader::~KitLoader() = default;
void KitLoader::SetFileOpener(std::shared_ptr<KitFileOpener>) {}
void KitLoader::SetLog(std::shared_ptr<KitLog>) {}
void KitLoader::SetTranslator(std::shared_ptr<KitTranslator>) {}
void KitLoader::SetImageCreator(std::shared_ptr<KitImageCreator>) {}
void KitLoader::SetFontMap(KitFontMap) {}
// The path goes into the message only; no file is opened. A caller may pass null for error and
// rely on the null result alone.
std::shared_ptr<KitMovieDef> KitLoader::CreateMovie(const std::string& path, std::string* error) {
  if (error) *error = "the menu kit is not built in (" + path + ")";
  return nullptr;
}

unsigned KitMovieDef::GetFrameCount() const { return 0; }
unsigned KitMovieDef::GetLoadingFrame() const { return 0; }
std::unique_ptr<KitMovie> KitMovieDef::CreateInstance() { return nullptr; }

KitMovie::~KitMovie() = default;
bool KitMovie::IsStarted() const { return false; }
void KitMovie::Advance(double, unsigned) {}
void KitMovie::SetVisible(bool) {}
bool KitMovie::GetVisible() const { return false; }
KitValue KitMovie::GetRoot() const { return KitValue(); }
KitValue KitMovie::CreateFunction(std::shared_ptr<KitFunctionHandler>, void*) { return KitValue(); }
// False comes back with the output value untouched, so a caller must test the result before
// reading it.
bool KitMovie::GetVariable(const std::string&, KitValue*) const { return false; }
bool KitMovie::SetVariable(const std::string&, const KitValue&) { return false; }
void KitMovie::Capture(KitDrawList*) const {}

void KitReplay(const KitDrawList&, KitCanvas&) {}

KitValue::KitValue(double n) : type_(kKitNumber), number_(n) {}
// A null pointer becomes an empty string, because building a std::string from null is undefined.
KitValue::KitValue(const char* s) : type_(kKitString), string_(s ? s : "") {}
KitValue::~KitValue() = default;
double KitValue::GetNumber() const { return number_; }
bool KitValue::SetMember(const std::string&, const KitValue&) { return false; }

}  // namespace PLATFORM::KIT

namespace PLATFORM::FLASH {

struct Canvas::Impl {};
struct CanvasFontLibrary::Impl {};

Canvas::Canvas(GfxDevice*, CanvasFontLibrary*) {}
Canvas::~Canvas() = default;
bool Canvas::IsReady() const { return false; }
// The text is returned by reference, so it lives in a static that outlasts the call.
const std::string& Canvas::GetError() const {
  static const std::string error = "the menu canvas is not built in";
  return error;
}

CanvasFontLibrary::CanvasFontLibrary() = default;
CanvasFontLibrary::~CanvasFontLibrary() = default;
bool CanvasFontLibrary::LoadFontMap(const std::string& path, std::string* error) {
  if (error) *error = "no fonts without the menu canvas (" + path + ")";
  return false;
}

void SetCanvasImageDecoder(CanvasImageDecoder) {}

std::shared_ptr<KIT::KitImage> CanvasKitImageCreator::CreateImage(const std::string&, const std::vector<uint8_t>&) {
  return nullptr;
}
std::string CanvasKitImageCreator::GetLastError() const { return "the menu canvas is not built in"; }

CanvasKitRenderer::CanvasKitRenderer(Canvas* canvas, const CanvasFontLibrary* fonts) : canvas_(canvas), fonts_(fonts) {}
void CanvasKitRenderer::SetViewport(uint32_t, uint32_t, uint32_t, uint32_t) {}
// The void casts count as uses of the two pointers, which keeps compilers that warn about unused
// private fields quiet.
void CanvasKitRenderer::BeginMovie(float, float, uint32_t) {
  (void)canvas_;
  (void)fonts_;
  // Goes up once per BeginMovie; EndMovie leaves it alone.
  ++movies_;
}
void CanvasKitRenderer::FillRect(const KIT::KitMatrix&, float, float, uint32_t, const KIT::KitColorTransform&) {}
void CanvasKitRenderer::DrawImage(const KIT::KitMatrix&, float, float, const KIT::KitImage&,
                                  const KIT::KitColorTransform&) {}
void CanvasKitRenderer::DrawText(const KIT::KitMatrix&, float, float, const KIT::KitDrawCommand&) {}
void CanvasKitRenderer::EndMovie() {}

}  // namespace PLATFORM::FLASH
