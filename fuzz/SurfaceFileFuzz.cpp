// The surface file: a script whose global array "Surfaces" fills the surface
// table. Scripts that run on are stopped, as a quit signal stops them.
#include "FuzzSupport.h"
#include "kcore/file/File.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/surface/SurfaceTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const char kPath[] = "mem:/surfaces/surfaces.ked";
  static const std::vector<uint8_t> sample = fuzz::SourceFile("data/surfaces/surfaces.ked");
  const std::vector<uint8_t> text = fuzz::OverSample(sample, data, size);
  KCORE::File file;
  if (!file.Open(kPath, KCORE::FileFlags::Write)) return 0;
  file.Write(text.data(), text.size());
  file.Close();
  static KVISUAL::ObjectPropertySheet sheet;
  KVISUAL::SurfaceTable table;
  fuzz::StopLongScripts();
  table.Load(kPath, "Data.Physics.TireDynamics", [](const KCORE::String&) { return &sheet; });
  KCORE::SetScriptStopCheck(nullptr);
  return 0;
}
