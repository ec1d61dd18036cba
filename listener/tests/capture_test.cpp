/*
 * Checks the choice of the application to capture and the capture loop built on it, against a
 * simulated audio system with its own clock. The first half makes single calls to find_target,
 * attribute_session and should_switch. The second half mostly goes through run_for, which runs
 * run_capture on the test's own thread, so changes during a run have to be scheduled with sim.at
 * before it starts. What comes back is a log of events, stamped with the simulated second, and the
 * chunks sent; tests compare these with the scheduled times.
 */
#include "capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture_target.h"
#include "sim_audio.h"

namespace tolvenmarch::listener {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- which application is found ----

struct Player {
  std::uint32_t pid;
  std::string exe;
  float peak;
  bool active;
};

// An empty `app` lets the ranking choose; an empty `chosen` means that the search succeeds and
// finds nothing.
struct ChoiceCase {
  const char* what;
  std::vector<Player> players;
  std::optional<std::string> app;
  std::optional<std::uint32_t> chosen;
};

class ChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, ChoosesByPeakThenActivityThenRank) {
  SimAudioSystem sim;
  for (const auto& player : GetParam().players) {
    sim.add_process(player.pid, player.exe);
    sim.add_session(player.pid, "sink", player.peak, player.active);
  }
  auto found = find_target(sim, GetParam().app, sim.clock());
  ASSERT_TRUE(found);
  if (!GetParam().chosen) {
    EXPECT_FALSE(*found);
    return;
  }
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->pid, *GetParam().chosen);
}

