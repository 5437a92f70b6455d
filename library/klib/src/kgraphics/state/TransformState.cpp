/*
 * Keeps the world, view and projection matrices and uploads them to the shader constant tables.
 * The view and projection setters store a matrix and raise dirty flags; Update later multiplies
 * what is stored and writes the products. SetView and SetDepthParams also write camera constants
 * at once. Vectors are rows, so translation sits in m[12] to m[14] and the view stands left of the
 * projection in a product.
 */
#include "kgraphics/state/TransformState.h"

#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"

namespace KGRAPHICS {

using KCORE::Matrix4;

void TransformState::Reset() {
  frustum = KCORE::FrustumRecord{0, 1, 1, 0, 0.5f, 100.0f, 1};
  worldDirty = viewDirty = 1;
  world = secondWorld = view = previousView = camera = projection = Matrix4();
}

void TransformState::SetIdentities() { world = secondWorld = view = previousView = camera = Matrix4(); }

void TransformState::SetProjection(const KCORE::FrustumRecord& f) {
  frustum = f;
  const float x0 = f.left, x1 = f.right, y0 = f.bottom, y1 = f.top, zn = f.nearPlane, zf = f.farPlane;
  if (f.orthographic == 0) {
    projection = Matrix4();
    float* m = projection.m;
    m[0] = 2 * zn / (x1 - x0);
    m[1] = m[2] = m[3] = 0;
    m[4] = 0;
    m[5] = 2 * zn / (y1 - y0);
    m[6] = m[7] = 0;
    m[8] = (x0 + x1) / (x0 - x1);
    m[9] = (y0 + y1) / (y0 - y1);
    // Depth runs from 0 at the near plane to 1 at the far plane after the divide by w, which m[11]
    // makes the view z. With planes 1 and 5, m[10] is 1.25 and m[14] is -1.25, so z = 5 gives 5 /
    // 5 = 1.
    m[10] = zf / (zf - zn);
    m[11] = 1;
    m[12] = m[13] = 0;
    m[14] = zn * zf / (zn - zf);
    m[15] = 0;
  } else if (f.orthographic == 1) {
    projection = Matrix4();
    float* m = projection.m;
    m[0] = 2 / (x1 - x0);
    m[5] = 2 / (y1 - y0);
    m[10] = 1 / (zf - zn);
    m[12] = (x0 + x1) / (x0 - x1);
    m[13] = (y0 + y1) / (y0 - y1);
    m[14] = zn / (zn - zf);
    m[15] = 1;
  }
  worldDirty = viewDirty = 1;
}

void TransformState::SetProjectionMatrix(const KCORE::FrustumRecord& f, const Matrix4& p) {
  frustum = f;
  projection = p;
  worldDirty = viewDirty = 1;
}

void TransformState::SetOrtho(float left, float right, float top, float bottom, float zNear, float zFar) {
  SetProjection(KCORE::FrustumRecord{left, right, bottom, top, zNear, zFar, 1});
}

void TransformState::Set2D(int width, int height, float zNear, float zFar) {
  SetIdentities();
  // Top is 0 and bottom is height, so pixel (0, 0) lands at (-1, 1), the upper left corner. This
  // must follow SetIdentities, which raises no dirty flag itself.
  SetProjection(KCORE::FrustumRecord{0, float(width), float(height), 0, zNear, zFar, 1});
}

// Transposes the three axes and projects the negated position on each. That is an inverse only
// while the axes are perpendicular and of unit length.
Matrix4 TransformState::RigidInverse(const Matrix4& f) {
  const float* R = f.m;
  const float* U = f.m + 4;
  const float* F = f.m + 8;
  const float* P = f.m + 12;
  Matrix4 v;
  float* m = v.m;
  m[0] = R[0]; m[1] = U[0]; m[2] = F[0]; m[3] = 0;
  m[4] = R[1]; m[5] = U[1]; m[6] = F[1]; m[7] = 0;
  m[8] = R[2]; m[9] = U[2]; m[10] = F[2]; m[11] = 0;
  m[12] = -(P[0] * R[0] + P[1] * R[1] + P[2] * R[2]);
  m[13] = -(P[0] * U[0] + P[1] * U[1] + P[2] * U[2]);
  m[14] = -(P[0] * F[0] + P[1] * F[1] + P[2] * F[2]);
  m[15] = 1;
  return v;
}

// Transposed so that each four-float constant holds one column of the matrix.
void TransformState::WriteMatrix(Dev& dev, int table, uint32_t slot, const Matrix4& m) {
  Matrix4 t;
  Matrix4::Transpose(t, m);
  GetConstantTable(ConstantTable(table)).Write(dev, slot, t.m, 4);
}

void TransformState::SetView(Dev& dev, const Matrix4& m) {
  camera = m;
  const int cam = int(ConstantTable::Camera);
  WriteMatrix(dev, cam, CameraSlot::ViewToWorld, m);
  view = RigidInverse(m);
  WriteMatrix(dev, cam, CameraSlot::WorldToView, view);
  const float eye[4] = {m.m[12], m.m[13], m.m[14], 0.0f};
  const float dir[4] = {m.m[8], m.m[9], m.m[10], 0.0f};
  GetConstantTable(ConstantTable::Camera).Write(dev, CameraSlot::EyePosWorld, eye, 1);
  GetConstantTable(ConstantTable::Camera).Write(dev, CameraSlot::ViewDirWorld, dir, 1);
  viewDirty = 1;
}

void TransformState::SetPreviousView(const Matrix4& frame) {
  // Expects a camera frame, as SetView does, not a finished view matrix.
  previousView = RigidInverse(frame);
  viewDirty = 1;
}

void TransformState::Update(Dev& dev) {
  // The view part runs first because the world part multiplies by viewProjection.
  if (viewDirty) {
    Matrix4::Multiply(viewProjection, view, projection);
    Matrix4::Multiply(previousViewProjection, previousView, projection);
    WriteMatrix(dev, int(ConstantTable::Camera), CameraSlot::VP, viewProjection);
    WriteMatrix(dev, int(ConstantTable::Camera), CameraSlot::VPPrev, previousViewProjection);
    viewDirty = 0;
  }
  if (worldDirty) {
    Matrix4 wvp;
    Matrix4::Multiply(wvp, world, viewProjection);
    WriteMatrix(dev, int(ConstantTable::Transform), TransformSlot::WVP, wvp);
    WriteMatrix(dev, int(ConstantTable::Transform), TransformSlot::World, world);
    worldDirty = 0;
  }
  WriteMatrix(dev, int(ConstantTable::Transform), TransformSlot::WV, view);
}

void TransformState::SetDepthParams(Dev& dev, const KCORE::FrustumRecord& f) {
  const float zn = f.nearPlane, zf = f.farPlane;
  // The first two equal m[10] and m[14] of the perspective matrix, so a depth d turns back into
  // view z as depth[1] / (d - depth[0]). Planes 1 and 5 give -1.25 / (1 - 1.25) = 5 for d = 1.
  const float depth[4] = {zf / (zf - zn), -zn * zf / (zf - zn), zn, zf};
  const float scale[4] = {f.right / zn, f.top / zn, 0.0f, 0.0f};
  GetConstantTable(ConstantTable::Camera).Write(dev, CameraSlot::DepthBufferScale, depth, 1);
  GetConstantTable(ConstantTable::Camera).Write(dev, CameraSlot::ViewFrustumScale, scale, 1);
}

}  // namespace KGRAPHICS
