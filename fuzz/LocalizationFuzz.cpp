// Localization files: the language list and a language's texts, split from
// the input at its first zero byte.
#include "FuzzSupport.h"
#include "kcore/file/File.h"
#include "kcore/text/Localization.h"

#include <algorithm>

namespace {

void Put(const char* path, const uint8_t* data, size_t size) {
  KCORE::File file;
  // An empty half still opens its file for writing; only the write is skipped.
  if (file.Open(path, KCORE::FileFlags::Write) && size > 0) file.Write(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  // Without a zero byte the whole input is the language list and the texts are empty. The zero
  // belongs to neither half: 41 00 42 gives 41 and 42.
  const uint8_t* split = std::find(data, data + size, 0);
  Put("mem:/loc/languages.dat", data, static_cast<size_t>(split - data));
  const uint8_t* texts = split < data + size ? split + 1 : split;
  Put("mem:/loc/language0.dat", texts, static_cast<size_t>(data + size - texts));
  KCORE::Localization* localization = KCORE::Localization::Create();
  if (localization->Init("mem:/loc")) {
    // The count comes from the input, so at most eight languages are tried.
    for (size_t k = 0; k < localization->GetLanguageCount() && k < 8; ++k) {
      localization->SetLanguage(localization->GetLanguageFileNumber(k));
    }
  }
  // Runs even when Init failed, so lookups also meet an object without a loaded list.
  localization->SetLanguage(0);
  localization->GetString("KEY");
  localization->GetString(" CONF_OK\t");
  KCORE::Localization::Release();
  return 0;
}
