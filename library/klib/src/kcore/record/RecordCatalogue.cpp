#include "RecordCatalogue.h"

#include "kcore/record/TaggedTypeRegistry.h"

namespace KCORE {
namespace RecordCatalogue {

void RegisterSteps(const Step* steps, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const Step& step = steps[i];
    if (step.converter) {
      TypeRegistry::RegisterConverter(step.converter);
      continue;
    }
    RecordType* type = step.type;
    type->ownAllocator = *TaggedTypeRegistry::GetDefaultAllocator();
    type->postLoad = &TypeRegistry::NoOpCallback;
    type->destroy = &TypeRegistry::NoOpCallback;
    type->allocator = &type->ownAllocator;
    type->plain = TypeRegistry::IsPlain(type->fields);
    type->loadHooks = nullptr;
    TypeRegistry::Register(type);
    if (step.root) TypeRegistry::RegisterLatest(step.root);
  }
}

}  // namespace RecordCatalogue

namespace {

// Every record type is registered here, before main, in catalogue order:
// models, scenes and vehicles; cities, events and saves; online messages.
bool RegisterCatalogue() {
  RecordCatalogue::RegisterModelRecords();
  RecordCatalogue::RegisterCityRecords();
  RecordCatalogue::RegisterOnlineRecords();
  return true;
}

const bool g_catalogueRegistered = RegisterCatalogue();

}  // namespace

bool RecordCatalogueRegistered() { return g_catalogueRegistered; }

}  // namespace KCORE
