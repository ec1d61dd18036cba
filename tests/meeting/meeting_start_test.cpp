// The meeting's start, pipes, controls and record commands against the fake listener program.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <future>
#include <thread>

#include "history/history.h"
#include "meeting/controls.h"
#include "meeting/listener.h"
#include "meeting/meeting_commands.h"
#include "meeting/meeting_state.h"
#include "meeting/start.h"
#include "platform/sim/file_dialogs.h"
#include "platform/sim/secrets.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::meeting {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// The macro is glued on as a string literal at compile time. The program at this path is never run
// in place: each test runs its own copy.
const char* const kFakeListener = TEST_HELPERS_DIR "/tolvenmarch_test_fake_listener";

// A file that does not exist yet gives an empty list, so the waits below can poll before the
// listener has written anything. A last line without its newline counts too, so a line may be seen
// while it is still being written.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a real child process in a temporary folder that belongs to one test. The test writes
// script.txt to say what the listener does, and reads back argv.txt, stdin.txt and starts.txt to
// see how it was launched and what it was sent.
class MeetingStartTest : public ::testing::Test {
 protected:
  // A write to a listener that has gone fails instead of ending the test program.
  static void SetUpTestSuite() { process::ignore_sigpipe(); }

  // The default leaves the clock unset; MeetingEndBoundTest passes a virtual one. The body sets up
  // everything a start needs (program, setting, own key), so a test only takes away what it wants
  // to see missing.
  explicit MeetingStartTest(std::shared_ptr<clock::Clock> clock = nullptr)
      : sim(shell::AppOptions{.clock = std::move(clock)}) {
    std::filesystem::create_directories(folder());
    // A private copy keeps its execute permission, and lets tests remove it, change its mode or
    // put a folder in its place without touching the shared helper.
    std::filesystem::copy_file(kFakeListener, folder() / kListenerProgram);
    auto opened = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(opened);
    history = std::shared_ptr<history::History>(std::move(*opened));
    sim.app().states().manage(history);
    store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    // Without this setting a start is refused with "meeting subtitles are off".
    EXPECT_TRUE(store->set_key("meetingSubtitles", true));
    EXPECT_TRUE(store->set_key("language", "vi"));
    sim.app().states().manage(store);
    // With this own key a meeting is not a cloud one. Tests of the cloud path remove it first.
    EXPECT_TRUE(secrets->write("soniox-api-key", "own-key-123"));
    platform.file_dialogs = dialogs;
    install_meeting_commands(sim.table(), platform);
    make_meetings({});
  }

  // Can be called again in the middle of a test: `meetings` then points to a new object with other
  // environment variables but the same secrets, job and folder. The variables come from this fixed
  // map, so those of the machine running the tests play no part.
  void make_meetings(std::map<std::string, std::string, std::less<>> variables) {
    MeetingsSetup setup;
    setup.job = job;
    setup.secrets = secrets;
    setup.resource_folder = dir.path() / "res";
    setup.env = env::fixed(std::move(variables));
    meetings = std::make_shared<Meetings>(std::move(setup));
    sim.app().states().manage(meetings);
  }

  std::filesystem::path folder() { return dir.path() / "res" / kListenerFolder; }
  // The unnamed stream closes at the end of the statement, so the whole text is on disk before a
  // following start launches the program that reads it. Each call replaces the earlier script.
  void script(const std::string& text) { std::ofstream(folder() / "script.txt") << text; }

