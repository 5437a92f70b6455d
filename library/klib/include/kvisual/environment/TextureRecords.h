#pragma once
// Textures taken from `bmap` record blocks: the environment's default,
// particle and skid-mark textures. The record store reads the block through
// the engine's file system; the texture is the one a load hook left in the
// record, or one made here from the record's bytes (a DDS or TGA image).

#include <cstdint>

namespace KCORE {
class Texture;
struct BitmapRecord;
}  // namespace KCORE
namespace KGRAPHICS {
class LegacyDevice;
}

namespace KVISUAL {

// Holds the device while record data becomes device objects (textures, the
// geometry a record's load or close sets up or releases): the device lock
// first, then the device itself when it is not current, as after a load that
// took and gave back the device on its own (the sky's). A texture made
// without it has no name on the device and samples as black. Whatever was
// held before is held after, and nothing more.
class RecordDeviceHold {
 public:
  RecordDeviceHold();
  ~RecordDeviceHold();
  RecordDeviceHold(const RecordDeviceHold&) = delete;
  RecordDeviceHold& operator=(const RecordDeviceHold&) = delete;

 private:
  KGRAPHICS::LegacyDevice* taken_ = nullptr;
};

// Opens the `bmap` block of that name; 0 (with a message) when it cannot.
uint32_t OpenTextureRecord(const char* name);
// The record of an open block, or null.
KCORE::BitmapRecord* GetTextureRecord(uint32_t index);
// Closes a non-zero block and sets the index to 0.
void CloseTextureRecord(uint32_t* index);

// One texture of a record: the block index (0 until opened; it doubles as
// the "loaded" mark) and the texture.
struct RecordTexture {
  uint32_t record = 0;
  KCORE::Texture* texture = nullptr;
  bool owned = false;  // made here (from the bytes or as the fallback): released on Close

  // Opens the record once. A record that cannot be opened, or whose bytes
  // give no texture, is reported and replaced by a one-texel texture of the
  // fallback colour (0xAARRGGBB) when a device exists.
  void Load(const char* name, uint32_t fallbackColor);
  void Close();
};

}  // namespace KVISUAL
