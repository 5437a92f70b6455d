#pragma once
// The car's loose parts: one panel (or exhaust pipe) per panel of the car
// model, set up from the car description's "Panels.<node>" tables over the
// shared "CarCommon.PanelDefaults", parents resolved and posed relative to
// them. The car owns it; the client's hit points release its panels by sector.

#include "kcore/property/PropertyPath.h"
#include "kgame/damage/CarPanel.h"

#include <memory>
#include <string>
#include <vector>

namespace KGAME {

class CarModel;

class CarDamageParts {
 public:
  // One part to build: its node name, car-space rest matrix and box.
  struct PartSource {
    std::string name;
    KCORE::Matrix4 node;
    float box[6] = {};
    bool exhaust = false;
  };

  // The parts of the model; description: the car description's path (the
  // panel tables and the defaults are found from it). A table the panel
  // refuses, or a parent that is not there, leaves that panel out and adds
  // the reason to `errors`. Returns how many parts were built.
  int Build(const CarModel& model, const KCORE::PropertyPath& description, float carMass,
            std::vector<std::string>* errors);
  int Build(const std::vector<PartSource>& parts, const std::vector<PanelDummy>& dummies,
            const KCORE::PropertyPath& description, float carMass, std::vector<std::string>* errors);
  void Clear();
  void Repair();
  void Reset();

  const std::vector<CarPanel*>& GetPanels() const { return panels_; }
  PanelCar& GetPanelCar() { return car_; }
  uint64_t Hash(uint64_t h) const;

  // "<description>.Panels" and "<description minus its last two parts>.CarCommon.PanelDefaults".
  static KCORE::PropertyPath PanelTablesOf(const KCORE::PropertyPath& description);
  static KCORE::PropertyPath DefaultsOf(const KCORE::PropertyPath& description);

 private:
  PanelCar car_;
  std::vector<std::unique_ptr<CarPanel>> owned_;
  std::vector<CarPanel*> panels_;
};

}  // namespace KGAME
