/*
 * Loads a property database from an XML file and writes it back. Load moves a state machine on:
 * read the file, parse it, create the properties table by table, then resolve links until nothing
 * is pending. A link whose target is still a placeholder waits in a pending list that holds a
 * reference on the target; later Load calls retry it, and AbandonPendingLinks gives it up. Saving
 * walks the owner's tables and builds the whole document in memory before a file is touched. The
 * XmlText specialisations serve both directions, so each type's reading and writing must stay in
 * step.
 */
#include "kcore/database/XmlDatabase.h"

#include "kcore/file/Archive.h"
#include "kcore/math/Color.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyType.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/math/Vector.h"
#include "kcore/database/XmlValue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace KCORE {
namespace {

constexpr uint32_t kReaderFlags = PropertyFlags::Placeholder;  // 2
// For values and arrays defined directly in the file, as opposed to those that follow a link.
constexpr uint32_t kDefinitionFlags = 0x84;
// Used for a single value whose last name part starts with '#'; arrays get kDefinitionFlags
// whatever their name. It is kDefinitionFlags with the bit 0x20 added.
constexpr uint32_t kHashDefinitionFlags = 0xA4;
constexpr uint32_t kLinkedFlags = 0x86;
// Passed both when text_ is allocated and when it is freed: memory from an aligned operator new
// must go back through operator delete with the same alignment.
constexpr size_t kTextAlignment = 64;
constexpr uint64_t kReadUnit = 2048;

// ---------------------------------------------------------------- text forms by type

template <typename T>
struct XmlText;

// Whether a plain char is signed depends on the platform, so writing goes through signed char. The
// text "200" becomes the byte 0xC8 and is written back as "-56" everywhere.
template <>
struct XmlText<char> {
  static char From(std::string_view t) { return static_cast<char>(XmlValue::ReadDecimal(t)); }
  static std::string To(char v) { return XmlValue::WriteInt(static_cast<signed char>(v)); }
};
template <>
struct XmlText<int> {
  static int From(std::string_view t) { return XmlValue::ReadDecimal(t); }
  static std::string To(int v) { return XmlValue::WriteInt(v); }
};
// Values beyond the range wrap round in the cast: "300" reads as 44, which is 300 - 256.
template <>
struct XmlText<unsigned char> {
  static unsigned char From(std::string_view t) {
    return static_cast<unsigned char>(XmlValue::ReadUnsigned(t));
  }
  static std::string To(unsigned char v) { return XmlValue::WriteInt(v); }
};
// Wraps like the 8-bit form, but at 65536: "65541" reads as 5.
template <>
struct XmlText<unsigned short> {
  static unsigned short From(std::string_view t) {
    return static_cast<unsigned short>(XmlValue::ReadUnsigned(t));
  }
  static std::string To(unsigned short v) { return XmlValue::WriteInt(v); }
};
template <>
struct XmlText<unsigned int> {
  static unsigned int From(std::string_view t) { return XmlValue::ReadUnsigned(t); }
  static std::string To(unsigned int v) { return XmlValue::WriteUnsigned(v); }
};
template <>
struct XmlText<unsigned long long> {
  static unsigned long long From(std::string_view t) { return XmlValue::ReadUnsigned64(t); }
  static std::string To(unsigned long long v) { return XmlValue::WriteUnsigned64(v); }
};
template <>
struct XmlText<float> {
  static float From(std::string_view t) { return static_cast<float>(XmlValue::ReadNumber(t)); }
  static std::string To(float v) { return XmlValue::WriteDouble(static_cast<double>(v)); }
};
template <>
struct XmlText<double> {
  static double From(std::string_view t) { return XmlValue::ReadNumber(t); }
  static std::string To(double v) { return XmlValue::WriteDouble(v); }
};
// Stored as a number: any value other than 0 reads as true, and true is written as 1, so a "2" in
// a file becomes "1" at the next save.
template <>
struct XmlText<bool> {
  static bool From(std::string_view t) { return XmlValue::ReadDecimal(t) != 0; }
  static std::string To(bool v) { return XmlValue::WriteInt(v ? 1 : 0); }
};
// The length travels along in both directions, so the view needs no terminator.
template <>
struct XmlText<String> {
  static String From(std::string_view t) { return String(t.data(), t.size()); }
  static std::string To(const String& v) { return std::string(v.c_str(), v.Length()); }
};
template <>
struct XmlText<WString> {
  static WString From(std::string_view t) {
    const std::u16string wide = XmlValue::WidenString(t);
    return WString(wide.data(), wide.size());
  }
  static std::string To(const WString& v) {
    return XmlValue::NarrowString(std::u16string_view(v.c_str(), v.Length()));
  }
};
template <>
struct XmlText<Color> {
  static Color From(std::string_view t) { return Color(XmlValue::ReadColor(t)); }
  static std::string To(const Color& v) { return XmlValue::WriteColor(v.value); }
};
template <>
struct XmlText<Vector2> {
  static Vector2 From(std::string_view t) {
    float f[2];
    XmlValue::ReadFloats(t, f, 2);
    return Vector2(f[0], f[1]);
  }
  static std::string To(const Vector2& v) {
    const float f[2] = {v.x, v.y};
    return XmlValue::WriteFloats(f, 2);
  }
};
template <>
struct XmlText<Vector3> {
  static Vector3 From(std::string_view t) {
    float f[3];
    XmlValue::ReadFloats(t, f, 3);
    return Vector3(f[0], f[1], f[2]);
  }
  static std::string To(const Vector3& v) {
    const float f[3] = {v.x, v.y, v.z};
    return XmlValue::WriteFloats(f, 3);
  }
};
template <>
struct XmlText<Vector4> {
  static Vector4 From(std::string_view t) {
    float f[4];
    XmlValue::ReadFloats(t, f, 4);
    return Vector4(f[0], f[1], f[2], f[3]);
  }
  static std::string To(const Vector4& v) {
    const float f[4] = {v.x, v.y, v.z, v.w};
    return XmlValue::WriteFloats(f, 4);
  }
};
// The four numbers of a key are time, value, in tangent and out tangent, in that order. From and
// To both rely on it, so a change to one needs the same change in the other.
template <>
struct XmlText<HermiteCurve> {
  static HermiteCurve From(std::string_view t) {
    XmlValue::HermiteCurveText text;
    XmlValue::ReadHermiteCurve(t, &text);
    HermiteCurve curve;
    curve.preMode = text.modeBefore;
    curve.postMode = text.modeAfter;
    // The keys come sorted by time, equal times in text order.
    for (const XmlValue::HermiteKeyText& k : text.keys) {
      HermiteKey key;
      key.continuity = k.continuity;
      key.time = k.values[0];
      key.value = k.values[1];
      key.inTangent = k.values[2];
      key.outTangent = k.values[3];
      curve.keys.PushBack(key);
    }
    return curve;
  }
  static std::string To(const HermiteCurve& v) {
    XmlValue::HermiteCurveText text;
    text.modeBefore = v.preMode;
    text.modeAfter = v.postMode;
    for (const HermiteKey& key : v.keys) {
      text.keys.push_back({key.continuity, {key.time, key.value, key.inTangent, key.outTangent}});
    }
    return XmlValue::WriteHermiteCurve(text);
  }
};
// To writes the coefficients from c3 down to c0, then maximum and repeat. From hands the six
// numbers to the constructor in the same order.
template <>
struct XmlText<CubicCurve> {
  static CubicCurve From(std::string_view t) {
    XmlValue::CubicCurveText text;
    XmlValue::ReadCubicCurve(t, &text);
    const float* f = text.values;
    return CubicCurve(f[0], f[1], f[2], f[3], f[4], f[5], text.mode);
  }
  static std::string To(const CubicCurve& v) {
    XmlValue::CubicCurveText text{{v.c3, v.c2, v.c1, v.c0, v.maximum, v.repeat}, v.mode};
    return XmlValue::WriteCubicCurve(text);
  }
};
template <>
struct XmlText<PropertyPath> {
  static PropertyPath From(std::string_view t) { return PropertyPath(t.data(), t.size()); }
  static std::string To(const PropertyPath& v) {
    const String text = v.ToString();
    return std::string(text.c_str(), text.Length());
  }
};

// Carries a type into a generic lambda as an empty object, so no value of T has to be built just
// to name it.
template <typename T>
struct TypeTag {
  using Type = T;
};

// Calls f(TypeTag<T>) for the value type of a property type code; false for
// codes without a value text.
template <typename F>
bool ForType(uint32_t code, F&& f) {
  // The callback is compiled for each type listed here. A new value type therefore needs a case,
  // an XmlText specialisation, and must work in the callbacks that load, build and save.
  switch (code) {
    case PROPERTY_CHAR: f(TypeTag<char>{}); return true;
    case PROPERTY_INT: f(TypeTag<int>{}); return true;
    case PROPERTY_UINT8: f(TypeTag<unsigned char>{}); return true;
    case PROPERTY_UINT16: f(TypeTag<unsigned short>{}); return true;
    case PROPERTY_UINT32: f(TypeTag<unsigned int>{}); return true;
    case PROPERTY_UINT64: f(TypeTag<unsigned long long>{}); return true;
    case PROPERTY_FLOAT: f(TypeTag<float>{}); return true;
    case PROPERTY_DOUBLE: f(TypeTag<double>{}); return true;
    case PROPERTY_BOOL: f(TypeTag<bool>{}); return true;
    case PROPERTY_POOLSTRING: f(TypeTag<String>{}); return true;
    case PROPERTY_POOLWSTRING: f(TypeTag<WString>{}); return true;
    case PROPERTY_COLOR: f(TypeTag<Color>{}); return true;
    case PROPERTY_VECTOR2: f(TypeTag<Vector2>{}); return true;
    case PROPERTY_VECTOR3: f(TypeTag<Vector3>{}); return true;
    case PROPERTY_VECTOR4: f(TypeTag<Vector4>{}); return true;
    case PROPERTY_HERMITE_CURVE: f(TypeTag<HermiteCurve>{}); return true;
    case PROPERTY_CUBIC_CURVE: f(TypeTag<CubicCurve>{}); return true;
    case PROPERTY_PROPERTYPATH: f(TypeTag<PropertyPath>{}); return true;
    default: return false;
  }
}

// Gives ReadXmlProperty a plain function whose address it can take.
uint32_t TypeFromName(const char* name) { return GetPropertyTypeFromName(name); }

// Looks only at the last part of the path: "a.#b" gives true and "#a.b" gives false. A path that
// ends in a dot has an empty last part and gives false.
bool NameStartsWithHash(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t start = dot == std::string::npos ? 0 : dot + 1;
  return start < path.size() && path[start] == '#';
}

std::string ToStd(const String& text) { return std::string(text.c_str(), text.Length()); }

// Makes the property at `path` that follows the whole value of `target`, of
// the target's type and array form, and binds it.
void CreateLinkedProperty(PropertyPool& pool, const PropertyPath& path, PropertyBlockBase* target) {
  bool made = false;
  ForType(target->GetType(), [&](auto tag) {
    using T = typename decltype(tag)::Type;
    PropertyBlockBase* block = nullptr;
    if (target->IsArray()) {
      block = pool.CreateArray<T>(path, Array<T>(), nullptr, kLinkedFlags);
    } else {
      block = pool.Create<T>(path, T{}, nullptr, kLinkedFlags);
    }
    if (block) {
      pool.Release(block);
      made = true;
    }
  });
  if (made) {
    // The block is looked up again, because the pointer from its creation is not used after its
    // reference was released. The index -1 stands for the whole value; BuildArray passes an
    // element's index instead.
    if (PropertyBlockBase* block = pool.FindBlock(path)) pool.BindDatabaseBlock(block, target, -1, false);
  }
}

// A single undefined target holds back the whole array, because elements are appended in order and
// a gap could not be filled later. Elements that are plain text do not wait.
bool IsWaiting(const PropertyDbXMLPendingArray& array) {
  for (const PropertyDbXMLPendingElement& element : array.elements) {
    if (element.linked && element.target && element.target->IsPlaceholder()) return true;
  }
  return false;
}

// Creates the array property and fills it in element order; releases the
// references held on linked targets.
void BuildArray(PropertyPool& pool, PropertyDbXMLPendingArray& pending) {
  const bool known = ForType(pending.type, [&](auto tag) {
    using T = typename decltype(tag)::Type;
    PropertyArrayBlock<T>* array = pool.CreateArray<T>(pending.path, Array<T>(), nullptr, kDefinitionFlags);
    // Runs even if the array could not be created, since the references on linked targets have to
    // be released in that case too.
    for (PropertyDbXMLPendingElement& element : pending.elements) {
      if (!element.linked) {
        if (array) {
          array->MarkChanged(0);
          array->GetValue().PushBack(XmlText<T>::From(element.text.View()));
        }
        continue;
      }
      if (array) {
        // Fetched as the base block that BindDatabaseBlock takes. The index is the element's
        // position in the file, which matches the array because the earlier elements are already
        // in place.
        if (PropertyBlockBase* block = pool.FindBlock(pending.path)) {
          pool.BindDatabaseBlock(block, element.target, static_cast<int>(element.index), true);
        }
      }
      // The pointer is cleared with the release, so that a later ReleasePending would not release
      // the same target twice.
      element.target->Release();
      element.target = nullptr;
    }
    if (array) pool.Release(array);
  });
  if (!known) {
    // No callback ran for this type, so the references would otherwise stay held for good.
    for (PropertyDbXMLPendingElement& element : pending.elements) {
      if (element.target) element.target->Release();
      element.target = nullptr;
    }
  }
}

// ---------------------------------------------------------------- saving

struct SaveContext {
  // Holds references to the writer and the pool, so a context must not live longer than the
  // BuildDocument call that makes it.
  PropertyDbXMLWriter& writer;
  PropertyPool& pool;
  PropertyPath basePath;
  PropertyPath rootPath;  // the database's own root table
  const ResourceHandlerDatabase* handler;
};

// The root table of a database, either by its flag or because a database is
// registered at its path.
bool IsDatabaseRoot(const SaveContext& context, const PropertyBlockTable* table) {
  if (table->HasFlags(PropertyFlags::DatabaseRoot)) return true;
  if (!context.handler) return false;
  // FindNode answers with the nearest database above when none sits at the path itself, hence the
  // comparison: for a table "a.b" inside a database at "a" it returns the node "a", and the table
  // is not a root.
  const INTERNAL::ResourceHandlerDatabaseTreeNode* node = context.handler->FindNode(table->GetPath());
  return node && node->GetPath() == table->GetPath();
}

std::string LinkText(PropertyPool& pool, const PropertyBlockBase* block, int index) {
  const PropertyPath link = pool.GetLinkPath(block, index);
  return link.IsEmpty() ? std::string() : ToStd(link.ToString());
}

// The block a link of `block` follows, when it is of the type T and form
// given; null otherwise.
template <typename Block>
const Block* LinkedBlock(PropertyPool& pool, const PropertyBlockBase* block, int index, bool array) {
  const PropertyPath link = pool.GetLinkPath(block, index);
  const PropertyBlockBase* target = link.IsEmpty() ? nullptr : pool.FindBlock(link);
  // These tests are what make the cast below valid: type and array form together decide the class
  // of the block.
  if (!target || target->GetType() != block->GetType() || target->IsArray() != array) return nullptr;
  return static_cast<const Block*>(target);
}

// A linked value is written as its target holds it: a value set on the
// linked property itself (a second definition, say) would be lost on the
// next load anyway, and writing it would make each save differ from the last.
void WriteProperty(SaveContext& context, PropertyBlockBase* block) {
  ForType(block->GetType(), [&](auto tag) {
    using T = typename decltype(tag)::Type;
    if (block->IsArray()) {
      context.writer.AddAttribute("array", "true");
      const PropertyArrayBlock<T>* source = static_cast<PropertyArrayBlock<T>*>(block);
      // For an array linked as a whole, the target's values are written beside the reference. If
      // the target cannot be found or does not fit, the block's own values are written instead.
      if (block->HasFlags(PropertyFlags::Linked)) {
        context.writer.AddAttribute("reference", LinkText(context.pool, block, -1));
        if (const auto* target = LinkedBlock<PropertyArrayBlock<T>>(context.pool, block, -1, true)) source = target;
      }
      const auto& values = source->GetValue();
      for (size_t i = 0; i < values.Size(); ++i) {
        const int index = static_cast<int>(i);
        // Element links are looked up only on the block itself. Once source has been switched to
        // another array, its elements belong to that array and are written as plain values.
        const bool linked = source == block && context.pool.HasElementLink(block, index);
        const std::string link = linked ? LinkText(context.pool, block, index) : std::string();
        // An element follows a single value, not an array, so the target has to be of the
        // non-array form.
        const auto* target = linked ? LinkedBlock<PropertyBlock<T>>(context.pool, block, index, false) : nullptr;
        context.writer.WriteValue(XmlText<T>::To(target ? target->GetValue() : values[i]), link, true);
      }
    } else {
      const bool linked = block->HasFlags(PropertyFlags::Linked);
      const std::string link = linked ? LinkText(context.pool, block, -1) : std::string();
      const auto* target = linked ? LinkedBlock<PropertyBlock<T>>(context.pool, block, -1, false) : nullptr;
      const auto* source = target ? target : static_cast<PropertyBlock<T>*>(block);
      context.writer.WriteValue(XmlText<T>::To(source->GetValue()), link, false);
    }
  });
}

// Sorting by bytes makes the order in the file independent of the order in which the pool lists
// its entries, so saving unchanged data gives the same text.
bool LessByBytes(const String& a, const String& b) { return a.View() < b.View(); }

void WriteTable(SaveContext& context, PropertyBlockTable* table) {
  // A table that fails this test is left out together with everything below it, as the function
  // returns before it reaches the child tables. The database's own root table passes by its path
  // even without a flag.
  if (!table || !(table->HasFlags(PropertyFlags::Persistent) || table->GetPath() == context.rootPath ||
                  table->HasFlags(PropertyFlags::DatabaseRoot))) {
    return;
  }
  if (table->GetPath().IsEmpty()) return;  // the pool's root belongs to no database file
  PropertyDbXMLWriter& writer = context.writer;
  writer.PushElement("PropertyTable");
  // Stored relative to the base path; ReadTables puts the same base in front again when it loads
  // the file.
  writer.AddAttribute("path", ToStd(table->GetPath().RemovePrefix(context.basePath).ToString()));

  struct Named {
    String name;
    PropertyBlockBase* block;
  };
  std::vector<Named> properties;
  properties.reserve(97);
  for (PropertyBlockBase* property : table->GetProperties()) {
    properties.push_back({property->GetPath().GetLastPartName(), property});
  }
  std::stable_sort(properties.begin(), properties.end(),
                   [](const Named& a, const Named& b) { return LessByBytes(a.name, b.name); });
  for (const Named& property : properties) {
    // Properties without the flag exist only at run time and do not reach the file.
    if (!property.block->HasFlags(PropertyFlags::Persistent)) continue;
    writer.PushElement("Property");
    writer.AddAttribute("name", ToStd(property.name));
    writer.AddAttribute("type", GetPropertyTypeName(property.block->GetType()));
    WriteProperty(context, property.block);
    writer.Pop();
  }
  // Closed before the child tables are written, so tables follow one another as siblings in the
  // document instead of nesting. Each one carries its whole path relative to the base.
  writer.Pop();

  std::vector<Named> tables;
  tables.reserve(17);
  for (PropertyBlockTable* child : table->GetTables()) {
    // Writing it here as well would define its properties in two files.
    if (IsDatabaseRoot(context, child)) continue;  // saved by its own database
    tables.push_back({child->GetPath().ToString(), child});
  }
  std::stable_sort(tables.begin(), tables.end(),
                   [](const Named& a, const Named& b) { return LessByBytes(a.name, b.name); });
  for (const Named& child : tables) WriteTable(context, static_cast<PropertyBlockTable*>(child.block));
}

class XmlSourceFactory final : public PropertyDbSourceFactory {
 public:
  // The node is not needed here: PropertyDatabase passes it on through SetOwner right after the
  // source is made.
  PropertyDbResource* CreateSource(INTERNAL::PropertyDatabaseInternal&) override {
    return new PropertyDbResourceXML;
  }
};

}  // namespace