  // Pumps the loop until `done` holds (at most ten seconds).
  bool wait_until(const std::function<bool()>& done) {
    // 5000 rounds with a sleep of 2 ms make up the ten seconds. Pumping before each check lets
    // work queued for the loop take effect; a plain sleep would never see a window or event
    // change.
    for (int i = 0; i < 5000; ++i) {
      sim.loop().pump();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Asks for at least `count` lines, so a file left from an earlier run can satisfy it at once.
  // Remove the file first where that matters.
  bool wait_for_lines(const char* file, std::size_t count) {
    return wait_until([&] { return lines_of(folder() / file).size() >= count; });
  }
  // Looks at the running flag only. The state event that reports the end can still be on its way.
  bool wait_ended() { return wait_until([&] { return !meetings->is_running(); }); }

  // Turns a callback command into a blocking one. get() does not pump the loop, so the answer has
  // to come without this thread's help; the promise lives on the stack, which is fine because the
  // function cannot return before the callback has set it. Writer threads may call it at the same
  // time.
  Result<void> send_sync(void (Meetings::*send)(WriteDone)) {
    std::promise<Result<void>> promise;
    ((*meetings).*send)([&](Result<void> r) { promise.set_value(r); });
    return promise.get_future().get();
  }

  // Returns the events since the test began, not just new ones, in the order the main page got
  // them. Tests therefore compare counts or look at back().
  std::vector<Json> events(const std::string& name) {
    sim.loop().pump();
    std::vector<Json> out;
    for (const auto& m : sim.messages("main"))
      if (m.contains("event") && m["event"] == name) out.push_back(m["payload"]);
    return out;
  }

  // Declared first so that it is destroyed last: the folder outlives the history, the shell and
  // the meetings that use it.
  test::TempDir dir;
  shell::testing::SimShell sim;
  std::shared_ptr<history::History> history;
  std::shared_ptr<settings::SettingsStore> store;
  // Initialised here because the constructor body already writes a key into it; the same goes for
  // the dialogs, which are handed to the platform there.
  std::shared_ptr<platform::sim::Secrets> secrets = std::make_shared<platform::sim::Secrets>();
  std::shared_ptr<platform::sim::FileDialogs> dialogs = std::make_shared<platform::sim::FileDialogs>();
  platform::Platform platform;
  job::Job job = std::make_shared<process::Spawner>();
  std::shared_ptr<Meetings> meetings;
  // Exists before the constructor body runs, so it also captures what the setup logs.
  log::Capture logs;
};

// A WAV file wins over the target: the first case names zoom.exe but gets no --app. An empty
// target and none at all both leave --app out, and the language always follows as --translate-to.
// The space in "/tmp/a b.wav" shows that a path stays one argument.
TEST_F(MeetingStartTest, ArgumentsFollowTheWavTheTargetAndTheLanguage) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> target;
    std::string language;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {{{"TOLVENMARCH_LISTENER_WAV", "/tmp/a b.wav"}}, "zoom.exe", "vi", {"--wav", "/tmp/a b.wav", "--translate-to", "vi"}},
      {{}, "", "vi", {"--translate-to", "vi"}},
      {{}, std::nullopt, "ja", {"--translate-to", "ja"}},
      {{}, "Teams.exe", "ja", {"--app", "Teams.exe", "--translate-to", "ja"}},
  };
  for (const auto& c : cases) {
    // The first case writes four lines and the second expects two. With the old file still there,
    // the wait for two lines would pass at once and the stale arguments would be compared.
    std::filesystem::remove(folder() / "argv.txt");
    script("wait stop\n");
    ASSERT_TRUE(store->set_key("language", c.language));
    make_meetings(c.env);
    auto status = meetings->start(sim.app(), c.target);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->running);
    EXPECT_FALSE(status->cloud);
    ASSERT_TRUE(wait_for_lines("argv.txt", c.argv.size()));
    EXPECT_EQ(lines_of(folder() / "argv.txt"), c.argv);
    // The meeting has to be over before the next case, since a start during a running meeting
    // returns that meeting and launches nothing.
    EXPECT_TRUE(send_sync(&Meetings::stop));
    ASSERT_TRUE(wait_ended());
  }
  // stdin.txt is not removed between the cases, so it holds one stop line from each of the four
  // runs.
  EXPECT_TRUE(lines_of(folder() / "stdin.txt") == std::vector<std::string>(4, R"({"type":"stop"})"));
}

