#pragma once
// The script language of the engine treats "#" as the start of a comment that
// runs to the end of the line, anywhere in a chunk. The stock parser does not,
// so every chunk passes through this filter before it is parsed.

#include <cstddef>
#include <string>

namespace KSCRIPT {

// Returns the chunk without its "#" comments. Strings, long strings and Lua's
// own comments are copied untouched, so a "#" inside them stays; line breaks
// are kept so that line numbers do not move.
std::string StripHashComments(const char* text, size_t size);

// True when the chunk is precompiled byte code, which the engine refuses.
bool IsBinaryChunk(const char* text, size_t size);

}  // namespace KSCRIPT