// ---------------------------------------------------------------- lifecycle

PropertyDbResourceXML::PropertyDbResourceXML() = default;

// The file has to be open already: ReadFile asks for its size without opening it. The owner's
// folder and name then play no part in finding the data.
PropertyDbResourceXML::PropertyDbResourceXML(std::shared_ptr<File> file) : file_(std::move(file)) {}

PropertyDbResourceXML::~PropertyDbResourceXML() {
  // The reader thread must be done with the text before it is freed.
  if (state_ == kWaiting && file_) file_->WaitForRead();
  ReleasePending();
  // The document was parsed from text_, so it goes before the text does. Fail and Load keep the
  // same order.
  document_.reset();
  if (text_) ::operator delete(text_, std::align_val_t(kTextAlignment));
}

// Gives back the one reference that each pending link took in ReadProperty. Clearing the lists
// afterwards makes a second call harmless, such as the destructor's after AbandonPendingLinks.
void PropertyDbResourceXML::ReleasePending() {
  for (PropertyDbXMLPendingReference& pending : pendingReferences_) {
    if (pending.target) pending.target->Release();
  }
  pendingReferences_.Clear();
  for (PropertyDbXMLPendingArray& array : pendingArrays_) {
    for (PropertyDbXMLPendingElement& element : array.elements) {
      if (element.target) element.target->Release();
    }
  }
  pendingArrays_.Clear();
}

