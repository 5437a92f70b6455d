/*
 * Drives a vehicle's lamps from the sub-tables of a "Lights" property table. Creating the set
 * reads each lamp's settings and attaches it to a dummy, for its position, and to a material.
 * Every frame the set turns time, brake and gear into an on state, and each lamp writes the
 * fitting textures into its material. Lamps keep pointers into the caller's material vector, so
 * that vector must not reallocate while they are in use. A lamp whose anchor has moved too far is
 * broken until Repair.
 */
#include "kgame/lights/DriveLight.h"

#include <cctype>
#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"

namespace KGAME {

namespace {

struct DriveLightHeadlightKind {
  const char* text;
};
// The dots on both sides make these match whole path elements; Attach puts dots around the table
// path so that a first or last element matches too.
constexpr DriveLightHeadlightKind kDriveLightHeadlights[] = {{".Front_left."}, {".Front_right."}};

bool DriveLightEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string DriveLightReadText(const KCORE::PropertyPath& path) {
  KCORE::Property<KCORE::String> value(path, KCORE::String(), KCORE::PropertyPoolCreation::Reader);
  const KCORE::String text = value.GetOr(KCORE::String());
  return text.c_str();
}

}  // namespace

void DriveLight::SetSettings(std::string attachTo, std::string material, int toggle, const KCORE::PropertyPath& table) {
  attachTo_ = std::move(attachTo);
  materialName_ = std::move(material);
  toggle_ = toggle;
  table_ = table;
}

void DriveLight::BindProperties(const KCORE::PropertyPath& table) {
  // A toggle that is not set reads as 0, the value for which Update keeps the lamp dark.
  KCORE::Property<int32_t> toggle(table + KCORE::PropertyPath("Toggle"), 0, KCORE::PropertyPoolCreation::Reader);
  SetSettings(DriveLightReadText(table + KCORE::PropertyPath("AttachTo")),
              DriveLightReadText(table + KCORE::PropertyPath("Material")), toggle.GetOr(0), table);
}

const DriveLightDummy* DriveLight::FindDummy(const std::vector<DriveLightDummy>& dummies, const std::string& name) {
  for (const DriveLightDummy& dummy : dummies) {
    if (DriveLightEqualNoCase(dummy.name, name)) return &dummy;
  }
  return nullptr;
}

// Accepts the exact name or the name followed by '#': "lamp" finds "lamp" and "lamp#2" but not
// "lamp_left". Unlike the dummy search it is case-sensitive, and the first match wins.
DriveLightMaterial* DriveLight::FindMaterial(std::vector<DriveLightMaterial>& materials, const std::string& wanted) {
  for (DriveLightMaterial& material : materials) {
    const std::string& name = material.name;
    if (name.compare(0, wanted.size(), wanted) != 0) continue;
    if (name.size() == wanted.size() || name[wanted.size()] == '#') return &material;
  }
  return nullptr;
}

// Ties the lamp to its dummy and material and may be called again, as Reload does. Only a dummy
// that is not found makes it fail; without a material the lamp still counts as attached.
bool DriveLight::Attach(const std::vector<DriveLightDummy>& dummies, std::vector<DriveLightMaterial>& materials,
                        const DriveLightTextures& textures) {
  const DriveLightDummy* dummy = FindDummy(dummies, attachTo_);
  if (!dummy) {
    // One lamp without its dummy is a data fault of that lamp, not of the
    // whole program: report it and keep the lamp dark.
    report_ = "Cannot find required dummy object<" + attachTo_ + ">";
    KCORE::DebugPrint("CarEffects", "%s\n", report_.c_str());
    attached_ = false;
    shining_ = false;
    material_ = nullptr;
    range_ = 0.0f;
    colour_ = KCORE::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    return false;
  }
  attached_ = true;
  report_.clear();
  position_ = dummy->rest.GetTranslation();
  const std::string path = table_.ToString().c_str();
  const std::string dotted = "." + path + ".";
  headlight_ = false;
  for (const DriveLightHeadlightKind& kind : kDriveLightHeadlights) {
    if (dotted.find(kind.text) != std::string::npos) headlight_ = true;
  }
  if (headlight_) {
    colour_ = KCORE::Vector4(kHeadlightColour, kHeadlightColour, kHeadlightColour, 0.0f);
    // A broken headlight keeps range 0 when attached again; Repair gives the range back.
    range_ = intact_ ? kHeadlightRange : 0.0f;
    // The constant is the full opening angle, so the cosine is taken of half of it: a cone of 60
    // degrees would give cos 30, about 0.866.
    coneCosine_ = std::cos(kHeadlightConeDegrees * 3.14159265f / 180.0f * 0.5f);
    lightMatrix_ = dummy->rest;
  }
  material_ = FindMaterial(materials, materialName_);
  if (material_) {
    material_->glow[0] = textures.glow;
    material_->glow[1] = textures.glow;
    // Kept so that Update can put the intact look back after showing the damaged textures.
    intactDiffuse_ = material_->diffuse;
    intactNormal_ = material_->normal;
    material_->layer = 9;
    // Clears bits 1 and 6 and leaves the other flags alone.
    material_->flags &= ~((1u << 1) | (1u << 6));
    if (material_->blendMode != 0) material_->blendMode = 13;
  }
  damagedDiffuse_ = textures.damagedDiffuse;
  damagedNormal_ = textures.damagedNormal;
  return true;
}

// Here t is twice the time in milliseconds, so a period of 500 lasts 250 ms. Toggle 4 is dark at t
// = 600 (remainder 100) and lit at t = 800 (remainder 300), and 5 is its opposite. The pairs 6/7
// and 8/9 repeat this shifted by about one and two thirds of a period. Toggles without a pattern
// count as lit.
bool DriveLight::PatternLit(int toggle, int32_t t) {
  switch (toggle) {
    case 4:
      return t % 500 > 250;
    case 5:
      return t % 500 <= 250;
    case 6:
      return (t + 166) % 500 > 250;
    case 7:
      return (t + 166) % 500 <= 250;
    case 8:
      return (t + 333) % 500 > 250;
    case 9:
      return (t + 333) % 500 <= 250;
    case 10:
      return t % 900 <= 450;
    default:
      return true;
  }
}

void DriveLight::Update(bool on, float frameSeconds, bool brake, bool reverse, const DriveLightTextures& textures) {
  // Set before the early return, so an attached lamp without a material still reports whether it
  // shines. Toggle 2 also needs the brake and toggle 3 reverse gear.
  shining_ = attached_ && intact_ && on && toggle_ != 0 && (toggle_ != 2 || brake) && (toggle_ != 3 || reverse);
  if (!attached_ || !material_) return;
  DriveLightMaterial& m = *material_;
  if (intact_ && on) {
    m.diffuse = intactDiffuse_;
    m.normal = intactNormal_;
    switch (toggle_) {
      case 0:
        lastLitTime_ = -100.0f;
        m.glow[0] = m.glow[1] = textures.unlit;
        break;
      case 2:
      case 3:
        // Both glow textures are set whether or not the pedal or gear is active; activity shows
        // only in the time stamps below.
        m.glow[0] = textures.glow;
        m.glow[1] = textures.glowLit;
        if (toggle_ == 2 ? brake : reverse) {
          lastLitTime_ = frameSeconds;
          m.brakeLightTime = frameSeconds;
        }
        break;
      default:
        // A toggle outside 0 to 10 leaves the glow textures as they were.
        if (toggle_ == 1 || (toggle_ >= 4 && toggle_ <= 10)) m.glow[0] = m.glow[1] = textures.glowLit;
        break;
    }
    return;
  }
  // Reached by broken lamps and by intact ones that are off, including the dark phase of a blink
  // pattern.
  m.diffuse = intact_ ? intactDiffuse_ : damagedDiffuse_;
  m.normal = intact_ ? intactNormal_ : damagedNormal_;
  m.glow[0] = m.glow[1] = textures.unlit;
}

// The caller gets a pointer to the lamp's own anchor and may move it; the distance from the rest
// position decides IsDisplaced. Create discards the lamps, so the pointer must be fetched again
// afterwards.
KCORE::Vector3* DriveLight::InitAnchor() {
  restAnchor_ = position_;
  anchor_ = position_;
  return &anchor_;
}

bool DriveLight::IsDisplaced() const { return (anchor_ - restAnchor_).LengthSquared() > kDisplacedSquared; }

void DriveLight::Break() {
  intact_ = false;
  shining_ = false;
  range_ = 0.0f;
}

// The anchor returns to rest, or the next BreakDisplaced would break the lamp again. The textures
// and the shining state follow at the next Update.
void DriveLight::Repair() {
  intact_ = true;
  anchor_ = restAnchor_;
  if (attached_ && headlight_) range_ = kHeadlightRange;
}

void DriveLightSet::Create(const KCORE::PropertyPath& database, const std::vector<DriveLightDummy>& dummies,
                           std::vector<DriveLightMaterial>& materials, const DriveLightTextures& textures) {
  lights_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockTable* root = pool ? pool->FindTable(database + KCORE::PropertyPath("Lights")) : nullptr;
  if (!root) return;
  const KCORE::PropertyTable table(root);
  lights_.reserve(table.GetSubTables().Size());
  for (KCORE::PropertyBlockTable* sub : table.GetSubTables()) {
    DriveLight light;
    light.BindProperties(sub->GetPath());
    // The result is ignored on purpose: a lamp without its dummy stays in the list, dark, so the
    // lamp count keeps matching the table for Reload.
    light.Attach(dummies, materials, textures);
    lights_.push_back(light);
  }
  ++recreated_;
}

void DriveLightSet::Reload(const KCORE::PropertyPath& database, const std::vector<DriveLightDummy>& dummies,
                           std::vector<DriveLightMaterial>& materials, const DriveLightTextures& textures) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockTable* root = pool ? pool->FindTable(database + KCORE::PropertyPath("Lights")) : nullptr;
  if (!root) return;
  const KCORE::PropertyTable table(root);
  const size_t count = table.GetSubTables().Size();
  if (count == 0) return;
  // A changed count rebuilds every lamp from the table. With an equal count the lamps are only
  // attached again, keeping the settings, anchors and damage they have.
  if (count != lights_.size()) {
    Create(database, dummies, materials, textures);
    return;
  }
  for (DriveLight& light : lights_) light.Attach(dummies, materials, textures);
}

void DriveLightSet::Update(int32_t frameMs, bool lightsOn, float brake, int gear, const DriveLightTextures& textures) {
  // Exactly half brake does not count as braking.
  const bool braking = brake > 0.5f;
  const bool reverse = gear == -1;
  // Twice the frame time, wrapping as a signed 32-bit value.
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(frameMs) * 2u);
  const float seconds = static_cast<float>(frameMs) * 0.001f;
  for (DriveLight& light : lights_) {
    const bool on = lightsOn && DriveLight::PatternLit(light.GetToggle(), t);
    light.Update(on, seconds, braking, reverse, textures);
  }
}

// Counts only lamps that break in this call; those already broken are skipped.
int DriveLightSet::BreakDisplaced() {
  int broke = 0;
  for (DriveLight& light : lights_) {
    if (light.IsIntact() && light.IsDisplaced()) {
      light.Break();
      ++broke;
    }
  }
  return broke;
}

void DriveLightSet::Repair() {
  for (DriveLight& light : lights_) light.Repair();
}

}  // namespace KGAME
