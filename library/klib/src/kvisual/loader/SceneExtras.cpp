// What a scene carries beside its models: lights, antiportals and trigger
// volumes for the node, road segments of the AI routes for the cell table,
// the pre-opening of a level's files from its load lists, and scene bounds.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "kcore/record/kkMemory.h"
#include "kvisual/loader/LevelRecords.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {
namespace {

constexpr float kSceneExtrasPi = 3.14159265358979f;
constexpr float kRouteCellSize = 264.0f;
constexpr float kRouteCellOffset = 16.0f;
constexpr float kBlockHalf = 132.0f;
constexpr float kSplitDepth = 148.0f;

}  // namespace

void ObjectLoader::LoadLights(ObjectLoaderNode* node, const SceneRecord& scene, const KCORE::Matrix4& placement) {
  VisibilitySet* visibility = set_->GetVisibilitySet();
  for (uint32_t i = 0; i < scene.lights.count; ++i) {
    const LightRecord& record = ElementAt<LightRecord>(scene.lights, i);
    KCORE::Light* light = TakeLight();
    node->lights.push_back(light);
    // The record's own transformation applies first and the placement second; swapping the factors
    // would turn the light's offset about the wrong origin.
    light->world = record.transformation * placement;
    for (int k = 0; k < 3; ++k) light->colour[k] = record.color[k] * record.intensity;
    light->reserved0 = 0.0f;
    light->radius = record.attenuationEnd;
    light->falloff = 1.0f;
    light->reserved1 = 0.0f;
    // The hotspot is a full cone angle in degrees, so it is halved before the cosine: 90 gives
    // cos(45 degrees) = 0.707. Zero gives 1, and the next line then marks the light as type 0
    // instead of 1.
    light->cosHalfAngle = std::cos(record.hotspotSize * kSceneExtrasPi / 180.0f * 0.5f);
    light->type = record.hotspotSize > 0.0f ? 1 : 0;
    light->group = static_cast<int16_t>(record.group);
    light->leafId = -1;
    if (visibility) visibility->GetLights().AddStaticLight(light);
  }
}

void ObjectLoader::LoadAntiportals(ObjectLoaderNode* node, const SceneRecord& scene,
                                   const KCORE::Matrix4& placement) {
  VisibilitySet* visibility = set_->GetVisibilitySet();
  for (uint32_t i = 0; i < scene.antiportals.count; ++i) {
    Antiportal* antiportal = TakeAntiportal(MakeAntiportal(ElementAt<AntiportalRecord>(scene.antiportals, i), placement));
    node->antiportals.push_back(antiportal);
    if (visibility) visibility->AddAntiportal(antiportal);
  }
}

void ObjectLoader::LoadTriggers(ObjectLoaderNode* node, const SceneRecord& scene, const KCORE::Matrix4& placement,
                                const std::string& prefix) {
  for (uint32_t i = 0; i < scene.triggerVolumes.count; ++i) {
    const auto& record = ElementAt<TriggerVolumeRecord>(scene.triggerVolumes, i);
    TriggerVolume* volume = TakeTriggerVolume();
    node->triggers.push_back(volume);
    volume->name = (prefix + "." + TextOf(record.name)).c_str();
    // Planes beyond the room a volume has are dropped, not written past it.
    volume->planeCount = std::min<uint32_t>(record.volumes.count, TriggerVolume::kMaxPlanes);
    const KCORE::Matrix4 m = record.transformation * placement;
    const KCORE::Vector3 t = m.GetTranslation();
    for (uint32_t k = 0; k < volume->planeCount; ++k) {
      const float* p = ElementAt<TriggerPlaneRecord>(record.volumes, k).plane;
      // Moves the plane into placed space. The normal is rotated through the matrix rows, and w
      // gives up t dot n so that the plane shifts with the volume: (0, 1, 0, -2) moved by (0, 5,
      // 0) becomes (0, 1, 0, -7), which is y = 7 instead of y = 2.
      const KCORE::Vector3 n = m.GetRow3(0) * p[0] + m.GetRow3(1) * p[1] + m.GetRow3(2) * p[2];
      volume->planes[k] = KCORE::Vector4(n.x, n.y, n.z, p[3] - t.Dot(n));
    }
    set_->AddTriggerVolume(volume);
  }
}