TEST_F(MeetingStartTest, FailuresAreRecordedShownAndReturned) {
  // Hides the window first, so that seeing it visible afterwards proves that this very failure
  // showed it. An ASSERT in here leaves only the lambda; the test itself goes on with the next
  // case.
  auto expect_failure = [&](const std::string& text) {
    sim.window("subtitles").hide();
    sim.loop().pump();
    auto started = meetings->start(sim.app(), std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), text);
    EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::meeting: meeting subtitles did not start: " + text));
    // The window appears through the loop, after start has already returned its error, hence the
    // wait.
    EXPECT_TRUE(wait_until([&] { return sim.window("subtitles").state().visible; })) << text;
    EXPECT_FALSE(meetings->status().running);
  };
  ASSERT_TRUE(store->set_key("meetingSubtitles", false));
  expect_failure("meeting subtitles are off");
  EXPECT_EQ(meetings->status().error, "meeting subtitles are off");

  ASSERT_TRUE(store->set_key("meetingSubtitles", true));
  ASSERT_TRUE(secrets->remove("soniox-api-key"));
  expect_failure("no Soniox key");
  // A missing key is reported through its own flag and not as an error text, although the caller
  // of start does get the text.
  EXPECT_TRUE(meetings->status().needs_key);
  EXPECT_FALSE(meetings->status().error);

  ASSERT_TRUE(secrets->write("soniox-api-key", "k"));
  ::chmod((folder() / kListenerProgram).c_str(), 0644);
  // The program is still a regular file but has lost its execute bits, so the lookup succeeds and
  // the launch itself fails. Only the beginning of the message is compared, because the rest
  // depends on the system's reason.
  auto started = meetings->start(sim.app(), std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("could not start the listener: ", 0), 0u) << started.error();

  std::filesystem::remove(folder() / kListenerProgram);
  expect_failure("this build of Tolvenmarch does not include the meeting listener");
  EXPECT_FALSE(meetings->status().meeting_id);
  // Covers all four failures above: none of them leaves a row, not even the one that got as far as
  // launching.
  EXPECT_TRUE(history->meetings()->empty());
}

// With neither key the start would fail with "no Soniox key"; the cloud token alone is enough to
// pass that check, and the status then says `cloud`.
TEST_F(MeetingStartTest, ACloudTokenAloneStartsACloudMeeting) {
  ASSERT_TRUE(secrets->remove("soniox-api-key"));
  ASSERT_TRUE(secrets->write("cloud-api-key", "token"));
  script("wait stop\n");
  auto status = meetings->start(sim.app(), std::nullopt);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->cloud);
  EXPECT_TRUE(send_sync(&Meetings::stop));
  ASSERT_TRUE(wait_ended());
}

TEST_F(MeetingStartTest, AvailabilityNeedsARegularFile) {
  EXPECT_TRUE(sim.call("meeting_available")["value"].get<bool>());
  std::filesystem::remove(folder() / kListenerProgram);
  EXPECT_FALSE(sim.call("meeting_available")["value"].get<bool>());
  // Something now exists at the path, so a plain test for existence would say yes. Only a regular
  // file counts.
  std::filesystem::create_directories(folder() / kListenerProgram);
  EXPECT_FALSE(sim.call("meeting_available")["value"].get<bool>()) << "a folder of that name";
  EXPECT_FALSE(listener_path(std::nullopt));
}

// Four threads race into start. All have to get the same meeting id, which the set shows by
// collapsing to one entry, and the program must have been launched once.
TEST_F(MeetingStartTest, StartsWhileRunningAndOverlappingStartsMakeOneListener) {
  script("wait stop\n");
  std::vector<std::future<Result<MeetingStatus>>> starts;
  // The async policy forces real threads. Without it the calls could be put off until get() and
  // run one after another, with no overlap to test.
  for (int i = 0; i < 4; ++i)
    starts.push_back(std::async(std::launch::async, [&] { return meetings->start(sim.app(), std::nullopt); }));
  std::set<std::int64_t> ids;
  for (auto& s : starts) {
    auto status = s.get();
    ASSERT_TRUE(status) << status.error();
    ids.insert(*status->meeting_id);
  }
  EXPECT_EQ(ids.size(), 1u);
  // A start with the setting just turned off answers the running meeting, without wiping it.
  ASSERT_TRUE(store->set_key("meetingSubtitles", false));
  // The running meeting is looked at before the setting and the target, so neither the disabled
  // setting nor the new target "x" has an effect.
  auto again = meetings->start(sim.app(), "x");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->running);
  EXPECT_EQ(again->meeting_id, *ids.begin());
  EXPECT_EQ(history->meetings()->size(), 1u);
  EXPECT_TRUE(send_sync(&Meetings::stop));
  ASSERT_TRUE(wait_ended());
  // starts.txt gains a line for each launch, which catches a second process that the ids and the
  // history would not show.
  EXPECT_EQ(lines_of(folder() / "starts.txt").size(), 1u);
}