// The cases fix the order of the criteria. chrome.exe at 0.3 beats zoom.exe at 0.0, although
// zoom.exe wins when peak and activity are equal, so peak comes before rank. mpv at 0.9 loses to a
// silent firefox-esr because it is not a meeting app, yet it is taken over a louder zoom.exe when
// asked for by name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceTest,
    testing::Values(
        ChoiceCase{"nothing plays", {}, {}, {}},
        ChoiceCase{"louder wins", {{1, "zoom.exe", 0.0f, true}, {2, "chrome.exe", 0.3f, true}}, {}, 2},
        ChoiceCase{"active wins at equal peak", {{1, "zoom.exe", 0.0f, false}, {2, "chrome.exe", 0.0f, true}}, {}, 2},
        ChoiceCase{"rank decides", {{1, "chrome.exe", 0.0f, false}, {2, "zoom.exe", 0.0f, false}}, {}, 2},
        ChoiceCase{"ms-teams first",
                   {{1, "chrome.exe", 0.0f, false}, {2, "zoom.exe", 0.0f, false}, {3, "ms-teams.exe", 0.0f, false}},
                   {},
                   3},
        ChoiceCase{"linux names ranked alike", {{1, "chromium", 0.0f, false}, {2, "teams-for-linux", 0.0f, false}}, {}, 2},
        ChoiceCase{"linux zoom before firefox", {{1, "firefox", 0.0f, false}, {2, "zoom", 0.0f, false}}, {}, 2},
        ChoiceCase{"debian firefox is a meeting app", {{1, "mpv", 0.9f, true}, {2, "firefox-esr", 0.0f, false}}, {}, 2},
        ChoiceCase{"debian firefox ranked as firefox", {{1, "firefox-esr", 0.0f, false}, {2, "chromium", 0.0f, false}}, {}, 2},
        ChoiceCase{"NaN peak is ignored", {{1, "chrome.exe", kNaN, false}, {2, "zoom.exe", 0.01f, false}}, {}, 2},
        ChoiceCase{"same name, louder process", {{1, "zoom.exe", 0.1f, true}, {2, "zoom.exe", 0.4f, true}}, {}, 2},
        ChoiceCase{"unknown program is not a meeting app", {{1, "mpv", 0.9f, true}}, {}, {}},
        ChoiceCase{"app folds ASCII case", {{1, "zoom.exe", 0.0f, true}}, std::string("Zoom.EXE"), 1},
        ChoiceCase{"app must match whole name", {{1, "zoom.exe", 0.0f, true}}, std::string("zoom"), {}},
        ChoiceCase{"non-ASCII case is not folded", {{1, "Äpp", 0.0f, true}}, std::string("äpp"), {}},
        ChoiceCase{"app outside the list", {{1, "mpv", 0.0f, true}, {2, "zoom.exe", 0.5f, true}}, std::string("mpv"), 1}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "louder wins" becomes
      // "louder_wins"; labels must still differ after that. The cast is needed because isalnum is
      // undefined for negative char values, which the bytes of non-ASCII text can be.
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(CaptureTargetTest, SystemSoundsAndEmptyTableFindNothing) {
  SimAudioSystem sim;
  sim.add_process(1, "ms-teams.exe");
  // Loud, active and with a listed name, so only the system-sounds flag can rule it out.
  sim.add_session(1, "sink", 0.5f, true, /*system_sounds=*/true);
  sim.add_session(9, "sink", 0.5f, true);  // a process missing from the table
  auto found = find_target(sim, std::nullopt, sim.clock());
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

// "zoom.exe" silent and "chrome.exe" peaking at 0.3, both active: a new meter reads 0.0 at first,
// so ranked at once the silent one of better rank would win.
void add_silent_zoom_and_loud_chrome(SimAudioSystem& sim) {
  sim.add_process(1, "zoom.exe");
  sim.add_session(1, "sink", 0.0f, true);
  sim.add_process(2, "chrome.exe");
  sim.add_session(2, "sink", 0.3f, true);
}

TEST(CaptureTargetTest, NewMetersAreGivenTheirFirstReadingBeforeRanking) {
  SimAudioSystem sim;
  add_silent_zoom_and_loud_chrome(sim);
  auto found = find_target(sim, std::nullopt, sim.clock());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->pid, 2u);
  EXPECT_EQ((*found)->sessions.at(0).peak, 0.3f);
  // The meters are kept: a second search has nothing to wait for.
  auto waited_until = sim.clock().monotonic();
  EXPECT_GT(waited_until, clock::Instant{});
  ASSERT_TRUE(find_target(sim, std::nullopt, sim.clock()));
  EXPECT_EQ(sim.clock().monotonic(), waited_until);
}

TEST(CaptureTargetTest, PausedSessionsAreNotWaitedFor) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  sim.add_session(1, "sink", 0.0f, /*active=*/false);
  auto found = find_target(sim, std::nullopt, sim.clock());
  ASSERT_TRUE(found && *found);
  // The clock has not moved, although the session reads 0.0 just like an unsettled meter: being
  // inactive, it is returned at once.
  EXPECT_EQ(sim.clock().monotonic(), clock::Instant{});
}

TEST(CaptureTargetTest, SearchErrorCarriesTheMessage) {
  SimAudioSystem sim;
  sim.fail_search("connection refused");
  auto found = find_target(sim, std::nullopt, sim.clock());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "connection refused");
}

// A chain of processes from the session's own (first) upwards.
std::optional<std::uint32_t> attributed(const std::vector<std::string>& chain) {
  ProcessTable table;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Each process gets the next pid as its parent: {"aux", "zoom.exe"} becomes 100 under 101 and
    // 101 under 102, which is not in the table. The match is then pid 101, level 1.
    table[static_cast<std::uint32_t>(100 + i)] = ProcessInfo{chain[i], static_cast<std::uint32_t>(100 + i + 1)};
  }
  auto match = attribute_session(table, 100, std::nullopt);
  if (!match) return std::nullopt;
  return match->second - 100;  // the level of the match above the session's process
}

