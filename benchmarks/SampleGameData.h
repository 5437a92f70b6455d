// The sample data the game benchmarks share: the game database built from
// its listing, and the sample property sheet every level object gets.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "../tests/kvisual/SampleShapes.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/text/String.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace bench_data {

// Null when the listing cannot be read or built.
inline std::unique_ptr<KCORE::LiteDbImage> SampleGameDatabase() {
  std::ifstream in(KLIB_DATA_DIR "/database/Game.listing", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  KCORE::LiteDbWriter writer;
  std::string error;
  if (!KCORE::ReadLiteDbListing(text.str(), writer, &error)) return nullptr;
  return KCORE::LiteDbImage::FromBytes(writer.Build(&error), &error);
}

// One sheet per name, made on first use; ClearSampleSheets lets them go.
inline std::map<std::string, std::unique_ptr<KVISUAL::ObjectPropertySheet>>& SampleSheets() {
  static std::map<std::string, std::unique_ptr<KVISUAL::ObjectPropertySheet>> sheets;
  return sheets;
}

inline KVISUAL::ObjectPropertySheet* SampleSheet(const KCORE::String& name) {
  auto& slot = SampleSheets()[name.c_str()];
  if (!slot) slot = kvisual_test::MakeSampleSheet();
  return slot.get();
}

inline void ClearSampleSheets() { SampleSheets().clear(); }

}  // namespace bench_data
