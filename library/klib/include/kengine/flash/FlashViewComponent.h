#pragma once
// The component that shows one movie: it asks the Flash component's loader
// for the movie named by "Filename" (in the pool named by "MemoryArena"),
// advances it in EndFrame, captures it in SyncFrame and draws the capture on
// the render thread. With "MapFlashObject" the movie's root is bound and the
// stage set to "noScale"; the canvas centres the 1024 x 720 stage on the
// screen and scales it to fit. Once the movie is ready the view's input goes
// to it (mouse positions mapped into the stage as the canvas places it), its
// external-interface calls go to the view's handlers on the main thread
// (those a master menu makes while warming up on the loader's worker wait,
// in order, for the next EndFrame), and its accept key follows the input
// manager's key table. The master menus, the overlay and
// the HUD view derive from it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kcore/resource/Resource.h"
#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashLoader.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/flash/FlashViewHolder.h"
#include "kengine/flash/KitMovieInput.h"

namespace KENGINE {

class FlashComponent;

class FlashViewComponent : public ClientComponent, public KFLASH::FlashView, public KFLASH::FlashViewHolder {
 public:
  static constexpr const char* kClassName = "FlashViewComponent";
  static constexpr float kStageWidth = 1024.0f;
  static constexpr float kStageHeight = 720.0f;

  // Reads the settings, holds the Flash component found at "Flash" and asks
  // its loader for the movie.
  FlashViewComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  ~FlashViewComponent() override;

  // Hooks EndFrame, SyncFrame and Render; binds the root with MapFlashObject.
  void Init() override;
  // Lays the stage out for the screen (once the root is bound).
  void Activate(const FrameRecord& frame) override;
  void EndFrame(const FrameRecord& frame) override;
  void SyncFrame(const FrameRecord& frame) override;
  void Render(const FrameRecord& frame) override;
  // The engine's input for the movie (the view's translation: player
  // filter, key table, repeats, cursor); true when the movie consumed it.
  bool HandleInput(const FrameRecord& frame, const KCORE::InputEvent& event) override;

  // The HUD components reach the view through the holder.
  KFLASH::FlashView* GetFlashView() override { return this; }

  virtual void Show();
  void Hide();
  bool IsVisible() const { return visible_; }

  // The shift that centres the stage on a screen of w x h pixels.
  static void GetStageShift(int width, int height, float* dx, float* dy);
  // Where the canvas puts the stage on a screen of w x h pixels: scaled to
  // fit, centred (screen = stage * scale + offset).
  static void GetStagePlacement(int width, int height, float* offsetX, float* offsetY, float* scale);
  // The screen's size: the graphics device's back buffer, the stage's size
  // without a device.
  static void GetScreenSize(int* width, int* height);
  // The placement of the stage on the current screen.
  static void GetScreenStagePlacement(float* offsetX, float* offsetY, float* scale);

  FlashComponent* GetFlash() const { return flash_; }
  KFLASH::FlashLoader* GetLoader() const;
  KFLASH::FlashMovieInstance* GetMovieInstance() const;
  // The view's kit movie once made; null before.
  KFLASH::FlashKitMovie* GetKitMovie() const;
  const KCORE::String& GetFileName() const { return fileName_; }
  const KCORE::String& GetArenaName() const { return arenaName_; }
  bool MapsRoot() const { return mapRoot_; }
  bool IsRootBound() const { return rootBound_; }
  bool IsStageLaidOut() const { return laidOut_; }
  // Loaded (a master menu warmed up) and made: from now on the view alone
  // touches its movie.
  bool IsMovieReady() const;
  // The ready movie's kit movie (null before).
  PLATFORM::KIT::KitMovie* GetPlatformMovie() const;
  // The accept code last given to the movie (0 before).
  uint32_t GetAcceptKey() const { return acceptKey_; }
  // Whether this frame's EndFrame plays the movie (it is ready and drawn,
  // or it has not started yet, or it drives more than what is seen).
  bool PlaysMovie() const;
  // The times the view advanced its movie.
  uint32_t GetAdvanceCount() const { return advances_; }

 protected:
  // A view whose movie only shows what the program tells it (the overlay)
  // does not play it while nothing draws it (no render hook): after its
  // first advance, which runs the movie's set-up, it waits for a view to
  // draw it. A menu's movie drives the flow and always plays.
  void SetPlaysOnlyWhenDrawn(bool only) { playsOnlyWhenDrawn_ = only; }
  bool IsDrawn() const;

  // The loader's create callback: makes the kit movie.
  virtual bool OnMovieCreated(KFLASH::FlashMovieInstance& instance);

 private:
  void BindRoot();
  void LayOutStage();
  // Once ready: the view's input and the stage's place for mouse input.
  void ConnectMovie();
  // The accept code for the current key table, again when it changes.
  void UpdateAcceptKey();
  class ExternalBridge;

  FlashComponent* flash_ = nullptr;
  bool mapRoot_ = false;
  // Written on the main thread (Show, Hide), read by the render thread.
  std::atomic<bool> visible_{true};
  bool rootBound_ = false;
  bool activated_ = false;
  bool laidOut_ = false;
  KCORE::String fileName_;
  KCORE::String arenaName_;
  bool connected_ = false;
  bool playsOnlyWhenDrawn_ = false;
  uint32_t advances_ = 0;
  uint32_t acceptKey_ = 0;
  KFLASH::KitMovieInput kitInput_;
  std::shared_ptr<ExternalBridge> external_;
  KCORE::ResourceHandle instance_;
};

}  // namespace KENGINE
