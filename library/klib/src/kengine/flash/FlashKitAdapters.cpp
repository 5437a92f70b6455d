/*
 * Gives the Flash kit its files, memory and translated text through engine services. OpenFile
 * resolves a kit path and returns a KGFile; movies are opened at once, other files on first use.
 * Non-movie files share one gate, which a thread takes at first open and which is given back at
 * Close. A fatal disk error ends waits for the gate and makes new opens fail. KGSysAlloc serves
 * memory from one fixed buffer or from the memory manager, and TranslateKitText turns "$" keys
 * into localized text.
 */
#include "kengine/flash/FlashKitAdapters.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/text/Localization.h"
#include "kcore/text/Unicode.h"
#include "kmemory/heap/MemoryManager.h"

namespace KFLASH {

namespace {

// The file gate: the non-movie file the kit has open. The holder thread may
// open more without waiting for itself (the kit reads an image while its
// movie file is open).
struct KGFileGate {
  std::mutex lock;
  std::condition_variable freed;
  std::thread::id holder;
  // Number of files holding the gate. The holder means something only while this is above 0.
  int depth = 0;
  int openers = 0;
  // Atomic because it is read and written outside the lock too. Once set, it refuses every later
  // path until ResetForTests.
  std::atomic<bool> openFailed{false};
};

KGFileGate& KGFileGateInstance() {
  static KGFileGate gate;
  return gate;
}

// Waits for the gate in steps of 100 ms; false when a fatal disk error
// occurs meanwhile.
bool KGFileGateTake() {
  KGFileGate& gate = KGFileGateInstance();
  std::unique_lock<std::mutex> guard(gate.lock);
  const std::thread::id self = std::this_thread::get_id();
  while (gate.depth != 0 && gate.holder != self) {
    if (KCORE::HasFatalDiskErrorOccurred()) {
      gate.openFailed = true;
      return false;
    }
    // Only KGFileGateGive notifies, so a disk error wakes nobody; the time limit brings the loop
    // back to the check above.
    gate.freed.wait_for(guard, std::chrono::milliseconds(100));
  }
  gate.holder = self;
  ++gate.depth;
  return true;
}

// Balances one successful take. With two files open on one thread, the first give leaves depth at
// 1 and the gate held; the second frees it and wakes the waiters.
void KGFileGateGive() {
  KGFileGate& gate = KGFileGateInstance();
  std::lock_guard<std::mutex> guard(gate.lock);
  if (gate.depth > 0 && --gate.depth == 0) {
    gate.holder = std::thread::id();
    gate.freed.notify_all();
  }
}

// The last occurrence of `part` in `text`, or npos.
size_t KGFileFindLast(const std::string& text, const char* part) { return text.rfind(part); }

bool KGFileReplaceLast(std::string* text, const char* from, const char* to) {
  const size_t at = KGFileFindLast(*text, from);
  if (at == std::string::npos) return false;
  text->replace(at, std::strlen(from), to);
  return true;
}

}  // namespace

bool ResolveKitFile(const char* path, KitFileTarget* out, std::string* error) {
  if (KCORE::HasFatalDiskErrorOccurred() || KGFileGateInstance().openFailed) {
    if (error) *error = "files are unavailable after a disk error";
    KGFileGateInstance().openFailed = true;
    return false;
  }
  if (!path) {
    if (error) *error = "no file name";
    return false;
  }
  // The bounded scan stops at the limit, so a name without a terminator in that range is refused
  // and not read further.
  const size_t length = strnlen(path, kKitPathBytes);
  if (length >= kKitPathBytes) {
    if (error) {
      *error = "file name of more than " + std::to_string(kKitPathBytes - 1) + " bytes refused: " +
               std::string(path, 64) + "...";
    }
    return false;
  }
  std::string name(path, length);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.compare(0, 5, "game:") == 0) name.erase(0, 5);
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  const bool movie = KGFileFindLast(name, ".gfx") != std::string::npos;
  uint32_t flags = KitOpenFlags::Sequential | (movie ? KitOpenFlags::Movie : 0);
  if (!KCORE::FileExists(name.c_str(), movie ? KCORE::FileFlags::DiskOnly : 0)) {
    KGFileReplaceLast(&name, ".tga", ".dds");
    // The second swap is tried only if the first found nothing; run one after the other, they
    // would turn ".gfx" into ".swf" and back.
    if (!KGFileReplaceLast(&name, ".gfx", ".swf")) KGFileReplaceLast(&name, ".swf", ".gfx");
    // A missing debug file is refused here, unlike other missing files, whose absence shows only
    // at open.
    if (KGFileFindLast(name, ".swd") != std::string::npos) {
      if (error) *error = "no debug file " + name;
      return false;
    }
  }
  out->path = std::move(name);
  out->flags = flags;
  if (error) error->clear();
  return true;
}

