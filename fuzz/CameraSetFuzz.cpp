// Camera sets from arbitrary XML database text: loaded (or refused with a
// message per camera), then every loaded camera is cloned, bound and run for
// a few frames behind a moving car. Nothing may crash or hang, and every
// camera block goes back to the pool.
#include "FuzzSupport.h"
#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/cameraset/CameraDataPool.h"
#include "kgame/cameraset/CameraLoader.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgraphics/device/Material.h"

#include <cstdlib>
#include <vector>

namespace {

// A valid camera database is varied by the input, mounted into a property pool made for this run
// and read by the camera loader, and each camera that loads is then driven through a clone of its
// own. The pool has to be current from before the mount until the cameras and the handle are gone.
// The inner block of the entry point sets that order: everything that reads the pool ends inside
// it, and only then is the pool withdrawn and the camera memory compared with its starting amount.
const char kCameraSetSample[] = R"(<?xml version="1.0"?>
<PropertyDatabase name="Fuzz/Db.xml" version="1.0">
  <PropertyTable path="Car.Cameras.hood"><Property name="CameraName" type="PROPERTY_POOLSTRING"><Value>hood</Value></Property><Property name="Type_Animation" type="PROPERTY_INT"><Value>1</Value></Property><Property name="Type_Position" type="PROPERTY_INT"><Value>3</Value></Property><Property name="Type_Target" type="PROPERTY_INT"><Value>-1</Value></Property><Property name="Type_Zoom" type="PROPERTY_INT"><Value>1</Value></Property><Property name="Frame_Position_Offset" type="PROPERTY_VECTOR3" array="1"><Value>0 1.1 0.4</Value></Property><Property name="Frame_Zoom_FOV" type="PROPERTY_FLOAT" array="1"><Value>75</Value></Property></PropertyTable>
  <PropertyTable path="Car.Cameras.orbit"><Property name="CameraName" type="PROPERTY_POOLSTRING"><Value>orbit</Value></Property><Property name="Type_Animation" type="PROPERTY_INT"><Value>3</Value></Property><Property name="Type_Position" type="PROPERTY_INT"><Value>2</Value></Property><Property name="Type_Target" type="PROPERTY_INT"><Value>2</Value></Property><Property name="Type_Zoom" type="PROPERTY_INT"><Value>2</Value></Property><Property name="Frame_AnimationCar_Time" type="PROPERTY_FLOAT" array="1"><Value>1</Value><Value>2</Value></Property><Property name="Frame_Position_Offset" type="PROPERTY_VECTOR3" array="1"><Value>4 2 0</Value><Value>0 2 4</Value></Property><Property name="Frame_Target_Offset" type="PROPERTY_VECTOR3" array="1"><Value>0 0.5 0</Value></Property><Property name="Frame_Zoom_FOV" type="PROPERTY_FLOAT" array="1"><Value>50</Value><Value>40</Value></Property><Property name="Frame_Zoom_VirtualDistance" type="PROPERTY_FLOAT" array="1"><Value>5</Value></Property><Property name="Area" type="PROPERTY_VECTOR2" array="1"><Value>0 0</Value><Value>3 4</Value></Property></PropertyTable>
  <PropertyTable path="Car.Cameras.orbit.TrackerData"><Property name="SettingsPath" type="PROPERTY_POOLSTRING"><Value>Data.Camera.Orbit</Value></Property></PropertyTable>
  <PropertyTable path="Car.Cameras.path"><Property name="Type_Animation" type="PROPERTY_INT"><Value>2</Value></Property><Property name="Type_Position" type="PROPERTY_INT"><Value>1</Value></Property><Property name="Type_Target" type="PROPERTY_INT"><Value>1</Value></Property><Property name="Type_Zoom" type="PROPERTY_INT"><Value>1</Value></Property><Property name="Frame_AnimationCar_Offset" type="PROPERTY_VECTOR3" array="1"><Value>0 0 0</Value><Value>0 1 30</Value><Value>10 1 60</Value></Property><Property name="Frame_Position_Position" type="PROPERTY_VECTOR3" array="1"><Value>5 3 0</Value><Value>5 3 30</Value><Value>15 3 60</Value></Property><Property name="Frame_Target_Position" type="PROPERTY_VECTOR3" array="1"><Value>0 0 10</Value><Value>0 0 40</Value></Property><Property name="Frame_Zoom_FOV" type="PROPERTY_FLOAT" array="1"><Value>60</Value></Property><Property name="Clip_Near" type="PROPERTY_FLOAT"><Value>0.3</Value></Property><Property name="LOD_Level" type="PROPERTY_INT"><Value>2</Value></Property></PropertyTable>
  <PropertyTable path="Track"><Property name="Clip_Far" type="PROPERTY_FLOAT"><Value>700</Value></Property></PropertyTable>
</PropertyDatabase>
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  // One byte less than the array, so the string's closing zero does not become part of the XML.
  static const std::vector<uint8_t> sample(kCameraSetSample, kCameraSetSample + sizeof kCameraSetSample - 1);
  const std::vector<uint8_t> bytes = fuzz::OverSample(sample, data, size);
  // Taken before any camera exists. The check at the end compares with this amount rather than
  // with zero, so memory already in use when the input starts does not count.
  const uint32_t poolBytes = KGAME::GetCameraDataBytes();
  KCORE::PropertyPool pool{"fuzzcameras"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandle handle = fuzz::MountXmlDatabase(pool, "mem:/fuzzcameras", "Db.xml", "Fuzz", bytes);
    KCORE::Array<KGAME::AnimatedCameraPtr> cameras;
    // The loader gets two roots: the cameras come from the Car table and the Track table stands
    // beside it with a clip value of its own. Both lie under the name the database was mounted
    // with.
    KGAME::DatabaseCameraLoader loader(&cameras, KCORE::PropertyPath("Fuzz.Car"), KCORE::PropertyPath("Fuzz.Track"));
    // The result counts refused cameras and does not end the run. The cameras that did load are
    // still driven below, so a damaged entry does not hide its neighbours.
    const int refused = loader.Load();
    if (refused > 0 && loader.GetMessages().IsEmpty()) std::abort();  // refused without a word

    KC::Body car;
    KCORE::Camera view;
    KGAME::CameraPublished record;
    record.camera = &view;
    // Both bodies of the published record are the same car, as are the two bodies handed to Bind,
    // so a camera meets one consistent car whichever way it looks it up.
    record.body1 = record.body2 = &car;
    // Declared after the record, the view and the car, so it is destroyed before them and the
    // published record never points at something already gone.
    KGAME::ScopedCameraPublished publish(record);
    const KGAME::CameraFrameContext step = KGAME::CameraFrameContext::WithStepMs(33);
    for (const KGAME::AnimatedCameraPtr& camera : cameras) {
      if (!camera->GetPosition() || !camera->GetZoom()) std::abort();  // loaded but not drivable
      // The clone is what gets bound and run, and the loaded camera stays as the loader left it.
      // This also puts the clone's own memory under the check at the end.
      KGAME::BaseCameraPtr copy = camera->Clone();
      copy->Bind(&view, &car, &car);
      KCORE::Matrix4 place = KCORE::Matrix4::Identity();
      for (int frame = 0; frame < 8; ++frame) {
        // The car moves 9 units a frame, from 0 in the first frame to 63 in the eighth. In the
        // sample that carries it past 60, the last car offset of the path camera, so positions
        // between the offsets and beyond the last one are both met.
        place.SetTranslation(KCORE::Vector3(0.0f, 0.0f, static_cast<float>(frame) * 9.0f));
        car.SetTransform(place);
        // The car is moved before the frame begins, so all three calls of a frame see the same
        // place. They run in this order with the same 33 ms step.
        copy->BeginFrame(step);
        copy->Update(step);
        copy->EndFrame(step);
      }
    }
    // The cameras are released before the handle of the database they were loaded from.
    cameras.Clear();
    handle = KCORE::ResourceHandle();
  }
  // The pool is a local of this function, so it must stop being the current one before it is
  // destroyed on return.
  KCORE::PropertyPool::MakeCurrent(nullptr);
  if (KGAME::GetCameraDataBytes() != poolBytes) std::abort();  // a camera block leaked
  return 0;
}
