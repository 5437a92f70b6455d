/*
 * Unbound properties share one empty path, never destroyed, so references stay valid.
 */
#include "kcore/property/Property.h"

namespace KCORE {

const PropertyPath& PropertyBaseWithoutType::GetPath() const {
  static const PropertyPath* empty = new PropertyPath();
  return block_ ? block_->GetPath() : *empty;
}

}  // namespace KCORE
