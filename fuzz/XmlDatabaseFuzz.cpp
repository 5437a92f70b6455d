// XML property databases: whatever loads is saved, loaded and saved again,
// and the two saves must be identical.
#include "FuzzSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"

#include <cstdlib>
#include <string>

namespace {

// Holds plain values, a curve, a wide string and references from a whole property and from one
// array element. "R" refers to "T.Later", which no table here defines, since "Later" sits in
// "T.Sub"; a reference without a target is thus part of the sample.
const char kSample[] =
    "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"Db.xml\" version=\"1.0\">\n"
    "<PropertyTable path=\"T\">\n"
    "<Property name=\"A\" type=\"PROPERTY_INT\"><Value>5</Value></Property>\n"
    "<Property name=\"B\" type=\"PROPERTY_INT\" reference=\"T.A\"><Value>5</Value></Property>\n"
    "<Property name=\"F\" type=\"PROPERTY_FLOAT\"><Value>1.5</Value></Property>\n"
    "<Property name=\"V\" type=\"PROPERTY_VECTOR3\"><Value>1 2 3</Value></Property>\n"
    "<Property name=\"S\" type=\"PROPERTY_POOLSTRING\"><Value>text</Value></Property>\n"
    "<Property name=\"L\" type=\"PROPERTY_INT\" array=\"true\"><Value>1</Value>"
    "<Value reference=\"T.A\">5</Value></Property>\n"
    "<Property name=\"C\" type=\"PROPERTY_HERMITE_CURVE\"><Value>0 0 0 0 0 1 1 0 0 0</Value></Property>\n"
    "</PropertyTable>\n<PropertyTable path=\"T.Sub\">\n"
    "<Property name=\"W\" type=\"PROPERTY_POOLWSTRING\"><Value>wide</Value></Property>\n"
    "<Property name=\"R\" type=\"PROPERTY_INT\" reference=\"T.Later\"><Value>1</Value></Property>\n"
    "<Property name=\"Later\" type=\"PROPERTY_INT\"><Value>9</Value></Property>\n"
    "</PropertyTable>\n</PropertyDatabase>\n";

// Loads the text as database "T" and gives what saving it writes; false when
// the text did not load.
bool LoadAndSave(const std::string& text, std::string* saved) {
  // The text goes in through a memory file, and saving writes back to that same file, so the
  // result is read from the path the input came from.
  KCORE::File file;
  if (!file.Open("mem:/fuzz/Db.xml", KCORE::FileFlags::Write)) std::abort();
  file.Write(text.data(), text.size());
  file.Close();
  // A new pool for each call, so that the second load can't find values left by the first.
  KCORE::PropertyPool pool{"fuzz"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
  handler->SetFolder("mem:/fuzz");
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  handler->AddDatabase(KCORE::PropertyPath("T"), "Db.xml");
  KCORE::ResourceHandle handle = handler->GetDatabase(KCORE::PropertyPath("T"));
  // The count keeps a load that never finishes from hanging the run; after 1000 updates it is
  // treated as not loaded.
  for (int k = 0; k < 1000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
  // The cast holds because the XML factory was set before the database was added.
  auto* source = static_cast<KCORE::PropertyDbResourceXML*>(
      handler->FindNode(KCORE::PropertyPath("T"))->GetDatabase()->GetSource());
  bool loaded = handler->IsAllLoaded() && !source->IsFailed();
  if (loaded) {
    source->Save();
    KCORE::File back;
    // Once a text has loaded, failing to save it or to open the result is an error and not a
    // refusal.
    if (source->LastSaveFailed() || !back.Open("mem:/fuzz/Db.xml", KCORE::FileFlags::Read)) std::abort();
    saved->assign(static_cast<size_t>(back.GetSize()), '\0');
    back.Read(saved->data(), saved->size());
  }
  // The handle is dropped while its pool is still alive and current; the pool itself goes at the
  // return.
  handle = KCORE::ResourceHandle();
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const std::vector<uint8_t> sample(kSample, kSample + sizeof kSample - 1);
  const std::vector<uint8_t> bytes = fuzz::OverSample(sample, data, size);
  std::string text(bytes.begin(), bytes.end());
  std::string first;
  std::string second;
  // Arbitrary input may fail to load, and that ends the run quietly.
  if (!LoadAndSave(text, &first)) return 0;
  // A document the program saved must load, and save the same again.
  if (!LoadAndSave(first, &second)) std::abort();
  // The two saves are compared, not the input with the first save, because the input may be laid
  // out in ways the writer doesn't reproduce.
  if (first != second) std::abort();
  return 0;
}
