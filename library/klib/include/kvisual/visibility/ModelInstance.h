#pragma once
// The render record of one drawn model, owned by the object that shows it.
// Instances that move are blended between simulation ticks: the display
// matrix is what is drawn, the previous orientation and position what the
// blend starts from.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Quaternion.h"

namespace KCORE {
class Material;
struct ModelPartParams;
}  // namespace KCORE

namespace KVISUAL {

struct LodSet;

// A batch of an instance drawn otherwise than its model says: with another
// material, or, with null, not at all (a broken window's glass).
struct MaterialSwap {
  const KCORE::ModelPartParams* record = nullptr;
  KCORE::Material* material = nullptr;
};

// Flag bits of an instance.
constexpr uint32_t kInstanceInMovedList = 1;
constexpr uint32_t kInstanceMovedA = 8;
constexpr uint32_t kInstanceMovedB = 16;
constexpr uint32_t kInstanceMoved = kInstanceMovedA | kInstanceMovedB;
constexpr uint32_t kInstanceBlended = 32;

struct ModelInstance {
  const KCORE::Matrix4* source = nullptr;  // written by the simulation or the loader
  const void* posePalette = nullptr;  // a BonePalette the instance draws with, or null
  const MaterialSwap* swaps = nullptr;  // swapCount entries, looked up by record
  uint32_t swapCount = 0;
  uint32_t userWord = 0;
  const LodSet* lodSet = nullptr;
  // A static tree's leaf id with bit 31 set, or the quad tree entry of a
  // movable instance; 0 when in no tree.
  uintptr_t treeHandle = 0;
  uint32_t flags = 0;
  KCORE::Matrix4 display;
  KCORE::Quaternion previousOrientation;
  KCORE::Vector3 previousPosition;
  double timeStamp = 0.0;

  // Null pointers, no flags, no tree handle, identity display matrix and
  // previous orientation, zero previous position.
  void Reset();
  // Erases the instance from the moved-instance list when flag bit 0 is set
  // (the bit itself stays).
  void RemoveFromMovedList();
  // Marks the instance moved by the simulation and lists it once.
  void MarkMoved();
  // Display matrix := the source matrix, the previous orientation and
  // position taken from it, the time stamp := stamp (the end of the step).
  void StorePrevious(double stamp);
};

// The process-wide list of instances moved since their last blend.
std::vector<ModelInstance*>& MovedInstances();

}  // namespace KVISUAL
