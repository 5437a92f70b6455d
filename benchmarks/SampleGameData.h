// The sample data the game benchmarks share: the game database built from
// its listing, and the sample property sheet every level object gets.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "../tests/kvisual/SampleRecords.h"
#include "../tests/kvisual/SampleShapes.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/text/String.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "platform/graphics/RecordingDevice.h"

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

// The sample level's geometry on a recording device (nothing is drawn), with
// the sample sheets, for a benchmark's lifetime; Ok() is false when the
// geometry pools could not be made.
class SampleLevelGeometry {
 public:
  SampleLevelGeometry() : previous_(KGRAPHICS::Dev::Instance().GetGfx()) {
    device_.SetLogging(false);
    KGRAPHICS::Dev::Instance().SetDevice(&device_);
    opened_ = kvisual_test::OpenSampleModelSetup();
    if (opened_) KVISUAL::DynamicObject::SetSheetSource(&SampleSheet);
  }
  ~SampleLevelGeometry() {
    if (opened_) {
      KVISUAL::DynamicObject::SetSheetSource(nullptr);
      kvisual_test::CloseSampleModelSetup();
      KCORE::TaggedTypeRegistry::Shutdown();
      ClearSampleSheets();
      KGRAPHICS::Dev::Instance().ReleaseDeferred();
    }
    KGRAPHICS::Dev::Instance().SetDevice(previous_);
  }
  SampleLevelGeometry(const SampleLevelGeometry&) = delete;
  SampleLevelGeometry& operator=(const SampleLevelGeometry&) = delete;
  bool Ok() const { return opened_; }

 private:
  PLATFORM::RecordingDevice device_;
  PLATFORM::GfxDevice* previous_;
  bool opened_ = false;
};

}  // namespace bench_data
