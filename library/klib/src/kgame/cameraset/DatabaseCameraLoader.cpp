/*
 * Builds a car's animated cameras from the "Cameras" table below its database path. Load sorts the
 * entries, then adds, selects and reads them one at a time; ReadCamera and the Create and Set
 * calls it makes work on the selected camera_, so selection has to come first. A camera without a
 * usable position or zoom is refused and taken off the list again, while lesser faults are
 * reported and replaced by a default. Reports go to the debug output and to messages_, which the
 * next Load clears.
 */
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/cameraset/CameraLoader.h"

namespace KGAME {

namespace aco = AnimatedCameraObjects;

namespace {

constexpr const char* kDbCameraDebugTarget = "Camera";
constexpr float kDbCameraDefaultVirtualDistance = 10.0f;

// Tracker classes already reported missing (main thread).
std::set<std::string>& DbCameraReportedTrackers() {
  // Shared by all loaders and kept between loads, so a missing class is reported once until
  // ForgetReportedTrackers empties the set.
  static std::set<std::string> names;
  return names;
}

const KCORE::PropertyBlockBase* DbCameraFind(const KCORE::PropertyBlockTable& table, const char* name) {
  return table.FindProperty(KCORE::PropertyPath(name));
}

// A plain value of the key's exact type; null when absent, an array or of
// another type.
template <class T>
const T* DbCameraValue(const KCORE::PropertyBlockTable& table, const char* name) {
  const KCORE::PropertyBlockBase* block = DbCameraFind(table, name);
  // The type test is what makes the cast below valid. The returned pointer leads into the block
  // itself, so it must not be kept longer than the table.
  if (!block || block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<T>::value) return nullptr;
  return &static_cast<const KCORE::PropertyBlock<T>*>(block)->GetValue();
}

// A float also accepts an integer written without a decimal point.
bool DbCameraFloat(const KCORE::PropertyBlockTable& table, const char* name, float& out) {
  if (const float* value = DbCameraValue<float>(table, name)) {
    out = *value;
    return true;
  }
  if (const int* value = DbCameraValue<int>(table, name)) {
    out = static_cast<float>(*value);
    return true;
  }
  // The caller's value is untouched here, so a default placed in it beforehand survives.
  return false;
}

// The elements of an array key (a plain value counts as one element); empty
// when absent. `wrongType` is set when the key exists with another type.
template <class T>
KCORE::Array<T> DbCameraArray(const KCORE::PropertyBlockTable& table, const char* name, bool& wrongType) {
  KCORE::Array<T> out;
  wrongType = false;
  const KCORE::PropertyBlockBase* block = DbCameraFind(table, name);
  if (!block) return out;
  // Tested before the array question, so an array and a plain value of the wrong type are both
  // flagged and both come back empty.
  if (block->GetType() != KCORE::PropertyTypeOf<T>::value) {
    wrongType = true;
    return out;
  }
  if (block->IsArray()) return static_cast<const KCORE::PropertyArrayBlock<T>*>(block)->GetValue();
  out.PushBack(static_cast<const KCORE::PropertyBlock<T>*>(block)->GetValue());
  return out;
}

// Coordinates beyond this are not a place in a level (and would overflow
// the arc lengths and the path search).
constexpr float kDbCameraLargestCoordinate = 1.0e6f;

// The limit itself passes. Frame times and virtual distances are held to the same bound as
// coordinates.
bool DbCameraFinite(float v) { return std::isfinite(v) && std::fabs(v) <= kDbCameraLargestCoordinate; }
bool DbCameraFinite(const KCORE::Vector3& v) {
  return DbCameraFinite(v.x) && DbCameraFinite(v.y) && DbCameraFinite(v.z);
}

// A clip value under the track's table, else its parent's.
bool DbCameraTrackValue(const KCORE::PropertyPath& trackPath, const char* name, float& out) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || trackPath.IsEmpty()) return false;
  // A key of a non-numeric type counts as absent, so the parent's value is used then too. A path
  // of one part has an empty parent, which is skipped.
  for (const KCORE::PropertyPath& path : {trackPath, trackPath.GetParent()}) {
    if (path.IsEmpty()) continue;
    const KCORE::PropertyBlockTable* table = pool->FindTable(path);
    if (table && DbCameraFloat(*table, name, out)) return true;
  }
  return false;
}

}  // namespace