// Forty threads write to one pipe at the same time. A pipe keeps a write whole only up to PIPE_BUF
// (4096 bytes on Linux), and the key lines are over 20000 bytes, so Meetings itself has to keep
// the writers apart. A mixed line would match neither expected text and be reported as broken.
TEST_F(MeetingStartTest, CommandsAtOnceArriveAsWholeLines) {
  script("read 40\nwait stop\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  std::vector<std::thread> writers;
  for (int i = 0; i < 20; ++i) {
    writers.emplace_back([&] { EXPECT_TRUE(send_sync(&Meetings::pause)); });
    writers.emplace_back([&] {
      std::promise<Result<void>> done;
      // The expected line below has "key" before "type" because nlohmann::json sorts the members
      // of an object by name, whatever order they are given in.
      Listener::write_line(*meetings, nlohmann::json{{"type", "key"}, {"key", std::string(20000, 'k')}},
                           [&](Result<void> r) { done.set_value(r); });
      EXPECT_TRUE(done.get_future().get());
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE(wait_for_lines("stdin.txt", 40));
  std::size_t pauses = 0, keys = 0;
  for (const auto& line : lines_of(folder() / "stdin.txt")) {
    if (line == R"({"type":"pause"})") ++pauses;
    else if (line == R"({"key":")" + std::string(20000, 'k') + R"(","type":"key"})") ++keys;
    else ADD_FAILURE() << "a broken line of " << line.size() << " bytes";
  }
  EXPECT_EQ(pauses, 20u);
  EXPECT_EQ(keys, 20u);
  EXPECT_TRUE(send_sync(&Meetings::stop));
  ASSERT_TRUE(wait_ended());
  // Once the meeting has ended there is no pipe to write to, and the command answers with an error
  // instead of waiting.
  auto after = send_sync(&Meetings::stop);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "not listening");
}

TEST_F(MeetingStartTest, PageCommandsWithoutAMeetingAnswerNotListening) {
  for (const char* cmd : {"meeting_stop", "meeting_pause", "meeting_resume"}) {
    Json reply = sim.call(cmd);
    EXPECT_FALSE(reply["ok"].get<bool>()) << cmd;
    EXPECT_EQ(reply["error"], "not listening") << cmd;
  }
}

// Follows one meeting through both directions of the pipe: the listener asks for a key, gets the
// own key, reports a sentence and its translation, and ends on the stop line. Its `err` text
// reaches the log as info, and the line that is not JSON gives a warning without ending the
// meeting.
TEST_F(MeetingStartTest, AMeetingRunsFromKeyToSentenceToItsEnd) {
  script(
      "err starting up\n"
      "say {\"type\":\"source\",\"app\":\"zoom\",\"mode\":\"process\",\"pid\":4}\n"
      "say {\"type\":\"needKey\"}\n"
      "wait \"key\"\n"
      "say not json\n"
      "say {\"type\":\"ready\",\"loadMs\":12}\n"
      "say {\"type\":\"final\",\"seq\":1,\"text\":\"Xin chào mọi người\",\"lang\":\"vi\",\"start\":0.5,\"end\":1.5}\n"
      "say {\"type\":\"translation\",\"seq\":1,\"text\":\"皆さん\",\"done\":false}\n"
      "say {\"type\":\"translation\",\"seq\":1,\"text\":\"皆さん、こんにちは\",\"done\":true}\n"
      "wait stop\n"
      "say {\"type\":\"stopped\"}\n");
  ASSERT_TRUE(store->set_key("language", "ja"));
  Json reply = sim.call("meeting_start", {{"target", nullptr}});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["value"]["running"], true);
  std::int64_t id = reply["value"]["meetingId"];
  // The finished translation is the last thing the script says before it waits for the stop, so by
  // then every earlier line has been handled.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& e : events("meeting"))
      if (e["type"] == "translation") return true;
    return false;
  }));
  EXPECT_EQ(lines_of(folder() / "stdin.txt").front(), R"({"key":"own-key-123","type":"key"})");
  std::string types;
  for (const auto& e : events("meeting")) types += e["type"].get<std::string>() + " ";
  // Five status changes come before the sentence. A translation with done false becomes
  // translationDelta and one with done true becomes translation. An extra status change anywhere
  // before the stop makes this string differ.
  EXPECT_EQ(types, "state state state state state sentence translationDelta translation ");
  EXPECT_EQ(sim.call("meeting_state")["value"]["app"], "zoom");
  Json stopped = sim.call("meeting_stop");
  EXPECT_TRUE(stopped["ok"].get<bool>());
  // The record says "not running" just before the state event leaves: wait for the event itself.
  ASSERT_TRUE(wait_until([&] {
    auto all = events("meeting");
    return !all.empty() && all.back()["type"] == "state" && all.back()["state"]["running"] == false;
  }));
  auto last = events("meeting").back();
  EXPECT_EQ(last["state"]["meetingId"], id);
  auto rows = history->meetings();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->front().ended_at.has_value());
  // The history holds the finished text, not the partial one sent before it.
  EXPECT_EQ((**history->meeting(id))[0].translation, "皆さん、こんにちは");
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::meeting: listener: starting up"));
  bool warned = false;
  for (const auto& line : logs.lines()) {
    // The key did go through the pipe, as checked above, so its absence from each captured line
    // means something.
    EXPECT_EQ(line.find("own-key-123"), std::string::npos) << "the key is never logged: " << line;
    warned = warned || line.rfind("warning tolvenmarch_lib::meeting: listener said not json: ", 0) == 0;
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::meeting: listener ended: exit status: 0"));
}