TEST(CaptureTargetTest, AttributionWalk) {
  EXPECT_EQ(attributed({"helper", "renderer", "ms-teams.exe", "init"}), 2u);
  // A match moves up while the parent has the same name, so the topmost chrome.exe of the run is
  // taken.
  EXPECT_EQ(attributed({"chrome.exe", "chrome.exe", "explorer.exe"}), 1u);
  // bash breaks the run, so the second chrome.exe is not reached.
  EXPECT_EQ(attributed({"chrome.exe", "bash", "chrome.exe"}), 0u);
  // The top of the chain's parent is missing from the table: the match stays.
  EXPECT_EQ(attributed({"aux", "zoom.exe"}), 1u);
  // Eight processes are looked at: the seventh ancestor is the last.
  EXPECT_EQ(attributed({"a", "b", "c", "d", "e", "f", "g", "zoom.exe"}), 7u);
  EXPECT_EQ(attributed({"a", "b", "c", "d", "e", "f", "g", "h", "zoom.exe"}), std::nullopt);
  EXPECT_EQ(attributed({"a", "b"}), std::nullopt);
}

TEST(CaptureTargetTest, AttributionStopsAtAProcessThatIsItsOwnParent) {
  // The parent pid equals the process's own, so a walk that simply followed parents would not
  // leave it.
  ProcessTable table{{5, {"zoom.exe", 5}}};
  auto match = attribute_session(table, 5, std::nullopt);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->second, 5u);
}

TEST(CaptureTargetTest, ShouldSwitch) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  auto session = sim.add_session(1, "sink", 0.9f, true);
  // Searches again on each call, because a Target carries the peaks read during its search.
  // Dereferencing twice relies on zoom.exe being found, even with a NaN or failed peak.
  auto candidate = [&] { return **find_target(sim, std::nullopt, sim.clock()); };
  EXPECT_FALSE(should_switch(1, candidate()));  // the same process, however loud
  EXPECT_TRUE(should_switch(2, candidate()));
  sim.set_peak(session, 0.02f);
  EXPECT_TRUE(should_switch(2, candidate()));
  sim.set_peak(session, 0.0199f);
  EXPECT_FALSE(should_switch(2, candidate()));
  sim.set_peak(session, kNaN);
  EXPECT_FALSE(should_switch(2, candidate()));
  sim.set_peak(session, std::nullopt);  // a failed read counts as silence
  EXPECT_FALSE(should_switch(2, candidate()));
  EXPECT_FALSE(should_switch(2, Target{"zoom.exe", 1, {}}));
}

// ---- the capture thread ----

struct Run {
  std::vector<std::string> events;  // "<whole seconds> <json>"
  std::vector<AudioChunk> chunks;
  Result<void> result;
};

// Runs the capture until `limit` of simulated time or its own earlier end, then collects what it
// sent. The scheduled lambda refers to the local `stop`, so a simulation is used for one run only.
Run run_for(SimAudioSystem& sim, clock::Duration limit, std::optional<std::string> app = {}) {
  std::atomic<bool> stop = false;
  sim.at(limit, [&] { stop = true; });
  // Nothing is received until the capture has returned, so the channel has to hold the full run:
  // about 650 chunks for 65 s.
  auto [sender, receiver] = make_channel<AudioChunk>();
  Run run;
  protocol::EventSink sink = [&](const protocol::Event& event) {
    // Rounded down to whole seconds, which lets the expected logs ignore where in a second an
    // event falls.
    auto at = std::chrono::duration_cast<std::chrono::seconds>(sim.clock().monotonic() - clock::Instant{});
    run.events.push_back(std::to_string(at.count()) + " " + protocol::format_event(event));
  };
  run.result = run_capture(sim, sender, app, stop, sink, sim.clock());
  AudioChunk chunk;
  while (receiver.try_receive(chunk) == Received::value) run.chunks.push_back(std::move(chunk));
  return run;
}

const std::string kZoomSource = R"({"type":"source","app":"zoom.exe","pid":1,"mode":"process","device":null})";
const std::string kSilent = R"({"type":"silent","secs":30})";

TEST(CaptureThreadTest, NothingFoundHandsOverSilenceAndReportsSilentOnce) {
  SimAudioSystem sim;
  auto run = run_for(sim, 65s);
  ASSERT_TRUE(run.result);
  // The run passes second 60, where a repeated report would have come.
  EXPECT_THAT(run.events, ElementsAre("30 " + kSilent));
  EXPECT_NEAR(static_cast<double>(run.chunks.size()), 650, 2);
  for (const auto& chunk : run.chunks) {
    ASSERT_EQ(chunk.size(), kChunkSamples);
    ASSERT_EQ(chunk.front(), 0.0f);
  }
}