// Walks the scene and its subscenes, adding up to two segments per scene to routes_, with p as the
// accumulated placement. The depth limit ends the recursion if subscenes refer back to one
// another.
void ObjectLoader::CollectRoutes(uint32_t slot, const KCORE::Matrix4& p, int depth) {
  const SceneRecord* scene = SceneOf(slot);
  if (!scene || depth > 32) return;
  const RouteRecord* route = nullptr;
  for (uint32_t i = 0; i < scene->airoutes.count; ++i) {
    const auto& r = ElementAt<RouteRecord>(scene->airoutes, i);
    // The first route that starts and ends on the same main route stands for the scene; later ones
    // are ignored.
    if (r.mainrouteStart == r.mainrouteEnd) {
      route = &r;
      break;
    }
  }
  // Room for two is required up front because a long route adds a pair. With one place left, even
  // a short route is dropped.
  if (route && route->sectors.count > 0 && routes_.size() + 2 <= kMaxRouteRecords) {
    const auto& first = ElementAt<RouteSectorRecord>(route->sectors, 0);
    const auto& last = ElementAt<RouteSectorRecord>(route->sectors, route->sectors.count - 1);
    const KCORE::Vector3 s(first.leftBorder[0], first.leftBorder[1], first.leftBorder[2]);
    const KCORE::Vector3 e(last.rightBorder[0], last.rightBorder[1], last.rightBorder[2]);
    const auto rot = [&](const KCORE::Vector3& v) { return p.TransformVector(v); };
    const auto place = [&](const KCORE::Vector3& v) { return p.TransformPoint(v); };
    const KCORE::Vector3 zRow = p.GetRow3(2);
    // A route ending at z = 148 or beyond is cut at (0, 0, 132). The second piece gives its edges
    // relative to a point 264 further along z: with e = (0, 0, 396) they lie at z = -132 and 396 -
    // 264 = 132, and its centre is at (396 + 132) / 2 = 264.
    if (e.z >= kSplitDepth) {
      routes_.push_back({rot(s), zRow * kBlockHalf, place(KCORE::Vector3(s.x / 2, s.y / 2, (s.z + kBlockHalf) / 2))});
      routes_.push_back({zRow * -kBlockHalf, rot(KCORE::Vector3(e.x, e.y, e.z - 2 * kBlockHalf)),
                         place(KCORE::Vector3(e.x / 2, e.y / 2, (e.z + kBlockHalf) / 2))});
    } else {
      routes_.push_back({rot(s), rot(e), place((s + e) * 0.5f)});
    }
  }
  for (uint32_t i = 0; i < scene->subscenes.count; ++i) {
    const SubsceneRecord& sub = ElementAt<SubsceneRecord>(scene->subscenes, i);
    CollectRoutes(sub.subscene.slot, sub.transformation * p, depth + 1);
  }
}

// Needs entries_ to be filled, since the cell table is built from their routes in one go. Clearing
// routes_ first keeps a second call from adding the same segments again.
void ObjectLoader::Finish() {
  routes_.clear();
  for (const Entry& e : entries_) CollectRoutes(e.scene, e.placement, 0);
  VisibilitySet* visibility = set_->GetVisibilitySet();
  if (visibility && !routes_.empty()) {
    // The table gets the address of the first float, so a route record must stay tightly packed
    // floats beginning with edge0. The empty check also guards routes_[0].
    visibility->BuildCellTable(static_cast<uint32_t>(routes_.size()), &routes_[0].edge0.x, kRouteCellSize, kRouteCellOffset);
  }
}

// Merges the load lists of the distinct scenes and opens the named files by depth. Their slots are
// kept in preloaded_, while the lists themselves are closed at the end.
void ObjectLoader::Preload(uint32_t count, const SceneEntry* entries) {
  std::vector<std::string> scenes;
  for (uint32_t i = 0; i < count; ++i) scenes.emplace_back(entries[i].scene);
  std::sort(scenes.begin(), scenes.end());
  scenes.erase(std::unique(scenes.begin(), scenes.end()), scenes.end());
  std::vector<std::pair<int32_t, std::string>> list;
  std::vector<uint32_t> lists;
  for (const std::string& scene : scenes) {
    const uint32_t slot = kkMemory::Open((scene + "blnf").c_str(), RecordTags::kLoadList);
    if (!slot) continue;
    lists.push_back(slot);
    const auto* record = static_cast<const LoadListRecord*>(kkMemory::GetData(slot));
    for (uint32_t i = 0; record && i < record->info.count && list.size() < kMaxPreloadList; ++i) {
      const auto& info = ElementAt<LoadListEntryRecord>(record->info, i);
      // A name must start inside the blob and end there.
      if (info.index < 0 || static_cast<uint32_t>(info.index) >= record->paths.size) continue;
      const char* name = reinterpret_cast<const char*>(record->paths.data) + info.index;
      const size_t room = record->paths.size - static_cast<uint32_t>(info.index);
      const size_t length = strnlen(name, room);
      // strnlen returns room when it meets no terminator, so a name running off the end of the
      // blob is skipped, as is an empty one.
      if (length == room || length == 0) continue;
      list.emplace_back(info.depth, std::string(name, length));
    }
  }
  // A name listed by several scenes is opened once, at its smallest depth.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  // unique keeps the first of equal neighbours, which the sort made the shallowest: (3, "a") and
  // (1, "a") leave (1, "a").
  list.erase(std::unique(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.second == b.second; }),
             list.end());
  // Back to order by depth, then name, so that when kMaxPreloaded is reached it is the deepest
  // files that go unopened.
  std::sort(list.begin(), list.end());
  for (const auto& [depth, name] : list) {
    if (preloaded_.size() >= kMaxPreloaded) break;
    if (!IsSafeRecordName(name.c_str())) continue;
    const uint32_t tag = name.find(".bmap") != std::string::npos ? RecordTags::kBitmap : RecordTags::kScene;
    if (const uint32_t slot = kkMemory::Open(name.c_str(), tag)) preloaded_.push_back(slot);
  }
  for (uint32_t slot : lists) kkMemory::Close(slot);
}

