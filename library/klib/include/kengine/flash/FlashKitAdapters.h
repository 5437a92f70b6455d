#pragma once
// What the menu kit reaches the system through: files (the opener and the
// file over the engine's file system), memory (the system allocator over the
// engine's memory), images, its log and the translation of its "$" texts.
// Once the engine has reported a fatal disk error, files are invalid, reads
// fail and no image is made.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kcore/text/String.h"

namespace KCORE {
class File;
}

namespace KFLASH {

// The longest path the opener takes, its terminating zero included; a
// longer one is refused with a message rather than cut or overflowed.
constexpr size_t kKitPathBytes = 256;

// Open flags of a kit file (the engine file's flags they stand for).
namespace KitOpenFlags {
constexpr uint32_t Read = 0x1;
constexpr uint32_t Write = 0x2;
constexpr uint32_t Sequential = 0x40;  // always set
constexpr uint32_t Movie = 0x80;       // a ".gfx" movie: read freely, never through the gate
}  // namespace KitOpenFlags

// Where a kit path leads: the engine path and the flags to open it with.
struct KitFileTarget {
  std::string path;
  uint32_t flags = 0;
};

// Turns a kit path into an engine path: "\" becomes "/", a "game:" prefix
// and then one leading "/" go; a missing ".tga" falls back to ".dds", a
// missing ".gfx" to ".swf" and a missing ".swf" to ".gfx"; a missing ".swd"
// is never opened. False, with the reason in `error` (naming the path), for a
// path of kKitPathBytes or more, after a fatal disk error and for a missing
// ".swd"; a missing file of any other kind passes (its reads fail).
bool ResolveKitFile(const char* path, KitFileTarget* out, std::string* error);

// A file the kit reads: the engine file, opened on first use (a movie at
// once). A file that is not a movie takes the process's file gate while it
// is open, so the kit's loading threads read at most one such file at a
// time; a thread that holds the gate does not wait for itself.
class KGFile {
 public:
  KGFile(const KitFileTarget& target, uint32_t mode);
  ~KGFile();
  KGFile(const KGFile&) = delete;
  KGFile& operator=(const KGFile&) = delete;

  const char* GetFilePath() const { return path_.c_str(); }
  bool IsValid() const;
  bool IsWritable() const { return (flags_ & KitOpenFlags::Write) != 0; }
  uint32_t GetFlags() const { return flags_; }
  // Positions and lengths: 0 when the file cannot be opened.
  int32_t Tell();
  int64_t LTell();
  int32_t GetLength();
  int64_t LGetLength();
  int32_t Write(const void* buffer, int32_t count);
  // Bytes read; -1 when the file cannot be opened, or when fewer bytes than
  // asked arrived after a fatal disk error.
  int32_t Read(void* buffer, int32_t count);
  // The new position; -1 when not open or after a fatal disk error.
  int32_t SkipBytes(int32_t count);
  int32_t BytesAvailable();
  bool Flush();
  // Origins: 0 set, 1 current, 2 end. The new position, or -1.
  int32_t Seek(int32_t offset, int origin);
  int64_t LSeek(int64_t offset, int origin);
  bool Rewind() { return Seek(0, 0) == 0; }
  // Not supported: reported and refused.
  bool ChangeSize(int32_t size);
  int32_t CopyFromStream(KGFile* source, int32_t count);
  // Gives the gate back (when held), closes the engine file, marks closed.
  void Close();

  // Opens the engine file now; false when it cannot be opened. Done lazily
  // by the operations above.
  bool Open();
  bool IsOpen() const;
  bool HoldsGate() const { return holdsGate_; }

 private:
  std::unique_ptr<KCORE::File> file_;
  uint32_t flags_;
  std::string path_;
  bool closed_ = false;
  bool holdsGate_ = false;
};

// Opens kit files (ResolveKitFile, then a KGFile; a movie file that cannot
// be opened yields null). The first opener makes the file gate; the last one
// to go removes it.
class KGFxFileOpener {
 public:
  KGFxFileOpener();
  ~KGFxFileOpener();
  KGFxFileOpener(const KGFxFileOpener&) = delete;
  KGFxFileOpener& operator=(const KGFxFileOpener&) = delete;

  // Null for a refused path (reported once per call through the debug
  // output), after a fatal disk error or when a file waiting for the gate
  // saw one.
  std::unique_ptr<KGFile> OpenFile(const char* path, uint32_t mode = KitOpenFlags::Read);
  // The kit never sees a modification time.
  int64_t GetFileModifyTime(const char*) const { return 0; }
  // The last refusal's reason (empty after a successful open).
  const std::string& GetLastError() const { return lastError_; }

  // Set when a file waiting for the gate saw a fatal disk error; no file
  // opens after it.
  static bool HasOpenFailed();
  static void ResetForTests();

 private:
  std::string lastError_;
};

// The kit's system allocator over the engine's memory: without a size every
// request is an engine allocation; with one, a fixed buffer of that size is
// taken at once and every request answers it (the kit maps its heap onto
// it). Counters are plain integers without a lock, as the kit serialises
// its heap.
class KGSysAlloc {
 public:
  struct Info {
    uint32_t minAlign;
    uint32_t maxAlign;
    uint32_t granularity;
    uint32_t sysDirectThreshold;
    uint32_t maxHeapGranularity;
    bool hasRealloc;
  };

  KGSysAlloc(const char* name, uint32_t size);
  ~KGSysAlloc();
  KGSysAlloc(const KGSysAlloc&) = delete;
  KGSysAlloc& operator=(const KGSysAlloc&) = delete;

  void GetInfo(Info* out) const;
  void* Alloc(size_t size, size_t alignment);
  bool Free(void* block, size_t size, size_t alignment);

  const KCORE::String& GetName() const { return name_; }
  uint32_t GetSize() const { return size_; }
  uint32_t GetBlockCount() const { return blocks_; }
  uint32_t GetBytesInUse() const { return inUse_; }
  bool HasFixedBuffer() const { return buffer_ != nullptr; }

 private:
  KCORE::String name_;
  uint32_t blocks_ = 0;
  void* buffer_ = nullptr;
  uint32_t size_;
  uint32_t inUse_ = 0;
};

// The kit's log: every message goes nowhere.
class KGFxLog {
 public:
  void LogMessage(const char*) {}
};

// Images the kit asks for: none once a fatal disk error has occurred.
class KGFxImageCreator {
 public:
  // Whether an image may be made now.
  static bool MayCreateImages();
};

// Translates the kit's texts: only keys beginning with "$" ("$$" stands for
// a literal "$"; "$!...!" skips a tag up to the second "!"). False, leaving
// `out` alone, for any other text. A key holding "=" is looked up by the
// part before it, the comma-separated parts after it filling "{0}", "{1}",
// ... of the localized text. A missing key reads "!" and the key.
bool TranslateKitText(const KCORE::WString& text, KCORE::WString* out);

class KGfxTranslator {
 public:
  bool Translate(const KCORE::WString& text, KCORE::WString* out) const { return TranslateKitText(text, out); }
};

}  // namespace KFLASH
