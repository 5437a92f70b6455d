#pragma once
// The loader's kit: the platform's menu kit with the engine's adapters
// installed (files through KGFxFileOpener, "$" texts through the translator,
// no log, images only before a fatal disk error) and the canvas that draws
// the views on the render thread.

#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "kengine/flash/FlashLoader.h"
#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasKit.h"
#include "platform/flash/KitMovie.h"

namespace KFLASH {

// A kit file over an engine file.
class KGKitFile : public PLATFORM::KIT::KitFile {
 public:
  explicit KGKitFile(std::unique_ptr<KGFile> file) : file_(std::move(file)) {}
  int64_t GetLength() override { return file_->LGetLength(); }
  int Read(uint8_t* buffer, int count) override { return file_->Read(buffer, count); }
  KGFile& GetFile() { return *file_; }

 private:
  std::unique_ptr<KGFile> file_;
};

class KGKitFileOpener : public PLATFORM::KIT::KitFileOpener {
 public:
  std::unique_ptr<PLATFORM::KIT::KitFile> OpenFile(const std::string& path, int mode) override;

 private:
  KGFxFileOpener opener_;
};

class KGKitLog : public PLATFORM::KIT::KitLog {
 public:
  void LogMessage(PLATFORM::KIT::KitLogLevel, const std::string& text) override { log_.LogMessage(text.c_str()); }

 private:
  KGFxLog log_;
};

class KGKitTranslator : public PLATFORM::KIT::KitTranslator {
 public:
  bool Translate(const std::u16string& key, std::u16string* out) override;
};

// Makes no image after a fatal disk error; otherwise asks the factory (the
// canvas's image maker by default), none without one.
class KGKitImageCreator : public PLATFORM::KIT::KitImageCreator {
 public:
  using Factory = std::function<std::shared_ptr<PLATFORM::KIT::KitImage>(const std::string& path,
                                                                          const std::vector<uint8_t>& bytes)>;
  void SetFactory(Factory factory) { factory_ = std::move(factory); }
  std::shared_ptr<PLATFORM::KIT::KitImage> CreateImage(const std::string& path,
                                                       const std::vector<uint8_t>& bytes) override;

 private:
  Factory factory_;
};

class FlashKitHost;

// The engine's decoder of movie images for the canvas: TGA and JPEG files
// (by their extension) and DDS files (by their extension or their bytes: a
// ".tga" the file opener found as its ".dds") become top-first BGRA pixels;
// other files are declined (false with an empty error) for the canvas's own
// reader. A damaged TGA, JPEG or DDS is refused with the reason, naming the
// file.
bool DecodeKitImage(const std::string& path, const std::vector<uint8_t>& bytes, PLATFORM::FLASH::CanvasPixels* out,
                    std::string* error);

class FlashKitHostMovie : public FlashKitMovie {
 public:
  FlashKitHostMovie(FlashKitHost* host, std::unique_ptr<PLATFORM::KIT::KitMovie> movie)
      : host_(host), movie_(std::move(movie)) {}
  void Advance(float seconds, uint32_t catchUpFrames) override;
  void SetVisible(bool visible) override;
  bool IsVisible() const override;
  bool SetRootFunction(const char* name, std::function<void()> function) override;
  void RemoveRootFunction(const char* name) override;
  bool GetNumber(const char* path, double* out) const override;
  bool SetNumber(const char* path, double value) override;
  bool SetString(const char* path, const char* value) override;
  void Capture() override;
  void Draw() override;
  PLATFORM::KIT::KitMovie* GetKitMovie() const { return movie_.get(); }
  // The kit movie of a loader's movie; null for none or another kit.
  static PLATFORM::KIT::KitMovie* From(const FlashKitMovie* movie);

 private:
  FlashKitHost* host_;
  std::unique_ptr<PLATFORM::KIT::KitMovie> movie_;
  std::mutex captureLock_;
  std::shared_ptr<PLATFORM::KIT::KitDrawList> captured_;
};

class FlashKitHostDef : public FlashKitMovieDef {
 public:
  FlashKitHostDef(FlashKitHost* host, std::shared_ptr<PLATFORM::KIT::KitMovieDef> def)
      : host_(host), def_(std::move(def)) {}
  uint32_t GetFrameCount() const override { return def_->GetFrameCount(); }
  uint32_t GetLoadingFrame() const override { return def_->GetLoadingFrame(); }
  std::unique_ptr<FlashKitMovie> CreateInstance(uint32_t arenaId, std::string* error) override;
  const std::shared_ptr<PLATFORM::KIT::KitMovieDef>& GetKitDef() const { return def_; }

 private:
  FlashKitHost* host_;
  std::shared_ptr<PLATFORM::KIT::KitMovieDef> def_;
};

class FlashKitHost : public FlashKitBackend {
 public:
  FlashKitHost();
  ~FlashKitHost() override;

  std::shared_ptr<FlashKitMovieDef> CreateMovieDef(const char* path, uint32_t loadFlags, uint32_t arenaId,
                                                   std::string* error) override;
  void SetFonts(const std::string& libraryPath, const std::vector<FlashFontMapping>& mappings) override;
  void InitRendering() override;

  PLATFORM::KIT::KitLoader& GetKitLoader() { return loader_; }
  PLATFORM::FLASH::CanvasFontLibrary& GetFonts() { return *fonts_; }
  // Render thread: the draws of the views' movies.
  PLATFORM::FLASH::CanvasKitRenderer* GetKitRenderer() const { return renderer_.get(); }
  // The views' canvas, made with the first movie drawn; null before and
  // without a graphics device (render thread only).
  PLATFORM::FLASH::Canvas* GetCanvas() const { return canvas_.get(); }
  KGKitImageCreator& GetImageCreator() { return *images_; }
  // Render thread: draws a captured movie with the canvas (nothing before
  // the canvas exists).
  void DrawMovie(const PLATFORM::KIT::KitDrawList& list);

 private:
  void MakeCanvas();
  PLATFORM::KIT::KitLoader loader_;
  std::thread::id renderThread_;
  bool canvasTried_ = false;
  std::shared_ptr<KGKitImageCreator> images_;
  std::unique_ptr<PLATFORM::FLASH::CanvasFontLibrary> fonts_;
  std::unique_ptr<PLATFORM::FLASH::Canvas> canvas_;
  // The device the canvas was made with.
  const void* canvasDevice_ = nullptr;
  const void* canvasGfx_ = nullptr;
  // The thread the canvas was made on, whose context holds its objects.
  std::thread::id canvasThread_;
  std::unique_ptr<PLATFORM::FLASH::CanvasKitRenderer> renderer_;
};

}  // namespace KFLASH
