// Record types of models, scenes and vehicles, in registration order.

#include "RecordCatalogue.h"

namespace KCORE {
namespace RecordCatalogue {
namespace {

// Builds three linked objects from one line: the field table with End appended, the type pointing
// at it, and a handle pointing at the type. A record has to appear above the first Arr that names
// its handle. The type stays writable because registration fills in its callbacks and allocator,
// while constinit ensures that it is set up before that happens.
#define K_RECORD(var, tag, version, size, ...)                                    \
  constinit const RecordField var##Fields[] = {__VA_ARGS__, End()};             \
  constinit RecordType var##Type = Type(tag, version, size, var##Fields);       \
  [[maybe_unused]] constinit RecordTypeHandle var##Handle = {&var##Type, nullptr};

// Takes an extra defaultName for the handle. The bitmap and the scene name a debug asset there,
// the other roots pass an empty string. The argument sits before the fields, so leaving it out
// would make the first field the name and fail to compile.
#define K_ROOT(var, tag, version, size, defaultName, ...)                         \
  constinit const RecordField var##Fields[] = {__VA_ARGS__, End()};             \
  constinit RecordType var##Type = Type(tag, version, size, var##Fields);       \
  constinit RecordTypeHandle var##Handle = {&var##Type, defaultName};

// As in the other enum lists here, a null name marks the end, and the values are written out so
// that an entry's number doesn't depend on its position.
constinit const RecordEnumEntry kBitmapTypeEntries[] = {{0, "dxt"}, {1, "tga"}, {2, "swf"}, {-1, nullptr}};
constinit const RecordEnumTable kBitmapTypeEnum = {kBitmapTypeEntries};
// Twelve slots, 0 to 11. The txtr record stores one of these numbers next to its bitmap reference,
// so renumbering would change the slot of textures already stored.
constinit const RecordEnumEntry kTextureSlotEntries[] = {
    {0, "ambient color"}, {1, "diffuse color"}, {2, "specular color"}, {3, "specular level"},
    {4, "glossiness"},    {5, "self-illumination"}, {6, "opacity"},   {7, "filter color"},
    {8, "bump"},          {9, "reflection"},    {10, "refraction"},   {11, "displacement"},
    {-1, nullptr}};
constinit const RecordEnumTable kTextureSlotEnum = {kTextureSlotEntries};
constinit const RecordEnumEntry kClutterOrientationEntries[] = {{0, "none"}, {1, "normal"}, {-1, nullptr}};
constinit const RecordEnumTable kClutterOrientationEnum = {kClutterOrientationEntries};
// Alpha comes first, so red is 1 and not 0; the clutter record's "channel index" uses this order.
constinit const RecordEnumEntry kColourChannelEntries[] = {
    {0, "alpha"}, {1, "red"}, {2, "green"}, {3, "blue"}, {-1, nullptr}};
constinit const RecordEnumTable kColourChannelEnum = {kColourChannelEntries};
// The shpe record has room for both kinds: a data blob and an array of boxes stand side by side,
// with this value stored in front of them.
constinit const RecordEnumEntry kShapeTypeEntries[] = {{0, "triangle mesh"}, {1, "box"}, {-1, nullptr}};
constinit const RecordEnumTable kShapeTypeEnum = {kShapeTypeEntries};
// Shared by the model and the subscene records, so a change here affects both.
constinit const RecordEnumEntry kHeadingEntries[] = {{0, "both"}, {1, "forward"}, {2, "backward"}, {-1, nullptr}};
constinit const RecordEnumTable kHeadingEnum = {kHeadingEntries};
constinit const char* const kSubsceneFlagNames[] = {"start", nullptr};
constinit const RecordFlagNames kSubsceneFlags = {kSubsceneFlagNames};

constinit const RecordReferenceTarget kBitmapTarget = {MakeTag("bmap"), -1};
// References name their target by tag, not by handle. That is what lets a scene refer to scenes:
// cltr and ssce are declared before scne and are contained in it, so a handle to scne would need a
// table that in turn needs theirs.
constinit const RecordReferenceTarget kSceneTarget = {MakeTag("scne"), -1};
constinit const RecordReferenceDescriptor kTextureBitmapRef = {&kBitmapTarget, 1};
// Clutter and subscenes share the scene target but differ in the descriptor's second value, 1 here
// and 0 for subscenes, so they can't share one descriptor.
constinit const RecordReferenceDescriptor kClutterSceneRef = {&kSceneTarget, 1};
constinit const RecordReferenceDescriptor kSubsceneRef = {&kSceneTarget, 0};

// Records are listed from the inside out: a scene holds models, a model holds pmsh, which holds
// mesh, then btch with its vertices, triangles and materials. The declared size has to match the
// fields, where a string or blob takes 16 bytes, an array or reference 24, a matrix 64 and a note
// none. For bmap that is 4 + 4 + 16 + 24 + 8 = 56, and for mesh 16 + 24 = 40. When a field is
// added or removed, the Pad entries and the size must be adjusted with it.
K_RECORD(vert, "vert", 4, 32, Q16("position"), I32("normal"), P16("uv0"), I32("normal1"), P16("uv1"),
         I32("bone index"), I32("bone weight"))
K_RECORD(tria, "tria", 0, 6, I16("a"), I16("b"), I16("c"))
K_RECORD(tetr, "tetr", 0, 8, I16("a"), I16("b"), I16("c"), I16("d"))
K_RECORD(line, "line", 0, 4, I16("a"), I16("b"))
K_RECORD(vect, "vect", 0, 16, V4("vec"))
K_RECORD(bmbd, "bmbd", 0, 1, I8("byte"))
K_ROOT(bmap, "bmap", 2, 56, "data/art/debug/texture/default_c.bmap", Enum("type", kBitmapTypeEnum), Pad(4),
       Str("path"), Arr("body", bmbdHandle), Pad(8))
K_RECORD(txtr, "txtr", 0, 32, Enum("type", kTextureSlotEnum), Pad(4), Ref("bitmap", kTextureBitmapRef))
K_RECORD(cltr, "cltr", 1, 64, F32("density"), F32("blendingDistanceMin"), F32("blendingDistanceMax"),
         Enum("orientation", kClutterOrientationEnum), Enum("channel index", kColourChannelEnum), Pad(4),
         Ref("scene", kClutterSceneRef), Str("object name"))
K_RECORD(mtrl, "mtrl", 6, 128, Str("name"), I32("shader id"), I32("priority"), F32("specular level"),
         F32("glossiness"), Note("Macro maps have tiling factor less than one."), F32("detail/macro map tiling u"),
         F32("detail/macro map tiling v"), Pad(8), V4("misc param 0"), V4("misc param 1"),
         Arr("textures", txtrHandle), Arr("clutters", cltrHandle))
K_RECORD(tvpl, "tvpl", 0, 16, V4("plane"))
K_RECORD(tvlm, "tvlm", 1, 128, Mat("transformation"), Box("aabb"), Str("name"), Arr("volumes", tvplHandle))
K_RECORD(edgm, "edgm", 0, 56, Blob("segmentsPtr"), Blob("vertsPtrSpu"), Blob("vertsPtrRsx"), I32("numSegments"),
         Pad(4))
K_RECORD(btch, "btch", 2, 144, V4("bias"), V3("bounding box min"), V3("bounding box max"),
         Arr("material", mtrlHandle), Arr("vertices", vertHandle), Arr("triangles", triaHandle),
         Arr("edgegeom", edgmHandle), Pad(8))
K_RECORD(mesh, "mesh", 0, 40, Str("name"), Arr("batches", btchHandle))
K_RECORD(pmsh, "pmsh", 0, 48, Box("aabb"), Arr("meshes", meshHandle))
K_RECORD(kfra, "kfra", 0, 32, Quat("rotation"), V3("translation"), F32("time"))
K_RECORD(anim, "anim", 0, 24, Arr("keyframes", kfraHandle))
K_RECORD(bone, "bone", 0, 112, Str("name"), Mat("transformation"), Arr("keyframes", kfraHandle), Pad(8))
K_RECORD(skin, "skin", 0, 24, Arr("skinBones", boneHandle))
K_RECORD(shbx, "shbx", 1, 96, Mat("transformation"), Box("aabb"), Pad(8))
K_RECORD(shpe, "shpe", 1, 48, Enum("type", kShapeTypeEnum), Pad(4), Blob("data"), Arr("boxes", shbxHandle))
K_RECORD(dmmy, "dmmy", 0, 80, Mat("transformation"), Str("name"))
K_RECORD(modl, "modl", 1, 288, Str("name"), Str("dynamic type"), Mat("transformation"), Box("aabb"),
         Arr("base mesh", pmshHandle), Arr("damage mesh", pmshHandle), Arr("shape", shpeHandle),
         Arr("animation", animHandle), Arr("skin", skinHandle), Arr("dummies", dmmyHandle), I32("trigger group"),
         I32("flags"), Enum("heading", kHeadingEnum), Pad(4), Pad(8))
K_RECORD(ltpd, "ltpd", 1, 128, Mat("transformation"), Str("name"), V3("color"), F32("intensity"),
         F32("attenuation start"), F32("attenuation end"), F32("hotspotsize"), F32("aspect"), I32("overshoot"),
         I16("type"), I16("group"), Pad(8))
K_RECORD(ssce, "ssce", 2, 112, Mat("transformation"), Enum("heading", kHeadingEnum), Flags("flags", kSubsceneFlags),
         Str("name"), Ref("subscene", kSubsceneRef))
K_RECORD(aprl, "aprl", 0, 100, Note("Antiportals are planar quads."), I32("zero for plane"), V3("vertex a"),
         V3("vertex b"), V3("vertex c"), V3("vertex d"), V3("vertex e"), V3("vertex f"), V3("vertex g"),
         V3("vertex h"))
K_RECORD(aisc, "aisc", 1, 40, Note("AI sector."), V3("left border"), V3("right border"), F32("left safe border"),
         F32("right safe border"), F32("left raceline border"), F32("right raceline border"))
K_RECORD(airt, "airt", 0, 48, Note("AI Route."), Arr("sectors", aiscHandle), I32("start index of mainroute sector"),
         I32("end index of mainroute sector"), Str("custom property"))
K_RECORD(trcp, "trcp", 0, 36, Note("CheckPoint"), V3("position in ai route"), V3("left vertex"), V3("right vertex"))
K_RECORD(trsp, "trsp", 0, 64, Note("StartPoint"), Mat("Orientation"))
K_ROOT(scne, "scne", 6, 192, "data/art/debug/scene/missingscene.scne", Arr("models", modlHandle),
       Arr("lights", ltpdHandle), Arr("subscenes", ssceHandle), Arr("antiportals", aprlHandle),
       Arr("airoutes", airtHandle), Arr("startpoints", trspHandle), Arr("checkpoints", trcpHandle),
       Arr("trigger volumes", tvlmHandle))
K_RECORD(vsph, "vsph", 0, 32, Str("name"), V3("center"), F32("radius"))
K_RECORD(vbox, "vbox", 0, 40, Str("name"), V3("min"), V3("max"))
K_ROOT(vhcl, "vhcl", 2, 248, "", Arr("models", modlHandle), Arr("dummies", dmmyHandle), Arr("spheres", vsphHandle),
       Arr("proxies", vboxHandle), Arr("deform nodes", vectHandle), Arr("deform distance constraints", lineHandle),
       Arr("deform altitude constraints", tetrHandle), Arr("deform collision shape positions", vectHandle),
       F32("deformColl collision shape radius"), Pad(4), Arr("top box", vboxHandle), Arr("bottom box", vboxHandle))
K_RECORD(refi, "refi", 1, 20, I32("hash"), I32("texture size"), I32("vertex size"), I32("index size"),
         I32("system mem size"))
K_ROOT(dpdc, "dpdc", 0, 24, "", Arr("blocks", refiHandle))
K_RECORD(bpnf, "bpnf", 0, 12, I32("idx"), I32("depth"), I32("hash"))
K_ROOT(blnf, "blnf", 0, 40, "", Arr("info", bpnfHandle), Blob("paths for all files"))

#undef K_RECORD
#undef K_ROOT

const Step kSteps[] = {
    {&vertType, nullptr, nullptr},  {&triaType, nullptr, nullptr}, {&tetrType, nullptr, nullptr},
    {&lineType, nullptr, nullptr},  {&vectType, nullptr, nullptr}, {&bmbdType, nullptr, nullptr},
    {&bmapType, &bmapHandle, nullptr}, {&txtrType, nullptr, nullptr}, {&cltrType, nullptr, nullptr},
    {&mtrlType, nullptr, nullptr},  {&tvplType, nullptr, nullptr}, {&tvlmType, nullptr, nullptr},
    {&edgmType, nullptr, nullptr},  {&btchType, nullptr, nullptr}, {&meshType, nullptr, nullptr},
    {&pmshType, nullptr, nullptr},  {&kfraType, nullptr, nullptr}, {&animType, nullptr, nullptr},
    {&boneType, nullptr, nullptr},  {&skinType, nullptr, nullptr}, {&shbxType, nullptr, nullptr},
    {&shpeType, nullptr, nullptr},  {&dmmyType, nullptr, nullptr}, {&modlType, nullptr, nullptr},
    {&ltpdType, nullptr, nullptr},  {&ssceType, nullptr, nullptr}, {&aprlType, nullptr, nullptr},
    {&aiscType, nullptr, nullptr},  {&airtType, nullptr, nullptr}, {&trcpType, nullptr, nullptr},
    {&trspType, nullptr, nullptr},  {&scneType, &scneHandle, nullptr}, {&vsphType, nullptr, nullptr},
    {&vboxType, nullptr, nullptr},  {&vhclType, &vhclHandle, nullptr}, {&refiType, nullptr, nullptr},
    {&dpdcType, &dpdcHandle, nullptr}, {&bpnfType, nullptr, nullptr}, {&blnfType, &blnfHandle, nullptr},
};

}  // namespace

// Hands over the list above, which follows the order of the tables and holds no converters, as
// each tag here has a single layout. A table without a step would still compile, since its handle
// may go unused or be named by another record, but its type would keep null callbacks and a null
// allocator. The five K_ROOT types pass their handles along and the others pass null. This runs
// before main, ahead of the city and online sections.
void RegisterModelRecords() { RegisterSteps(kSteps, sizeof kSteps / sizeof kSteps[0]); }

}  // namespace RecordCatalogue
}  // namespace KCORE