TEST(CaptureThreadTest, CapturesTheAppAndReportsEachSilenceOfThirtySeconds) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  auto session = sim.add_session(1, "sink", 0.3f, true);
  sim.set_process_level(1, 0.1f);
  // Both signs of sound stop here, the captured level and the session's peak, so the thirty
  // seconds run from 5 to 35.
  sim.at(5s, [&] {
    sim.set_process_level(1, 0.0f);
    sim.set_peak(session, 0.0f);
  });
  // The level alone returns, with the peak still 0; that is enough to end the silence, and the
  // next report counts from 45 to 75.
  sim.at(40s, [&] { sim.set_process_level(1, 0.1f); });
  sim.at(45s, [&] { sim.set_process_level(1, 0.0f); });
  auto run = run_for(sim, 80s);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.events, ElementsAre("0 " + kZoomSource, "35 " + kSilent, "75 " + kSilent));
  EXPECT_EQ(run.chunks.at(10), AudioChunk(kChunkSamples, 0.1f));
}

TEST(CaptureThreadTest, VoiceAndPlayingThresholdsAreInclusive) {
  // Each pair puts one sign exactly at its threshold and the other at zero, so each has to hold
  // off `silent` by itself for longer than thirty seconds.
  for (auto [level, peak] : {std::pair{kVoiceRms, 0.0f}, std::pair{0.0f, kPlayingPeak}}) {
    SimAudioSystem sim;
    sim.add_process(1, "zoom.exe");
    sim.add_session(1, "sink", peak, true);
    sim.add_device("sink", "Speakers");
    sim.set_process_level(1, level);
    auto run = run_for(sim, 40s);
    ASSERT_TRUE(run.result);
    for (const auto& event : run.events) EXPECT_EQ(event.find("silent"), std::string::npos) << level << " " << peak;
  }
}

TEST(CaptureThreadTest, TheAppThatPlaysIsCapturedFirstOverASilentOneOfBetterRank) {
  SimAudioSystem sim;
  add_silent_zoom_and_loud_chrome(sim);
  sim.set_process_level(2, 0.2f);
  auto run = run_for(sim, 12s);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.events, ElementsAre(R"(0 {"type":"source","app":"chrome.exe","pid":2,"mode":"process","device":null})"));
  // One process capture in the whole run: zoom.exe was not started first and then left.
  EXPECT_EQ(sim.process_captures(), 1);
}

TEST(CaptureThreadTest, SwitchesToALouderAppAfterTenSecondsOfSilence) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  sim.add_session(1, "sink", 0.0f, true);
  // chrome.exe arrives at 3 s, but the switch comes at 10 s: the wait counts the silence of
  // zoom.exe, not the presence of the other.
  sim.at(3s, [&] {
    sim.add_process(2, "chrome.exe");
    sim.add_session(2, "sink", 0.3f, true);
    sim.set_process_level(2, 0.2f);
  });
  auto run = run_for(sim, 15s);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.events,
              ElementsAre("0 " + kZoomSource,
                          R"(10 {"type":"source","app":"chrome.exe","pid":2,"mode":"process","device":null})"));
  EXPECT_EQ(run.chunks.back(), AudioChunk(kChunkSamples, 0.2f));
}

TEST(CaptureThreadTest, TargetExitStartsTheSearchAgain) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  sim.add_session(1, "sink", 0.3f, true);
  sim.set_process_level(1, 0.1f);
  sim.add_process(2, "slack", 0);
  sim.add_session(2, "sink", 0.0f, false);
  sim.at(3500ms, [&] { sim.end_process(1); });
  auto run = run_for(sim, 8s);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.events,
              ElementsAre("0 " + kZoomSource, R"(4 {"type":"source","app":"slack","pid":2,"mode":"process","device":null})"));
}

