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
//   sign-in CODE   the tool's own sign-in, as it prints it (see sign_in below)
//   await NAME     waits (120 s at most) until <folder>/NAME exists
// A step may start with conditions: "[TEXT] " runs it only when an argument contains TEXT,
// "[file:NAME] " only when <folder>/NAME exists, "[!file:NAME] " only when it does not.
// Every run records itself as <folder>/<tool>.<command>.<n>.{argv,cwd,env,stdin,pid} (argv and env
// separated by NUL bytes; stdin as it was read), n counting from 1; argv is written last, so once it
// is there the rest of the start record is too.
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

// Written whole under another name, then renamed into place: a test that reads the file while this
// program runs finds all of it or nothing, never a part.
void write_file(const fs::path& path, const std::string& bytes) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << bytes;
  }
  fs::rename(part, path);
}

// Claims the next free run number of `name` (its `.claim` file) and returns the run's record base.
fs::path record_base(const fs::path& folder, const std::string& name) {
  for (int n = 1; n < 100000; ++n) {
    fs::path base = folder / (name + "." + std::to_string(n));
    int fd = ::open((base.string() + ".claim").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd >= 0) {
      ::close(fd);
      return base;
    }
  }
  std::exit(70);
}

bool wait_for_file(const fs::path& folder, const std::string& a, const std::string& b) {
  for (int i = 0; i < 6000; ++i) {  // 120 s at most
    if (fs::exists(folder / a) || fs::exists(folder / b)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What the tools print while the user signs in. Claude Code shows the sign-in address, asks for
// the code the browser gave ("Paste code here if prompted > ") and reads it from stdin: the right
// CODE signs in (creates <folder>/claude.signed-in, which a status script can test) and then waits
// for Enter like the real tool; another code fails with exit 1. Codex shows its address and waits
// for the browser: <folder>/codex.approve signs in (codex.signed-in, exit 0), codex.deny fails
// (exit 1).
int sign_in(const fs::path& folder, const std::string& tool, const std::string& code, std::ofstream& stdin_record) {
  if (tool == "claude") {
    std::cout << "\x1b[2mOpening browser to sign in\u2026\x1b[0m\n"
              << "Browser didn't open? Use the url below to sign in (c to copy)\n\n"
              << "\x1b[36mhttps://claude.ai/oauth/authorize?code=true&client_id=fake-client&response_type=code"
                 "&scope=user%3Ainference&code_challenge=fakechallenge&state=fakestate\x1b[39m\n\n"
              << "Paste code here if prompted > " << std::flush;
    std::string got;
    if (!std::getline(std::cin, got)) return 1;
    stdin_record << got << '\n' << std::flush;
    if (got != code) {
      std::cout << "\n\x1b[31mOAuth error: Invalid code\x1b[39m\n" << std::flush;
      return 1;
    }
    write_file(folder / "claude.signed-in", "");
    std::cout << "\n\x1b[32mLogin successful. Press Enter to continue\u2026\x1b[39m\n" << std::flush;
    std::getline(std::cin, got);
    return 0;
  }
  std::cout << "Starting local login server on http://localhost:1455.\n"
            << "If your browser did not open, navigate to this URL to authenticate:\n\n"
            << "https://auth.openai.com/oauth/authorize?response_type=code&client_id=fake-client"
               "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&state=fakestate\n"
            << std::flush;
  if (!wait_for_file(folder, "codex.approve", "codex.deny") || fs::exists(folder / "codex.deny")) {
    std::cerr << "Error logging in: access_denied" << std::endl;
    return 1;
  }
  write_file(folder / "codex.signed-in", "");
  std::cerr << "Successfully logged in" << std::endl;
  return 0;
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
  write_file(base.string() + ".cwd", fs::current_path().string());
  std::string env;
  for (char** e = environ; *e; ++e) env += std::string(*e) + '\0';
  write_file(base.string() + ".env", env);
  write_file(base.string() + ".pid", std::to_string(::getpid()));
  std::ofstream stdin_record(base.string() + ".stdin", std::ios::binary);
  // The arguments go last: a test that finds them finds the whole start of the run's record.
  write_file(base.string() + ".argv", joined);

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
    } else if (step == "await") {
      wait_for_file(folder, text, text);
    } else if (step == "sign-in") {
      return sign_in(folder, tool, text, stdin_record);
    } else if (step == "exit") {
      return std::stoi(text);
    }
  }
  return 0;
}
