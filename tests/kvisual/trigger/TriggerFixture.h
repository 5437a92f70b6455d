/*
 * Builds a small trigger world out of XML text and records what its actions do. A test composes
 * tables with the Trig helpers, LoadDatabase writes them to a mem: file and pumps the pool's
 * handler, and LoadTriggers or LoadEffects turns the tables at a path into a list the fixture
 * owns. RecordAction objects append to one log shared through Calls(), which SetUp and TearDown
 * both empty. Pool and managers are made current for the length of a test, so teardown has to
 * follow a fixed order: lists, managers, database handles, pool.
 */
#pragma once
// A property pool with databases loaded from XML text, and a trigger and an
// effect manager made current with every class registered, plus a
// recording action ("RecordAction") that logs what it is run with.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kvisual/trigger/TriggerManager.h"

namespace kvisual_trigger_test {

struct ActionCall {
  std::string action;
  // What it means depends on the trigger: the tests expect 1 for entering a volume, 2 for leaving
  // it, and the object's address from a DynamicObjectTrigger. A run without a context also logs 0.
  uintptr_t argument = 0;
  const void* source = nullptr;
  uint32_t tickTimeMs = 0;
  bool hadTransform = false;
  // Set only when hadTransform is true, so check that first.
  KCORE::Vector3 at;  // the transform's translation
};

// Every execution of every recording action, in order.
inline std::vector<ActionCall>& Calls() {
  static std::vector<ActionCall> calls;
  return calls;
}

class RecordAction final : public KVISUAL::TriggerAction {
 public:
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override {
    ActionCall call;
    call.action = KVISUAL::TriggerManager::MakeKey(GetProperties(), GetPrefabInstance());
    call.argument = context ? context->argument : 0;
    call.source = context ? context->source : nullptr;
    call.tickTimeMs = frame.gameTime.tickTimeMs;
    call.hadTransform = context && context->transform;
    if (call.hadTransform) call.at = context->transform->GetTranslation();
    Calls().push_back(call);
  }
  const char* GetTypeName() const override { return "RecordAction"; }
};

// A frame of one tick: step and time in ms.
inline KENGINE::FrameRecord TrigTick(uint32_t stepMs, uint32_t timeMs) {
  KENGINE::FrameRecord f;
  // Step and time are independent: TrigTick(16, 4321) is a 16 ms step at 4321 ms. Nothing is
  // summed between calls, so a test passes the running time itself.
  f.gameTime.SetMs(KENGINE::FrameTimes::kTickStep, stepMs);
  f.gameTime.SetMs(KENGINE::FrameTimes::kTickTime, timeMs);
  f.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, stepMs);
  return f;
}

class TriggerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Calls().clear();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    triggers_ = std::make_unique<KVISUAL::TriggerManager>();
    effects_ = std::make_unique<KVISUAL::EffectManager>();
    // SetCurrent hands back the manager it replaces; TearDown puts that one back.
    previousTriggers_ = KVISUAL::TriggerManager::SetCurrent(triggers_.get());
    previousEffects_ = KVISUAL::EffectManager::SetCurrent(effects_.get());
    KVISUAL::ClientManagers::RegisterClasses(*triggers_, *effects_);
    triggers_->RegisterActionClass<RecordAction>("RecordAction");
  }
  void TearDown() override {
    effectLists_.clear();
    // Ending a list takes its keys out of the manager, so the lists must go while triggers_ is
    // still alive.
    triggerLists_.clear();
    effects_->Clear();
    KVISUAL::EffectManager::SetCurrent(previousEffects_);
    KVISUAL::TriggerManager::SetCurrent(previousTriggers_);
    effects_.reset();
    triggers_.reset();
    databases_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    Calls().clear();
  }

  // Loads the <PropertyTable> elements (paths relative to the database's
  // own path `root`) as a database of the pool; false when it does not load.
  bool LoadDatabase(const char* root, const std::string& tables) {
    // Numbered by the databases held so far: a test that loads O and then L writes Db0.xml and
    // Db1.xml, so the second does not overwrite the first.
    const std::string file = "Db" + std::to_string(databases_.size()) + ".xml";
    const std::string text = "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"" + file + "\" version=\"1.0\">\n" +
                             tables + "</PropertyDatabase>\n";
    KCORE::File out;
    if (!out.Open(("mem:/triggertest/" + file).c_str(), KCORE::FileFlags::Write)) return false;
    out.Write(text.data(), text.size());
    out.Close();
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    handler->SetFolder("mem:/triggertest");
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath(root), file.c_str());
    databases_.push_back(handler->GetDatabase(KCORE::PropertyPath(root)));
    // Loading advances by Update calls. The bound of 1000 turns a database that never finishes
    // into a false result instead of a hang.
    for (int k = 0; k < 1000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
    return handler->IsAllLoaded();
  }

  // The fixture keeps ownership; the returned pointer is good until triggerLists_ is cleared.
  // Instance 0 leaves the keys without a suffix.
  KVISUAL::TriggerList* LoadTriggers(const char* path) {
    triggerLists_.emplace_back(triggers_->LoadTriggers(KCORE::PropertyPath(path), nullptr, 0));
    return triggerLists_.back().get();
  }
  KVISUAL::EffectList* LoadEffects(const char* path) {
    effectLists_.emplace_back(effects_->LoadEffectList(KCORE::PropertyPath(path), nullptr, triggers_.get()));
    return effectLists_.back().get();
  }

  std::vector<std::string> CalledActions() const {
    std::vector<std::string> out;
    for (const ActionCall& c : Calls()) out.push_back(c.action);
    return out;
  }

  // Declared first and so destroyed last: by reverse member order the lists, managers and handles
  // are gone before the pool, the same order as in TearDown.
  KCORE::PropertyPool pool_{"triggertest"};
  std::vector<KCORE::ResourceHandle> databases_;
  std::unique_ptr<KVISUAL::TriggerManager> triggers_;
  std::unique_ptr<KVISUAL::EffectManager> effects_;
  // Effect lists go before trigger lists: a list's end stops running effects.
  std::vector<std::unique_ptr<KVISUAL::TriggerList>> triggerLists_;
  std::vector<std::unique_ptr<KVISUAL::EffectList>> effectLists_;
  KVISUAL::TriggerManager* previousTriggers_ = nullptr;
  KVISUAL::EffectManager* previousEffects_ = nullptr;
};

// Text of one property element.
inline std::string TrigProp(const char* name, const char* type, const std::string& value) {
  // The value goes in unescaped. A condition such as "v > 3" is fine, but text with < or & would
  // break the XML.
  return std::string("<Property name=\"") + name + "\" type=\"" + type + "\"><Value>" + value + "</Value></Property>";
}
inline std::string TrigArray(const char* name, const char* type, const std::vector<std::string>& values) {
  std::string s = std::string("<Property name=\"") + name + "\" type=\"" + type + "\" array=\"true\">";
  for (const std::string& v : values) s += "<Value>" + v + "</Value>";
  return s + "</Property>";
}
inline std::string TrigTable(const std::string& path, const std::string& body) {
  return "<PropertyTable path=\"" + path + "\">" + body + "</PropertyTable>\n";
}
// The tables of recording actions A, B and C under `root`.
inline std::string TrigRecordingActions(const std::string& root) {
  std::string tables;
  for (const char* name : {"A", "B", "C"})
    tables += TrigTable(root + "." + name, TrigProp("Type", "PROPERTY_POOLSTRING", "RecordAction"));
  return tables;
}

}  // namespace kvisual_trigger_test
