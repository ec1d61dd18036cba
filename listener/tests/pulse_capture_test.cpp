// The listener capturing one application on a private PulseAudio server with a null sink: a
// player of a known tone is found by its program name, and the frames at the fake speech server
// carry that tone and not a second player's.
#include <sys/stat.h>

#include <cstring>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <algorithm>

#include "fake_speech_server.h"
#include "listener_process.h"
#include "support/temp_dir.h"

namespace tolvenmarch::listener {
namespace {

using namespace std::chrono_literals;
using testing::Contains;

constexpr double kWantedHz = 440;
constexpr double kOtherHz = 1500;

std::optional<std::filesystem::path> find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::filesystem::path path = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(path)) return std::filesystem::canonical(path);
  }
  return std::nullopt;
}

// A child process with its output to a file; killed and reaped when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the program to end by itself.
  void wait() {
    if (pid_ <= 0) return;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// A private PulseAudio server (no session, root allowed) with one null sink, on a socket in `dir`.
class PrivatePulse {
 public:
  explicit PrivatePulse(const std::filesystem::path& dir) : socket_(dir / "native") {
    auto program = find_program("pulseaudio");
    if (!program) {
      reason_ = "pulseaudio is not installed";
      return;
    }
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_CONFIG_HOME"}) {
      set_env(name, dir.string());
    }
    set_env("PULSE_SERVER", "unix:" + socket_.string());
    daemon_.emplace(std::vector<std::string>{program->string(), "--daemonize=no", "-n", "--system=false",
                                             "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=false",
                                             "--log-target=stderr", "--load=module-null-sink sink_name=test_sink",
                                             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()},
                    dir / "pulseaudio.log");
    for (int i = 0; i < 100 && daemon_->running(); ++i) {
      if (std::filesystem::exists(socket_)) return;
      std::this_thread::sleep_for(50ms);
    }
    std::ifstream log(dir / "pulseaudio.log");
    reason_ = "pulseaudio did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
  }
  ~PrivatePulse() {
    daemon_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  const std::string& reason() const { return reason_; }

 private:
  // The variables are put back as they were when the server goes.
  void set_env(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path socket_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::optional<Child> daemon_;
  std::string reason_;
};

// The tone, with a gap of silence from 0.5 s to `gap_end` seconds when that is given.
void write_tone(const std::filesystem::path& path, double hz, double seconds, double gap_end = 0) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i >= 8000 && static_cast<double>(i) < gap_end * 16000) continue;
    samples[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0));
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// Program `name` in `dir` (a copy of pacat) playing the raw 16 kHz mono file `file` on the test sink.
Child play_raw(const std::filesystem::path& dir, const char* name, const char* file) {
  return Child({(dir / name).string(), "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                "--latency-msec=20", "--device=test_sink", (dir / file).string()},
               dir / (std::string(name) + ".log"));
}

// The strength of one frequency in 16 kHz PCM (Goertzel), per sample.
double strength(const std::vector<std::int16_t>& samples, double hz) {
  double coefficient = 2 * std::cos(2 * M_PI * hz / 16000.0);
  double s1 = 0, s2 = 0;
  for (auto sample : samples) {
    double s0 = sample / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

std::vector<std::int16_t> pcm(const std::vector<std::uint8_t>& frame) {
  std::vector<std::int16_t> samples(frame.size() / 2);
  std::memcpy(samples.data(), frame.data(), samples.size() * 2);
  return samples;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(PulseCapture, CapturesTheNamedPlayerOnly) {
  tolvenmarch::test::TempDir dir;
  PrivatePulse pulse(dir.path());
  if (!pulse.reason().empty()) GTEST_SKIP() << pulse.reason();
  auto pacat = find_program("pacat");
  ASSERT_TRUE(pacat) << "pulseaudio-utils is needed";
  // Two players, told apart by their program names.
  for (const char* name : {"tone-player", "other-player"}) {
    std::filesystem::copy_file(*pacat, dir.path() / name);
  }
  // The wanted player plays half a second of its tone (which gets the speech session connected),
  // then silence until kOnset, then the tone again: the onset times the capture path.
  constexpr auto kOnset = 15s;  // room for a sanitized listener to connect on a busy machine
  write_tone(dir.path() / "wanted.raw", kWantedHz, 60, std::chrono::duration<double>(kOnset).count());
  write_tone(dir.path() / "other.raw", kOtherHz, 60);
  auto play = [&](const char* name, const char* file) { return play_raw(dir.path(), name, file); };
  Child other = play("other-player", "other.raw");

  tolvenmarch::test::FakeSpeechServer server;
  test::ListenerProcess listener({"--app", "tone-player"}, server.url());
  auto read_until = [&](const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds limit = 10s) -> std::optional<std::string> {
    while (auto line = listener.next_line(limit)) {
      if (*line == R"({"type":"needKey"})") listener.write_line(R"({"type":"key","key":"k"})");
      if (done(*line)) return line;
    }
    return std::nullopt;
  };
  // Found once it plays, by its program name.
  std::this_thread::sleep_for(300ms);
  auto started = std::chrono::steady_clock::now();
  Child wanted = play("tone-player", "wanted.raw");
  auto source = read_until([](const std::string& line) { return line.starts_with(R"({"type":"source")"); });
  ASSERT_TRUE(source) << "no source event: " << testing::PrintToString(listener.lines);
  EXPECT_EQ(*source, R"({"type":"source","app":"tone-player","pid":)" + std::to_string(wanted.pid()) +
                         R"(,"mode":"process","device":null})");
  double cpu_at_source = cpu_seconds(listener.pid());
  auto source_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(read_until([](const std::string& line) { return line.starts_with(R"({"type":"ready")"); }))
      << testing::PrintToString(listener.lines);
  ASSERT_LT(std::chrono::steady_clock::now(), started + kOnset - 500ms) << "the session connected too late to time";

  // Latency: from the onset's playing to the first frame at the server that carries it again
  // after a run of silent frames.
  auto carries_tone = [](const std::vector<std::uint8_t>& frame) {
    return frame.size() == 3200 && strength(pcm(frame), kWantedHz) > 0.05;
  };
  auto onset_arrived = [&](const std::vector<std::vector<std::uint8_t>>& frames) {
    std::size_t quiet = 0;
    bool burst_seen = false;
    for (const auto& frame : frames) {
      bool tone = carries_tone(frame);
      if (tone && burst_seen && quiet >= 20) return true;
      burst_seen = burst_seen || tone;
      quiet = tone ? 0 : quiet + 1;
    }
    return false;
  };
  std::optional<double> latency_ms;
  for (auto deadline = started + kOnset + 5s; std::chrono::steady_clock::now() < deadline;) {
    auto connections = server.connections();
    if (!connections.empty() && onset_arrived(connections[0].frames)) {
      latency_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started - kOnset).count();
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(latency_ms) << "the tone's onset never reached the server";
  std::printf("played tone to its frame at the server: %.0f ms\n", *latency_ms);

  std::this_thread::sleep_for(3s);
  double cpu = cpu_seconds(listener.pid()) - cpu_at_source;
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - source_at).count();
  auto frames = server.connections().at(0).frames;

  // The player exits: the capture ends without an error and the search goes on.
  wanted.end();
  EXPECT_FALSE(read_until([](const std::string& line) { return line.starts_with(R"({"type":"error")"); },
                          2s))
      << testing::PrintToString(listener.lines);
  listener.write_line(R"({"type":"stop"})");
  EXPECT_TRUE(read_until([](const std::string& line) { return line == R"({"type":"stopped"})"; }));
  EXPECT_EQ(listener.wait_exit(), 0);
  std::printf("listener CPU while capturing: %.2f%% of one core over %.1f s\n", 100 * cpu / wall, wall);

  std::size_t loud = 0;
  for (const auto& frame : frames) {
    if (frame.size() != 3200) continue;
    auto samples = pcm(frame);
    double wanted_strength = strength(samples, kWantedHz);
    double other_strength = strength(samples, kOtherHz);
    if (wanted_strength < 0.05) continue;  // silence before the capture found the player
    ++loud;
    EXPECT_LT(other_strength, wanted_strength / 20) << "the other player was captured";
  }
  EXPECT_GE(loud, 20u) << "too few frames carry the tone";
}

// Without --app: "zoom" plays silence and "chrome" a tone, both started before the listener. The
// first search opens both meters at once; the player that is heard is chosen, not the better rank.
TEST(PulseCapture, ThePlayingMeetingAppIsChosenOverASilentOneOfBetterRank) {
  tolvenmarch::test::TempDir dir;
  PrivatePulse pulse(dir.path());
  if (!pulse.reason().empty()) GTEST_SKIP() << pulse.reason();
  auto pacat = find_program("pacat");
  auto pactl = find_program("pactl");
  ASSERT_TRUE(pacat && pactl) << "pulseaudio-utils is needed";
  for (const char* name : {"zoom", "chrome"}) std::filesystem::copy_file(*pacat, dir.path() / name);
  std::vector<std::int16_t> silence(16000 * 60, 0);
  std::ofstream(dir.path() / "silence.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(silence.data()), static_cast<std::streamsize>(silence.size() * 2));
  write_tone(dir.path() / "tone.raw", kWantedHz, 60);
  auto play = [&](const char* name, const char* file) { return play_raw(dir.path(), name, file); };
  Child zoom = play("zoom", "silence.raw");
  Child chrome = play("chrome", "tone.raw");
  // Both play before the listener looks.
  auto sink_inputs = [&] {
    Child list({pactl->string(), "list", "short", "sink-inputs"}, dir.path() / "sink-inputs.txt");
    list.wait();
    std::ifstream listing(dir.path() / "sink-inputs.txt");
    std::string line;
    int count = 0;
    while (std::getline(listing, line)) count += line.empty() ? 0 : 1;
    std::filesystem::remove(dir.path() / "sink-inputs.txt");
    return count;
  };
  for (int i = 0; i < 200 && sink_inputs() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(sink_inputs(), 2);

  tolvenmarch::test::FakeSpeechServer server;
  test::ListenerProcess listener({}, server.url());
  std::optional<std::string> source;
  while (auto line = listener.next_line(10s)) {
    if (line->starts_with(R"({"type":"source")")) {
      source = line;
      break;
    }
  }
  ASSERT_TRUE(source) << testing::PrintToString(listener.lines);
  EXPECT_EQ(*source, R"({"type":"source","app":"chrome","pid":)" + std::to_string(chrome.pid()) +
                         R"(,"mode":"process","device":null})");
  listener.write_line(R"({"type":"stop"})");
  while (auto line = listener.next_line()) {
    if (*line == R"({"type":"stopped"})") break;
  }
  EXPECT_EQ(listener.wait_exit(), 0);
}

}  // namespace
}  // namespace tolvenmarch::listener
