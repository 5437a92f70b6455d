// The game-flow readers: the chunk file (.bsm) and the XML model, over the
// sample game flow.
#include "FuzzSupport.h"
#include "kcore/statemachine/StateMachine.h"
#include "kcore/statemachine/StateMachineTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  if (size < 1) return 0;
  // Both samples are read once and kept for all later runs.
  static const std::vector<uint8_t> chunks = fuzz::SourceFile("data/gameflow/gameflow.bsm");
  static const std::vector<uint8_t> xml = fuzz::SourceFile("data/gameflow/gameflow.xml");
  // Bit 1 picks the format, while OverSample uses bit 0 of the same byte: 3 lays the input over
  // the XML sample, 2 takes it as bare XML.
  const bool asXml = data[0] & 2;
  std::vector<uint8_t> bytes = fuzz::OverSample(asXml ? xml : chunks, data, size);
  smtest::Factories factories;
  factories.AcceptAnyClass();
  KCORE::StateMachine machine;
  factories.Attach(machine);
  if (asXml) {
    // The XML call is given no length, so a zero has to end the text.
    bytes.push_back(0);
    KCORE::StateMachine::LoadFromXmlText(&machine, reinterpret_cast<const char*>(bytes.data()));
  } else {
    KCORE::StateMachine::LoadFromChunkText(&machine, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return 0;
}
