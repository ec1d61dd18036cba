// A stand-in URL handler for the opener tests: `url_handler FILE ARG...` appends each ARG as one line
// to FILE, so a test can see exactly which arguments the desktop handed over; then one line
// NAME=VALUE for each variable of its environment whose name starts with JSC_ or URL_HANDLER_, so a
// test can see what environment a launched program gets.
#include <fstream>
#include <string_view>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream out(argv[1], std::ios::app);
  for (int i = 2; i < argc; ++i) out << argv[i] << '\n';
  for (char** entry = environ; *entry; ++entry) {
    std::string_view variable(*entry);
    if (variable.starts_with("JSC_") || variable.starts_with("URL_HANDLER_")) out << variable << '\n';
  }
  return out ? 0 : 1;
}
