// A parent for the stand-alone subtitle bar in the tests and benchmarks: it starts
// `<tolvenmarch> --subtitles-bar` with piped standard input and output (its standard error passes
// through) and speaks the bar's line protocol.
//
// The bar relays every command its page calls, other than its own four window commands, to its
// parent, whatever the command is. Any parent must therefore keep an allow-list like the one here:
// it answers `settings_get`, `meeting_state`, `meeting_stop`, `meeting_pause`, `meeting_resume`,
// `meeting_open_record` and `meeting_open_settings` from its scripted state, and refuses every other
// command with "the subtitle bar cannot run " followed by the name, so the bar's page can never
// reach the rest of the program's commands through it.
//
// The scripted state: the settings {"language": "vi", "onboarded": true, "meetingSubtitles": true}
// and a running meeting of "zoom"; stop, pause and resume change it and send the `meeting` event
// with its "state" form, the way the desktop program does.
//
// Its own standard input takes one instruction a line:
//   show            sends {"type":"show"}
//   event NAME JSON sends an event with that payload
//   line TEXT       sends TEXT as it is (for lines that do not read)
//   close           closes the bar's standard input
// Its standard output reports, one a line: "relayed <the bar's line>", then "answered <cmd>" or
// "refused <cmd>"; at the end "bar exited <code>". It exits with the bar's exit code (1 when the bar
// ended by a signal or could not start).
//   tolvenmarch_test_bar_parent <tolvenmarch>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <future>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

const std::set<std::string> kAllowed = {"settings_get",   "meeting_state",       "meeting_stop",         "meeting_pause",
                                        "meeting_resume", "meeting_open_record", "meeting_open_settings"};

std::mutex report_lock;

void report(const std::string& line) {
  std::lock_guard lock(report_lock);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

Json meeting_status() {
  return Json{{"running", true},   {"meetingId", 7},       {"ready", true},      {"waiting", false},
              {"reconnecting", false}, {"paused", false},  {"app", "zoom"},      {"mode", "process"},
              {"device", nullptr}, {"silent", false},      {"error", nullptr},   {"errorCode", nullptr},
              {"needsKey", false}, {"muted", false},       {"cloud", false},     {"minutesUsedUp", false},
              {"monthUsedUp", false}, {"cloudProblem", nullptr}};
}

class Parent {
 public:
  explicit Parent(int to_bar) : to_bar_(to_bar) {}

  // One whole line to the bar; false once it cannot take it.
  bool send(const std::string& line) {
    std::lock_guard lock(write_lock_);
    if (to_bar_ < 0) return false;
    std::string whole = line + "\n";
    std::string_view rest = whole;
    while (!rest.empty()) {
      const ssize_t n = ::write(to_bar_, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void close() {
    std::lock_guard lock(write_lock_);
    if (to_bar_ >= 0) ::close(to_bar_);
    to_bar_ = -1;
  }

  // One line of the bar's standard output.
  void on_bar_line(const std::string& line) {
    report("relayed " + line);
    const Json message = Json::parse(line, nullptr, false);
    if (!message.is_object() || message.value("type", "") != "invoke") return;
    const std::string cmd = message.value("cmd", "");
    const auto id = message.at("id").get<std::uint64_t>();
    if (!kAllowed.contains(cmd)) {
      reply(id, false, "the subtitle bar cannot run " + cmd);
      report("refused " + cmd);
      return;
    }
    reply(id, true, answer(cmd));
    report("answered " + cmd);
  }

 private:
  Json answer(const std::string& cmd) {
    std::lock_guard lock(state_lock_);
    if (cmd == "settings_get") return Json{{"language", "vi"}, {"onboarded", true}, {"meetingSubtitles", true}};
    if (cmd == "meeting_state") return status_;
    if (cmd == "meeting_stop" || cmd == "meeting_pause" || cmd == "meeting_resume") {
      if (cmd == "meeting_stop") status_["running"] = false;
      status_["paused"] = cmd == "meeting_pause";
      send(Json{{"type", "event"}, {"name", "meeting"}, {"payload", {{"type", "state"}, {"state", status_}}}}.dump());
    }
    return nullptr;
  }

  void reply(std::uint64_t id, bool ok, const Json& value) {
    send(Json{{"type", "reply"}, {"id", id}, {"ok", ok}, {"value", value}}.dump());
  }

  std::mutex write_lock_;
  int to_bar_;
  std::mutex state_lock_;
  Json status_ = meeting_status();
};

// The lines of `fd` until it ends.
template <typename F>
void each_line(int fd, F on_line) {
  std::string buffer;
  std::array<char, 8192> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) return;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      on_line(buffer.substr(0, end));
      buffer.erase(0, end + 1);
    }
  }
}

void follow_instructions(Parent& parent) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "show") {
      parent.send(R"({"type":"show"})");
    } else if (word == "event") {
      const auto gap = rest.find(' ');
      const Json payload = Json::parse(gap == std::string::npos ? "null" : rest.substr(gap + 1), nullptr, false);
      parent.send(Json{{"type", "event"}, {"name", rest.substr(0, gap)}, {"payload", payload}}.dump());
    } else if (word == "line") {
      parent.send(rest);
    } else if (word == "close") {
      parent.close();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <tolvenmarch>\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  int to_bar[2];
  int from_bar[2];
  if (::pipe2(to_bar, O_CLOEXEC) != 0 || ::pipe2(from_bar, O_CLOEXEC) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::dup2(to_bar[0], 0);
    ::dup2(from_bar[1], 1);
    ::execl(argv[1], argv[1], "--subtitles-bar", static_cast<char*>(nullptr));
    std::perror("exec");
    ::_exit(127);
  }
  ::close(to_bar[0]);
  ::close(from_bar[1]);
  Parent parent(to_bar[1]);
  std::promise<void> output_ended;
  auto output_done = output_ended.get_future();
  std::thread([&parent, &output_ended, fd = from_bar[0]] {
    each_line(fd, [&parent](const std::string& line) { parent.on_bar_line(line); });
    output_ended.set_value();
  }).detach();
  std::thread(follow_instructions, std::ref(parent)).detach();
  int status = 0;
  ::waitpid(child, &status, 0);
  // The web engine's helpers may still hold the output open for a moment after the bar has gone.
  output_done.wait_for(std::chrono::seconds(2));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  report("bar exited " + std::to_string(WIFEXITED(status) ? code : -1));
  std::_Exit(code);
}
