/*
 * Test doubles for the kit's interfaces, which keep their state in plain memory. A test fills the
 * public maps, folder or answer function first, runs the movie, then reads back what was recorded.
 * The opener gives out a new file object for each successful open, with its own bytes and read
 * position. The recording lists only grow, so a test that checks several steps with one object
 * sees the earlier entries too.
 */
#pragma once
// Adapters for the UI kit's tests: files from memory or the data folder, a
// log and external interface that record, a translator of a few keys and an
// image creator that reads the TGA header.

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/flash/KitMovie.h"

namespace KITTEST {

using namespace PLATFORM::KIT;

class KitTestFile : public KitFile {
 public:
  explicit KitTestFile(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t GetLength() override { return static_cast<int64_t>(bytes_.size()); }
  int Read(uint8_t* buffer, int count) override {
    // at_ never passes the size, so the subtraction cannot wrap. With 10 bytes, at_ at 8 and a
    // count of 4, n is 2, and the next read returns 0 for the end.
    const size_t n = std::min(bytes_.size() - at_, static_cast<size_t>(count));
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n),
              buffer);
    at_ += n;
    return static_cast<int>(n);
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// Files from a map first, then from a folder on disk (when set).
class KitTestOpener : public KitFileOpener {
 public:
  std::map<std::string, std::string> files;
  std::string folder;
  std::vector<std::string> opened;
  std::unique_ptr<KitFile> OpenFile(const std::string& path, int) override {
    // Recorded before the lookup, so paths that fail to open are listed too, in the order asked
    // for.
    opened.push_back(path);
    const auto it = files.find(path);
    // The file gets a copy of the entry, so the same path can be opened again from its start.
    if (it != files.end()) return std::make_unique<KitTestFile>(it->second);
    if (folder.empty()) return nullptr;
    FILE* f = std::fopen((folder + "/" + path).c_str(), "rb");
    if (!f) return nullptr;
    std::string bytes;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return std::make_unique<KitTestFile>(std::move(bytes));
  }
};

class KitTestLog : public KitLog {
 public:
  std::vector<std::string> messages;
  void LogMessage(KitLogLevel, const std::string& text) override { messages.push_back(text); }
  bool Contains(const std::string& part) const {
    for (const auto& m : messages) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

class KitTestTranslator : public KitTranslator {
 public:
  bool Translate(const std::u16string& key, std::u16string* out) override {
    if (key == u"$TITLE") {
      *out = u"Test Menu";
      return true;
    }
    // For other keys out is left untouched.
    return false;
  }
};

class KitTestImage : public KitImage {
 public:
  KitTestImage(int w, int h) : w_(w), h_(h) {}
  int GetWidth() const override { return w_; }
  int GetHeight() const override { return h_; }

 private:
  int w_, h_;
};

class KitTestImageCreator : public KitImageCreator {
 public:
  std::shared_ptr<KitImage> CreateImage(const std::string&, const std::vector<uint8_t>& bytes) override {
    // A TGA header is 18 bytes long; width and height are little-endian 16-bit values at offsets
    // 12 and 14. Bytes 0x00 0x04 give 1024. The pixels are not decoded.
    if (bytes.size() < 18) return nullptr;
    return std::make_shared<KitTestImage>(bytes[12] | (bytes[13] << 8), bytes[14] | (bytes[15] << 8));
  }
};

struct KitTestCall {
  std::string name;
  std::vector<KitValue> args;
};

class KitTestExternal : public KitExternalInterface {
 public:
  std::vector<KitTestCall> calls;
  // Optional: when empty, Callback still records the call but leaves the result as it was.
  std::function<KitValue(const KitTestCall&)> answer;
  void Callback(KitMovie&, const std::string& method, const KitValue* args, unsigned count, KitValue* result) override {
    // Copies the arguments, so the record does not depend on the caller's array.
    KitTestCall call{method, std::vector<KitValue>(args, args + count)};
    // Runs before the call is stored, so an answer that looks at calls finds only earlier ones.
    if (answer) *result = answer(call);
    calls.push_back(std::move(call));
  }
  std::vector<KitTestCall> Named(const std::string& name) const {
    std::vector<KitTestCall> out;
    for (const auto& c : calls) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
};

class KitTestHandler : public KitFunctionHandler {
 public:
  explicit KitTestHandler(std::function<void(const KitCallParams&)> f) : f_(std::move(f)) {}
  void Call(const KitCallParams& params) override { f_(params); }

 private:
  std::function<void(const KitCallParams&)> f_;
};

}  // namespace KITTEST