// Gives the box in the scene's own space, or false with both outputs zeroed when neither walk
// finds a finite one.
bool ObjectLoader::GetSceneBounds(uint32_t scene, KCORE::Vector3* centre, KCORE::Vector3* halfExtent) {
  const float inf = std::numeric_limits<float>::infinity();
  KCORE::Vector3 lo(inf, inf, inf), hi(-inf, -inf, -inf);
  // The walk calls itself for subscenes, and lo and hi point at one box that the levels widen
  // together.
  struct Walk {
    KCORE::Vector3* lo;
    KCORE::Vector3* hi;
    bool anyModel;  // every model with geometry, not only the rendered statics
    void operator()(uint32_t slot, const KCORE::Matrix4& p, int depth) const {
      const SceneRecord* s = ObjectLoader::SceneOf(slot);
      if (!s || depth > 32) return;
      for (uint32_t i = 0; i < s->models.count; ++i) {
        const ModelRecord& model = ElementAt<ModelRecord>(s->models, i);
        const ModelSetupRecord* setup = GetSetup(model);
        // The first walk takes models that are flagged as rendered and not animated; a missing
        // setup counts as not animated. The second asks for a setup with a model, whatever the
        // flags.
        if (anyModel) {
          if (!setup || !setup->model) continue;
        } else if (!(model.flags & kModelRendered) || (setup && !setup->animation.empty())) {
          continue;
        }
        KCORE::Vector3 bmin(model.box[0] - model.box[3], model.box[1] - model.box[4], model.box[2] - model.box[5]);
        const KCORE::Vector3 bmax(model.box[0] + model.box[3], model.box[1] + model.box[4],
                                  model.box[2] + model.box[5]);
        if (std::strstr(TextOf(model.name), "prop_parked_")) bmin.y += 0.15f;
        const KCORE::Matrix4 m = model.transformation * p;
        // The bits of c choose the corner: 5 is binary 101 and takes max x, min y and max z. Eight
        // are needed because, after a rotation, the extremes may come from corners other than bmin
        // and bmax.
        for (int c = 0; c < 8; ++c) {
          const KCORE::Vector3 corner(c & 1 ? bmax.x : bmin.x, c & 2 ? bmax.y : bmin.y, c & 4 ? bmax.z : bmin.z);
          const KCORE::Vector3 w = m.TransformPoint(corner);
          *lo = KCORE::Vector3(std::min(lo->x, w.x), std::min(lo->y, w.y), std::min(lo->z, w.z));
          *hi = KCORE::Vector3(std::max(hi->x, w.x), std::max(hi->y, w.y), std::max(hi->z, w.z));
        }
      }
      for (uint32_t i = 0; i < s->subscenes.count; ++i) {
        const SubsceneRecord& sub = ElementAt<SubsceneRecord>(s->subscenes, i);
        (*this)(sub.subscene.slot, sub.transformation * p, depth + 1);
      }
    }
  };
  // The box starts inside out, so a walk that met no model fails the ordering test. An infinite or
  // NaN coordinate spoils the sum, which lets one isfinite call catch it.
  const auto found = [&] {
    return lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z && std::isfinite(lo.x + lo.y + lo.z + hi.x + hi.y + hi.z);
  };
  Walk{&lo, &hi, false}(scene, KCORE::Matrix4(), 0);
  // A scene made only of dynamic (or unrendered) parts still needs a box for
  // picking and placement: take it from every part that has geometry.
  if (!found()) {
    lo = KCORE::Vector3(inf, inf, inf);
    hi = KCORE::Vector3(-inf, -inf, -inf);
    Walk{&lo, &hi, true}(scene, KCORE::Matrix4(), 0);
  }
  if (!found()) {
    *centre = *halfExtent = KCORE::Vector3();
    return false;
  }
  *centre = (lo + hi) * 0.5f;
  *halfExtent = (hi - lo) * 0.5f;
  return true;
}

}  // namespace KVISUAL
