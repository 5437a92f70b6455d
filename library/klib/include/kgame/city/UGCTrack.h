#pragma once
// The track of a user-made city as the menus see it: a Flash object over an
// editor track record with the functions "SetBlock", "GetBlock",
// "CreateNewTrack", "LoadFromMemory", "LoadFromFile", "SaveToMemory" and
// "SaveToFile". A block goes to the menu as a small UGCBlock object with the
// members "saveId" and "rotation".
//
// Everything the menu passes is outside input: cells outside the 8 x 8 grid,
// missing or wrongly typed blocks, damaged staged records and file names that
// leave the city folder are refused with a message and change nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/flash/FlashFunction.h"
#include "kengine/flash/FlashObject.h"
#include "kgame/city/CityRecords.h"

namespace KGAME {

// A block handed to or taken from the menu.
class UGCBlock : public KFLASH::FlashObject {
 public:
  static constexpr const char* kClassName = "UGCBlock";
  UGCBlock() = default;
  ~UGCBlock() override;

  KFLASH::FlashValueMember& SaveId() { return saveId_; }
  KFLASH::FlashValueMember& Rotation() { return rotation_; }

 protected:
  void OnBind() override;
  void OnUnbind() override;

 private:
  KFLASH::FlashValueMember saveId_{this, "saveId"};
  KFLASH::FlashValueMember rotation_{this, "rotation"};
};

class UGCTrack : public KFLASH::FlashObject {
 public:
  static constexpr const char* kClassName = "UGCTrack";
  // The in-memory file through which records are staged.
  static constexpr const char* kMemoryPath = "mem:/ugctrack.edtr";
  // Folder below the user folder that "LoadFromFile" and "SaveToFile" name
  // their files in.
  static constexpr const char* kCityFolder = "cities";
  // Largest staged or loaded record: 64 blocks and three full object lists
  // stay far below it.
  static constexpr uint64_t kMaximumFileSize = 1u << 20;

  // Works on the given record (not owned; it must outlive the object) until a
  // load switches it to its own copy.
  explicit UGCTrack(City::EditorTrack* record);
  ~UGCTrack() override;

  // The record the object works on now.
  City::EditorTrack* GetRecord() const { return record_; }
  // Whether a load switched the object to its own record.
  bool WorksOnOwnRecord() const { return record_ == &loaded_; }
  void SetValidated(bool validated);
  void GetBlockIds(uint8_t out[City::kBlockCount]) const;
  // Called once "SaveToFile" has written the file.
  void SetSavedHandler(std::function<void()> handler) { onSaved_ = std::move(handler); }

  // The Flash functions, callable directly too. The blocks "GetBlock" makes
  // are bound to the view under fresh names and owned by the track until it
  // goes or is unbound.
  KFLASH::CallResult SetBlock(int32_t x, int32_t y, UGCBlock* block);
  KFLASH::CallResult GetBlock(int32_t x, int32_t y);
  void CreateNewTrack();
  KFLASH::CallResult LoadFromMemory();
  KFLASH::CallResult LoadFromFile(KCORE::String path);
  KFLASH::CallResult SaveToMemory();
  KFLASH::CallResult SaveToFile(KCORE::String path);

  // Where a file name given by the menu lands: "mem:/" and a plain name stay
  // in memory, a plain name goes to the city folder under the user folder.
  // False with the reason for anything else.
  static bool ResolveCityPath(const std::string& name, std::string* path, uint32_t* flags, std::string* why);

 protected:
  void OnBind() override;
  void OnUnbind() override;

 private:
  City::EditorTrack* record_;
  City::EditorTrack loaded_;
  std::function<void()> onSaved_;
  std::vector<std::unique_ptr<UGCBlock>> handedOut_;
  uint32_t nextBlockName_ = 0;
  // Blocks handed to the menu are kept up to this many; the oldest go first.
  static constexpr size_t kMaximumHandedOut = 128;

  KFLASH::FlashFunctionOf<&UGCTrack::SetBlock> setBlock_{"SetBlock", this, &UGCTrack::SetBlock};
  KFLASH::FlashFunctionOf<&UGCTrack::GetBlock> getBlock_{"GetBlock", this, &UGCTrack::GetBlock};
  KFLASH::FlashFunctionOf<&UGCTrack::CreateNewTrack> createNewTrack_{"CreateNewTrack", this,
                                                                       &UGCTrack::CreateNewTrack};
  KFLASH::FlashFunctionOf<&UGCTrack::LoadFromMemory> loadFromMemory_{"LoadFromMemory", this,
                                                                       &UGCTrack::LoadFromMemory};
  KFLASH::FlashFunctionOf<&UGCTrack::LoadFromFile> loadFromFile_{"LoadFromFile", this, &UGCTrack::LoadFromFile};
  KFLASH::FlashFunctionOf<&UGCTrack::SaveToMemory> saveToMemory_{"SaveToMemory", this, &UGCTrack::SaveToMemory};
  KFLASH::FlashFunctionOf<&UGCTrack::SaveToFile> saveToFile_{"SaveToFile", this, &UGCTrack::SaveToFile};
};

}  // namespace KGAME
