/*
 * Defines the names and the description format of saves, and ends a save object's part in requests
 * when it dies. WriteDescription lays out a magic, a version and three length-prefixed UTF-8
 * texts; ReadDescription takes the same fields back in the same order and refuses a bad count, a
 * zero byte or leftover bytes. The name checks hold a name to a single path component before it
 * becomes part of a path.
 */
#include "kengine/profile/ProfileSave.h"

#include <cstdio>
#include <cstring>

#include "kcore/text/Unicode.h"

namespace KENGINE {

ProfileSaveObject::~ProfileSaveObject() { EndSaveRequests(); }

// Waits for a Save or Load call in progress, since the worker holds the same mutex during it;
// later calls find alive false. A derived class whose members those calls use has to call this at
// the start of its own destructor, because the base destructor runs after they are gone.
void ProfileSaveObject::EndSaveRequests() {
  std::lock_guard<std::mutex> lock(lifetime_->mutex);
  lifetime_->alive = false;
}

namespace ProfileSaveNames {

namespace {

constexpr uint8_t kProfileSaveMagic[4] = {'s', 'm', 't', 'a'};
constexpr uint32_t kProfileSaveVersion = 1;

// High byte first, whatever the machine: 258 is written as 00 00 01 02.
void ProfileSavePutU32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void ProfileSavePutText(std::vector<uint8_t>* out, const KCORE::WString& text) {
  KCORE::String bytes = KCORE::WideToUtf8(text);
  // A text cut to the limit is cut at a whole sequence.
  size_t count = bytes.Length();
  if (count > kMaximumText) {
    // bytes[count] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut
    // lies inside a character and moves back to its lead byte.
    count = kMaximumText;
    while (count > 0 && (static_cast<uint8_t>(bytes[count]) & 0xC0) == 0x80) --count;
  }
  ProfileSavePutU32(out, static_cast<uint32_t>(count));
  out->insert(out->end(), bytes.c_str(), bytes.c_str() + count);
}

struct ProfileSaveReader {
  const uint8_t* at;
  size_t left;

  bool U32(uint32_t* value) {
    if (left < 4) return false;
    *value = static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
             static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
    at += 4;
    left -= 4;
    return true;
  }

  bool Text(KCORE::WString* text, std::string* why) {
    uint32_t count = 0;
    if (!U32(&count)) return (*why = "cut short"), false;
    if (count > kMaximumText) return (*why = "a text longer than " + std::to_string(kMaximumText)), false;
    if (left < count) return (*why = "cut short"), false;
    // Utf8ToWide gets a zero-terminated string, so a zero byte inside would silently drop the
    // rest.
    if (std::memchr(at, 0, count) != nullptr) return (*why = "a text holding a zero byte"), false;
    const std::string bytes(reinterpret_cast<const char*>(at), count);
    at += count;
    left -= count;
    *text = KCORE::Utf8ToWide(bytes.c_str());
    return true;
  }
};

}  // namespace

bool IsValidName(const char* name, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  if (name == nullptr || name[0] == '\0') return (reason = "an empty name"), false;
  const size_t length = std::strlen(name);
  if (length > kMaximumName)
    return (reason = "name \"" + std::string(name, 16) + "...\" longer than " + std::to_string(kMaximumName)), false;
  const std::string text(name, length);
  if (text == "." || text.find("..") != std::string::npos)
    return (reason = "name \"" + text + "\" contains \"..\" or is \".\""), false;
  for (const char c : text) {
    if (c == '/' || c == '\\') return (reason = "name \"" + text + "\" contains a path separator"), false;
    if (c == ':') return (reason = "name \"" + text + "\" contains a drive colon"), false;
    // The cast keeps UTF-8 bytes from 0x80 up valid; as signed chars they would be negative and
    // count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return (reason = "name contains a control character"), false;
  }
  return true;
}

bool IsValidPrefix(const char* prefix, std::string* why) {
  if (!IsValidName(prefix, why)) return false;
  if (std::strlen(prefix) > kMaximumPrefix) {
    if (why) *why = "prefix \"" + std::string(prefix) + "\" longer than " + std::to_string(kMaximumPrefix);
    return false;
  }
  return true;
}

// Accepts kGameSaveFolder itself, or a prefix of 1 to kMaximumPrefix bytes followed by
// kStampDigits digits; a bare stamp has no prefix and fails.
bool IsSaveFolderName(const char* name) {
  if (!IsValidName(name, nullptr)) return false;
  const size_t length = std::strlen(name);
  if (std::strcmp(name, kGameSaveFolder) == 0) return true;
  if (length <= kStampDigits) return false;
  for (size_t i = length - kStampDigits; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return length - kStampDigits <= kMaximumPrefix;
}

KCORE::String MakeFolderName(const char* prefix, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                             uint32_t minute, uint32_t second, uint32_t millisecond) {
  char stamp[64];
  // The modulo holds each field to its width, so the stamp has 17 digits and sorts by time: year
  // 2024, month 3, day 5, 07:08:09 and 12 ms give 20240305070809012.
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u%03u", year % 10000, month % 100, day % 100,
                hour % 100, minute % 100, second % 100, millisecond % 1000);
  return KCORE::String(prefix ? prefix : "") + KCORE::String(stamp);
}

std::vector<uint8_t> WriteDescription(const ProfileSaveDescription& description) {
  std::vector<uint8_t> out(kProfileSaveMagic, kProfileSaveMagic + 4);
  ProfileSavePutU32(&out, kProfileSaveVersion);
  ProfileSavePutText(&out, description.title);
  ProfileSavePutText(&out, description.subTitle);
  ProfileSavePutText(&out, description.description);
  return out;
}

// The texts go into locals first, so a failure leaves *description untouched. The shortest valid
// input is 20 bytes: magic 4, version 4 and three zero counts of 4 each.
bool ReadDescription(const uint8_t* bytes, size_t size, ProfileSaveDescription* description, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  if (bytes == nullptr || size < 8 || std::memcmp(bytes, kProfileSaveMagic, 4) != 0)
    return (reason = "not a save description"), false;
  ProfileSaveReader reader{bytes + 4, size - 4};
  uint32_t version = 0;
  // Cannot run short: the size test above covers magic and version.
  reader.U32(&version);
  if (version != kProfileSaveVersion) return (reason = "unknown version " + std::to_string(version)), false;
  KCORE::WString title, subTitle, text;
  if (!reader.Text(&title, &reason) || !reader.Text(&subTitle, &reason) || !reader.Text(&text, &reason))
    return false;
  if (reader.left != 0) return (reason = std::to_string(reader.left) + " bytes after the description"), false;
  description->title = std::move(title);
  description->subTitle = std::move(subTitle);
  description->description = std::move(text);
  return true;
}

}  // namespace ProfileSaveNames
}  // namespace KENGINE
