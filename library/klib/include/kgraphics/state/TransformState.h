#pragma once
// World, view and projection of the current draw; the derived matrices are
// computed lazily and written, transposed, into the camera and transform
// constants.

#include "kcore/math/Matrix4.h"
#include "kgraphics/device/Material.h"

#include <cstdint>

namespace KGRAPHICS {

class Dev;

class TransformState {
 public:
  TransformState() { Reset(); }
  void Reset();

  void SetIdentities();
  void SetProjection(const KCORE::FrustumRecord& frustum);
  void SetProjectionMatrix(const KCORE::FrustumRecord& frustum, const KCORE::Matrix4& projection);
  // Note the order: top before bottom.
  void SetOrtho(float left, float right, float top, float bottom, float zNear, float zFar);
  void Set2D(int width, int height, float zNear, float zFar);
  void SetView(Dev& dev, const KCORE::Matrix4& camera);
  void SetPreviousView(const KCORE::Matrix4& cameraFrame);
  void SetWorld(const KCORE::Matrix4& world) {
    this->world = world;
    worldDirty = 1;
  }
  void Update(Dev& dev);
  void SetDepthParams(Dev& dev, const KCORE::FrustumRecord& frustum);

  static KCORE::Matrix4 RigidInverse(const KCORE::Matrix4& frame);
  // Writes a matrix transposed (register k = column k) into a slot.
  static void WriteMatrix(Dev& dev, int table, uint32_t slot, const KCORE::Matrix4& m);

  uint32_t worldDirty = 1, viewDirty = 1;
  KCORE::FrustumRecord frustum;
  KCORE::Matrix4 world, secondWorld, view, previousView, camera, projection, viewProjection,
      previousViewProjection;
};

}  // namespace KGRAPHICS