// A line longer than the limit (here 2 MiB) is skipped, only its head is logged, and the lines after
// it are read as usual.
TEST_F(MeetingStartTest, AnOverlongListenerLineIsSkippedWithOnlyItsHeadLogged) {
  // Valid JSON on purpose: if the line were parsed, its message would land in the status error.
  // Its 29 bytes of wrapping bring it to 2097181 bytes, and that full length is what the log
  // names.
  const std::string huge = R"({"type":"error","message":")" + std::string(2 * 1024 * 1024, 'x') + R"("})";
  script("say " + huge + "\nsay {\"type\":\"ready\",\"loadMs\":1}\nwait stop\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  // ready can only come from the line after the overlong one, so this also proves that reading
  // resumed at the right place.
  ASSERT_TRUE(wait_until([&] { return meetings->status().ready; }));
  EXPECT_FALSE(meetings->status().error) << "the overlong line is not applied";
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::meeting: listener said a line of " + std::to_string(huge.size()) +
                            " bytes, more than 1048576: skipped it: " + huge.substr(0, kSkippedLineHead) + "…"));
  for (const auto& line : logs.lines()) EXPECT_LT(line.size(), 1000u) << line.substr(0, 100);
  EXPECT_TRUE(send_sync(&Meetings::stop));
  ASSERT_TRUE(wait_ended());
}

// Chunks split lines at awkward places. "ab" and "c\r\n" join to "abc" with length 4, since the
// length counts the carriage return that the text drops. Ten bytes exactly are still kept. The
// next line passes the limit at 4 + 7 = 11 bytes; its text stays at those 11, and the last two
// only raise the length to 13.
TEST(LineCutter, CutsLinesAndSkipsTheOverlongOnes) {
  LineCutter cutter(10);
  std::deque<ListenerLine> lines;
  for (std::string_view chunk : {"ab", "c\r\nde", "f\n\n0123456789\n0123", "4567890", "12\nlast"}) cutter.feed(chunk, lines);
  // "last" has no newline, so feed cannot release it; finish hands it out once.
  auto last = cutter.finish();
  std::vector<std::string> seen;
  for (const auto& l : lines) seen.push_back((l.skipped ? "skipped " : "") + l.text + " " + std::to_string(l.length));
  EXPECT_EQ(seen, (std::vector<std::string>{"abc 4", "def 3", " 0", "0123456789 10", "skipped 01234567890 13"}));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, "last");
  EXPECT_FALSE(cutter.finish()) << "nothing after the end";
}

