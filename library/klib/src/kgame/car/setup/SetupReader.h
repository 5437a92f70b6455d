#pragma once
// Checked reads of car tables: a missing table or key is left to the
// database's own fatal report, a value that is not finite is refused with
// one naming the car and the key; either makes the reader not Ok and gives 0.

#include <cstdint>

#include "kcore/database/PropertyDb.h"
#include "kcore/math/Vector.h"

namespace KGAME {

class SetupReader {
 public:
  SetupReader(KCORE::PropertyDb* root, const char* car);

  bool Ok() const { return ok_; }
  // A table by full path from the root, or a child table; null when missing.
  KCORE::PropertyDb* Table(const char* path);
  KCORE::PropertyDb* Sub(KCORE::PropertyDb* table, const char* name);

  float Float(KCORE::PropertyDb* t, const char* key, int index = 0);
  int32_t Int(KCORE::PropertyDb* t, const char* key);
  bool Bool(KCORE::PropertyDb* t, const char* key);
  const char* Text(KCORE::PropertyDb* t, const char* key);
  KCORE::Vector2 Vec2(KCORE::PropertyDb* t, const char* key);
  KCORE::Vector3 Vec3(KCORE::PropertyDb* t, const char* key);
  KCORE::Vector4 Vec4(KCORE::PropertyDb* t, const char* key);

  // Reports "Car '<car>': key '<key>' in table '<table>' <what>".
  void Refuse(KCORE::PropertyDb* t, const char* key, const char* what);

 private:
  bool Check(KCORE::PropertyDb* t, const char* key, KCORE::PropertyDbType type, int index);
  float Finite(KCORE::PropertyDb* t, const char* key, float value);
  template <int N>
  void Floats(KCORE::PropertyDb* t, const char* key, float* out);

  KCORE::PropertyDb* root_;
  const char* car_;
  bool ok_ = true;
};

}  // namespace KGAME
