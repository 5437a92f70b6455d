/*
 * Builds a row of cars under "Client.Cars" for tests that need real car components and not a fake
 * race. Each spec becomes a property table, an id, a car and a race status, and is then applied
 * through Place, which tests can call again later to move the car. The pool and client are
 * borrowed and have to outlive the object.
 */
#pragma once
// A client's cars for the HUD's and the minimap's tests: "Cars.Car<i>" with
// its id, its body at a place facing a way on the ground, and its
// "RaceStatus" component reading the status the test sets.

#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/state/RaceStatus.h"

namespace hud_test {

struct CarSpec {
  KCORE::Vector3 position;
  // By default a car faces along +z with status 1.
  float forwardX = 0.0f, forwardZ = 1.0f;
  int status = 1;
};

class TestCars {
 public:
  TestCars(KCORE::PropertyPool& pool, KENGINE::GameClientServerBase* client, const std::vector<CarSpec>& specs)
      : pool_(pool) {
    // The id equals the spec's index, so specs[0] is "Car0". Place comes last because it looks the
    // car up in cars_.
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const std::string name = "Car" + std::to_string(i);
      const std::string path = "Client.Cars." + name;
      tables_.push_back(std::make_unique<KCORE::PropertyTable>(path.c_str()));
      pool_.SetValue(KCORE::PropertyPath((path + ".Id").c_str()), static_cast<int>(i));
      auto* car = new KGAME::Car(client, KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name.c_str()));
      cars_.push_back(car);
      made_.push_back(car);
      made_.push_back(new KGAME::PlayerRaceStatus(client, KCORE::PropertyPath(("Cars." + name).c_str()),
                                                  KCORE::PropertyPath("RaceStatus")));
      Place(static_cast<int>(i), specs[i]);
    }
  }
  // Releases the components while the tables still exist, since members are destroyed after this
  // body.
  ~TestCars() {
    for (KENGINE::GameComponent* component : made_) component->Release();
  }
  // A copy would release the same components twice.
  TestCars(const TestCars&) = delete;
  TestCars& operator=(const TestCars&) = delete;

  KGAME::Car* Get(int i) const { return cars_[static_cast<std::size_t>(i)]; }

  // Moves car i and sets its status.
  void Place(int i, const CarSpec& spec) {
    KCORE::Matrix4 body;
    // The side row is up cross forward: facing +x (1, 0) gives (0, 0, -1). The forward pair needs
    // length 1, or the matrix would also scale.
    body.SetRow3(0, KCORE::Vector3(spec.forwardZ, 0.0f, -spec.forwardX));
    body.SetRow3(1, KCORE::Vector3(0.0f, 1.0f, 0.0f));
    body.SetRow3(2, KCORE::Vector3(spec.forwardX, 0.0f, spec.forwardZ));
    body.SetTranslation(spec.position);
    Get(i)->GetBody().SetTransform(body);
    SetStatus(i, spec.status);
  }
  void SetStatus(int i, int status) {
    pool_.SetValue(KCORE::PropertyPath(("Client.Cars.Car" + std::to_string(i) + ".RaceStatus.RaceStatus").c_str()),
                   status);
  }

 private:
  KCORE::PropertyPool& pool_;
  std::vector<std::unique_ptr<KCORE::PropertyTable>> tables_;
  // Used for lookup by index only; made_ is the list that gets released.
  std::vector<KGAME::Car*> cars_;
  std::vector<KENGINE::GameComponent*> made_;
};

}  // namespace hud_test
