// Writes the pages' wire unions (ui/src/generated/wire.ts) from the program's word table.
#include <fstream>
#include <iostream>

#include "records/wire.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wire_ts OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << tolvenmarch::records::wire_typescript();
  out.close();
  if (!out) {
    std::cerr << "could not write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
