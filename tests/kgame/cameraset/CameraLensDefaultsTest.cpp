// The lens every kind of camera object starts with: the fly-through camera
// sees further and not as near as the animated and orbiting ones; none has
// a fixed far distance, flags or a self reference yet.

#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/freecam/FreeCamera.h"
#include "kgame/freecam/SphericalCamera.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

TEST(CameraLensDefaultsTest, EachCameraKindStartsWithItsLens) {
  struct Case {
    const char* kind;
    std::function<std::unique_ptr<KGAME::BaseCamera>()> make;
    float nearClip, farClip;
  };
  const Case cases[] = {
      {"animated", [] { return std::make_unique<KGAME::AnimatedCamera>(); }, 0.1f, 1000.0f},
      {"spherical", [] { return std::make_unique<KGAME::SphericalCamera>(); }, 0.1f, 1000.0f},
      {"free", [] { return std::make_unique<KGAME::FreeCamera>(); }, 0.5f, 4000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::unique_ptr<KGAME::BaseCamera> camera = c.make();
    EXPECT_FLOAT_EQ(camera->nearClip, c.nearClip);
    EXPECT_FLOAT_EQ(camera->farClip, c.farClip);
    EXPECT_FLOAT_EQ(camera->lensExtra, -1.0f);
    EXPECT_EQ(camera->flags, 0u);
    EXPECT_TRUE(camera->self.expired());
  }
}

}  // namespace