// ---------------------------------------------------------------------------

KGFile::KGFile(const KitFileTarget& target, uint32_t mode)
    : flags_(target.flags | (mode & (KitOpenFlags::Read | KitOpenFlags::Write))), path_(target.path) {}

KGFile::~KGFile() { Close(); }

bool KGFile::IsValid() const { return !closed_ && !KCORE::HasFatalDiskErrorOccurred(); }

bool KGFile::IsOpen() const { return file_ && file_->IsOpen(); }

// Opens on demand; the calls that use the file's contents or position come through here.
// holdsGate_ lets a retry after a failed open go on without taking the gate twice. Once Close has
// run, IsValid is false and the file cannot be opened again.
bool KGFile::Open() {
  if (IsOpen()) return true;
  if (!IsValid()) return false;
  if (!(flags_ & KitOpenFlags::Movie) && !holdsGate_) {
    if (!KGFileGateTake()) return false;
    holdsGate_ = true;
  }
  // These bits pass through unchanged, so the kit's Sequential and Movie values must match the
  // engine's.
  uint32_t engineFlags = KCORE::FileFlags::MayFail | (flags_ & (KitOpenFlags::Sequential | KitOpenFlags::Movie));
  engineFlags |= (flags_ & KitOpenFlags::Write) ? (KCORE::FileFlags::Write | KCORE::FileFlags::Update)
                                                : KCORE::FileFlags::Read;
  if (!file_) file_ = std::make_unique<KCORE::File>();
  return file_->Open(path_.c_str(), engineFlags);
}

int64_t KGFile::LTell() { return Open() ? static_cast<int64_t>(file_->Tell()) : 0; }

int32_t KGFile::Tell() { return static_cast<int32_t>(LTell()); }

int64_t KGFile::LGetLength() { return Open() ? static_cast<int64_t>(file_->GetSize()) : 0; }

int32_t KGFile::GetLength() { return static_cast<int32_t>(LGetLength()); }

int32_t KGFile::Write(const void* buffer, int32_t count) {
  if (count <= 0 || !Open()) return 0;
  return static_cast<int32_t>(file_->Write(buffer, static_cast<uint64_t>(count)));
}

// Returns -1 if the file cannot be opened or a disk error cut the read short. A plain end of file
// gives the shorter count: asking for 100 with 40 left returns 40.
int32_t KGFile::Read(void* buffer, int32_t count) {
  if (!Open()) return -1;
  if (count <= 0) return 0;
  const uint64_t read = file_->Read(buffer, static_cast<uint64_t>(count));
  if (read < static_cast<uint64_t>(count) && KCORE::HasFatalDiskErrorOccurred()) return -1;
  return static_cast<int32_t>(read);
}

int32_t KGFile::SkipBytes(int32_t count) {
  if (!Open() || KCORE::HasFatalDiskErrorOccurred()) return -1;
  return static_cast<int32_t>(file_->Seek(count, KCORE::SeekOrigin::Current));
}

int32_t KGFile::BytesAvailable() { return GetLength() - Tell(); }

bool KGFile::Flush() {
  if (Open()) file_->Flush();
  return true;
}