// The list belongs to the caller and must outlive the loader. With a null list Load does nothing
// and AddCamera returns -1.
DatabaseCameraLoader::DatabaseCameraLoader(KCORE::Array<AnimatedCameraPtr>* camerasOut,
                                           const KCORE::PropertyPath& carPath, const KCORE::PropertyPath& trackPath)
    : camerasOut_(camerasOut), carPath_(carPath), trackPath_(trackPath) {}

DatabaseCameraLoader::~DatabaseCameraLoader() = default;

void DatabaseCameraLoader::ForgetReportedTrackers() { DbCameraReportedTrackers().clear(); }

// An index outside the list is still remembered, but leaves camera_ empty.
void DatabaseCameraLoader::SelectCamera(int index) {
  currentIndex_ = index;
  camera_ = (camerasOut_ && index >= 0 && index < static_cast<int>(camerasOut_->Size())) ? (*camerasOut_)[index]
                                                                                         : AnimatedCameraPtr();
}

// Counts the tables in the database, not the cameras loaded, so entries that Load would refuse are
// included.
int DatabaseCameraLoader::GetCameraCount() const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || carPath_.IsEmpty()) return 0;
  const KCORE::PropertyBlockTable* table = pool->FindTable(carPath_ + KCORE::PropertyPath("Cameras"));
  return table ? static_cast<int>(table->GetTables().Size()) : 0;
}

// Returns the new camera's index without selecting it; the caller passes that index to
// SelectCamera. The growth step serves callers that add cameras singly, as Load reserves room for
// all its entries beforehand.
int DatabaseCameraLoader::AddCamera() {
  if (!camerasOut_) return -1;
  if (camerasOut_->Size() == camerasOut_->Capacity()) {
    camerasOut_->Reserve(KCORE::Array<AnimatedCameraPtr>::GrownCapacity(camerasOut_->Size()));
  }
  camerasOut_->PushBack(AnimatedCameraPtr(new AnimatedCamera(false)));
  return static_cast<int>(camerasOut_->Size()) - 1;
}

void DatabaseCameraLoader::Report(const KCORE::String& label, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // The buffer bounds just the formatted part; label and car path are joined to it afterwards in a
  // string of its own.
  KCORE::VSNPrintf(text, sizeof(text), format, args);
  va_end(args);
  KCORE::String line = KCORE::StringFormat("camera \"%s\" of %s: %s", label.c_str(), carPath_.ToString().c_str(), text);
  KCORE::DebugPrint(kDbCameraDebugTarget, "%s\n", line.c_str());
  messages_.PushBack(line);
}

// Returns how many entries were refused, not how many were loaded. The old cameras are dropped
// before the table is looked up, so a missing table leaves an empty list.
int DatabaseCameraLoader::Load(CameraLoadProgress* progress) {
  messages_.Clear();
  if (!camerasOut_) return 0;
  camerasOut_->Clear();
  camera_.reset();
  currentIndex_ = 0;

  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* table =
      (pool && !carPath_.IsEmpty()) ? pool->FindTable(carPath_ + KCORE::PropertyPath("Cameras")) : nullptr;
  // Zero here looks the same as a load without refusals; the size of the list tells them apart.
  if (!table) return 0;

  struct Entry {
    const KCORE::PropertyBlockTable* table;
    KCORE::String name;
    // Keeps a camera really called "noname" apart from one that has no name.
    bool named;
    KCORE::String key;
  };
  std::vector<Entry> entries;
  for (const KCORE::PropertyBlockTable* child : table->GetTables()) {
    const KCORE::String* name = DbCameraValue<KCORE::String>(*child, "CameraName");
    entries.push_back(
        Entry{child, name ? *name : KCORE::String("noname"), name != nullptr, child->GetPath().GetLastPartName()});
  }
  // By name in byte order; unnamed entries after the named ones; the table
  // name breaks ties so that the order never depends on the pool.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The sorted order decides the indices by which cameras are later fetched. Byte order puts
    // capitals first: "Zoom" comes before "cam".
    if (a.named != b.named) return a.named;
    const int byName = std::strcmp(a.name.c_str(), b.name.c_str());
    if (byName != 0) return byName < 0;
    return std::strcmp(a.key.c_str(), b.key.c_str()) < 0;
  });

  camerasOut_->Reserve(entries.size());
  int refused = 0;
  const int count = static_cast<int>(entries.size());
  for (int k = 0; k < count; ++k) {
    // Refused cameras leave no gap: if the second of three entries is refused, the third gets
    // index 1.
    const int index = AddCamera();
    SelectCamera(index);
    camera_->name = entries[k].name;
    // The placeholder name would not tell unnamed entries apart in a report, so their table name
    // is used.
    const KCORE::String label = entries[k].named ? entries[k].name : entries[k].key;
    if (!ReadCamera(*entries[k].table, label)) {
      ++refused;
      // The refused camera is the one just added, hence the last in the list.
      camerasOut_->PopBack();
      camera_.reset();
    }
    // Refused entries count as progress too, so k still runs to count - 1.
    if (progress) progress->OnCameraLoaded(k, count);
  }
  camera_.reset();
  currentIndex_ = 0;
  return refused;
}

