#pragma once
// The contacts of one step and their contact joints. Both live in blocks
// that never move once made: joints point at their contacts and bodies'
// step edges point into the joints, so the store grows by adding a block,
// never by moving one. Blocks made once stay for the world's life.

#include "kcollide/joint/ContactJoint.h"
#include "kcollide/narrow/Contact.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KC {

class ContactStore {
 public:
  static constexpr int32_t kBlock = 4096;

  // `reserved` entries of each kind are made at once (rounded up to blocks).
  explicit ContactStore(int32_t reserved);
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  // Starts a step: nothing in use, the blocks kept.
  void Clear() {
    contactsUsed_ = 0;
    jointsUsed_ = 0;
  }
  // The next contact slot, a copy of `contact`.
  Contact* AddContact(const Contact& contact);
  // The next contact joint, as it was left by its last use.
  ContactJoint* TakeJoint();

  int32_t ContactsUsed() const { return contactsUsed_; }
  int32_t JointsUsed() const { return jointsUsed_; }
  // Slots made so far (of either kind).
  int32_t Capacity() const { return static_cast<int32_t>(blocks_.size()) * kBlock; }
  const Contact& ContactAt(int32_t index) const {
    return blocks_[static_cast<size_t>(index / kBlock)]->contacts[index % kBlock];
  }
  bool Owns(const Joint* joint) const;

 private:
  struct Block {
    Contact contacts[kBlock];
    ContactJoint joints[kBlock];
  };
  void Grow();

  std::vector<std::unique_ptr<Block>> blocks_;
  int32_t contactsUsed_ = 0;
  int32_t jointsUsed_ = 0;
  bool grownSaid_ = false;
};

}  // namespace KC