int64_t KGFile::LSeek(int64_t offset, int origin) {
  if (!Open() || KCORE::HasFatalDiskErrorOccurred()) return -1;
  // The kit's set/current/end are the engine's begin/current/end.
  int engineOrigin = KCORE::SeekOrigin::Begin;
  // Origin 1 is current and 2 is end; anything else counts from the beginning.
  if (origin == 1) engineOrigin = KCORE::SeekOrigin::Current;
  if (origin == 2) engineOrigin = KCORE::SeekOrigin::End;
  return file_->Seek(static_cast<int32_t>(offset), engineOrigin);
}

int32_t KGFile::Seek(int32_t offset, int origin) { return static_cast<int32_t>(LSeek(offset, origin)); }

bool KGFile::ChangeSize(int32_t) {
  KCORE::DebugPrint("Default", "flash: ChangeSize not implemented yet (%s)\n", path_.c_str());
  return false;
}

int32_t KGFile::CopyFromStream(KGFile*, int32_t) {
  KCORE::DebugPrint("Default", "flash: CopyFromStream not implemented yet (%s)\n", path_.c_str());
  return -1;
}

void KGFile::Close() {
  // Clearing holdsGate_ keeps a second Close, such as the destructor's after an explicit one, from
  // giving the gate back twice.
  if (holdsGate_) {
    holdsGate_ = false;
    KGFileGateGive();
  }
  if (file_) {
    file_->Close();
    file_.reset();
  }
  flags_ = 0;
  closed_ = true;
}

// ---------------------------------------------------------------------------

KGFxFileOpener::KGFxFileOpener() {
  KGFileGate& gate = KGFileGateInstance();
  std::lock_guard<std::mutex> guard(gate.lock);
  ++gate.openers;
}

KGFxFileOpener::~KGFxFileOpener() {
  KGFileGate& gate = KGFileGateInstance();
  std::lock_guard<std::mutex> guard(gate.lock);
  --gate.openers;
}

std::unique_ptr<KGFile> KGFxFileOpener::OpenFile(const char* path, uint32_t mode) {
  KitFileTarget target;
  if (!ResolveKitFile(path, &target, &lastError_)) {
    if (!lastError_.empty()) KCORE::DebugPrint("Default", "flash: %s\n", lastError_.c_str());
    return nullptr;
  }
  auto file = std::make_unique<KGFile>(target, mode & (KitOpenFlags::Read | KitOpenFlags::Write));
  // Opening a movie now reports its failure to the caller at once. Other files are returned
  // unopened, so the gate stays free until their first access.
  if ((target.flags & KitOpenFlags::Movie) && !file->Open()) {
    lastError_ = "cannot open " + target.path;
    return nullptr;
  }
  return file;
}

bool KGFxFileOpener::HasOpenFailed() { return KGFileGateInstance().openFailed; }

void KGFxFileOpener::ResetForTests() { KGFileGateInstance().openFailed = false; }

// ---------------------------------------------------------------------------

KGSysAlloc::KGSysAlloc(const char* name, uint32_t size) : name_(name ? name : ""), size_(size) {
  // A size of 0 leaves buffer_ null, and that choice steers every other method: a fixed buffer if
  // set, the memory manager if not.
  if (size_ != 0) buffer_ = ::MemoryManager::Allocate(size_, "src\\kflash\\KGSysAlloc", 91);
}

KGSysAlloc::~KGSysAlloc() {
  if (buffer_) ::MemoryManager::Free(buffer_, "src\\kflash\\KGSysAlloc", 91);
}

void KGSysAlloc::GetInfo(Info* out) const {
  if (buffer_) {
    *out = Info{4096, 4096, size_, 0, size_, false};
  } else {
    *out = Info{1, 0, 65536, 0, 65536, false};
  }
}

// With a fixed buffer each call returns the start of that same buffer; blocks_ only counts the
// calls. Otherwise, alignments up to 16 rely on what the plain allocator provides, and larger ones
// use the aligned call.
void* KGSysAlloc::Alloc(size_t size, size_t alignment) {
  ScopedMemoryScope scope("Flash");
  void* block = nullptr;
  if (buffer_) {
    // The kit maps one heap onto the whole buffer; more than it is refused.
    if (size > size_) return nullptr;
    block = buffer_;
    ++blocks_;
  } else if (alignment > 16) {
    block = ::MemoryManager::AllocateAligned(alignment, size, "src\\kflash\\KGSysAlloc", 91);
  } else {
    block = ::MemoryManager::Allocate(size, "src\\kflash\\KGSysAlloc", 91);
  }
  if (block) inUse_ += static_cast<uint32_t>(size);
  return block;
}

