#pragma once
// Cross-record checks of model and scene records. Record files are outside
// input (levels and cities are shared between players): the record store
// refuses malformed files, and these checks refuse what is well-formed but
// inconsistent across records (a triangle pointing past its batch's vertices,
// more levels of detail or materials than the set-up reads, counts above the
// descriptions' maxima) before the set-up relies on it.

#include <string>

#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

// Whether the model can be set up; on refusal the reason names the model and
// the record at fault.
bool CheckModelRecord(const ModelRecord& model, std::string* why);

// Whether the scene's own counts are acceptable (its models are checked one by
// one with CheckModelRecord, so one bad model does not refuse the scene).
bool CheckSceneRecord(const SceneRecord& scene, std::string* why);

}  // namespace KVISUAL
