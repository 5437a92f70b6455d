/*
 * Turns a car model and its property tables into the panels, windows and lamps that can take
 * damage, and repairs, resets and hashes them. The Build that takes a model reduces it to plain
 * parts and dummies and passes them to the other Build, which creates the panels, drops those
 * without a parent and links the rest. Windows and lamps are set up after that, because the inner
 * Build starts with Clear. owned_ holds the panels' lifetime while panels_ lists the same objects
 * in the same order. When a soft body is attached, new window or lamp anchors are registered with
 * it again through AttachPoints.
 */
#include "kgame/damage/CarDamageParts.h"

#include "kgame/car/model/CarModel.h"

#include <cctype>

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
    // The name picks the part's settings table and is what other panels' parent names are matched
    // against.
    s.name = node->name.c_str();
    s.node = node->local;
    // Box layout: centre in the first three values, half extents in the last three.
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
  const int built = Build(parts, dummies, description, carMass, errors);
  SetupWindows(model);
  SetupLamps(model);
  return built;
}

void CarDamageParts::SetupLamps(const CarModel& model) {
  lamps_.clear();
  lampEvents_.clear();
  for (const CarModelDummy& d : model.GetDummies()) {
    std::string name = d.name.c_str();
    // Only this copy is lowered, for matching; the lamp keeps the model's spelling. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.rfind("light_", 0) != 0) continue;
    Lamp lamp;
    lamp.name = d.name.c_str();
    lamp.rest = d.rest;
    lamp.anchor = d.rest.GetTranslation();
    // "Light_Brake_L" gives 2, "light_reverse" 3 and other lights 1; brake wins when both words
    // occur. Step indexes its three lamp colours with kind - 1, so a new kind needs a colour
    // there.
    lamp.kind = name.find("brake") != std::string::npos ? 2 : (name.find("reverse") != std::string::npos ? 3 : 1);
    lamps_.push_back(lamp);
  }
  // Must follow the loop: the attachments take the address of each lamp's anchor, and a growing
  // vector would move them.
  if (deformCar_.deformable) AttachPoints();
}

void CarDamageParts::SetupWindows(const CarModel& model) {
  static const char* const kSides[kWindows] = {"front", "rear", "left", "right"};
  KCORE::Vector3 anchors[kWindows][2];
  int named = 0;
  for (int w = 0; w < kWindows; ++w) {
    for (int k = 0; k < 2; ++k) {
      const std::string name = std::string("window_") + kSides[w] + (k == 0 ? "_1" : "_2");
      // Dummies are matched whatever their case; the fallback to nodes below needs the exact
      // lower-case name, such as "window_front_1".
      if (const CarModelDummy* d = model.FindDummyNoCase(name.c_str())) {
        anchors[w][k] = d->rest.GetTranslation();
        ++named;
        continue;
      }
      for (const CarModelNode& node : model.GetNodes()) {
        if (name == node.name.c_str()) {
          anchors[w][k] = node.local.GetTranslation();
          ++named;
          break;
        }
      }
    }
  }
  // All or nothing: with seven of the eight anchors found, the seven are still overwritten by the
  // estimate from the body's box.
  if (named != 2 * kWindows) {
    // No glass pieces named: the windows sit on the body's box, the front
    // and rear ones high on its ends, the side ones high on its flanks.
    const CarRenderItem* body = model.GetBodyItem();
    const CarModelNode* node = body ? body->node : nullptr;
    // Also catches NaN extents. Without a usable box the car simply has no windows.
    if (!node || !(node->boundsHalf.x > 0.0f) || !(node->boundsHalf.y > 0.0f) || !(node->boundsHalf.z > 0.0f)) {
      windowCount_ = 0;
      return;
    }
    const KCORE::Vector3 c = node->local.TransformPoint(node->boundsCentre);
    const KCORE::Vector3 h = node->boundsHalf;
    // Three quarters of the way up the box: centre 0.6 and half height 0.6 give 0.9 in a box from
    // 0 to 1.2.
    const float y = c.y + 0.5f * h.y;
    anchors[0][0] = {c.x - 0.35f * h.x, y, c.z + 0.5f * h.z};
    anchors[0][1] = {c.x + 0.35f * h.x, y, c.z + 0.5f * h.z};
    anchors[1][0] = {c.x - 0.35f * h.x, y, c.z - 0.5f * h.z};
    anchors[1][1] = {c.x + 0.35f * h.x, y, c.z - 0.5f * h.z};
    anchors[2][0] = {c.x - 0.95f * h.x, y, c.z + 0.25f * h.z};
    anchors[2][1] = {c.x - 0.95f * h.x, y, c.z - 0.25f * h.z};
    anchors[3][0] = {c.x + 0.95f * h.x, y, c.z + 0.25f * h.z};
    anchors[3][1] = {c.x + 0.95f * h.x, y, c.z - 0.25f * h.z};
  }
  SetWindowAnchors(anchors);
}