TEST(CaptureThreadTest, FallsBackToTheDeviceOnceWhenTheProcessCaptureIsSilentWhilePlaying) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  // The two sessions of one process play on different devices; the louder one, 0.2 on "sink",
  // decides which device is captured.
  sim.add_session(1, "quiet-sink", 0.05f, true);
  sim.add_session(1, "sink", 0.2f, true);
  sim.add_device("quiet-sink", "Headset");
  sim.add_device("sink", "Speakers", 0.25f);
  sim.set_process_level(1, 0.0f);
  // Silence on the device must not start another fallback, although the session's peaks still say
  // it is playing.
  sim.at(10s, [&] { sim.set_device_level("sink", 0.0f); });  // the device goes quiet too
  auto run = run_for(sim, 20s);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.events,
              ElementsAre("0 " + kZoomSource,
                          R"(2 {"type":"source","app":"zoom.exe","pid":1,"mode":"device","device":"Speakers"})"));
  EXPECT_EQ(sim.device_captures(), 1);
  EXPECT_EQ(run.chunks.at(50), AudioChunk(kChunkSamples, 0.25f));
}

TEST(CaptureThreadTest, MuteIsReportedInDeviceModeAndHoldsBackSilenceAndRediscovery) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  auto session = sim.add_session(1, "sink", 0.2f, true);
  sim.add_device("sink", "Speakers");
  sim.at(5s, [&] {
    // From here zoom.exe is silent and chrome.exe louder, so without the mute a switch would come
    // after ten seconds and, failing that, `silent` after thirty.
    sim.set_device_mute("sink", true, 1.0f);
    sim.set_peak(session, 0.0f);
    sim.add_process(2, "chrome.exe");
    sim.add_session(2, "other", 0.5f, true);
  });
  sim.at(50s, [&] { sim.set_device_mute("sink", false, 0.0f); });  // a volume of 0 is muted too
  sim.at(55s, [&] { sim.set_device_mute("sink", false, 0.5f); });
  // Ends 3 s after the unmute, before ten seconds of unmuted silence could bring in chrome.exe.
  auto run = run_for(sim, 58s);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.events,
              ElementsAre("0 " + kZoomSource,
                          R"(2 {"type":"source","app":"zoom.exe","pid":1,"mode":"device","device":"Speakers"})",
                          R"(5 {"type":"muted","muted":true})", R"(55 {"type":"muted","muted":false})"));
}

TEST(CaptureThreadTest, ProcessModeNeverReportsMute) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  sim.add_session(1, "sink", 0.0f, true);
  sim.add_device("sink", "Speakers");
  sim.set_device_mute("sink", true, 0.0f);
  // Audible capture keeps it in process mode, though the device is both muted and at volume 0.
  sim.set_process_level(1, 0.1f);
  auto run = run_for(sim, 10s);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.events, ElementsAre("0 " + kZoomSource));
}

TEST(CaptureThreadTest, RefreshErrorEndsTheCaptureWithItsMessage) {
  SimAudioSystem sim;
  sim.add_process(1, "zoom.exe");
  sim.add_session(1, "sink", 0.3f, true);
  sim.set_process_level(1, 0.1f);
  // Falls between two refreshes, so the error appears at the next one, at 5 s, and not at 3 s.
  sim.at(3s, [&] { sim.fail_search("sound server went away"); });
  auto run = run_for(sim, 20s);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "sound server went away");
  EXPECT_THAT(run.events, ElementsAre("0 " + kZoomSource));
  EXPECT_NEAR(static_cast<double>(run.chunks.size()), 50, 1);  // the refresh at the fifth second failed
}

TEST(CaptureThreadTest, EndsWhenTheMainLoopIsGoneWhileSearching) {
  SimAudioSystem sim;
  std::atomic<bool> stop = false;
  auto [sender, receiver] = make_channel<AudioChunk>();
  { auto drop = std::move(receiver); }
  // `stop` is never set and the receiver is already destroyed, so only the closed channel can end
  // this call; that counts as success.
  auto ended = run_capture(sim, sender, std::nullopt, stop, [](const protocol::Event&) {}, sim.clock());
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tolvenmarch::listener