const char* PropertyDbResourceXML::GetName() const {
  return GetOwner() ? GetOwner()->GetName().c_str() : "";
}

// The name is appended as it stands, with no extension added: "ui.xml" in the default folder
// becomes "data/database/ui.xml".
String PropertyDbResourceXML::GetFilePath() const {
  String path = GetOwner() ? GetOwner()->GetFolder() : String("data/database");
  path += "/";
  path += GetName();
  return path;
}

void PropertyDbResourceXML::Begin() {
  // Without a name (the root database) there is nothing to read.
  state_ = (file_ || *GetName()) ? kBegun : kDone;
}

// A failed load counts as done, so that whoever polls stops waiting for it. Only state_ tells the
// two apart.
bool PropertyDbResourceXML::IsDone() const { return state_ == kDone || state_ == kFailed; }

// True once the tables have been read and links are still open, which is when AbandonPendingLinks
// has something to do.
bool PropertyDbResourceXML::IsWaitingForLinks() const { return state_ == kResolving; }

void PropertyDbResourceXML::Fail(const char* reason) {
  DebugOut("PropertyDb: database '%s' failed to load: %s\n", GetName(), reason);
  // The text goes back here and not only in the destructor, because a failed source may live on
  // for as long as its database.
  state_ = kFailed;
  document_.reset();
  currentTable_ = nullptr;
  if (text_) {
    ::operator delete(text_, std::align_val_t(kTextAlignment));
    text_ = nullptr;
  }
  if (file_ && file_->IsOpen()) file_->Close();
}

