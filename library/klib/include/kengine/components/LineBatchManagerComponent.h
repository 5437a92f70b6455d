#pragma once
// Draws the process-wide debug line batches through the graphics device on
// the render walk. All such components share one line batch manager.

#include <vector>

#include "kcore/debug/LineBatch.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

// Hands every batch's lines to the device's debug lines, then empties it.
class LineBatchImpDevice : public KCORE::LineBatchImp {
 public:
  static constexpr uint32_t kModeAfterDraw = 7;
  void Draw(void* argument, const std::vector<KCORE::LineBatch*>& batches) override;
};

class LineBatchManagerComponent : public ClientComponent {
 public:
  LineBatchManagerComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);
  ~LineBatchManagerComponent() override;
  void Init() override;
  void Render(const FrameRecord& frame) override;
};

}  // namespace KENGINE
