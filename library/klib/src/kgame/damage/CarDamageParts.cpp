#include "kgame/damage/CarDamageParts.h"

#include "kgame/car/model/CarModel.h"

namespace KGAME {

KCORE::PropertyPath CarDamageParts::PanelTablesOf(const KCORE::PropertyPath& description) {
  return description + KCORE::PropertyPath("Panels");
}

KCORE::PropertyPath CarDamageParts::DefaultsOf(const KCORE::PropertyPath& description) {
  return description.RemoveLastParts(2) + KCORE::PropertyPath("CarCommon.PanelDefaults");
}

int CarDamageParts::Build(const CarModel& model, const KCORE::PropertyPath& description, float carMass,
                          std::vector<std::string>* errors) {
  std::vector<PartSource> parts;
  for (const CarPanelModel& panel : model.GetPanels()) {
    const CarModelNode* node = panel.item ? panel.item->node : nullptr;
    if (!node) continue;
    PartSource s;
    s.name = node->name.c_str();
    s.node = node->local;
    s.box[0] = node->boundsCentre.x;
    s.box[1] = node->boundsCentre.y;
    s.box[2] = node->boundsCentre.z;
    s.box[3] = node->boundsHalf.x;
    s.box[4] = node->boundsHalf.y;
    s.box[5] = node->boundsHalf.z;
    s.exhaust = panel.kind == CarPanelKind::ExhaustPipe;
    parts.push_back(std::move(s));
  }
  std::vector<PanelDummy> dummies;
  for (const CarModelDummy& d : model.GetDummies()) dummies.push_back({d.name.c_str(), d.rest.GetTranslation()});
  return Build(parts, dummies, description, carMass, errors);
}

int CarDamageParts::Build(const std::vector<PartSource>& parts, const std::vector<PanelDummy>& dummies,
                          const KCORE::PropertyPath& description, float carMass, std::vector<std::string>* errors) {
  Clear();
  description_ = description;
  // The wall helper's tuning from "<description>.CollisionHelper"; a refused
  // table keeps the defaults.
  std::string helperWhy;
  if (!description.IsEmpty() && !wall_.tuning.Load(description + KCORE::PropertyPath("CollisionHelper"), &helperWhy))
    if (errors) errors->push_back(helperWhy);
  car_.mass = carMass;
  const KCORE::PropertyPath tables = PanelTablesOf(description);
  const KCORE::PropertyPath defaults = DefaultsOf(description);
  auto refuse = [errors](const std::string& name, const std::string& why) {
    if (errors) errors->push_back(name + ": " + why);
  };
  std::vector<std::string> parents;
  for (const PartSource& part : parts) {
    std::unique_ptr<CarPanel> panel = part.exhaust
                                          ? std::make_unique<CarExhaustPipe>(&car_, part.name, part.node, part.box)
                                          : std::make_unique<CarPanel>(&car_, part.name, part.node, part.box);
    PanelSettings settings;
    std::string error;
    if (!settings.Load(tables + KCORE::PropertyPath(part.name.c_str()), defaults, &error) ||
        !panel->Setup(settings, dummies, &error)) {
      refuse(part.name, error);
      continue;
    }
    parents.push_back(settings.parent);
    panels_.push_back(panel.get());
    owned_.push_back(std::move(panel));
  }
  // A panel whose parent is not there stays out, and so do its own children,
  // before any parent is linked: no panel ends up pointing at a dropped one.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (size_t i = 0; i < panels_.size() && !dropped; ++i) {
      if (parents[i].empty()) continue;
      bool found = false;
      for (size_t k = 0; k < panels_.size(); ++k) found = found || (k != i && panels_[k]->GetName() == parents[i]);
      if (found) continue;
      refuse(panels_[i]->GetName(), "Cannot find parent object " + parents[i]);
      panels_.erase(panels_.begin() + static_cast<std::ptrdiff_t>(i));
      owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
      parents.erase(parents.begin() + static_cast<std::ptrdiff_t>(i));
      dropped = true;
    }
  }
  for (CarPanel* p : panels_) p->ResolveParent(panels_, nullptr);
  for (CarPanel* p : panels_) p->MakeLocalToParent();
  return static_cast<int>(panels_.size());
}

void CarDamageParts::Clear() {
  DetachDeform();  // the attached points live in the panels
  panels_.clear();
  owned_.clear();
}

void CarDamageParts::Repair() {
  for (CarPanel* p : panels_) p->Repair();
  RepairTick();
}

void CarDamageParts::Reset() {
  for (CarPanel* p : panels_) p->Reset();
}

uint64_t CarDamageParts::Hash(uint64_t h) const {
  for (const CarPanel* p : panels_) h = p->Hash(h);
  return TickHash(h);
}

}  // namespace KGAME
