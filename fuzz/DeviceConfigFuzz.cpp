// The launcher's device.cfg: any bytes are either ignored or read and made
// possible; a record once repaired needs no further repair.
#include "FuzzSupport.h"
#include "Launcher.h"
#include "kcore/file/File.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzz::IgnoreFatalReports();
    KCORE::SetUserFolder("mem:/user");
    return true;
  }();
  (void)ready;
  // Short inputs fill a record of the right version, so the values are
  // reached; others are the file as it is.
  std::vector<uint8_t> bytes(data, data + size);
  if (size < sizeof(DeviceConfig)) {
    DeviceConfig record;
    record.SetDefaults(0);
    bytes.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
    for (size_t i = 0; i < size; ++i) bytes[4 + (i * 7) % (sizeof(DeviceConfig) - 4)] ^= data[i];
  }
  KCORE::File file;
  if (!file.Open("device.cfg", KCORE::FileFlags::Write | KCORE::FileFlags::UserFolder)) std::abort();
  file.Write(bytes.data(), bytes.size());
  file.Close();
  DeviceConfig record;
  record.SetDefaults(0);
  if (!ReadDeviceConfig("device.cfg", &record)) return 0;
  record.ReplaceImpossibleValues(0);
  if (!record.ReplaceImpossibleValues(0).empty()) std::abort();
  std::string error;
  if (!WriteDeviceConfig("device.cfg", record, &error)) std::abort();
  DeviceConfig again;
  if (!ReadDeviceConfig("device.cfg", &again) || std::memcmp(&again, &record, sizeof record) != 0) std::abort();
  return 0;
}
