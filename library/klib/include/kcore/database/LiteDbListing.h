#pragma once
// The text listing a binary database is built from, one entry per line:
//
//   # comment
//   Settings.Gameplay table              an (empty) table
//   Settings.Gameplay.Laps int 3         a property and its first element
//   Settings.Gameplay.Laps int 5         the same path again appends an element
//
// Types: byte bool int float color vector2 vector3 vector4 string poolstring
// wstring tableref command. Values use the XML database text forms: numbers,
// space-separated vector components, a colour as four bytes from the most
// significant, strings as the rest of the line (UTF-8), a table reference as
// the table's dotted path (empty for none). A command takes no value.

#include <string>
#include <string_view>

namespace KCORE {

class LiteDbWriter;

// Adds every entry of the listing to the writer. False at the first bad line,
// with "<line>: <reason>" in `error`.
bool ReadLiteDbListing(std::string_view text, LiteDbWriter& writer, std::string* error);

}  // namespace KCORE
