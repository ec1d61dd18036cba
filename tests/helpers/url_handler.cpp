// A stand-in URL handler for the opener tests: `url_handler FILE ARG...` appends each ARG as one line
// to FILE, so a test can see exactly which arguments the desktop handed over.
#include <fstream>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream out(argv[1], std::ios::app);
  for (int i = 2; i < argc; ++i) out << argv[i] << '\n';
  return out ? 0 : 1;
}
