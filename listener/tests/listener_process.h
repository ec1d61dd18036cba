// The built tolvenmarch-listener as a child process, as the desktop program drives it: events read
// line by line from its standard output, commands written to its standard input. It inherits the
// test's environment, with the speech service's address set to the fake server's.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tolvenmarch::test {

inline const char* const kListener = TEST_BINARY_DIR "/listener/tolvenmarch-listener";

// wait_exit collects the child and stores its exit code. If it was not called, the destructor
// kills the child and reaps it, so a test that fails early leaves no process behind.
class ListenerProcess {
 public:
  ListenerProcess(const std::vector<std::string>& args, const std::string& speech_url) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies dup2 makes on
    // 0 and 1 stay open. A child holding the write end of its own standard input would never see
    // that input end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text{"TOLVENMARCH_TEST_SPEECH_URL=" + speech_url};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("TOLVENMARCH_TEST_SPEECH_URL=")) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    // The pointers lead into env_text, so they are taken only once it is complete: growing the
    // vector could move the strings. It must then stay unchanged until posix_spawn returns.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(kListener)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, kListener, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~ListenerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    ::close(stdout_);
    if (pid_ > 0 && exit_code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next line of standard output; nothing at its end or after `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // One deadline covers the whole call, however many reads a line takes.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // pending_ keeps what was read beyond the last line. After "a\nb" the call returns "a", and
      // "b" waits for its own line feed; an unfinished tail at the end of output is not returned.
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        lines.push_back(line);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
      // give up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid() const { return pid_; }

  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A child ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL, 9,
    // gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int exit_code_ = -1;
  std::string pending_;
};

}  // namespace tolvenmarch::test
