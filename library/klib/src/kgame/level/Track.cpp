/*
 * Derives the course from the scenes a level has loaded: scene records become a chain of pieces,
 * and the chain yields route sectors, start points and checkpoints. Level::Init triggers the build
 * through OnScenesLoaded, so the sectors are ready when Track::Init calls PlaceCars. A refused
 * course is emptied as a whole, with the reason kept in courseError_.
 */
#include "kgame/level/Track.h"

#include <chrono>
#include <cstdio>

#include "kcore/debug/Debug.h"
#include "kcore/record/kkMemory.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"

namespace KGAME {

using KCORE::Vector3;

Track::Track(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name)
    : Level(owner, parentPath, name), resetPoints_(this) {}

Track::~Track() = default;

void Track::Init() {
  Level::Init();
  sectors_.PlaceCars(GetOwner());
}

void Track::OnScenesLoaded() {
  BuildCourse();
  GatherResetPoints();
}

void Track::Reset(const KENGINE::FrameRecord& frame) {
  Level::Reset(frame);
  sectors_.ClearVisits();
  sectors_.PlaceCars(GetOwner());
}

bool Track::BuildCourse() {
  KVISUAL::SceneObjectSet* set = GetSceneObjects();
  KVISUAL::ObjectLoader* loader = set ? set->GetLoader() : nullptr;
  std::vector<SceneInstance> instances;
  std::vector<std::string> names;
  if (loader) {
    // The instances keep pointers into these strings, so the vector must not reallocate while it
    // is filled; a moved short string would leave its pointer dangling.
    names.reserve(loader->GetEntryCount());
    for (uint32_t i = 0; i < loader->GetEntryCount(); ++i) {
      const uint32_t slot = loader->GetEntryScene(i);
      const auto* scene = slot ? static_cast<const KVISUAL::SceneRecord*>(kkMemory::GetData(slot)) : nullptr;
      if (!scene) continue;
      char label[32];
      // Carries the loader's entry index, not the position in instances, so a label still names
      // the right entry after others were skipped.
      std::snprintf(label, sizeof label, "scene entry %u", i);
      names.emplace_back(label);
      instances.push_back({scene, names.back().c_str(), loader->GetEntryPlacement(i)});
    }
  }
  return BuildCourse(instances.data(), static_cast<int>(instances.size()));
}

bool Track::BuildCourse(const SceneInstance* instances, int count, SceneResolver resolver) {
  const auto started = std::chrono::steady_clock::now();
  PieceBuilder builder(resolver);
  bool ok = true;
  // Stops at the first scene the builder refuses, so the builder's error belongs to that scene.
  for (int i = 0; i < count && ok; ++i)
    ok = builder.AddScene(instances[i].scene, instances[i].name, instances[i].placement, 0, 0);
  courseError_.clear();
  if (!ok) courseError_ = builder.Error();
  ok = ok && BuildFromPieces(builder);
  // BuildFromPieces may fail after some parts were filled, so all four are emptied together.
  if (!ok) {
    chain_.clear();
    sectors_.Clear();
    startpoints_.Clear();
    checkpoints_.Clear();
    KCORE::DebugOut("Track: course refused: %s\n", courseError_.c_str());
  }
  // Runs after a failure too, where the cleared sectors lead to the default centre and radius.
  ComputeCentreAndRadius();
  buildMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return ok;
}

bool Track::BuildFromPieces(PieceBuilder& builder) {
  chain_ = builder.Chain();
  sectors_.Clear();
  startpoints_.Clear();
  checkpoints_.Clear();
  // No pieces means an empty course, which counts as success.
  if (chain_.empty()) return true;
  const int n = static_cast<int>(chain_.size());
  KCORE::LoadingLockerBase* locker = &KCORE::LoadingLockerDummy::Instance();
  // A track without an owner has no loading locker to use and keeps the dummy.
  if (GetOwner()) locker = &GetLoadingLocker();
  std::string error;
  // The sectors come first because the checkpoints are built from them. The chain stops at the
  // first failure, whose error is kept.
  if (!sectors_.Build(chain_.data(), n, locker, &error) || !startpoints_.Build(chain_.data(), n, &error) ||
      !checkpoints_.Build(chain_.data(), n, sectors_, &error)) {
    courseError_ = error;
    return false;
  }
  return true;
}

void Track::GatherResetPoints() {
  if (KVISUAL::SceneObjectSet* set = GetSceneObjects()) resetPoints_.Gather(*set);
}

// The centre is the mean of all left and right points of the main route. The radius is the
// distance to the farther edge of the first sector only, not the greatest over the route. Without
// a route they stay at the origin and 10.
void Track::ComputeCentreAndRadius() {
  centre_ = Vector3();
  radius_ = 10.0f;
  const RouteSectorArray& main = sectors_.GetMainRoute();
  if (sectors_.GetRouteCount() == 0 || main.sectors.empty()) return;
  Vector3 sum;
  for (const RouteSector& s : main.sectors) sum += s.left + s.right;
  centre_ = sum / (2.0f * static_cast<float>(main.sectors.size()));
  const RouteSector& first = main.sectors.front();
  const float l = (first.left - centre_).Length(), r = (first.right - centre_).Length();
  radius_ = l > r ? l : r;
}

}  // namespace KGAME
