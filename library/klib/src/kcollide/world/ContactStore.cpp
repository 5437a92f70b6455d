/*
 * Hands out contacts and contact joints from fixed-size blocks, each block holding both kinds. Two
 * counters run over the same blocks, and whichever reaches the capacity first adds a block for
 * both. The blocks sit behind their own pointers, so growth does not move a slot already handed
 * out.
 */
#include "kcollide/world/ContactStore.h"

#include "kcore/debug/Debug.h"

namespace KC {

ContactStore::ContactStore(int32_t reserved) {
  // Rounded up to whole blocks: with blocks of 64, a reserve of 65 would give two. Zero or less
  // still gives one.
  const int32_t blocks = reserved > 0 ? (reserved + kBlock - 1) / kBlock : 1;
  for (int32_t i = 0; i < blocks; ++i) blocks_.push_back(std::make_unique<Block>());
  for (auto& block : blocks_) {
    for (ContactJoint& joint : block->joints) joint.Reset();
  }
}

void ContactStore::Grow() {
  // Grown rather than cut: a contact left out lets a body sink into what it
  // touches, with nothing to show for it.
  if (!grownSaid_) {
    KCORE::DebugOut("Physics: a step made more than %d contacts; the contact store grows\n", Capacity());
    grownSaid_ = true;
  }
  blocks_.push_back(std::make_unique<Block>());
  for (ContactJoint& joint : blocks_.back()->joints) joint.Reset();
}

Contact* ContactStore::AddContact(const Contact& contact) {
  if (contactsUsed_ >= Capacity()) Grow();
  Contact* slot = &blocks_[static_cast<size_t>(contactsUsed_ / kBlock)]->contacts[contactsUsed_ % kBlock];
  *slot = contact;
  ++contactsUsed_;
  return slot;
}

ContactJoint* ContactStore::TakeJoint() {
  if (jointsUsed_ >= Capacity()) Grow();
  ContactJoint* joint = &blocks_[static_cast<size_t>(jointsUsed_ / kBlock)]->joints[jointsUsed_ % kBlock];
  ++jointsUsed_;
  return joint;
}

bool ContactStore::Owns(const Joint* joint) const {
  const auto p = reinterpret_cast<uintptr_t>(joint);
  for (const auto& block : blocks_) {
    // Taken as a Joint pointer, like the argument, so that both addresses refer to the same base.
    const auto first = reinterpret_cast<uintptr_t>(static_cast<const Joint*>(&block->joints[0]));
    if (p >= first && p < first + sizeof(block->joints)) return true;
  }
  return false;
}

}  // namespace KC
