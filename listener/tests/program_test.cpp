// Runs the built tolvenmarch-listener as the desktop program does and checks its standard streams
// and exit code.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "command_line.h"
#include "program.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "wav_bytes.h"

extern char** environ;

namespace tolvenmarch::listener {
namespace {

using testing::ElementsAre;

const char* const kListener = TEST_BINARY_DIR "/listener/tolvenmarch-listener";

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the listener with standard input from /dev/null; with `broken_stdout`, its standard output
// is a pipe nobody reads any more.
Run run_listener_process(const std::vector<std::string>& args, bool broken_stdout = false) {
  test::TempDir dir;
  auto out_path = dir.path() / "out";
  auto err_path = dir.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (broken_stdout) {
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (broken_stdout) ::close(pipe_fds[0]);

  std::vector<char*> argv{const_cast<char*>(kListener)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, kListener, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (broken_stdout) ::close(pipe_fds[1]);
  Run run;
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << kListener;
    return run;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = broken_stdout ? "" : test::read_file(out_path);
  run.err = test::read_file(err_path);
  return run;
}

void write_wav(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate, std::size_t frames) {
  std::vector<std::int16_t> samples(frames * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37);
  auto bytes = test::wav_file(channels, rate, samples);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ListenerProgram, WavSourceIsTheFileName) {
  EXPECT_EQ(wav_source_name("/calls/standup.wav"), "standup.wav");
  EXPECT_EQ(wav_source_name("standup.wav"), "standup.wav");
  EXPECT_EQ(wav_source_name("calls/.."), "calls/..");  // no name of its own: the path as written
}

TEST(ListenerProgram, BadCommandLinePrintsUsageAndExits2) {
  const std::string usage(kUsage);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown argument --bogus"},
      {{"--wav", "a.wav", "extra"}, "unknown argument extra"},
      {{"--translate-to"}, "--translate-to is ja or vi"},
      {{"--translate-to", "en"}, "--translate-to is ja or vi"},
  };
  for (const auto& c : cases) {
    auto run = run_listener_process(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_EQ(run.err, c.message + "\n" + usage + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(ListenerProgram, MissingWavFileIsAnErrorEventAndExit1) {
  test::TempDir dir;
  auto path = (dir.path() / "none.wav").string();
  auto run = run_listener_process({"--wav", path, "--fast"});
  EXPECT_EQ(run.exit_code, 1);
  auto lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"type":"error","message":")" + path + R"x(: No such file or directory (os error 2)"})x");
  EXPECT_THAT(run.out, testing::Not(testing::HasSubstr("stopped")));
}

TEST(ListenerProgram, UnusableWavContentIsAnErrorEventAndExit1) {
  test::TempDir dir;
  auto path = dir.path() / "text.wav";
  std::ofstream(path) << "not audio at all";
  auto run = run_listener_process({"--wav", path.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(lines_of(run.out).back(),
            R"({"type":"error","message":")" + path.string() + R"(: not a 16-bit PCM WAV file"})");
}

// A huge file (sparse here, so it costs no disk) is refused before it is read, not read until the
// process runs out of memory.
TEST(ListenerProgram, HugeWavFileIsAnErrorEventAndExit1) {
  test::TempDir dir;
  auto path = dir.path() / "huge.wav";
  write_wav(path, 1, 16000, 16);
  std::filesystem::resize_file(path, std::uintmax_t{1} << 40);  // 1 TiB
  auto run = run_listener_process({"--wav", path.string(), "--fast"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(lines_of(run.out).back(), R"({"type":"error","message":")" + path.string() + R"(: file too large"})");
}

TEST(ListenerProgram, WavRunEndsInOrderPacedOrFast) {
  test::TempDir dir;
  auto path = dir.path() / "call.wav";
  write_wav(path, 2, 48000, 48000 * 3 / 10);  // 0.3 s, three chunks
  for (bool fast : {true, false}) {
    std::vector<std::string> args = {"--translate-to", "vi", "--wav", path.string()};
    if (fast) args.push_back("--fast");
    auto run = run_listener_process(args);
    EXPECT_EQ(run.exit_code, 0);
    // The session's `waiting` and the file's `source` may come in either order.
    // The file is loud, so the session asks for a key; nobody answers, and the run ends with the file.
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_THAT((std::vector<std::string>{lines[0], lines[1]}),
                testing::UnorderedElementsAre(
                    R"({"type":"waiting"})",
                    R"({"type":"source","app":"call.wav","pid":0,"mode":"process","device":null})"));
    EXPECT_EQ(lines[2], R"({"type":"needKey"})");
    EXPECT_EQ(lines[3], R"({"type":"stopped"})");
    EXPECT_EQ(run.err, "");
  }
}

// Capture mode finds no application on this build's audio system: silence goes to the session,
// which never connects, and the end of standard input stops the run.
TEST(ListenerProgram, CaptureModeStopsAtTheEndOfInput) {
  auto run = run_listener_process({"--app", "zoom"});
  EXPECT_EQ(run.exit_code, 0);
  // Without a sound server here the capture may report that before the end of input stops the run.
  auto lines = lines_of(run.out);
  std::erase_if(lines, [](const std::string& line) { return line.starts_with(R"({"type":"error","message":"cannot reach the sound server)"); });
  EXPECT_THAT(lines, ElementsAre(R"({"type":"waiting"})", R"({"type":"stopped"})"));
}

TEST(ListenerProgram, UnwritableStandardOutputEndsWithExit0) {
  test::TempDir dir;
  auto run = run_listener_process({"--wav", (dir.path() / "none.wav").string()}, /*broken_stdout=*/true);
  EXPECT_EQ(run.exit_code, 0);  // not 1: the error event could not be written
}

}  // namespace
}  // namespace tolvenmarch::listener