// ---------------------------------------------------------------- loading

void PropertyDbResourceXML::Load(LoadingLockerBase* locker) {
  if (!locker) locker = &LoadingLockerDummy::Instance();
  // Before Begin there is nothing to do. The steps below are separate ifs, so one call can pass
  // through several states: a file from a mounted image can go from kBegun to kDone at once, while
  // an asynchronous read usually takes more calls.
  if (state_ == kFailed || state_ == kDone || state_ == kIdle) return;
  if (state_ == kBegun) state_ = kReading;
  if (state_ == kReading) {
    // Reading creates no properties, so the lock is given up and others can work meanwhile. It is
    // taken again before ReadTables touches the pool.
    locker->Unlock(__LINE__, __FILE__);
    ReadFile(locker);
    locker->Lock(__LINE__, __FILE__);
  }
  if (state_ == kWaiting) {
    locker->Unlock(__LINE__, __FILE__);
    // Only asks whether the read is over. If not, the state stays kWaiting and the next call asks
    // again; WaitForRead then just collects the byte count.
    if (file_->IsReadDone()) {
      const uint64_t count = file_->WaitForRead();
      // On false, FinishRead has already set the final state, which must not be overwritten here.
      if (FinishRead(count)) state_ = kParsed;
      if (file_->IsOpen()) file_->Close();
    }
    locker->Lock(__LINE__, __FILE__);
  }
  if (state_ == kParsed) {
    ReadTables(locker);
    // Nothing refers to the document any more: values were copied into properties, and the pending
    // elements hold their own copies of the text.
    document_.reset();
    currentTable_ = nullptr;
    ::operator delete(text_, std::align_val_t(kTextAlignment));
    text_ = nullptr;
    // ReadTables can fail, in which case kFailed has to stay. text_ is then already null, and
    // deleting a null pointer does nothing.
    if (state_ == kParsed) state_ = kResolving;
  }
  if (state_ == kResolving) {
    // References are tried before arrays, so an array element that points at a property linked
    // just now can already find it. What is left keeps the state at kResolving for the next call.
    if (!pendingReferences_.IsEmpty()) ResolveReferences();
    if (!pendingArrays_.IsEmpty()) ResolveArrays();
    if (pendingReferences_.IsEmpty() && pendingArrays_.IsEmpty()) state_ = kDone;
  }
}

