#pragma once
// The grabber's picking, placement and catalogue rules over the editor's
// picker (level-aware picking, start-grid, density and limit checks, the
// route-facing placement frame) and its catalogue browser. The picker and
// browser are made anew whenever the grabber's objects manager or catalogue
// changes (the level loaded after the grabber was made).

#include <memory>

#include "kgame/editor/EditorCatalogueBrowser.h"
#include "kgame/editor/EditorPicker.h"
#include "kgame/editor/ObjectGrabber.h"

namespace KGAME {

class EditorPickerRules : public EditorGrabberRules, public EditorBrowserHost {
 public:
  explicit EditorPickerRules(ObjectGrabber& grabber, const EditorDensityLimits& density = EditorDensityLimits());
  ~EditorPickerRules() override;

  void PickUnderCursor(ObjectGrabber& grabber) override;
  int CheckPlacement(ObjectGrabber& grabber, const EditorObject* object) override;
  KCORE::Matrix4 PlacementFrame(ObjectGrabber& grabber) override;
  bool HandleBrowserInput(ObjectGrabber& grabber, const KCORE::InputEvent& event) override;
  bool TakeChanged() override;
  const EditorContentItem* CurrentItem(ObjectGrabber& grabber) override;
  void EnterEditorMode(ObjectGrabber& grabber) override;
  void DrawHighlight(ObjectGrabber& grabber, float t) override;

  bool HoldsOrHoversObject() const override;
  void DiscardShownObject() override;

  // Null until the grabber has a catalogue.
  EditorPicker* GetPicker();
  EditorCatalogueBrowser* GetBrowser();

 private:
  bool Refresh();
  EditorPickState State() const;

  ObjectGrabber& grabber_;
  EditorDensityLimits density_;
  std::unique_ptr<EditorPicker> picker_;
  std::unique_ptr<EditorCatalogueBrowser> browser_;
  EditorObjectsManager* objects_ = nullptr;
  EditorContentCatalogue* catalogue_ = nullptr;
  bool drawing_ = false;  // the highlight batch is registered (kept across a new picker)
};

}  // namespace KGAME