// The row exists while the meeting runs, as the test of overlapping starts shows, so it is the end
// that removes it when no sentence came.
TEST_F(MeetingStartTest, AMeetingWithoutSentencesLeavesNoRow) {
  script("say {\"type\":\"ready\",\"loadMs\":1}\nexit 0\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(history->meetings()->empty());
  EXPECT_FALSE(meetings->status().ready);
}

// A 401 on the own key will not get better by retrying, so the retry report is treated as final:
// its message and code stay in the status. The sleep keeps the listener alive for a while after
// the first stop line, when a second one could still be sent.
TEST_F(MeetingStartTest, AnOwnKeyRefusalStopsTheMeetingWithOneStopLine) {
  script(
      "say {\"type\":\"retrying\",\"message\":\"Invalid API key\",\"code\":401}\n"
      "wait stop\n"
      "sleep 200\n"
      "say {\"type\":\"stopped\"}\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  ASSERT_TRUE(wait_ended());
  auto status = meetings->status();
  EXPECT_EQ(status.error, "Invalid API key");
  EXPECT_EQ(status.error_code, 401);
  EXPECT_EQ(lines_of(folder() / "stdin.txt"), std::vector<std::string>{R"({"type":"stop"})"});
}

TEST_F(MeetingStartTest, WithoutAnOwnKeyTheListenerIsStopped) {
  ASSERT_TRUE(secrets->remove("soniox-api-key"));
  // Lets the start pass its key check, so that the missing own key shows only when the listener
  // asks for it.
  ASSERT_TRUE(secrets->write("cloud-api-key", "token"));
  script("say {\"type\":\"needKey\"}\nwait stop\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(meetings->status().needs_key);
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::meeting: no key to listen with: Missing"));
  EXPECT_EQ(lines_of(folder() / "stdin.txt"), std::vector<std::string>{R"({"type":"stop"})"});
}

// toggle returns no result, so everything it does is seen from outside, by waiting on the status
// and on the window.
TEST_F(MeetingStartTest, TheToggleStartsAndStops) {
  script("wait stop\n");
  toggle(sim.app(), meetings);
  ASSERT_TRUE(wait_until([&] { return meetings->is_running(); }));
  EXPECT_TRUE(wait_until([&] { return sim.window("subtitles").state().visible; }));
  toggle(sim.app(), meetings);
  EXPECT_TRUE(wait_until([&] { return !sim.window("subtitles").state().visible; }));
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(lines_of(folder() / "stdin.txt"), std::vector<std::string>{R"({"type":"stop"})"});
  ASSERT_TRUE(store->set_key("meetingSubtitles", false));
  toggle(sim.app(), meetings);
  // A refused toggle has no caller to answer. The error in the status and the visible window are
  // how the user learns of it.
  ASSERT_TRUE(wait_until([&] { return meetings->status().error.has_value(); }));
  EXPECT_EQ(meetings->status().error, "meeting subtitles are off");
  EXPECT_TRUE(wait_until([&] { return sim.window("subtitles").state().visible; }));
}

// Two quick presses: the second comes while the first start is under way, and stops the meeting as
// soon as it runs.
TEST_F(MeetingStartTest, APressDuringAStartStopsTheMeetingOnceItRuns) {
  script("wait stop\n");
  toggle(sim.app(), meetings);
  toggle(sim.app(), meetings);
  // This wait has to come before wait_ended: right after the presses the meeting may not be
  // running yet, and wait_ended would then return at once.
  ASSERT_TRUE(wait_for_lines("stdin.txt", 1)) << "the second press is not lost";
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(lines_of(folder() / "stdin.txt"), std::vector<std::string>{R"({"type":"stop"})"});
  EXPECT_EQ(lines_of(folder() / "starts.txt").size(), 1u);
  EXPECT_TRUE(wait_until([&] { return !sim.window("subtitles").state().visible; }));
  toggle(sim.app(), meetings);
  ASSERT_TRUE(wait_until([&] { return meetings->is_running(); })) << "the next press starts again";
  EXPECT_TRUE(send_sync(&Meetings::stop));
  ASSERT_TRUE(wait_ended());
}

// A press while the stopped meeting's listener is still shutting down is not another stop: the next
// meeting starts as soon as the stopped one has closed, and its window shows again.
TEST_F(MeetingStartTest, APressDuringAStopStartsTheNextMeetingOnceItHasClosed) {
  // The sleep after the stop keeps the listener alive, which opens the time span in which the
  // third press falls.
  script("wait stop\nsleep 500\n");
  toggle(sim.app(), meetings);
  ASSERT_TRUE(wait_until([&] { return meetings->is_running(); }));
  const auto first = meetings->status().meeting_id;
  toggle(sim.app(), meetings);  // the stop
  toggle(sim.app(), meetings);  // pressed again while the listener stops
  EXPECT_TRUE(meetings->is_running()) << "the listener takes its time to stop";
  ASSERT_TRUE(wait_until([&] { return lines_of(folder() / "starts.txt").size() == 2; })) << "the press is not lost";
  // is_running alone could still mean the first meeting; the changed id tells them apart.
  ASSERT_TRUE(wait_until([&] { return meetings->is_running() && meetings->status().meeting_id != first; }));
  EXPECT_EQ(lines_of(folder() / "stdin.txt"), (std::vector<std::string>{R"({"type":"stop"})"}))
      << "the second press sent no second stop";
  EXPECT_TRUE(wait_until([&] { return sim.window("subtitles").state().visible; }));
  EXPECT_TRUE(logs.contains(
      "info tolvenmarch_lib::meeting: the meeting toggle was pressed while the meeting stopped: starting the next one"));
  toggle(sim.app(), meetings);
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(wait_until([&] { return !sim.window("subtitles").state().visible; }));
  // The wish for a next meeting is used up by the start it caused. Were it kept, this stop would
  // launch a third listener.
  EXPECT_EQ(lines_of(folder() / "starts.txt").size(), 2u) << "no start after an ordinary stop";
}

// How the meeting's end shows in its status: a listener that ends without being told to stop, and
// without an error of its own, leaves the status saying so; a stopped one, or one that said its error,
// leaves the status as it was.
TEST_F(MeetingStartTest, AListenerThatEndsByItselfIsToldAsSuch) {
  struct Case {
    const char* name;
    const char* script;
    bool stop;
    std::optional<std::string> error;
  };
  // The exit status in the text is the process's own: 3 from the script, and 0 when the script
  // simply runs out. An error the listener has said itself is not overwritten by this text.
  const std::vector<Case> cases = {
      {"exits by itself", "say {\"type\":\"ready\",\"loadMs\":1}\nexit 3\n", false,
       "the listener ended by itself (exit status: 3)"},
      {"ends its output by itself", "say {\"type\":\"ready\",\"loadMs\":1}\n", false,
       "the listener ended by itself (exit status: 0)"},
      {"says its error first", "say {\"type\":\"error\",\"message\":\"no audio\"}\nexit 1\n", false, "no audio"},
      {"stopped", "say {\"type\":\"ready\",\"loadMs\":1}\nwait stop\n", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
    if (c.stop) EXPECT_TRUE(send_sync(&Meetings::stop));
    ASSERT_TRUE(wait_ended());
    // The last case follows one that ended with "no audio" and expects no error, so it also shows
    // that a start clears what the meeting before left.
    EXPECT_EQ(meetings->status().error, c.error);
  }
}

// Without a meeting the command only opens the tab; with one, running or ended, it sends that
// meeting's id as well. The id survives the end because finishing a meeting leaves it in the
// status.
TEST_F(MeetingStartTest, OpenRecordFollowsTheLastMeeting) {
  auto opened_meetings = [&] { return events("ui:open-meeting"); };
  EXPECT_TRUE(sim.call("meeting_open_record")["ok"].get<bool>());
  EXPECT_EQ(events("ui:open-tab"), std::vector<Json>{"meetings"});
  EXPECT_TRUE(opened_meetings().empty());

  script("wait stop\n");
  auto status = meetings->start(sim.app(), std::nullopt);
  ASSERT_TRUE(status);
  sim.call("meeting_open_record");
  ASSERT_EQ(opened_meetings().size(), 1u);
  EXPECT_EQ(opened_meetings()[0], *status->meeting_id);
  EXPECT_TRUE(send_sync(&Meetings::stop));
  ASSERT_TRUE(wait_ended());
  sim.call("meeting_open_record");
  ASSERT_EQ(opened_meetings().size(), 2u);
  EXPECT_EQ(opened_meetings()[1], *status->meeting_id) << "the last meeting after its end";

  sim.call("meeting_open_settings");
  EXPECT_EQ(events("ui:open-tab").back(), "settings:subtitles");
}

TEST_F(MeetingStartTest, ExportWritesTheTextWhereTheUserChose) {
  auto target = dir.path() / "out.md";
  // The old text is 26 bytes and the new one 16, so writing over it without cutting the file would
  // leave ten old bytes at the end.
  std::ofstream(target) << "old content that is longer";
  dialogs->script_choice(target);
  Json saved = sim.call("meeting_export", {{"name", "meeting.md"}, {"markdown", "# Họp\n会議\r\n"}});
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_EQ(saved["value"], target.string());
  EXPECT_EQ(test::read_file(target), "# Họp\n会議\r\n");
  ASSERT_EQ(dialogs->saves().size(), 1u);
  EXPECT_EQ(dialogs->saves()[0], (platform::SaveDialog{"Xuất lời thoại cuộc họp", {"Markdown", {"md"}}, "meeting.md", "main"}));

  ASSERT_TRUE(store->set_key("language", "ja"));
  // No choice is scripted this time, which stands for a cancelled dialog: the reply carries null,
  // not an error.
  Json cancelled = sim.call("meeting_export", {{"name", "a.md"}, {"markdown", ""}});
  EXPECT_TRUE(cancelled["value"].is_null());
  EXPECT_EQ(dialogs->saves()[1].title, "会議の記録を書き出す");

  // The parent folder does not exist and is not created, so the user gets the system's reason.
  dialogs->script_choice(dir.path() / "missing" / "x.md");
  Json failed = sim.call("meeting_export", {{"name", "a.md"}, {"markdown", "x"}});
  EXPECT_FALSE(failed["ok"].get<bool>());
  EXPECT_EQ(failed["error"], "No such file or directory (os error 2)");
}

// A write that fails half-way (here: the file size limit, as a full disk would) leaves the file
// that was there whole.
TEST_F(MeetingStartTest, AFailedExportLeavesTheEarlierFileWhole) {
  auto target = dir.path() / "kept.md";
  std::ofstream(target) << "the earlier export";
  dialogs->script_choice(target);
  // Passing the file size limit raises SIGXFSZ, which by default ends the process. When it is
  // ignored, the write fails with an error that the export can report.
  auto* was = std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit goes down. The hard limit stays, so the old value can be put back without
  // privileges. The limit holds for the whole process, which is why nothing but the export runs
  // before it is restored.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Json failed = sim.call("meeting_export", {{"name", "a.md"}, {"markdown", std::string(4096, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, was);
  EXPECT_FALSE(failed["ok"].get<bool>()) << failed.dump();
  // Truncating the target and writing in place would have destroyed these 18 bytes before the
  // failure showed.
  EXPECT_EQ(test::read_file(target), "the earlier export");
}

// The end waits for the listener's exit at most ten seconds after its output ended.
class MeetingEndBoundTest : public MeetingStartTest {
 protected:
  // Makes the clock once and delegates, so that the app and the test share the same object.
  MeetingEndBoundTest() : MeetingEndBoundTest(std::make_shared<clock::VirtualClock>()) {}
  // The base is initialised before the member, so `time` is copied for the app first and moved
  // from only afterwards.
  explicit MeetingEndBoundTest(std::shared_ptr<clock::VirtualClock> time) : MeetingStartTest(time), clock(std::move(time)) {}
  std::shared_ptr<clock::VirtualClock> clock;
};

TEST_F(MeetingEndBoundTest, AListenerThatClosesItsOutputButLivesOnIsKilled) {
  script("say {\"type\":\"ready\",\"loadMs\":1}\nclose\nhang\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  // Virtual time moves only through advance. Advancing before the timer is armed would not count
  // towards the ten seconds, and the kill would never come.
  ASSERT_TRUE(wait_until([&] { return clock->pending_timers() >= 1; })) << "the bound is armed";
  EXPECT_TRUE(meetings->is_running());
  clock->advance(9s);
  EXPECT_TRUE(meetings->is_running());
  clock->advance(1s);
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::meeting: listener ended: signal: 9 (SIGKILL)"));
}

// A listener that ignores `stop`: killed once the bound after the stop has passed, and the meeting
// ends so that the next one can start.
TEST_F(MeetingEndBoundTest, AListenerThatIgnoresStopIsKilled) {
  script("say {\"type\":\"ready\",\"loadMs\":1}\nhang\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  // A running meeting has no deadline: the bound is armed by the stop, not by the start.
  EXPECT_EQ(clock->pending_timers(), 0u);
  EXPECT_TRUE(sim.call("meeting_stop")["ok"].get<bool>());
  ASSERT_TRUE(wait_until([&] { return clock->pending_timers() >= 1; })) << "the bound is armed";
  EXPECT_TRUE(sim.call("meeting_stop")["ok"].get<bool>()) << "a second stop arms no second bound";
  clock->advance(9s);
  EXPECT_TRUE(meetings->is_running());
  clock->advance(1s);
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::meeting: the listener did not stop 10 s after it was told to: killing it"));
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::meeting: listener ended: signal: 9 (SIGKILL)"));
  script("wait stop\n");
  ASSERT_TRUE(meetings->start(sim.app(), std::nullopt));
  EXPECT_TRUE(meetings->is_running()) << "a new meeting starts";
  EXPECT_TRUE(send_sync(&Meetings::stop));
  // One second is far below the bound of ten, so this meeting ends through its own stop line and
  // not through a kill.
  clock->advance(1s);
  ASSERT_TRUE(wait_ended());
}

}  // namespace
}  // namespace tolvenmarch::meeting
