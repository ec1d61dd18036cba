// A stand-in for the `claude` and `codex` command-line tools. The tests put symbolic links named
// `claude` and `codex` to this program in a folder (first on PATH, or given as the path to run);
// the link's name says which tool it plays, and the first arguments which of its commands:
//   claude -p …            ask        codex exec …          ask
//   claude --version       version    codex --version       version
//   claude auth status     status     codex login status    status
//   claude auth login      login      codex login           login
// It follows the script <folder>/<tool>.<command> (nothing there: it exits 0 at once), one step
// a line:
//   out TEXT       TEXT and a line feed to stdout      part TEXT   TEXT alone to stdout
//   err TEXT       TEXT and a line feed to stderr      errpart TEXT TEXT alone to stderr
//   sleep MS       waits                               hang        waits 120 s (the test ends it)
//   read-line      reads one line of stdin             read-all    reads stdin to its end
//   touch NAME     creates <folder>/NAME               crash       dies of SIGSEGV
//   errbulk N      writes N bytes to stderr            close-out   closes stdout
//   exit CODE      exits with CODE
// A step may start with conditions: "[TEXT] " runs it only when an argument contains TEXT,
// "[file:NAME] " only when <folder>/NAME exists, "[!file:NAME] " only when it does not.
// Every run records itself as <folder>/<tool>.<command>.<n>.{argv,cwd,env,stdin} (argv and env
// separated by NUL bytes; stdin as it was read), n counting from 1.
#include <fcntl.h>
#include <signal.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string command_of(const std::string& tool, const std::vector<std::string>& args) {
  auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (arg(0) == "--version") return "version";
  if (tool == "claude") {
    if (arg(0) == "-p") return "ask";
    if (arg(0) == "auth") return arg(1) == "status" ? "status" : "login";
  } else {
    if (arg(0) == "exec") return "ask";
    if (arg(0) == "login") return arg(1) == "status" ? "status" : "login";
  }
  return "other";
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

fs::path record_base(const fs::path& folder, const std::string& name) {
  for (int n = 1; n < 100000; ++n) {
    fs::path base = folder / (name + "." + std::to_string(n));
    int fd = ::open((base.string() + ".argv").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd >= 0) {
      ::close(fd);
      return base;
    }
  }
  std::exit(70);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path self = argv[0];
  fs::path folder = self.parent_path();
  std::string tool = self.filename().string();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string name = tool + "." + command_of(tool, args);

  fs::path base = record_base(folder, name);
  std::string joined;
  for (const auto& a : args) joined += a + '\0';
  write_file(base.string() + ".argv", joined);
  write_file(base.string() + ".cwd", fs::current_path().string());
  std::string env;
  for (char** e = environ; *e; ++e) env += std::string(*e) + '\0';
  write_file(base.string() + ".env", env);
  std::ofstream stdin_record(base.string() + ".stdin", std::ios::binary);

  std::ifstream script(folder / name);
  std::string line;
  while (std::getline(script, line)) {
    bool run = true;
    while (!line.empty() && line.front() == '[') {
      std::size_t close = line.find("] ");
      if (close == std::string::npos) break;
      std::string condition = line.substr(1, close - 1);
      line.erase(0, close + 2);
      if (condition.rfind("file:", 0) == 0) {
        run = run && fs::exists(folder / condition.substr(5));
      } else if (condition.rfind("!file:", 0) == 0) {
        run = run && !fs::exists(folder / condition.substr(6));
      } else {
        bool found = false;
        for (const auto& a : args) found = found || a.find(condition) != std::string::npos;
        run = run && found;
      }
    }
    if (!run) continue;
    std::size_t space = line.find(' ');
    std::string step = line.substr(0, space);
    std::string text = space == std::string::npos ? "" : line.substr(space + 1);
    if (step == "out" || step == "part") {
      std::cout << text << (step == "out" ? "\n" : "") << std::flush;
    } else if (step == "err" || step == "errpart") {
      std::cerr << text << (step == "err" ? "\n" : "") << std::flush;
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(text)));
    } else if (step == "hang") {
      std::this_thread::sleep_for(std::chrono::seconds(120));
    } else if (step == "read-line") {
      std::string got;
      if (std::getline(std::cin, got)) stdin_record << got << '\n' << std::flush;
    } else if (step == "read-all") {
      std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      stdin_record << all << std::flush;
    } else if (step == "errbulk") {
      std::cerr << std::string(std::stoul(text), 'e') << std::flush;
    } else if (step == "close-out") {
      std::cout.flush();
      ::close(1);
    } else if (step == "touch") {
      write_file(folder / text, "");
    } else if (step == "crash") {
      std::signal(SIGSEGV, SIG_DFL);
      std::raise(SIGSEGV);
    } else if (step == "exit") {
      return std::stoi(text);
    }
  }
  return 0;
}