void PropertyDbResourceXML::ReadFile(LoadingLockerBase*) {
  if (!file_) {
    const String path = GetFilePath();
    // Files of a mounted memory image (or the disk behind it) are read at
    // once; a missing or damaged one is reported as from the disk alone.
    const bool image = IsMemoryFileImageActive();
    const uint32_t flags = FileFlags::Read | FileFlags::Synchronous | (image ? 0u : FileFlags::DiskOnly);
    if (!FileExists(path.c_str(), flags)) {
      ResourceHandlerDatabase* handler = GetOwner() ? GetOwner()->GetHandler() : nullptr;
      // Three outcomes for a missing file: program data without recovery fails the load, program
      // data with recovery reports it and goes on with the defaults, and without the check the
      // database is simply empty.
      if (handler && handler->ChecksProgramData()) {
        if (!handler->RecoversDamagedFile(GetOwner()->GetPath())) {
          problem_ = "'" + ToStd(path) + "' is missing";
          Fail(problem_.c_str());
          return;
        }
        DebugOut("PropertyDb: database '%s' has no file '%s'; the defaults are used\n", GetName(), path.c_str());
      }
      state_ = kDone;  // a database without a file is loaded and empty
      return;
    }
    file_ = std::make_shared<File>();
    if (!file_->Open(path.c_str(), flags | FileFlags::MayFail)) {
      Fail("the file does not open");
      return;
    }
    if (image) {
      fileSize_ = file_->GetSize();
      // Rejected before the addition below, which would otherwise wrap round to a tiny buffer.
      if (fileSize_ >= SIZE_MAX - 1) {
        Fail("the file is too large");
        return;
      }
      text_ = static_cast<char*>(::operator new(static_cast<size_t>(fileSize_) + 1,
                                                std::align_val_t(kTextAlignment)));
      // Read in one go, so this path leaves out kWaiting and the source is parsed or finished when
      // ReadFile returns.
      const uint64_t count = file_->Read(text_, fileSize_);
      // Read before closing: a damaged file is named from the open file.
      const bool read = FinishRead(count);
      // FinishRead may have closed the file itself, when it failed or put a damaged file aside.
      if (file_ && file_->IsOpen()) file_->Close();
      if (read) state_ = kParsed;
      return;
    }
  }
  // Reached by a file from disk and by one handed to the constructor.
  fileSize_ = file_->GetSize();
  if (fileSize_ >= SIZE_MAX - kReadUnit) {
    Fail("the file is too large");
    return;
  }
  // Whole 2,048-byte units with room for the terminator.
  const uint64_t capacity = (fileSize_ / kReadUnit + 1) * kReadUnit;
  // The added unit keeps a byte free even when the size is an exact multiple: 5000 bytes get 6144,
  // and 2048 bytes get 4096 instead of 2048.
  text_ = static_cast<char*>(::operator new(static_cast<size_t>(capacity), std::align_val_t(kTextAlignment)));
  if (fileSize_ == 0) {
    // There is nothing to read, so no asynchronous request is made and the empty file is dealt
    // with at once.
    FinishRead(0);
    state_ = state_ == kFailed ? kFailed : kParsed;
    file_->Close();
    return;
  }
  if (!file_->ReadAsync(text_, 0, fileSize_)) {
    Fail("the read does not start");
    return;
  }
  // From now on the reader writes into text_, so neither the buffer nor the file may go before the
  // read is over; the destructor waits for that.
  state_ = kWaiting;
}

