/*
 * Gives Flash scripts a track whose blocks they can read, change, load and save. The calls work on
 * record_, which is the record given to the constructor until a load points it at the track's own
 * loaded_. The file at kMemoryPath is a staging copy: LoadFromFile puts the checked bytes there,
 * and SaveToFile writes the record there first and then copies those bytes to the named file.
 * Block, load and save calls that fail return a refusal naming the function and the reason.
 */
#include "kgame/city/UGCTrack.h"

#include <vector>

#include "kcore/file/File.h"
#include "kcore/file/Path.h"
#include "kgame/city/CityEventRules.h"

namespace KGAME {

namespace {

using KFLASH::CallResult;

// The whole file, bounded; false with the reason.
bool UGCTrackReadWhole(const std::string& path, uint32_t flags, uint64_t limit, std::vector<uint8_t>* bytes,
                       std::string* why) {
  KCORE::File file;
  if (!file.Open(path.c_str(), KCORE::FileFlags::Read | KCORE::FileFlags::MayFail | flags)) {
    *why = "\"" + path + "\" cannot be opened";
    return false;
  }
  const uint64_t size = file.GetSize();
  // The limit is applied before the buffer grows, so the file's own size cannot force a large
  // allocation.
  if (size == 0 || size > limit) {
    *why = "\"" + path + "\" holds " + std::to_string(size) + " bytes, outside 1 to " + std::to_string(limit);
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  // A short read counts as failure. The buffer may then be partly filled, so callers must not use
  // it after false.
  if (file.Read(bytes->data(), size) != size) {
    *why = "\"" + path + "\" could not be read whole";
    return false;
  }
  return true;
}

CallResult UGCTrackRefuse(const char* function, const std::string& why) {
  return CallResult::Refused(std::string("UGCTrack.") + function + ": " + why);
}

}  // namespace

UGCBlock::~UGCBlock() = default;

// The members exist on the script side only while bound; both start as 0.
void UGCBlock::OnBind() {
  saveId_.Set(0);
  rotation_.Set(0);
}

void UGCBlock::OnUnbind() {}

// The record is borrowed and may be null, so it must outlive its use here. After a successful
// load, edits go to loaded_ and no longer reach it.
UGCTrack::UGCTrack(City::EditorTrack* record) : record_(record) {}

UGCTrack::~UGCTrack() = default;

void UGCTrack::OnBind() {
  setBlock_.Install();
  getBlock_.Install();
  createNewTrack_.Install();
  loadFromMemory_.Install();
  loadFromFile_.Install();
  saveToMemory_.Install();
  saveToFile_.Install();
}

void UGCTrack::OnUnbind() {
  setBlock_.Remove();
  getBlock_.Remove();
  createNewTrack_.Remove();
  loadFromMemory_.Remove();
  loadFromFile_.Remove();
  saveToMemory_.Remove();
  saveToFile_.Remove();
  // Destroys the blocks given out by GetBlock, which this track owns.
  handedOut_.clear();
}

void UGCTrack::SetValidated(bool validated) {
  if (!record_) return;
  if (validated) {
    record_->flags |= City::kTrackValidated;
  } else {
    record_->flags &= ~City::kTrackValidated;
  }
}

// Fills all kBlockCount entries in either case; without a record they are zeros.
void UGCTrack::GetBlockIds(uint8_t out[City::kBlockCount]) const {
  if (record_) {
    record_->GetBlockIds(out);
  } else {
    for (uint32_t i = 0; i < City::kBlockCount; ++i) out[i] = 0;
  }
}

CallResult UGCTrack::SetBlock(int32_t x, int32_t y, UGCBlock* block) {
  if (!record_) return UGCTrackRefuse("SetBlock", "no record");
  if (!block) return UGCTrackRefuse("SetBlock", "no block");
  int32_t saveId = 0;
  int32_t rotation = 0;
  // Read back from the script side, where the values may have changed since GetBlock handed the
  // block out.
  if (!block->SaveId().Get(&saveId) || !block->Rotation().Get(&rotation)) {
    return UGCTrackRefuse("SetBlock", "the block's saveId and rotation must be finite numbers");
  }
  std::string why;
  // x and y are not checked here; City::SetTrackBlock can refuse and supplies the reason.
  if (!City::SetTrackBlock(record_, x, y, saveId, rotation, &why)) return UGCTrackRefuse("SetBlock", why);
  return CallResult::Done();
}

CallResult UGCTrack::GetBlock(int32_t x, int32_t y) {
  if (!record_) return UGCTrackRefuse("GetBlock", "no record");
  // Has to come before BlockAt, which is given the cell without further checks.
  if (x < 0 || y < 0 || x >= int32_t(City::kGridSize) || y >= int32_t(City::kGridSize)) {
    return UGCTrackRefuse("GetBlock", "cell (" + std::to_string(x) + ", " + std::to_string(y) +
                                          ") lies outside the 8 x 8 grid");
  }
  if (!IsBound()) return UGCTrackRefuse("GetBlock", "the track is not bound to a view");
  const City::Block cell = record_->BlockAt(x, y);
  auto block = std::make_unique<UGCBlock>();
  // Fresh names; a name another object holds is skipped.
  bool bound = false;
  // The counter moves on even when a name is taken. If block3 and block4 are in use, the third
  // attempt tries block5, and the next GetBlock starts at block6.
  for (int attempt = 0; attempt < 16 && !bound; ++attempt) {
    bound = block->Bind(*GetView(), GetName() + ".block" + std::to_string(nextBlockName_++), UGCBlock::kClassName);
  }
  if (!bound) return UGCTrackRefuse("GetBlock", "no free name for the block");
  block->SaveId().Set(cell.id);
  // Read as a signed byte, as the menu expects.
  block->Rotation().Set(static_cast<int8_t>(cell.rotation));
  // Taken before the move below, which leaves block null.
  const KFLASH::Value reference = block->GetReference();
  // The oldest block is destroyed when the list is full, so a script can count on only its latest
  // kMaximumHandedOut blocks from this track.
  if (handedOut_.size() >= kMaximumHandedOut) handedOut_.erase(handedOut_.begin());
  handedOut_.push_back(std::move(block));
  return CallResult::Done(reference);
}

void UGCTrack::CreateNewTrack() {
  if (!record_) return;
  record_->blocks.assign(City::kBlockCount, City::Block{0, City::kEmptyRotation});
  // The old validation belonged to the layout just erased, so it must not carry over to the empty
  // grid.
  record_->flags &= ~City::kTrackValidated;
}

CallResult UGCTrack::SaveToMemory() {
  if (!record_) return UGCTrackRefuse("SaveToMemory", "no record");
  City::Bytes bytes;
  std::string why;
  // The record is serialised before any file is touched, so a refusal here leaves the staged copy
  // as it was.
  if (!City::WriteEditorTrack(*record_, &bytes, &why)) return UGCTrackRefuse("SaveToMemory", why);
  if (!KCORE::SaveWholeFile(kMemoryPath, 0, bytes.data(), bytes.size(), &why)) {
    return UGCTrackRefuse("SaveToMemory", why);
  }
  return CallResult::Done();
}

CallResult UGCTrack::LoadFromMemory() {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!UGCTrackReadWhole(kMemoryPath, 0, kMaximumFileSize, &bytes, &why)) return UGCTrackRefuse("LoadFromMemory", why);
  City::EditorTrack track;
  // Parsed into a local, so a bad file leaves loaded_ and record_ unchanged.
  if (!City::ReadEditorTrack(bytes.data(), bytes.size(), &track, &why)) return UGCTrackRefuse("LoadFromMemory", why);
  loaded_ = std::move(track);
  record_ = &loaded_;
  return CallResult::Done();
}

bool UGCTrack::ResolveCityPath(const std::string& name, std::string* path, uint32_t* flags, std::string* why) {
  // The name is checked before a path is built from it. Memory paths are then used as given, while
  // other names go under kCityFolder in the user folder.
  if (!City::IsConfinedRecordName(name, why)) return false;
  if (KCORE::IsMemoryPath(name.c_str())) {
    *path = name;
    *flags = 0;
  } else {
    *path = std::string(kCityFolder) + "/" + name;
    *flags = KCORE::FileFlags::UserFolder;
  }
  return true;
}

CallResult UGCTrack::LoadFromFile(KCORE::String name) {
  std::string path;
  uint32_t flags = 0;
  std::string why;
  if (!ResolveCityPath(std::string(name.c_str(), name.Length()), &path, &flags, &why)) return UGCTrackRefuse("LoadFromFile", why);
  std::vector<uint8_t> bytes;
  if (!UGCTrackReadWhole(path, flags, kMaximumFileSize, &bytes, &why)) return UGCTrackRefuse("LoadFromFile", why);
  // Checked before staging, so a damaged file leaves the staged record alone.
  City::EditorTrack track;
  if (!City::ReadEditorTrack(bytes.data(), bytes.size(), &track, &why)) return UGCTrackRefuse("LoadFromFile", why);
  // Skipped when the source is the staging file itself. The record is switched only after this
  // write succeeds, so a failed write leaves the current track in use.
  if (path != kMemoryPath && !KCORE::SaveWholeFile(kMemoryPath, 0, bytes.data(), bytes.size(), &why)) {
    return UGCTrackRefuse("LoadFromFile", why);
  }
  loaded_ = std::move(track);
  record_ = &loaded_;
  return CallResult::Done();
}

CallResult UGCTrack::SaveToFile(KCORE::String name) {
  std::string path;
  uint32_t flags = 0;
  std::string why;
  if (!ResolveCityPath(std::string(name.c_str(), name.Length()), &path, &flags, &why)) return UGCTrackRefuse("SaveToFile", why);
  CallResult staged = SaveToMemory();
  if (!staged.ok) return staged;
  std::vector<uint8_t> bytes;
  // Read back from staging, so the named file gets the very bytes that were staged. If a later
  // step fails, the staging file already holds the new record.
  if (!UGCTrackReadWhole(kMemoryPath, 0, kMaximumFileSize, &bytes, &why)) return UGCTrackRefuse("SaveToFile", why);
  if (path != kMemoryPath) {
    // The folder and the file are the same path, as given; the write replaces
    // the file whole.
    std::string folder = KCORE::GetUserFolder();
    // CreateDirectory is given the full folder, so the user folder is put in front here, while
    // SaveWholeFile gets the relative path with the UserFolder flag.
    if (!folder.empty()) folder.push_back('/');
    folder += kCityFolder;
    if (!KCORE::IsMemoryPath(path.c_str()) && !KCORE::CreateDirectory(folder.c_str())) {
      return UGCTrackRefuse("SaveToFile", "cannot create " + folder);
    }
    if (!KCORE::SaveWholeFile(path.c_str(), flags, bytes.data(), bytes.size(), &why)) {
      return UGCTrackRefuse("SaveToFile", why);
    }
  }
  // Reached only after every write has succeeded, also when the target is the staging file.
  if (onSaved_) onSaved_();
  return CallResult::Done();
}

}  // namespace KGAME
