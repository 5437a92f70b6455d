#pragma once
// A ring of encoded voice frames by sequence: frame s lives in slot
// s mod slotCount, with a bit saying the slot holds frame s and, for
// incoming buffers, one saying frame s was announced silent (no data).

#include <cstdint>
#include <vector>

namespace NETWORK {

struct VoiceBuffer {
  static constexpr int32_t kOutgoingSlots = 8;
  static constexpr int32_t kIncomingSlots = 32;

  int32_t frameBytes = 0;
  int32_t slotCount = 0;
  // -1 while empty.
  int32_t newestSequence = -1;
  std::vector<uint8_t> storage;
  uint32_t present = 0;
  uint32_t silent = 0;
  // Frames with data stored since SetUp (incoming buffers).
  uint32_t framesStored = 0;

  void SetUp(int32_t bytes, int32_t slots) {
    frameBytes = bytes;
    slotCount = slots;
    newestSequence = -1;
    storage.assign(static_cast<size_t>(bytes) * static_cast<size_t>(slots), 0);
    present = silent = 0;
    framesStored = 0;
  }
  // Gives the storage back (a removed player keeps nothing).
  void Release() {
    storage.clear();
    storage.shrink_to_fit();
    newestSequence = -1;
    present = silent = 0;
  }
  uint32_t Slot(int32_t sequence) const { return static_cast<uint32_t>(sequence) % static_cast<uint32_t>(slotCount); }
  uint8_t* Frame(int32_t sequence) { return storage.data() + Slot(sequence) * static_cast<size_t>(frameBytes); }
  const uint8_t* Frame(int32_t sequence) const {
    return storage.data() + Slot(sequence) * static_cast<size_t>(frameBytes);
  }
  bool IsPresent(int32_t sequence) const { return (present >> Slot(sequence)) & 1u; }
  bool IsSilent(int32_t sequence) const { return (silent >> Slot(sequence)) & 1u; }
};

}  // namespace NETWORK
