#pragma once
// The component that shows one movie: it asks the Flash component's loader
// for the movie named by "Filename" (in the pool named by "MemoryArena"),
// advances it in EndFrame, captures it in SyncFrame and draws the capture on
// the render thread. With "MapFlashObject" the movie's root is bound, and on
// activation the root is shifted so that the 1024 x 720 stage sits in the
// middle of the screen. The master menus, the overlay and the HUD view
// derive from it.

#include <cstdint>

#include "kcore/resource/Resource.h"
#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashLoader.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/flash/FlashViewHolder.h"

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

  // The HUD components reach the view through the holder.
  KFLASH::FlashView* GetFlashView() override { return this; }

  virtual void Show();
  void Hide();
  bool IsVisible() const { return visible_; }

  // The shift that centres the stage on a screen of w x h pixels.
  static void GetStageShift(int width, int height, float* dx, float* dy);
  // The screen's size: the graphics device's back buffer, the stage's size
  // without a device.
  static void GetScreenSize(int* width, int* height);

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

 protected:
  // The loader's create callback: makes the kit movie.
  virtual bool OnMovieCreated(KFLASH::FlashMovieInstance& instance);

 private:
  void BindRoot();
  void LayOutStage();

  FlashComponent* flash_ = nullptr;
  bool mapRoot_ = false;
  bool visible_ = true;
  bool rootBound_ = false;
  bool activated_ = false;
  bool laidOut_ = false;
  KCORE::String fileName_;
  KCORE::String arenaName_;
  KCORE::ResourceHandle instance_;
};

}  // namespace KENGINE