bool PropertyDbResourceXML::FinishRead(uint64_t count) {
  if (count != fileSize_) {
    Fail("disk error while reading");
    return false;
  }
  // The parser gets only a pointer and finds the end by this zero. Both allocations in ReadFile
  // leave room for it.
  text_[fileSize_] = 0;
  std::string error;
  // An empty file is no database: a save cut short, or a file emptied.
  if (fileSize_ != 0) document_ = ParseXmlDocument(text_, &error);
  if (fileSize_ == 0) error = "the file is empty";
  if (!document_) {
    const std::string path = file_ ? file_->GetName() : ToStd(GetFilePath());
    ResourceHandlerDatabase* handler = GetOwner() ? GetOwner()->GetHandler() : nullptr;
    // Recovery is asked about first, so a database that allows it goes on with the defaults even
    // when program data is checked.
    if (handler && handler->RecoversDamagedFile(GetOwner()->GetPath())) {
      // A file the program saved itself: the game starts with the defaults,
      // and the damaged file stays for whoever wants to look at it (beside
      // any copy kept before).
      if (file_ && file_->IsOpen()) file_->Close();
      const std::string aside = FreeDamagedName(path);
      // An empty name means that no free one was left. The damaged file then stays where it is,
      // and the message says so.
      const bool kept = !aside.empty() && RenameFile(path.c_str(), aside.c_str());
      DebugOut("PropertyDb: database '%s' is damaged (%s in '%s'); %s%s, the defaults are used\n", GetName(),
               error.c_str(), path.c_str(), kept ? "it is kept as " : "it could not be put aside",
               kept ? aside.c_str() : "");
      ::operator delete(text_, std::align_val_t(kTextAlignment));
      text_ = nullptr;
      state_ = kDone;
      // False although the state is kDone: the caller would otherwise set kParsed for a text that
      // has just been freed.
      return false;
    }
    if (handler && handler->ChecksProgramData()) {
      // The program's own data: no defaults stand in for it, and the file
      // stays where it is for the next start once it is mended.
      problem_ = "'" + path + "' is damaged (" + error + ")";
      Fail(problem_.c_str());
      return false;
    }
    K_FATAL("Parse error: %s in '%s'", error.c_str(), path.c_str());
    // Leaves the source in a definite state if K_FATAL returns.
    Fail("parse error");
    return false;
  }
  // Points into document_, so it has to be cleared whenever the document is.
  currentTable_ = FirstXmlTable(document_.get());
  return true;
}

std::string PropertyDbResourceXML::FreeDamagedName(const std::string& path) {
  // ".damaged", then ".damaged.1", ".damaged.2" and so on: an earlier copy
  // is never overwritten.
  constexpr int kMostCopies = 1000;
  std::string aside = path + ".damaged";
  // In round n the name made in round n - 1 is tested. With ".damaged" taken, the next is
  // ".damaged.1"; when ".damaged.999" is taken too, after 1000 names, the function gives up with
  // an empty string.
  for (int n = 1; FileExists(aside.c_str(), FileFlags::DiskOnly); ++n) {
    if (n == kMostCopies) return std::string();
    aside = path + ".damaged." + std::to_string(n);
  }
  return aside;
}

// Uses the same helper as ReadTables, so the paths cut short when saving are made whole again when
// loading.
PropertyPath PropertyDbResourceXML::MakeBasePath(const char* name) {
  const std::string base = MakeXmlBasePath(name ? name : "");
  return PropertyPath(base.c_str(), base.size());
}

void PropertyDbResourceXML::ReadTables(LoadingLockerBase* locker) {
  // The properties go into the current pool, not one passed in, so the caller has to make it
  // current first, as the handler's Update does.
  if (!PropertyPool::GetCurrent()) {
    Fail("no current property pool");
    return;
  }
  const std::string basePath = MakeXmlBasePath(GetName());
  // Reused from table to table: the records of one table's properties, their
  // names and their paths.
  std::vector<XmlPropertyRecord> records;
  std::vector<std::string_view> names;
  std::vector<PropertyPath> paths;
  for (; currentTable_; currentTable_ = NextXmlTable(currentTable_)) {
    locker->Yield(__LINE__, __FILE__);
    const std::string tablePath = XmlTablePath(currentTable_, basePath);
    // Interned once: each property adds only its own name to it. A table
    // path with no room left goes whole with each property, which reports it.
    const bool roomy = std::count(tablePath.begin(), tablePath.end(), '.') + 1 < PropertyPath::kMaxParts;
    // The dots plus one give the number of parts: "a.b.c" has 3. It must be below the limit, as
    // the property's own name adds one more part.
    const PropertyPath table = roomy ? PropertyPath(tablePath.c_str(), tablePath.size()) : PropertyPath();
    // The table's properties are read first and their paths made together
    // (their lookups overlap); then each is created, in document order.
    std::size_t read = 0;
    std::size_t elements = 0;
    for (XmlNode* property = FirstXmlProperty(currentTable_); property; property = NextXmlProperty(property)) {
      ++elements;
      if (read == records.size()) records.emplace_back();
      // read moves on only for a usable property, so a rejected one leaves its slot to the next.
      // Records beyond read are left over from an earlier table and must not be used.
      if (ReadXmlProperty(property, tablePath, &TypeFromName, &records[read])) ++read;
    }
    names.resize(read);
    paths.resize(read);
    for (std::size_t i = 0; i < read; ++i) {
      // Filled in a loop of its own, once records has stopped growing. A nameless property gets an
      // empty name here, so that positions still match, and ReadProperty skips it.
      names[i] = records[i].path.empty() ? std::string_view() : records[i].name;
    }
    if (!table.IsEmpty()) {
      PropertyPath::MakeChildren(table, names.data(), read, paths.data());
    } else {
      for (std::size_t i = 0; i < read; ++i) paths[i] = PropertyPath(records[i].path.c_str(), records[i].path.size());
    }
    PropertyPool& pool = *PropertyPool::GetCurrent();
    // The lookups for the whole table are started before the first property is created, so they
    // can overlap instead of waiting for one another.
    for (std::size_t i = 0; i < read; ++i) pool.PrefetchBlock(paths[i]);
    for (std::size_t i = 0; i < read; ++i) {
      ReadProperty(records[i], paths[i]);
      locker->Yield(__LINE__, __FILE__);
    }
    // Properties that are not values yield too, as each property does.
    for (std::size_t i = read; i < elements; ++i) locker->Yield(__LINE__, __FILE__);
  }
}

