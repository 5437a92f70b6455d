// pdbwrite <input.txt> <output.db>: builds a binary property database from a
// text listing, one entry per line:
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

#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pdbwrite <input.txt> <output.db>\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << "pdbwrite: cannot open '" << argv[1] << "'\n";
    return 1;
  }
  std::ostringstream text;
  text << input.rdbuf();
  KCORE::LiteDbWriter writer;
  std::string error;
  if (!KCORE::ReadLiteDbListing(text.str(), writer, &error)) {
    std::cerr << argv[1] << ":" << error << "\n";
    return 1;
  }
  if (!writer.WriteFile(argv[2], &error)) {
    std::cerr << "pdbwrite: " << error << "\n";
    return 1;
  }
  std::cout << "pdbwrite: wrote " << argv[2] << "\n";
  return 0;
}
