/*
 * Builds an object property manager on a fresh client for each test, with its settings written as
 * properties into the pool that the base fixture makes current. A test may write files and add an
 * integrator, and calls Make to define the manager's settings and construct it. The recording
 * world then shows which surface table it was handed and how often.
 */
#pragma once
// An object property manager in a client, over property tables defined in
// the test's pool, with an integrator whose world records the surface table
// it is given.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "PropertyFixture.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/GameClient.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"

namespace kvisualtest {

struct RecordingWorld final : KENGINE::PhysicsWorld {
  // Set by the maker in AddIntegrator and not cleared at teardown, so read it only while that
  // world exists.
  static inline RecordingWorld* last = nullptr;
  void SetStepLength(float) override {}
  void SetStepRate(float) override {}
  void SetStepLengthMs(int32_t) override {}
  void Step(const KENGINE::FrameRecord&) override {}
  void EndFrame(const KENGINE::FrameRecord&) override {}
  void SetSurfaces(const KENGINE::PhysicsSurface* surfaces, uint32_t count) override {
    // Keeps the pointer, not a copy: the table must still be alive when a test reads through it.
    given = surfaces;
    givenCount = count;
    ++calls;
  }
  const KENGINE::PhysicsSurface* given = nullptr;
  uint32_t givenCount = 0;
  int calls = 0;
};

class ManagerFixture : public PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    // Manager and integrator were constructed with the client's raw pointer, so both are released
    // before it is destroyed. The base teardown comes last, keeping the pool current until then.
    if (manager_) manager_->Release();
    manager_ = nullptr;
    if (integrator_) integrator_->Release();
    integrator_ = nullptr;
    KENGINE::Integrator::SetWorldMaker(nullptr);
    client_.reset();
    for (const std::string& file : files_) std::remove(file.c_str());
    PropertyFixture::TearDown();
  }

  std::string Setting(const char* name) const {
    // The result is copied into a std::string before the temporary path text is destroyed.
    return (client_->GetBasePath() + KCORE::PropertyPath("Engine.ObjectPropertyManager") + KCORE::PropertyPath(name))
        .ToString()
        .c_str();
  }

  // A file in the test folder, removed at the end.
  std::string WriteFile(const std::string& name, const std::string& text) {
    // The process id keeps test processes running side by side from overwriting each other's
    // files.
    const std::string path = ::testing::TempDir() + "kvisual_" + std::to_string(::getpid()) + "_" + name;
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }

  void AddIntegrator(bool settingAsPath = false) {
    KENGINE::Integrator::SetWorldMaker(
        []() -> KENGINE::PhysicsWorld* { return RecordingWorld::last = new RecordingWorld; });
    integrator_ = new KENGINE::Integrator(client_.get(), "Engine.Physics", "Integrator");
    // Both branches define the same text under the same setting, differing only in the property's
    // type.
    if (settingAsPath) {
      Define(Setting("Integrator").c_str(), KCORE::PropertyPath("Engine.Physics.Integrator"));
    } else {
      Define(Setting("Integrator").c_str(), KCORE::String("Engine.Physics.Integrator"));
    }
  }

  KVISUAL::ObjectPropertyManager* Make(const char* databasePath = "Data.ObjectProperties",
                                       const std::string& surfacePath = "") {
    // Settings are defined before the manager is constructed, so its constructor can already find
    // them. Call Make once per test, since TearDown releases only the manager last stored.
    Define(Setting("DatabasePath").c_str(), KCORE::PropertyPath(databasePath));
    Define(Setting("SurfacePath").c_str(), KCORE::String(surfacePath.c_str()));
    Define(Setting("TireDynamicsPath").c_str(), KCORE::String("Data.Physics.TireDynamics"));
    manager_ = new KVISUAL::ObjectPropertyManager(client_.get(), "Engine", "ObjectPropertyManager");
    return manager_;
  }

  std::unique_ptr<KENGINE::GameClient> client_;
  KVISUAL::ObjectPropertyManager* manager_ = nullptr;
  KENGINE::Integrator* integrator_ = nullptr;
  std::vector<std::string> files_;
};

}  // namespace kvisualtest
