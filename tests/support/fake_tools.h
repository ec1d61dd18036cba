// A folder holding `claude` and `codex`: symbolic links to the fake tool program
// (tests/helpers/fake_cli.cpp), with the scripts they follow and the records they leave.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/read_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::testing {

struct ToolRun {
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;
  std::string stdin_text;
};

class FakeTools {
 public:
  FakeTools() {
    std::filesystem::create_symlink(program(), dir_.path() / "claude");
    std::filesystem::create_symlink(program(), dir_.path() / "codex");
  }

  static std::filesystem::path program() { return std::filesystem::path(TEST_HELPERS_DIR) / "tolvenmarch_test_fake_cli"; }

  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path claude() const { return folder() / "claude"; }
  std::filesystem::path codex() const { return folder() / "codex"; }

  // Sets the script of `tool`'s `command` ("ask", "version", "status", "login").
  void script(const std::string& tool, const std::string& command, const std::string& steps) const {
    std::ofstream(folder() / (tool + "." + command), std::ios::binary) << steps;
  }

  // The runs of one command so far, oldest first. A run is listed once it has claimed its number; its
  // arguments are empty until its start record is whole (a process ended early may never write them).
  std::vector<ToolRun> runs(const std::string& tool, const std::string& command) const {
    std::vector<ToolRun> out;
    for (int n = 1;; ++n) {
      std::string base = (folder() / (tool + "." + command + "." + std::to_string(n))).string();
      if (!std::filesystem::exists(base + ".claim")) break;
      ToolRun run;
      run.args = split(test::read_file(base + ".argv"));
      run.cwd = test::read_file(base + ".cwd");
      run.env = split(test::read_file(base + ".env"));
      run.stdin_text = test::read_file(base + ".stdin");
      out.push_back(std::move(run));
    }
    return out;
  }

  static bool has_variable(const ToolRun& run, const std::string& name) {
    return std::any_of(run.env.begin(), run.env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  }

 private:
  static std::vector<std::string> split(const std::string& joined) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < joined.size(); ++i) {
      if (joined[i] == '\0') {
        out.push_back(joined.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

  test::TempDir dir_;
};

}  // namespace tolvenmarch::testing