void PropertyDbResourceXML::ReadProperty(const XmlPropertyRecord& record, const PropertyPath& path) {
  PropertyPool& pool = *PropertyPool::GetCurrent();
  // Skipped properties end with a message and not with a failure: the rest of the file still
  // loads.
  if (record.path.empty()) {
    DebugOut("PropertyDb: '%s': a property without a name is skipped\n", GetName());
    return;
  }
  if (record.hasReference && PropertyPath(record.reference.data(), record.reference.size()).IsEmpty()) {
    DebugOut("PropertyDb: '%s': property '%s' has an empty reference and is skipped\n", GetName(),
             record.path.c_str());
    return;
  }
  // A type code without a value text matches no case in ForType, and the property is passed over
  // without a message.
  ForType(record.type, [&](auto tag) {
    using T = typename decltype(tag)::Type;
    if (record.hasReference) {
      // The target exists from now on, as a placeholder until some database
      // defines it.
      const PropertyPath targetPath(record.reference.data(), record.reference.size());
      PropertyBlockBase* target =
          record.isArray ? static_cast<PropertyBlockBase*>(pool.CreateArray<T>(targetPath, Array<T>(), nullptr, kReaderFlags))
                         : pool.Create<T>(targetPath, T{}, nullptr, kReaderFlags);
      if (!target) return;
      // With the target already defined, the link is made at once. Otherwise it waits, with its
      // own reference on the target, until ResolveReferences finds the definition.
      if (!target->IsPlaceholder()) {
        CreateLinkedProperty(pool, path, target);
      } else {
        target->Acquire();
        pendingReferences_.PushBack({path, target});
      }
      // Only the reference from the creation goes back here; the one acquired for the pending
      // entry stays.
      pool.Release(target);
      return;
    }
    if (!record.isArray) {
      const uint32_t flags = NameStartsWithHash(record.path) ? kHashDefinitionFlags : kDefinitionFlags;
      if (PropertyBlock<T>* block = pool.Create<T>(path, XmlText<T>::From(record.text), nullptr, flags)) {
        pool.Release(block);
      }
      return;
    }
    const bool linked = std::any_of(record.elements.begin(), record.elements.end(),
                                    [](const XmlArrayElement& element) { return element.linked; });
    // One linked element is enough to send the whole array through the pending form.
    if (!linked) {
      // Values only: made at once from the document's text, as BuildArray
      // would, without a pending copy of every element.
      if (PropertyArrayBlock<T>* array = pool.CreateArray<T>(path, Array<T>(), nullptr, kDefinitionFlags)) {
        if (!record.elements.empty()) {
          array->MarkChanged(0);
          array->GetValue().Reserve(array->GetValue().Size() + record.elements.size());
        }
        for (const XmlArrayElement& element : record.elements) {
          array->GetValue().PushBack(XmlText<T>::From(element.text));
        }
        pool.Release(array);
      }
      return;
    }
    PropertyDbXMLPendingArray pending;
    pending.path = path;
    pending.type = record.type;
    // The array is gathered completely before anything is created, so that it appears in the pool
    // with its elements in file order and not half filled.
    pending.elements.Reserve(record.elements.size());
    for (size_t i = 0; i < record.elements.size(); ++i) {
      const XmlArrayElement& element = record.elements[i];
      PropertyDbXMLPendingElement entry;
      entry.index = static_cast<uint32_t>(i);
      if (element.linked) {
        const PropertyPath targetPath(element.reference.data(), element.reference.size());
        // An element links to a single value, so its target is made without the array form, unlike
        // the target of a reference to a whole array.
        PropertyBlockBase* target =
            targetPath.IsEmpty() ? nullptr : pool.Create<T>(targetPath, T{}, nullptr, kReaderFlags);
        if (!target) {
          DebugOut("PropertyDb: '%s': element %u of '%s' has a bad reference and reads as empty\n", GetName(),
                   static_cast<unsigned>(i), record.path.c_str());
        } else {
          // Acquired before the creation reference is released, so the target is held without a
          // gap.
          target->Acquire();
          entry.target = target;
          entry.linked = true;
          pool.Release(target);
          pending.elements.PushBack(std::move(entry));
          continue;
        }
      }
      // Also reached by an element whose reference was bad; it keeps its place, so the indices of
      // the elements after it still fit.
      entry.text = String(element.text.data(), element.text.size());
      pending.elements.PushBack(std::move(entry));
    }
    // If the targets are all defined by now, there is no need to wait for a resolving pass.
    if (IsWaiting(pending)) {
      pendingArrays_.PushBack(std::move(pending));
    } else {
      BuildArray(pool, pending);
    }
  });
}

void PropertyDbResourceXML::ResolveReferences() {
  PropertyPool* pool = PropertyPool::GetCurrent();
  // Without a current pool the list stays as it is and is tried again on the next step.
  if (!pool) return;
  Array<PropertyDbXMLPendingReference> waiting;
  for (PropertyDbXMLPendingReference& pending : pendingReferences_) {
    if (pending.target->IsPlaceholder()) {
      // Moved together with its reference, so nothing is acquired or released for an entry that
      // goes on waiting.
      waiting.PushBack(std::move(pending));
      continue;
    }
    CreateLinkedProperty(*pool, pending.path, pending.target);
    pending.target->Release();
  }
  pendingReferences_ = std::move(waiting);
}

void PropertyDbResourceXML::ResolveArrays() {
  PropertyPool* pool = PropertyPool::GetCurrent();
  if (!pool) return;
  Array<PropertyDbXMLPendingArray> waiting;
  for (PropertyDbXMLPendingArray& pending : pendingArrays_) {
    if (IsWaiting(pending)) {
      waiting.PushBack(std::move(pending));
    } else {
      // Releases the targets itself, so the finished entry can simply be dropped with the old
      // list.
      BuildArray(*pool, pending);
    }
  }
  pendingArrays_ = std::move(waiting);
}

