#include "kengine/flash/FlashKitHost.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "kcore/debug/Debug.h"
#include "kcore/text/String.h"
#include "kengine/engine/CoreApplication.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Image.h"

#include <strings.h>

namespace KFLASH {

namespace KIT = PLATFORM::KIT;

namespace {

// A native function of no arguments on a movie's root.
class FlashKitHostRootFunction : public KIT::KitFunctionHandler {
 public:
  explicit FlashKitHostRootFunction(std::function<void()> function) : function_(std::move(function)) {}
  void Call(const KIT::KitCallParams&) override {
    if (function_) function_();
  }

 private:
  std::function<void()> function_;
};

bool FlashKitHostHasExtension(const std::string& path, const char* extension) {
  const size_t length = std::strlen(extension);
  return path.size() >= length && strcasecmp(path.c_str() + path.size() - length, extension) == 0;
}

// libjpeg reports errors through its error manager: its exit jumps back to
// the decode with the message kept, instead of ending the process.
struct FlashKitHostJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void FlashKitHostJpegExit(j_common_ptr info) {
  auto* error = reinterpret_cast<FlashKitHostJpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->back, 1);
}

void FlashKitHostJpegQuiet(j_common_ptr, int) {}

constexpr JDIMENSION kFlashKitHostJpegMaxSide = 8192;

// A baseline or progressive JPEG into top-first BGRA pixels.
bool FlashKitHostDecodeJpeg(const std::vector<uint8_t>& bytes, PLATFORM::FLASH::CanvasPixels* out,
                            std::string* reason) {
  jpeg_decompress_struct info;
  FlashKitHostJpegError error;
  std::memset(error.message, 0, sizeof error.message);
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = FlashKitHostJpegExit;
  error.manager.emit_message = FlashKitHostJpegQuiet;
  std::vector<uint8_t> row;
  if (setjmp(error.back)) {
    jpeg_destroy_decompress(&info);
    *reason = error.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kFlashKitHostJpegMaxSide ||
      info.image_height > kFlashKitHostJpegMaxSide) {
    jpeg_destroy_decompress(&info);
    *reason = "its size is outside 1 to 8192 pixels a side";
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out->width = info.output_width;
  out->height = info.output_height;
  out->bgra.assign(size_t(out->width) * out->height * 4, 255);
  row.resize(size_t(info.output_width) * 3);
  while (info.output_scanline < info.output_height) {
    const size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint8_t* to = out->bgra.data() + y * out->width * 4;
    for (size_t x = 0; x < out->width; ++x) {
      to[x * 4 + 0] = row[x * 3 + 2];
      to[x * 4 + 1] = row[x * 3 + 1];
      to[x * 4 + 2] = row[x * 3 + 0];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool DecodeKitImage(const std::string& path, const std::vector<uint8_t>& bytes, PLATFORM::FLASH::CanvasPixels* out,
                    std::string* error) {
  if (error) error->clear();
  if (FlashKitHostHasExtension(path, ".jpg") || FlashKitHostHasExtension(path, ".jpeg")) {
    std::string reason;
    if (FlashKitHostDecodeJpeg(bytes, out, &reason)) return true;
    if (error) *error = "not a readable JPEG image: " + path + " (" + reason + ")";
    return false;
  }
  const bool tga = FlashKitHostHasExtension(path, ".tga");
  const bool ddsBytes = bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0;
  if (ddsBytes || FlashKitHostHasExtension(path, ".dds")) {
    // A ".tga" the movie names may have been found as its ".dds" (the file
    // opener's fallback): the message names the file that was read.
    std::string name = path;
    if (tga) name.replace(name.size() - 4, 4, ".dds");
    return KGRAPHICS::DevTexture::DecodeDds(bytes.data(), bytes.size(), name.c_str(), &out->width, &out->height,
                                            &out->bgra, error);
  }
  if (!tga) return false;
  KCORE::Image image;
  if (!image.LoadTgaFromMemory(bytes.data(), bytes.size())) {
    if (error) *error = "not a readable TGA image: " + path;
    return false;
  }
  // 32-bit blue, green, red, alpha, top row first.
  image.Convert(18);
  out->width = image.width;
  out->height = image.height;
  out->bgra.resize(size_t(image.width) * image.height * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(out->bgra.data() + size_t(y) * image.width * 4, image.pixels + size_t(y) * image.pitch,
                size_t(image.width) * 4);
  }
  return true;
}

std::unique_ptr<KIT::KitFile> KGKitFileOpener::OpenFile(const std::string& path, int mode) {
  // The kit only reads.
  if (mode != 1) return nullptr;
  std::unique_ptr<KGFile> file = opener_.OpenFile(path.c_str(), KitOpenFlags::Read);
  if (!file) return nullptr;
  return std::make_unique<KGKitFile>(std::move(file));
}

bool KGKitTranslator::Translate(const std::u16string& key, std::u16string* out) {
  KCORE::WString result;
  if (!TranslateKitText(KCORE::WString(key.data(), key.size()), &result)) return false;
  *out = std::u16string(result.c_str(), result.Length());
  return true;
}

std::shared_ptr<KIT::KitImage> KGKitImageCreator::CreateImage(const std::string& path,
                                                              const std::vector<uint8_t>& bytes) {
  if (!KGFxImageCreator::MayCreateImages() || !factory_) return nullptr;
  return factory_(path, bytes);
}

// ---------------------------------------------------------------------------

void FlashKitHostMovie::Advance(float seconds, uint32_t catchUpFrames) { movie_->Advance(seconds, catchUpFrames); }

void FlashKitHostMovie::SetVisible(bool visible) { movie_->SetVisible(visible); }

bool FlashKitHostMovie::IsVisible() const { return movie_->GetVisible(); }

bool FlashKitHostMovie::SetRootFunction(const char* name, std::function<void()> function) {
  // The root exists once the movie's script has run, at its first advance.
  if (!movie_->IsStarted()) movie_->Advance(0.0, 0);
  KIT::KitValue root = movie_->GetRoot();
  if (!root.IsObject()) return false;
  KIT::KitValue target = movie_->CreateFunction(std::make_shared<FlashKitHostRootFunction>(std::move(function)));
  return root.SetMember(name, target);
}

void FlashKitHostMovie::RemoveRootFunction(const char* name) {
  KIT::KitValue root = movie_->GetRoot();
  if (root.IsObject()) root.SetMember(name, KIT::KitValue());
}

bool FlashKitHostMovie::GetNumber(const char* path, double* out) const {
  KIT::KitValue value;
  if (!movie_->GetVariable(path, &value) || !value.IsNumeric()) return false;
  *out = value.GetNumber();
  return true;
}

bool FlashKitHostMovie::SetNumber(const char* path, double value) { return movie_->SetVariable(path, KIT::KitValue(value)); }

bool FlashKitHostMovie::SetString(const char* path, const char* value) {
  return movie_->SetVariable(path, KIT::KitValue(value));
}

void FlashKitHostMovie::Capture() {
  auto list = std::make_shared<KIT::KitDrawList>();
  movie_->Capture(list.get());
  std::lock_guard<std::mutex> guard(captureLock_);
  captured_ = std::move(list);
}

void FlashKitHostMovie::Draw() {
  std::shared_ptr<KIT::KitDrawList> list;
  {
    std::lock_guard<std::mutex> guard(captureLock_);
    list = captured_;
  }
  if (list && host_) host_->DrawMovie(*list);
}

KIT::KitMovie* FlashKitHostMovie::From(const FlashKitMovie* movie) {
  const auto* host = dynamic_cast<const FlashKitHostMovie*>(movie);
  return host ? host->GetKitMovie() : nullptr;
}

std::unique_ptr<FlashKitMovie> FlashKitHostDef::CreateInstance(uint32_t, std::string* error) {
  std::unique_ptr<KIT::KitMovie> movie = def_->CreateInstance();
  if (!movie) {
    if (error) *error = "the kit made no movie";
    return nullptr;
  }
  return std::make_unique<FlashKitHostMovie>(host_, std::move(movie));
}

// ---------------------------------------------------------------------------

FlashKitHost::FlashKitHost()
    : images_(std::make_shared<KGKitImageCreator>()), fonts_(std::make_unique<PLATFORM::FLASH::CanvasFontLibrary>()) {
  PLATFORM::FLASH::SetCanvasImageDecoder(&DecodeKitImage);
  images_->SetFactory(
      [](const std::string& path, const std::vector<uint8_t>& bytes) -> std::shared_ptr<KIT::KitImage> {
        PLATFORM::FLASH::CanvasPixels pixels;
        std::string error;
        if (!PLATFORM::FLASH::DecodeCanvasImage(path, bytes, &pixels, &error)) {
          // The kit's log is silent: a refused image is told in the engine's.
          KCORE::DebugPrint("Default", "flash: %s\n", error.c_str());
          return nullptr;
        }
        return std::make_shared<PLATFORM::FLASH::CanvasKitImage>(
            PLATFORM::FLASH::CanvasImage::FromPixels(std::move(pixels)));
      });
  loader_.SetFileOpener(std::make_shared<KGKitFileOpener>());
  loader_.SetLog(std::make_shared<KGKitLog>());
  loader_.SetTranslator(std::make_shared<KGKitTranslator>());
  loader_.SetImageCreator(images_);
}

FlashKitHost::~FlashKitHost() {
  // The renderer draws with the canvas: it goes first. The canvas gives its
  // textures and shaders back to the device that made them, as long as that
  // device is still the engine's and this is the thread whose context made
  // them (the render thread); otherwise the context takes them with it when
  // it goes, and freeing them here would call the graphics layer without one.
  renderer_.reset();
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (canvas_ && (!device || device != canvasDevice_ || device->GetGfx() != canvasGfx_)) {
    static_cast<void>(canvas_.release());
  }
  if (!canvas_) return;
  if (std::this_thread::get_id() == canvasThread_) {
    canvas_.reset();
    return;
  }
  // The host goes on the main thread at shutdown, after the render thread
  // gave the device back: the canvas's objects go with the device current
  // here, taken only when nobody holds it, under the device lock.
  KCORE::Device::Lock();
  const bool take = device->IsInitialised() && !device->IsAcquired();
  if (take) device->Acquire();
  canvas_.reset();
  if (take) device->Release();
  KCORE::Device::Unlock();
}

std::shared_ptr<FlashKitMovieDef> FlashKitHost::CreateMovieDef(const char* path, uint32_t, uint32_t,
                                                               std::string* error) {
  std::shared_ptr<KIT::KitMovieDef> def = loader_.CreateMovie(path ? path : "", error);
  if (!def) return nullptr;
  return std::make_shared<FlashKitHostDef>(this, std::move(def));
}

void FlashKitHost::SetFonts(const std::string& libraryPath, const std::vector<FlashFontMapping>& mappings) {
  KIT::KitFontMap map;
  for (const FlashFontMapping& mapping : mappings) map.Add(mapping.name, mapping.fontName, mapping.flags, mapping.scale);
  loader_.SetFontMap(std::move(map));
  if (libraryPath.empty()) return;
  std::string error;
  if (!fonts_->LoadFontMap(libraryPath, &error)) {
    KCORE::DebugPrint("Default", "flash: fonts of '%s' not loaded: %s\n", libraryPath.c_str(), error.c_str());
  }
}

void FlashKitHost::DrawMovie(const KIT::KitDrawList& list) {
  if (!canvas_) MakeCanvas();
  if (!renderer_) return;
  // The stage is centred and scaled into the whole back buffer.
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || device->GetBackBufferWidth() <= 0 || device->GetBackBufferHeight() <= 0) return;
  renderer_->SetViewport(0, 0, static_cast<uint32_t>(device->GetBackBufferWidth()),
                         static_cast<uint32_t>(device->GetBackBufferHeight()));
  KIT::KitReplay(list, *renderer_);
  // The canvas set shaders, samplers, viewport and render states on the
  // graphics layer behind the state cache's back: the cache forgets what it
  // believes the layer holds, so the next draw sets everything again.
  KGRAPHICS::Dev::Instance().Invalidate();
}

void FlashKitHost::InitRendering() { renderThread_ = std::this_thread::get_id(); }

void FlashKitHost::MakeCanvas() {
  // Made with the first movie drawn: a program that shows none makes no
  // device resources.
  if (canvasTried_) return;
  canvasTried_ = true;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !device->GetGfx()) return;
  canvas_ = std::make_unique<PLATFORM::FLASH::Canvas>(device->GetGfx(), fonts_.get());
  canvasDevice_ = device;
  canvasGfx_ = device->GetGfx();
  canvasThread_ = std::this_thread::get_id();
  if (!canvas_->IsReady()) {
    KCORE::DebugPrint("Default", "flash: the menu canvas is not ready: %s\n", canvas_->GetError().c_str());
    return;
  }
  renderer_ = std::make_unique<PLATFORM::FLASH::CanvasKitRenderer>(canvas_.get(), fonts_.get());
}

}  // namespace KFLASH