void CarDamageParts::SetWindowAnchors(const KCORE::Vector3 (&anchors)[kWindows][2]) {
  KCORE::Vector3 centre;
  for (int w = 0; w < kWindows; ++w) centre += anchors[w][0] + anchors[w][1];
  // One over the eight anchors summed above, so it is tied to four windows of two anchors.
  centre = centre * 0.125f;
  for (int w = 0; w < kWindows; ++w) {
    CarWindow& window = windows_[w];
    window = CarWindow();
    // `anchors` stays at rest while `moving` is the copy registered with the soft body and carried
    // by the dents.
    for (int k = 0; k < 2; ++k) window.anchors[k] = window.moving[k] = anchors[w][k];
    // From the windows' centre out through the pane's middle.
    KCORE::Vector3 out = (anchors[w][0] + anchors[w][1]) * 0.5f - centre;
    // A pane centred exactly on the common centre keeps a zero direction instead of dividing by
    // zero.
    if (out.LengthSquared() > 0.0f) out.Normalize();
    window.direction = out;
  }
  // Set before AttachPoints, which registers only the first windowCount_ windows.
  windowCount_ = kWindows;
  // A body already attached carries the new anchors too.
  if (deformCar_.deformable) AttachPoints();
}

void CarDamageParts::RepairWindows() {
  // The qualification is needed: the member of the same name hides the free function.
  KGAME::RepairWindows(windows_, windowCount_);
  windowEvents_.clear();
  for (Lamp& lamp : lamps_) {
    lamp.intact = true;
    // Step breaks a lamp whose anchor is more than 0.03 from rest, so one marked intact without
    // moving its anchor back could break again on the next tick.
    lamp.anchor = lamp.rest.GetTranslation();
  }
  lampEvents_.clear();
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
  // The car-wide wreck values; a refused set keeps the defaults.
  PanelWreckSettings wreck;
  std::string wreckWhy;
  if (!description.IsEmpty() && !wreck.Load(tables, &wreckWhy)) {
    if (errors) errors->push_back(wreckWhy);
    // A fresh object also drops anything Load had filled in before refusing.
    wreck = PanelWreckSettings();
  }
  // Runs parallel to panels_ and owned_; an index must mean the same panel in all three, so they
  // grow and shrink together.
  std::vector<std::string> parents;
  for (const PartSource& part : parts) {
    std::unique_ptr<CarPanel> panel = part.exhaust
                                          ? std::make_unique<CarExhaustPipe>(&car_, part.name, part.node, part.box)
                                          : std::make_unique<CarPanel>(&car_, part.name, part.node, part.box);
    PanelSettings settings;
    std::string error;
    // A part that fails is left out with its reason and the build goes on, so the returned count
    // can be lower than the number of parts.
    if (!settings.Load(tables + KCORE::PropertyPath(part.name.c_str()), defaults, &error) ||
        !panel->Setup(settings, dummies, &error)) {
      refuse(part.name, error);
      continue;
    }
    panel->ApplyWreckSettings(wreck);
    parents.push_back(settings.parent);
    // Taken before the move below, which leaves `panel` null.
    panels_.push_back(panel.get());
    owned_.push_back(std::move(panel));
  }
  // A panel whose parent is not there stays out, and so do its own children,
  // before any parent is linked: no panel ends up pointing at a dropped one.
  for (bool dropped = true; dropped;) {
    dropped = false;
    // One drop per pass, then the search restarts, since a drop can orphan a panel already
    // checked. If a mirror hangs on a door whose parent is missing, the first pass drops the door,
    // the second the mirror, and the third finds nothing and ends.
    for (size_t i = 0; i < panels_.size() && !dropped; ++i) {
      if (parents[i].empty()) continue;
      bool found = false;
      // A panel that names itself does not count as its own parent.
      for (size_t k = 0; k < panels_.size(); ++k) found = found || (k != i && panels_[k]->GetName() == parents[i]);
      if (found) continue;
      // Reported before the erasures, which destroy the panel and the parent name used in the
      // message.
      refuse(panels_[i]->GetName(), "Cannot find parent object " + parents[i]);
      panels_.erase(panels_.begin() + static_cast<std::ptrdiff_t>(i));
      owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
      parents.erase(parents.begin() + static_cast<std::ptrdiff_t>(i));
      dropped = true;
    }
  }
  for (CarPanel* p : panels_) p->ResolveParent(panels_, nullptr);
  // A separate loop, so that every link is set before the first panel is made relative to its
  // parent.
  for (CarPanel* p : panels_) p->MakeLocalToParent();
  return static_cast<int>(panels_.size());
}

void CarDamageParts::Clear() {
  DetachDeform();  // the attached points live in the panels
  panels_.clear();
  owned_.clear();
  // windows_ is a fixed array; a count of zero is what takes its entries out of use.
  windowCount_ = 0;
  windowEvents_.clear();
  lamps_.clear();
  lampEvents_.clear();
}

void CarDamageParts::Repair() {
  for (CarPanel* p : panels_) p->Repair();
  // Covers the rest of the car: wheels, soft body, windows and lamps. Reset below touches the
  // panels alone.
  RepairTick();
}

void CarDamageParts::Reset() {
  for (CarPanel* p : panels_) p->Reset();
}

uint64_t CarDamageParts::Hash(uint64_t h) const {
  // Each result seeds the next, so the order of the panels, and with it the order of the parts
  // given to Build, can affect the hash.
  for (const CarPanel* p : panels_) h = p->Hash(h);
  return TickHash(h);
}

}  // namespace KGAME
