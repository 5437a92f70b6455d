#pragma once
// Record streams over a folder of the disk, for the sample level's records
// that the build converts from their glTF sources.

#include "kcore/record/RecordFolder.h"

namespace kvisual_test {

// Record streams under a folder for the calling thread (see KCORE::RecordFolder).
using RootedRecordFiles = KCORE::RecordFolder;

inline const char* SampleRoot() { return KLIB_SAMPLE_RECORDS_DIR; }

}  // namespace kvisual_test
