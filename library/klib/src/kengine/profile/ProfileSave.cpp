#include "kengine/profile/ProfileSave.h"

#include <cstring>

namespace KENGINE {

ProfileSaveObject::~ProfileSaveObject() { EndSaveRequests(); }

void ProfileSaveObject::EndSaveRequests() {
  std::lock_guard<std::mutex> lock(lifetime_->mutex);
  lifetime_->alive = false;
}

namespace ProfileSaveNames {

namespace {

constexpr uint8_t kProfileSaveMagic[4] = {'K', 'S', 'V', 'D'};
constexpr uint32_t kProfileSaveVersion = 1;

void ProfileSavePutU32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void ProfileSavePutText(std::vector<uint8_t>* out, const KCORE::WString& text) {
  const uint32_t count = static_cast<uint32_t>(text.Length() < kMaximumText ? text.Length() : kMaximumText);
  ProfileSavePutU32(out, count);
  for (uint32_t i = 0; i < count; ++i) {
    out->push_back(static_cast<uint8_t>(text[i] & 0xFF));
    out->push_back(static_cast<uint8_t>(text[i] >> 8));
  }
}

struct ProfileSaveReader {
  const uint8_t* at;
  size_t left;

  bool U32(uint32_t* value) {
    if (left < 4) return false;
    *value = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
             static_cast<uint32_t>(at[3]) << 24;
    at += 4;
    left -= 4;
    return true;
  }

  bool Text(KCORE::WString* text, std::string* why) {
    uint32_t count = 0;
    if (!U32(&count)) return (*why = "cut short"), false;
    if (count > kMaximumText) return (*why = "a text longer than " + std::to_string(kMaximumText)), false;
    if (left < size_t{count} * 2) return (*why = "cut short"), false;
    KCORE::WString result;
    result.Resize(count);
    for (uint32_t i = 0; i < count; ++i)
      result[i] = static_cast<KCORE::wchar16>(at[2 * i] | at[2 * i + 1] << 8);
    at += size_t{count} * 2;
    left -= size_t{count} * 2;
    *text = std::move(result);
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

std::vector<uint8_t> WriteDescription(const ProfileSaveDescription& description) {
  std::vector<uint8_t> out(kProfileSaveMagic, kProfileSaveMagic + 4);
  ProfileSavePutU32(&out, kProfileSaveVersion);
  ProfileSavePutText(&out, description.title);
  ProfileSavePutText(&out, description.subTitle);
  ProfileSavePutText(&out, description.description);
  return out;
}

bool ReadDescription(const uint8_t* bytes, size_t size, ProfileSaveDescription* description, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  if (bytes == nullptr || size < 8 || std::memcmp(bytes, kProfileSaveMagic, 4) != 0)
    return (reason = "not a save description"), false;
  ProfileSaveReader reader{bytes + 4, size - 4};
  uint32_t version = 0;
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