int PropertyDbResourceXML::AbandonPendingLinks() {
  // In the other states there is either nothing pending yet or nothing left to give up.
  if (state_ != kResolving) return 0;
  int count = 0;
  for (const PropertyDbXMLPendingReference& pending : pendingReferences_) {
    DebugOut("PropertyDb: '%s': '%s' stays unlinked: '%s' is never defined\n", GetName(),
             pending.path.ToString().c_str(), pending.target->GetPath().ToString().c_str());
    ++count;
  }
  for (const PropertyDbXMLPendingArray& pending : pendingArrays_) {
    for (const PropertyDbXMLPendingElement& element : pending.elements) {
      if (element.linked && element.target && element.target->IsPlaceholder()) {
        DebugOut("PropertyDb: '%s': array '%s' is not built: element %u links to '%s', which is never defined\n",
                 GetName(), pending.path.ToString().c_str(), element.index,
                 element.target->GetPath().ToString().c_str());
        // Counts links, not arrays: an array with two undefined targets adds 2. None of its
        // elements reach the pool, not even those with plain values.
        ++count;
      }
    }
  }
  // Comes after the messages, which still read the paths of the targets.
  ReleasePending();
  state_ = kDone;
  return count;
}

// ---------------------------------------------------------------- saving

size_t PropertyDbResourceXML::BuildDocument(const std::function<bool(const char*, size_t)>& write) {
  PropertyDbXMLWriter writer;
  writer.AppendDeclaration();
  writer.PushElement("PropertyDatabase");
  writer.AddAttribute("name", GetName());
  writer.AddAttribute("version", "1.0");
  // Without a pool or an owner the document still comes out, with its outer element and no tables.
  if (PropertyPool* pool = PropertyPool::GetCurrent()) {
    if (GetOwner()) {
      SaveContext context{writer, *pool, MakeBasePath(GetName()), GetOwner()->GetPath(), GetOwner()->GetHandler()};
      WriteTable(context, GetOwner()->GetRootTable());
    }
  }
  writer.Pop();
  // The callers take a result of 0 as failure and leave the destination file alone.
  return writer.Print(write);
}

uint32_t PropertyDbResourceXML::SaveDocument(File& file) {
  // The whole document first, then the file's contents replaced at once, so a
  // failed write leaves the old contents rather than a part.
  std::string document;
  const size_t printed = BuildDocument([&](const char* data, size_t size) {
    document.append(data, size);
    return true;
  });
  std::string error;
  if (printed == 0 || !file.ReplaceContents(document.data(), document.size(), &error)) {
    saveFailed_ = true;
    DebugOut("PropertyDb: database '%s' was not written to '%s': %s\n", GetName(), file.GetName(),
             error.empty() ? "the document is empty" : error.c_str());
    return 0;
  }
  return static_cast<uint32_t>(document.size());
}

void PropertyDbResourceXML::Save() {
  saveFailed_ = false;
  const String path = GetFilePath();
  // Make the folders of the path; existing ones and failures pass (the write
  // below reports what matters).
  for (size_t i = 0; i < path.Length(); ++i) {
    // For "data/database/ui.xml" this makes "data" and then "data/database". A slash at the very
    // start is passed over, since no name stands before it.
    if (path[i] == '/' && i > 0) CreateDirectory(String(path.c_str(), i).c_str());
  }
  // The whole document first: the file is replaced only by a complete one.
  std::string document;
  const size_t printed = BuildDocument([&](const char* data, size_t size) {
    document.append(data, size);
    return true;
  });
  std::string error;
  if (printed == 0 || !SaveWholeFile(path.c_str(), 0, document.data(), document.size(), &error)) {
    saveFailed_ = true;
    DebugOut("PropertyDb: database '%s' not saved: %s\n", GetName(),
             error.empty() ? "the document is empty" : error.c_str());
  }
  // Set even if the write failed; saveFailed_ carries that result.
  state_ = kDone;
}

void PropertyDbResourceXML::SaveToMemory(void* buffer, std::size_t size) {
  saveFailed_ = false;
  char* out = static_cast<char*>(buffer);
  size_t used = 0;
  const size_t printed = buffer ? BuildDocument([&](const char* data, size_t count) {
    // Compared with the space left rather than by adding, so a huge count cannot wrap round; used
    // does not exceed size. Returning false stops the output, and the buffer may by then hold the
    // beginning of the document.
    if (count > size - used) return false;
    std::memcpy(out + used, data, count);
    used += count;
    return true;
  }) : 0;
  if (printed == 0) {
    saveFailed_ = true;
    DebugOut("PropertyDb: database '%s' does not fit in a buffer of %zu bytes\n", GetName(), size);
  }
  state_ = kDone;
}

std::size_t PropertyDbResourceXML::SaveToFile(File& file) {
  saveFailed_ = false;
  const uint32_t written = SaveDocument(file);
  state_ = kDone;
  // 0 tells the caller that the write failed; saveFailed_ is set as well.
  return written;
}

// ---------------------------------------------------------------- statics

Vector2 PropertyDbResourceXML::ParseVector2(std::string_view text) { return XmlText<Vector2>::From(text); }
Vector3 PropertyDbResourceXML::ParseVector3(std::string_view text) { return XmlText<Vector3>::From(text); }
Vector4 PropertyDbResourceXML::ParseVector4(std::string_view text) { return XmlText<Vector4>::From(text); }

void PropertyDbResourceXML::ParseHermiteCurve(HermiteCurve& curve, std::string_view text) {
  const HermiteCurve parsed = XmlText<HermiteCurve>::From(text);
  curve.preMode = parsed.preMode;
  curve.postMode = parsed.postMode;
  // The curve is not emptied first: the parsed keys join those it already has, while both modes
  // are replaced.
  for (const HermiteKey& key : parsed.keys) curve.AddKey(key);
}

WString PropertyDbResourceXML::WidenString(std::string_view text) { return XmlText<WString>::From(text); }

PropertyDbSourceFactory* PropertyDbResourceXML::GetFactory() {
  // Built on the first call and kept until the program ends, so the pointer can be stored freely
  // and must not be deleted.
  static XmlSourceFactory factory;
  return &factory;
}

void PropertyDbResourceXML::InstallAsDefaultFactory() {
  // Has to run before a handler is constructed, because the handler copies the default factory at
  // that point.
  ResourceHandlerDatabase::SetDefaultSourceFactory(GetFactory());
}

}  // namespace KCORE
