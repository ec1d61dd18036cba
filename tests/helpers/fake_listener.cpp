// A stand-in for the meeting listener in the desktop program's tests. It writes its arguments, one a
// line, to `argv.txt` beside itself, adds a line to `starts.txt` there, then runs `script.txt` beside
// itself, one step a line:
//   say TEXT     writes TEXT and a line feed to stdout, flushed
//   err TEXT     the same on stderr
//   read N       reads N lines from stdin (each appended to `stdin.txt` beside itself at once);
//                at the end of input it exits with 0
//   wait TEXT    reads stdin lines (each appended as above) until one contains TEXT; exits with 0 at
//                the end of input
//   sleep MS     sleeps
//   close        closes stdout (the program goes on)
//   hang         sleeps until killed
//   exit CODE    exits with CODE
// At the end of the script it exits with 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::filesystem::path beside_me(const char* argv0, const char* name) {
  return std::filesystem::path(argv0).parent_path() / name;
}

// The next stdin line, recorded; none at the end of input.
bool read_recorded(const std::filesystem::path& record, std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  std::ofstream out(record, std::ios::app);
  out << line << '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  {
    std::ofstream args(beside_me(argv[0], "argv.txt"));
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    std::ofstream(beside_me(argv[0], "starts.txt"), std::ios::app) << "start\n";
  }
  const auto record = beside_me(argv[0], "stdin.txt");
  std::ifstream script(beside_me(argv[0], "script.txt"));
  std::string step;
  while (std::getline(script, step)) {
    const auto space = step.find(' ');
    const std::string word = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    std::string line;
    if (word == "say") {
      std::fprintf(stdout, "%s\n", rest.c_str());
      std::fflush(stdout);
    } else if (word == "err") {
      std::fprintf(stderr, "%s\n", rest.c_str());
      std::fflush(stderr);
    } else if (word == "read") {
      for (int i = std::stoi(rest); i > 0; --i)
        if (!read_recorded(record, line)) return 0;
    } else if (word == "wait") {
      do {
        if (!read_recorded(record, line)) return 0;
      } while (line.find(rest) == std::string::npos);
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    } else if (word == "close") {
      std::fclose(stdout);
    } else if (word == "hang") {
      for (;;) ::pause();
    } else if (word == "exit") {
      return std::stoi(rest);
    }
  }
  return 0;
}
