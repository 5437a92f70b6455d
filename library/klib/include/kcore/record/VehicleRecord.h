#pragma once
// C++ view of the vehicle record (`vhcl` 2) and its own element records, as
// the record store loads them. The models array holds `modl` records (see
// the model record views of the scene side); everything else is here. Each
// view matches its type's field table byte for byte.

#include <cstdint>

#include "kcore/record/TypeRegistry.h"

namespace KCORE {

// Array maxima of the vehicle record's fields.
constexpr uint32_t kVehicleMaxModels = 65536;
constexpr uint32_t kVehicleMaxDummies = 65536;
constexpr uint32_t kVehicleMaxSpheres = 256;
constexpr uint32_t kVehicleMaxProxies = 256;
constexpr uint32_t kVehicleMaxDeformEntries = 65536;

struct VehicleSphereRecord {  // vsph 0
  RecordString name;
  float center[3];
  float radius;
};
static_assert(sizeof(VehicleSphereRecord) == 32);

struct VehicleBoxRecord {  // vbox 0
  RecordString name;
  float min[3];
  float max[3];
};
static_assert(sizeof(VehicleBoxRecord) == 40);

struct VehicleVectorRecord {  // vect 0
  float vec[4];
};
static_assert(sizeof(VehicleVectorRecord) == 16);

struct VehiclePairRecord {  // line 0: two node indices
  uint16_t a, b;
};
static_assert(sizeof(VehiclePairRecord) == 4);

struct VehicleQuadRecord {  // tetr 0: four node indices
  uint16_t a, b, c, d;
};
static_assert(sizeof(VehicleQuadRecord) == 8);

struct VehicleRecord {  // vhcl 2
  RecordArray models;                     // modl
  RecordArray dummies;                    // dmmy
  RecordArray spheres;                    // vsph, collision spheres
  RecordArray proxies;                    // vbox, unused by the car
  RecordArray deformNodes;                // vect
  RecordArray deformDistanceConstraints;  // line
  RecordArray deformAltitudeConstraints;  // tetr
  RecordArray deformCollisionPositions;   // vect
  float deformCollisionRadius;
  uint32_t padding;
  RecordArray topBox;     // one vbox
  RecordArray bottomBox;  // one vbox
};
static_assert(sizeof(VehicleRecord) == 248);

}  // namespace KCORE