// Needs a selected camera_. A false result can leave that camera half filled, and Load then
// discards it.
bool DatabaseCameraLoader::ReadCamera(const KCORE::PropertyBlockTable& entry, const KCORE::String& label) {
  camera_->enabled = false;

  const int* typePosition = DbCameraValue<int>(entry, "Type_Position");
  const int* typeZoom = DbCameraValue<int>(entry, "Type_Zoom");
  const int* typeAnimation = DbCameraValue<int>(entry, "Type_Animation");
  const int* typeTarget = DbCameraValue<int>(entry, "Type_Target");
  if (!typePosition || *typePosition < aco::kAbsoluteWorldPosition || *typePosition > aco::kFixedHeadPosition) {
    Report(label, "Type_Position missing or not 1 to 4; camera skipped");
    return false;
  }
  if (!typeZoom || (*typeZoom != aco::kFixedZoom && *typeZoom != aco::kFixedSizeZoom)) {
    Report(label, "Type_Zoom missing or not 1 or 2; camera skipped");
    return false;
  }

  CameraSettingsRecord record;
  record.typePosition = *typePosition;
  record.typeZoom = *typeZoom;
  // The fallback goes in first and is overwritten once the entry's own type has passed the test.
  record.typeAnimation = aco::kFixedFrameAnimation;
  if (!typeAnimation || *typeAnimation < aco::kFixedFrameAnimation || *typeAnimation > aco::kTimeAnimation) {
    Report(label, "Type_Animation missing or not 1 to 3; the camera holds frame 0");
  } else {
    record.typeAnimation = *typeAnimation;
  }
  record.typeTarget = aco::kNoTarget;
  if (!typeTarget) {
    Report(label, "Type_Target missing; the camera has no target");
  } else {
    // Stored without a range test: a type that the target section below does not handle ends in
    // RemoveTarget.
    record.typeTarget = *typeTarget;
  }

  float value = 0.0f;
  if (DbCameraTrackValue(trackPath_, "Clip_Far", value)) {
    if (std::isfinite(value) && value > 0.0f) {
      record.farClip = value;
    } else {
      Report(label, "the track's Clip_Far %g is not a positive distance; 1000 used", static_cast<double>(value));
    }
  }
  if (DbCameraTrackValue(trackPath_, "ObjectViewDistance", value) && std::isfinite(value)) {
    record.objectViewDistance = value;
  }
  if (DbCameraFloat(entry, "Clip_Near", value)) {
    // The far clip has to be settled first because the near one is tested against it. With a far
    // clip of 200, a Clip_Near of 200 is refused and the record keeps its default.
    if (std::isfinite(value) && value > 0.0f && value < record.farClip) {
      record.nearClip = value;
    } else {
      Report(label, "Clip_Near %g is not between 0 and the far clip; 0.5 used", static_cast<double>(value));
    }
  }
  // Display times that are not finite are passed over without a report and leave the record's
  // defaults.
  if (DbCameraFloat(entry, "DisplayTime_Min", value) && std::isfinite(value)) record.minDisplayTime = value;
  if (DbCameraFloat(entry, "DisplayTime_Max", value) && std::isfinite(value)) record.maxDisplayTime = value;
  // The level follows from the position type unless the entry brings its own LOD_Level, which is
  // taken unchecked.
  record.lodLevel = record.typePosition == aco::kFixedCarPosition ? 2 : 1;
  if (const int* lod = DbCameraValue<int>(entry, "LOD_Level")) record.lodLevel = *lod;
  ApplySettings(record);

  const KCORE::String* trackerName = DbCameraValue<KCORE::String>(entry, "Type_Tracker");
  record.trackerClass = trackerName ? *trackerName : KCORE::String(kDefaultTracker);

  bool wrongType = false;
  // Animation.
  if (record.typeAnimation == aco::kFixedFrameAnimation) {
    camera_->SetAnimation(new aco::FixedFrameAnimation(0));
  } else if (record.typeAnimation == aco::kCarPositionAnimation) {
    const auto keys = DbCameraArray<KCORE::Vector3>(entry, "Frame_AnimationCar_Offset", wrongType);
    if (wrongType) Report(label, "Frame_AnimationCar_Offset is not a vector array");
    // One bad key refuses the camera, whereas a bad time in the other branch is just set to 0. All
    // keys are tested before the animation is created.
    for (const KCORE::Vector3& key : keys) {
      if (!DbCameraFinite(key)) {
        Report(label, "Frame_AnimationCar_Offset holds a value out of range; camera skipped");
        return false;
      }
    }
    // A missing or wrongly typed array arrives here with no keys and creates an animation of zero
    // frames.
    CreateAnimation(static_cast<int>(keys.Size()), aco::kCarPositionAnimation);
    for (int i = 0; i < static_cast<int>(keys.Size()); ++i) SetCarPositionAnimationFrame(i, keys[i]);
  } else {
    const auto times = DbCameraArray<float>(entry, "Frame_AnimationCar_Time", wrongType);
    if (wrongType) Report(label, "Frame_AnimationCar_Time is not a float array");
    CreateAnimation(static_cast<int>(times.Size()), aco::kTimeAnimation);
    for (int i = 0; i < static_cast<int>(times.Size()); ++i) {
      const float seconds = times[i];
      if (!DbCameraFinite(seconds) || seconds < 0.0f) {
        Report(label, "Frame_AnimationCar_Time[%d] %g is not a duration; 0 used", i, static_cast<double>(seconds));
        SetTimeAnimationFrame(i, 0.0f);
      } else {
        SetTimeAnimationFrame(i, seconds);
      }
    }
  }

  // Position.
  const char* positionKey =
      record.typePosition == aco::kAbsoluteWorldPosition ? "Frame_Position_Position" : "Frame_Position_Offset";
  const auto positions = DbCameraArray<KCORE::Vector3>(entry, positionKey, wrongType);
  // Absent, empty and wrongly typed keys all give an empty array, so this one test covers the
  // three.
  if (positions.IsEmpty()) {
    Report(label, "%s holds no frames; camera skipped", positionKey);
    return false;
  }
  for (const KCORE::Vector3& p : positions) {
    if (!DbCameraFinite(p)) {
      Report(label, "%s holds a value out of range; camera skipped", positionKey);
      return false;
    }
  }
  const int positionCount = static_cast<int>(positions.Size());
  // Must come before the frames are written: it creates the position object that the cast below
  // relies on, with room for all the keys.
  CreatePosition(positionCount, record.typePosition);
  if (record.typePosition == aco::kAbsoluteWorldPosition) {
    // One table rebuild after all keys instead of one per key.
    CameraWorldSpline& spline = static_cast<aco::AbsoluteWorldPosition*>(camera_->GetPosition())->spline.Get();
    for (int i = 0; i < positionCount; ++i) spline.keyPoints[i] = positions[i];
    // The direct writes bypass SetKey, so its two follow-up steps, dropping the selected segment
    // and rebuilding the lengths, are done here by hand.
    spline.selectedSegment = -1;
    spline.RebuildLengths();
  } else {
    for (int i = 0; i < positionCount; ++i) {
      switch (record.typePosition) {
        case aco::kRelativeCarPosition:
          SetRelativeCarPositionFrame(i, positions[i]);
          break;
        case aco::kFixedCarPosition:
          SetFixedCarPositionFrame(i, positions[i]);
          break;
        // The type was checked at the top and world positions took the other branch, so this case
        // can just be the fixed head.
        default:
          SetFixedHeadPositionFrame(i, positions[i]);
          break;
      }
    }
  }

  // Zoom.
  const auto fovs = DbCameraArray<float>(entry, "Frame_Zoom_FOV", wrongType);
  if (fovs.IsEmpty()) {
    Report(label, "Frame_Zoom_FOV holds no frames; camera skipped");
    return false;
  }
  for (float fov : fovs) {
    // Both ends are excluded: 0 and 180 degrees refuse the camera, as does a single bad value
    // among good ones.
    if (!std::isfinite(fov) || fov <= 0.0f || fov >= 180.0f) {
      Report(label, "Frame_Zoom_FOV holds %g, not a field of view in degrees; camera skipped",
             static_cast<double>(fov));
      return false;
    }
  }
  const int zoomCount = static_cast<int>(fovs.Size());
  CreateZoom(zoomCount, record.typeZoom);
  if (record.typeZoom == aco::kFixedZoom) {
    for (int i = 0; i < zoomCount; ++i) SetFixedZoomFrame(i, fovs[i]);
  } else {
    const auto distances = DbCameraArray<float>(entry, "Frame_Zoom_VirtualDistance", wrongType);
    if (static_cast<int>(distances.Size()) < zoomCount) {
      Report(label, "Frame_Zoom_VirtualDistance has %d of %d values; the rest use %g",
             static_cast<int>(distances.Size()), zoomCount, static_cast<double>(kDbCameraDefaultVirtualDistance));
    }
    for (int i = 0; i < zoomCount; ++i) {
      // The number of fields of view sets the frame count. Three of them with distances {5} give
      // 5, 10 and 10, and surplus distances are ignored.
      float distance = i < static_cast<int>(distances.Size()) ? distances[i] : kDbCameraDefaultVirtualDistance;
      if (!DbCameraFinite(distance)) distance = kDbCameraDefaultVirtualDistance;
      SetFixedSizeZoomFrame(i, KCORE::Vector2(fovs[i], distance));
    }
  }

  // Target.
  if (record.typeTarget != aco::kNoTarget) {
    if (record.typeTarget == aco::kAbsoluteWorldTarget || record.typeTarget == aco::kRelativeCarTarget) {
      const char* targetKey =
          record.typeTarget == aco::kAbsoluteWorldTarget ? "Frame_Target_Position" : "Frame_Target_Offset";
      auto targets = DbCameraArray<KCORE::Vector3>(entry, targetKey, wrongType);
      bool usable = !targets.IsEmpty();
      // A single bad coordinate makes the whole set unusable. The camera itself is kept and merely
      // loses its target.
      for (const KCORE::Vector3& t : targets) usable = usable && DbCameraFinite(t);
      if (!usable) {
        Report(label, "%s holds no usable frames; the camera has no target", targetKey);
        RemoveTarget();
      } else {
        CreateTarget(static_cast<int>(targets.Size()), record.typeTarget);
        for (int i = 0; i < static_cast<int>(targets.Size()); ++i) {
          if (record.typeTarget == aco::kAbsoluteWorldTarget) {
            SetAbsoluteWorldTargetFrame(i, targets[i]);
          } else {
            SetRelativeCarTargetFrame(i, targets[i]);
          }
        }
      }
    } else {
      RemoveTarget();
    }
  }

  // Tracker.
  KCORE::PropertyPath settingsPath;
  // SettingsPath may be stored as text or as a path. If neither is there, the tracker is created
  // with an empty path.
  if (const KCORE::PropertyBlockTable* trackerData = entry.FindTable(KCORE::PropertyPath("TrackerData"))) {
    if (const KCORE::String* path = DbCameraValue<KCORE::String>(*trackerData, "SettingsPath")) {
      settingsPath = KCORE::PropertyPath(path->c_str());
    } else if (const KCORE::PropertyPath* typed = DbCameraValue<KCORE::PropertyPath>(*trackerData, "SettingsPath")) {
      settingsPath = *typed;
    }
  }
  std::unique_ptr<AnimatedCameraTracker> tracker;
  // Without a registered lookup the tracker stays null and is reported like an unknown class. The
  // camera is kept in both cases.
  if (CameraTrackerLookup* lookup = GetCameraTrackerLookup()) {
    tracker = lookup->CreateTracker(record.trackerClass.c_str(), *camera_, settingsPath);
  }
  if (tracker) {
    camera_->SetTracker(std::move(tracker));
  } else if (DbCameraReportedTrackers().insert(record.trackerClass.c_str()).second) {
    // insert reports true the first time a class name is added, so ten cameras naming the same
    // missing class give one message.
    Report(label, "no camera tracker class \"%s\"; cameras naming it have no tracker", record.trackerClass.c_str());
  }

  // Area.
  if (DbCameraFind(entry, "Area")) {
    const auto points = DbCameraArray<KCORE::Vector2>(entry, "Area", wrongType);
    if (wrongType) {
      Report(label, "Area is not an array of two-dimensional points; no area");
    } else {
      auto* area = new aco::AreaObject();
      for (const KCORE::Vector2& point : points) area->AddPoint(point);
      camera_->SetArea(area);
    }
  }

  // Reached when no refusal is left to come, with all parts of the camera set.
  MarkReady();
  return true;
}

}  // namespace KGAME
