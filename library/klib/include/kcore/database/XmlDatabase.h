#pragma once
// The XML file source of property databases: loads a database file into the
// calling thread's current property pool in time slices, holding links to
// properties that are not defined yet until some database defines them, and
// writes the database's persistent subtree back.

#include "kcore/container/Array.h"
#include "kcore/database/PropertyDatabase.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kcore/database/XmlDatabaseDocument.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace KCORE {

class File;
class LoadingLockerBase;
class PropertyBlockBase;
class PropertyBlockTable;
class PropertyPool;
struct Vector2;
struct Vector3;
struct Vector4;
class HermiteCurve;

// A whole-property link whose target is not defined yet; holds one reference
// on the target.
struct PropertyDbXMLPendingReference {
  PropertyPath path;
  PropertyBlockBase* target = nullptr;
};

// One "Value" of an array being collected.
struct PropertyDbXMLPendingElement {
  PropertyBlockBase* target = nullptr;  // one reference held when linked
  uint32_t index = 0;
  String text;
  bool linked = false;
};

// An array with an element linked to a property that is not defined yet.
struct PropertyDbXMLPendingArray {
  Array<PropertyDbXMLPendingElement> elements;
  PropertyPath path;
  uint32_t type = 0;
};

class PropertyDbResourceXML : public PropertyDbResource, public ResourceListener {
 public:
  enum State : uint32_t {
    kIdle = 0,       // constructed
    kBegun = 1,      // the file is read at the next Load
    kReading = 2,    // Load is starting the read
    kWaiting = 3,    // an asynchronous read is running
    kParsed = 4,     // the document is in memory
    kResolving = 5,  // tables read; links wait for their targets
    kDone = 6,       // loaded, or nothing to load
    kFailed = 7,     // the read or the parse failed; nothing more happens
  };

  PropertyDbResourceXML();
  // Reads this file instead of one found by the owner's name.
  explicit PropertyDbResourceXML(std::shared_ptr<File> file);
  ~PropertyDbResourceXML() override;
  PropertyDbResourceXML(const PropertyDbResourceXML&) = delete;
  PropertyDbResourceXML& operator=(const PropertyDbResourceXML&) = delete;

  void Begin() override;
  // Writes the database to its own file; a file that does not open is
  // reported (LastSaveFailed) instead of passing for a save.
  void Save() override;
  void SaveToMemory(void* buffer, std::size_t size) override;
  std::size_t SaveToFile(File& file) override;
  // True once the load has finished: loaded (kDone) or failed (kFailed), so a
  // failed database never holds up the rest.
  bool IsDone() const override;
  void Load(LoadingLockerBase* locker) override;
  // Builds the document and replaces the file's whole contents by it (a disk
  // file atomically, File::ReplaceContents); the number of bytes written, 0
  // on failure (LastSaveFailed), which leaves the old contents.
  virtual uint32_t SaveDocument(File& file);

  bool IsWaitingForLinks() const override;
  // Reports every link still waiting (through the debug output), drops it and
  // finishes the load.
  int AbandonPendingLinks() override;

  // Why the database could not be loaded when it must be (a missing or
  // damaged file of the program's own data, ResourceHandlerDatabase::
  // SetUserSettingsPath), or null.
  const char* GetLoadProblem() const { return problem_.empty() ? nullptr : problem_.c_str(); }
  // The name a damaged file is kept under: "<path>.damaged", or the first
  // free "<path>.damaged.<n>" when earlier copies are there; empty when a
  // thousand are.
  static std::string FreeDamagedName(const std::string& path);

  uint32_t GetState() const { return state_; }
  bool IsFailed() const { return state_ == kFailed; }
  bool LastSaveFailed() const { return saveFailed_; }
  std::size_t GetPendingReferenceCount() const { return pendingReferences_.Size(); }
  std::size_t GetPendingArrayCount() const { return pendingArrays_.Size(); }

  // The text forms of Vector and curve values.
  static Vector2 ParseVector2(std::string_view text);
  static Vector3 ParseVector3(std::string_view text);
  static Vector4 ParseVector4(std::string_view text);
  static void ParseHermiteCurve(HermiteCurve& curve, std::string_view text);
  static WString WidenString(std::string_view text);

  // The base path of a database name ("x/y/z.xml" gives x.y).
  static PropertyPath MakeBasePath(const char* name);

  // Makes XML sources; the handler's default factory.
  static PropertyDbSourceFactory* GetFactory();
  // Makes every database handler made from now on use XML sources.
  static void InstallAsDefaultFactory();

 private:
  void ReadFile(LoadingLockerBase* locker);
  bool FinishRead(uint64_t count);
  void ReadTables(LoadingLockerBase* locker);
  // `path` is the property's whole path, made by the caller.
  void ReadProperty(const XmlPropertyRecord& record, const PropertyPath& path);
  void ResolveReferences();
  void ResolveArrays();
  void ReleasePending();
  void Fail(const char* reason);
  const char* GetName() const;
  String GetFilePath() const;
  size_t BuildDocument(const std::function<bool(const char*, size_t)>& write);

  uint32_t state_ = kIdle;
  Array<PropertyDbXMLPendingReference> pendingReferences_;
  Array<PropertyDbXMLPendingArray> pendingArrays_;
  char* text_ = nullptr;
  std::shared_ptr<File> file_;
  uint64_t fileSize_ = 0;
  XmlDocumentPtr document_;
  XmlNode* currentTable_ = nullptr;
  bool saveFailed_ = false;
  std::string problem_;
};

}  // namespace KCORE