// In buffer mode only the count drops; the memory itself goes in the destructor. The size must
// equal the one given to Alloc, or inUse_ drifts.
bool KGSysAlloc::Free(void* block, size_t size, size_t) {
  ScopedMemoryScope scope("Flash");
  if (buffer_) {
    if (blocks_ > 0) --blocks_;
  } else if (block) {
    ::MemoryManager::Free(block, "src\\kflash\\KGSysAlloc", 91);
  }
  inUse_ -= static_cast<uint32_t>(size);
  return true;
}

// ---------------------------------------------------------------------------

bool KGFxImageCreator::MayCreateImages() { return !KCORE::HasFatalDiskErrorOccurred(); }

// ---------------------------------------------------------------------------

bool TranslateKitText(const KCORE::WString& text, KCORE::WString* out) {
  // Text without a leading "$" is no key: the result is false and *out stays as it was.
  const size_t length = text.Length();
  if (length == 0 || text[0] != u'$') return false;
  // A doubled "$" escapes a literal one: "$$5" yields "$5" with no lookup.
  if (length >= 2 && text[1] == u'$') {
    *out = KCORE::WString(text.c_str() + 1, length - 1);
    return true;
  }
  size_t start = 1;
  // Skips a part between exclamation marks: "$!x!KEY" looks up "KEY". If the closing mark is
  // missing, the key is empty.
  if (length >= 2 && text[1] == u'!') {
    size_t bang = 2;
    while (bang < length && text[bang] != u'!') ++bang;
    start = bang < length ? bang + 1 : length;
  }
  KCORE::WString key(text.c_str() + start, length - start);
  // Splits the key from its parameters at the first "=": "KEY=a,b" gives the key "KEY" and the
  // parameters "a" and "b".
  size_t equals = 0;
  while (equals < key.Length() && key[equals] != u'=') ++equals;
  std::vector<KCORE::WString> parameters;
  if (equals < key.Length()) {
    size_t from = equals + 1;
    // Running to i == Length() closes the last parameter, which has no comma after it. "KEY="
    // therefore gives one empty parameter.
    for (size_t i = from; i <= key.Length(); ++i) {
      if (i == key.Length() || key[i] == u',') {
        parameters.emplace_back(key.c_str() + from, i - from);
        from = i + 1;
      }
    }
    key = KCORE::WString(key.c_str(), equals);
  }
  const KCORE::String narrow = KCORE::WideToUtf8(key);
  KCORE::WString result;
  if (const KCORE::Localization* localization = KCORE::Localization::Get()) {
    result = localization->GetString(narrow.c_str());
  } else {
    // Without a localization the key itself is shown, marked with "!": "KEY" becomes "!KEY".
    result = KCORE::Utf8ToWide(("!" + std::string(narrow.c_str())).c_str());
  }
  if (!parameters.empty()) {
    // "{N}" takes the Nth parameter; any other brace stays as it is.
    std::u16string filled;
    // Reading from a separate copy means inserted text is not searched for braces again. Numbering
    // starts at 0: with parameters "a" and "b", "{1}" becomes "b" and "{2}" stays.
    const std::u16string source(result.c_str(), result.Length());
    for (size_t i = 0; i < source.size(); ++i) {
      if (source[i] == u'{' && i + 2 < source.size() && source[i + 1] >= u'0' && source[i + 1] <= u'9' &&
          source[i + 2] == u'}' && static_cast<size_t>(source[i + 1] - u'0') < parameters.size()) {
        const KCORE::WString& p = parameters[static_cast<size_t>(source[i + 1] - u'0')];
        filled.append(p.c_str(), p.Length());
        i += 2;
      } else {
        filled.push_back(source[i]);
      }
    }
    result = KCORE::WString(filled.data(), filled.size());
  }
  *out = result;
  return true;
}

}  // namespace KFLASH
