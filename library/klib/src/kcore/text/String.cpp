/*
 * Formats text in the printf manner and changes its case. The formatting functions all go through
 * VSNPrintf, which first rewrites the engine's size prefixes and then calls the standard
 * formatter. It cuts output that doesn't fit and returns the number of characters really stored,
 * which its callers use directly as a length.
 */
#include "kcore/text/String.h"

#include <cctype>
#include <cstdio>

namespace KCORE {

namespace {

constexpr std::size_t kStringFormatBufferSize = 2048;

// Rewrites the engine formatter's size prefixes into the standard ones:
// "I64" becomes "ll", "I32" is dropped and a lone "I" becomes "z". The result
// is never longer than the input.
void TranslateFormat(const char* format, String& out) {
  const std::size_t length = std::strlen(format);
  // The input length is enough for the worst case, so the loop writes without bounds checks; the
  // final Resize cuts the unused rest.
  out.Resize(length);
  char* dst = out.Data();
  const char* src = format;
  while (*src) {
    if (*src != '%') {
      *dst++ = *src++;
      continue;
    }
    *dst++ = *src++;
    // "%%" is copied as a pair, or its second percent sign would be taken for the start of a
    // conversion.
    if (*src == '%') {
      *dst++ = *src++;
      continue;
    }
    while (*src && std::strchr("-+ #0'", *src)) *dst++ = *src++;
    while (*src && (std::isdigit(static_cast<unsigned char>(*src)) || *src == '*')) *dst++ = *src++;
    if (*src == '.') {
      *dst++ = *src++;
      while (*src && (std::isdigit(static_cast<unsigned char>(*src)) || *src == '*')) *dst++ = *src++;
    }
    if (*src == 'I') {
      // Flags, width and precision are already copied here, so "%08I64x" becomes "%08llx", "%I32d"
      // becomes "%d" and "%Iu" becomes "%zu".
      if (src[1] == '6' && src[2] == '4') {
        *dst++ = 'l';
        *dst++ = 'l';
        src += 3;
      } else if (src[1] == '3' && src[2] == '2') {
        src += 3;
      } else {
        *dst++ = 'z';
        ++src;
      }
    }
  }
  out.Resize(static_cast<std::size_t>(dst - out.Data()));
}

}  // namespace

int VSNPrintf(char* buffer, std::size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return 0;
  if (!format) {
    buffer[0] = '\0';
    return 0;
  }
  String translated;
  TranslateFormat(format, translated);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int written = std::vsnprintf(buffer, size, translated.c_str(), args);
#pragma GCC diagnostic pop
  if (written < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the full text would have had. With a size of 8 and a text of 20
  // characters, this returns the 7 that were stored.
  return static_cast<std::size_t>(written) >= size ? static_cast<int>(size - 1) : written;
}

int SNPrintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = VSNPrintf(buffer, size, format, args);
  va_end(args);
  return written;
}

// Takes no size, so the caller's buffer must have room for kSPrintfBufferSize bytes.
int SPrintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = VSNPrintf(buffer, kSPrintfBufferSize, format, args);
  va_end(args);
  return written;
}

int Printf(const char* format, ...) {
  char buffer[kSPrintfBufferSize];
  va_list args;
  va_start(args, format);
  const int written = VSNPrintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // VSNPrintf never returns a negative count here, so the cast to an unsigned length holds.
  std::fwrite(buffer, 1, static_cast<std::size_t>(written), stdout);
  return written;
}

// The result is cut at 2047 characters, the stack buffer less its terminator.
String StringFormat(const char* format, ...) {
  char buffer[kStringFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int written = VSNPrintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return String(buffer, static_cast<std::size_t>(written));
}

String ToLower(std::string_view text) {
  String out;
  out.Reserve(text.size());
  TransformString(text.begin(), text.end(), out, [](int c) { return std::tolower(c); });
  return out;
}

String ToUpper(std::string_view text) {
  String out;
  out.Reserve(text.size());
  TransformString(text.begin(), text.end(), out, [](int c) { return std::toupper(c); });
  return out;
}

}  // namespace KCORE
