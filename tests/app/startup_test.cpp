/*
 * Runs the application's setup against a simulated event loop, windows and platform, a virtual
 * clock and a temporary home folder, then checks the features called, the windows shown and the
 * files left behind. RecordingFeatures stands in for the real features and notes their calls in
 * order. The fixture builds the application with its main window; a test prepares settings,
 * failures or a back end first and then calls run_setup, because setup acts on what it finds at
 * that moment. The parameterized suites repeat this for the model setting and for start-up
 * visibility.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "history/history.h"
#include "platform/sim/platform.h"
#include "provider/claude_cli.h"
#include "shell/app.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "support/fake_tools.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/runtime.h"

namespace tolvenmarch::app {
namespace {

// Records each call by name; a named call can be made to fail.
struct RecordingFeatures : Features {
  // Guards the three fields below, since the retention clean-up also runs on a thread other than
  // the test's. It is mutable so that the const readers can lock it.
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  // Names for which note returns an error. This has an effect just for calls that return note's
  // result; those that discard it with (void) are recorded and carry on.
  std::set<std::string> failing;
  // Counted apart from calls: its thread could put it at varying places in the list and break the
  // exact order comparison.
  int retention_runs = 0;

  // The name is recorded before the failure is decided, so a failing call still appears in the
  // list.
  Result<void> note(const std::string& name) {
    std::lock_guard lock(mutex);
    calls.push_back(name);
    if (failing.count(name)) return fail(name + " failed");
    return {};
  }
  std::vector<std::string> recorded() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  int retentions() const {
    std::lock_guard lock(mutex);
    return retention_runs;
  }

  Result<void> init_telemetry() override { return note("init_telemetry"); }
  void retention_cleanup() override {
    std::lock_guard lock(mutex);
    ++retention_runs;
  }
  void create_ai_backends() override { (void)note("create_ai_backends"); }
  void create_meetings() override { (void)note("create_meetings"); }
  Result<void> close_open_meetings() override { return note("close_open_meetings"); }
  void manage_claude_cli() override { (void)note("manage_claude_cli"); }
  void start_selection_watch() override { (void)note("start_selection_watch"); }
  Result<void> build_tray() override { return note("build_tray"); }
  std::vector<std::string> apply_hotkeys() override {
    (void)note("apply_hotkeys");
    return {};
  }
  void spawn_update_checks() override { (void)note("spawn_update_checks"); }
  // Joins action and token into one entry, with "-" for a missing token: "run_hotkey_action review
  // -" or "run_hotkey_action main tok".
  void run_hotkey_action(HotkeyAction action, std::optional<std::string> token) override {
    (void)note("run_hotkey_action " + std::string(hotkey_action_word(action)) + " " + token.value_or("-"));
  }
  void notify_still_running() override { (void)note("notify_still_running"); }
};

// Members are destroyed in reverse order, so the runtime goes first, then the application, and the
// temporary folder last, after the objects that may hold files in it. Keep this order when adding
// members.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    // The application takes ownership of the loop, so the raw pointer for pumping is taken before
    // the move.
    auto loop = std::make_unique<shell::SimEventLoop>();
    loop_ = loop.get();
    app = std::make_unique<shell::App>(std::move(loop), std::make_unique<shell::SimWindowFactory>());
    // EXPECT rather than ASSERT, because a fatal assertion needs a return statement that a
    // constructor does not accept.
    EXPECT_TRUE(app->create_window(shell::main_window_options()));
    loop_->pump();
  }

  std::filesystem::path config() const { return dir.path() / "config" / "com.tolvenmarch.desktop"; }
  std::filesystem::path data() const { return dir.path() / "data" / "com.tolvenmarch.desktop"; }
  // Call this before run_setup. The stream is a temporary, so the file is flushed and closed when
  // the statement ends.
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.json") << text;
  }

  Result<Visibility> run_setup(std::vector<std::string> args = {"tolvenmarch"}) {
    // The fixed environment points the home, config and data folders into the temporary directory,
    // which keeps the user's own files out of the test; config() and data() above must match these
    // paths.
    SetupContext context{*app, runtime, clock, platform.platform(), features,
                         env::fixed({{"HOME", dir.path().string()},
                                     {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                     {"XDG_DATA_HOME", (dir.path() / "data").string()}}),
                         std::move(args), settings::Profile::linux, /*log_to_stdout=*/false};
    auto result = setup(context);
    // Handles what setup left queued on the loop, so that a test sees the settled window state and
    // calls.
    loop_->pump();
    return result;
  }
  shell::SimWindow& main_window() { return static_cast<shell::SimWindow&>(*app->window("main")); }

  test::TempDir dir;
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  std::shared_ptr<RecordingFeatures> features = std::make_shared<RecordingFeatures>();
  platform::sim::SimPlatform platform = platform::sim::make();
  std::unique_ptr<shell::App> app;
  shell::SimEventLoop* loop_ = nullptr;
  runtime::Runtime runtime{{.task_threads = 2, .blocking_threads = 2}};
};

TEST_F(StartupTest, StepsRunInOrderAndStatesAreManaged) {
  auto shown = run_setup();
  ASSERT_TRUE(shown) << shown.error();
  // The whole list is compared, so an extra, missing or moved step fails. No hotkey action is in
  // it, as the default arguments request none.
  EXPECT_EQ(features->recorded(), (std::vector<std::string>{"init_telemetry", "create_ai_backends", "create_meetings",
                                                            "close_open_meetings", "manage_claude_cli",
                                                            "start_selection_watch", "build_tray", "apply_hotkeys",
                                                            "spawn_update_checks"}));
  EXPECT_TRUE(app->states().get<settings::SettingsStore>());
  EXPECT_TRUE(app->states().get<history::History>());
  EXPECT_TRUE(std::filesystem::exists(data() / "history.db"));
  EXPECT_TRUE(std::filesystem::exists(data() / "logs" / "Tolvenmarch.log"));
  for (const char* label : {"popup", "quickbar", "subtitles"}) {
    ASSERT_TRUE(app->window(label)) << label;
    EXPECT_FALSE(app->window(label)->state().visible) << label;
  }
}

// The Claude Code back end starts its spare with the model the settings name, not a fixed one.
// The back end's pool is a base listed first, so it outlives the application that holds the back end
// (and its spare's pipes).
struct ClaudePool {
  boost::asio::thread_pool pool{2};
  // join waits for outstanding work to finish, whereas the pool's own destructor would stop it
  // first.
  ~ClaudePool() { pool.join(); }
};

class StartupClaudeModel : public ClaudePool,
                           public StartupTest,
                           public ::testing::WithParamInterface<std::pair<std::string, std::string>> {
 protected:
  tolvenmarch::testing::FakeTools tools;
};

TEST_P(StartupClaudeModel, SpareRunsTheModelSetting) {
  const auto& [settings, model] = GetParam();
  tools.script("claude", "ask", "hang\n");
  write_settings(settings);
  provider::claude_cli::ClaudeConfig config;
  config.work_dir = dir.path() / "claude-workdir";
  // PATH holds just the folder of fake tools, so an installed claude cannot be started by mistake.
  config.env = env::fixed({{"PATH", tools.folder().string()}});
  auto job = job::create();
  ASSERT_TRUE(job);
  auto cli = provider::claude_cli::ClaudeCli::create(*job, pool.get_executor(), clock, config);
  // The recording features create no back end, so the test registers its own before setup, which
  // then finds it among the states and gives it the model.
  app->states().manage(cli);
  auto shown = run_setup();
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(cli->current_model(), model);
  // Starting a process takes real time that the virtual clock does not move, hence the polling: at
  // most 500 rounds of 10 ms, about 5 s.
  for (int i = 0; i < 500 && !cli->spare_pid(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(cli->spare_pid());
  auto runs = tools.runs("claude", "ask");
  for (int i = 0; i < 500 && (runs.empty() || runs[0].args.empty()); ++i) {  // the record is written as the tool starts
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runs = tools.runs("claude", "ask");
  }
  // Exactly one run: a spare started with another model and then replaced would show up as a
  // second record.
  ASSERT_EQ(runs.size(), 1u) << "one spare, started with the setting's model";
  EXPECT_EQ(runs[0].args, provider::claude_cli::spawn_args(model));
}

// A string is taken as it is; a value of the wrong type (7) and a missing key both fall back to
// sonnet.
INSTANTIATE_TEST_SUITE_P(Settings, StartupClaudeModel,
                         ::testing::Values(std::pair<std::string, std::string>{R"({"model":"haiku"})", "haiku"},
                                           std::pair<std::string, std::string>{R"({"model":7})", "sonnet"},
                                           std::pair<std::string, std::string>{"{}", "sonnet"}));

struct VisibilityCase {
  // Empty means that no settings file is written, which differs from a file holding "{}".
  std::string settings;
  std::vector<std::string> args;
  bool launched_by_task;
  Visibility expected;
  std::string hotkey_call;  // empty: no action runs
};

class StartupVisibility : public StartupTest, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(StartupVisibility, FollowsOnboardingBackgroundAndHotkeyRequest) {
  const auto& c = GetParam();
  if (!c.settings.empty()) write_settings(c.settings);
  platform.package->set({.packaged = c.launched_by_task, .launched_by_task = c.launched_by_task});
  auto result = run_setup(c.args);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, c.expected);
  // Both hidden and hidden_hotkey_ran leave the window invisible; they differ in the recorded
  // calls checked next.
  EXPECT_EQ(main_window().state().visible, c.expected == Visibility::shown);
  auto calls = features->recorded();
  auto hotkey_runs = std::count_if(calls.begin(), calls.end(), [](auto& n) { return n.starts_with("run_hotkey_action"); });
  if (c.hotkey_call.empty()) {
    EXPECT_EQ(hotkey_runs, 0);
  } else {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), c.hotkey_call), 1) << ::testing::PrintToString(calls);
  }
}

// With onboarding done, a hotkey request runs its action and keeps the window hidden even without
// --background, and a launch by the task hides it with no argument at all. With onboarding false
// or no settings file, the window is shown and the requested hotkey is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupVisibility,
    ::testing::Values(
        VisibilityCase{R"({"onboarded":true})", {"t", "--hotkey=review"}, false, Visibility::hidden_hotkey_ran,
                       "run_hotkey_action review -"},
        VisibilityCase{R"({"onboarded":true})", {"t", "--background", "--hotkey=main", "--activation-token=tok"}, false,
                       Visibility::hidden_hotkey_ran, "run_hotkey_action main tok"},
        VisibilityCase{R"({"onboarded":true})", {"t", "--background"}, false, Visibility::hidden, ""},
        VisibilityCase{R"({"onboarded":true})", {"t"}, true, Visibility::hidden, ""},
        VisibilityCase{R"({"onboarded":true})", {"t"}, false, Visibility::shown, ""},
        VisibilityCase{R"({"onboarded":false})", {"t", "--background", "--hotkey=auto"}, false, Visibility::shown, ""},
        VisibilityCase{"", {"t", "--hotkey=auto"}, false, Visibility::shown, ""}));

TEST_F(StartupTest, FatalStepsEndSetupWithTheirError) {
  std::filesystem::create_directories(data());
  // 4096 bytes of x are no valid database, so opening the history fails. The folder is made first
  // because ofstream does not create it.
  std::ofstream(data() / "history.db") << std::string(4096, 'x');
  auto result = run_setup();
  ASSERT_FALSE(result);
  // rfind from position 0 can match just at the start, so this tests the prefix.
  EXPECT_EQ(result.error().rfind("error encountered during setup hook: ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("not a database"), std::string::npos) << result.error();
  EXPECT_FALSE(app->window("popup")) << "nothing after the failed step ran";
  EXPECT_FALSE(main_window().state().visible);
}

TEST_F(StartupTest, TrayFailureIsFatalOtherFailuresAreLogged) {
  // The two tolerated steps come before build_tray in setup's order, so one run shows both
  // warnings as well as the fatal error.
  features->failing = {"build_tray", "init_telemetry", "close_open_meetings"};
  log::Capture capture;
  auto result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "error encountered during setup hook: build_tray failed");
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib: usage numbers unavailable: init_telemetry failed"));
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib: could not close unfinished meetings: close_open_meetings failed"));
}

TEST_F(StartupTest, PausedHotkeysAreResumedInFileAndMemory) {
  write_settings(R"({"hotkeysPaused":true,"onboarded":true})");
  ASSERT_TRUE(run_setup());
  auto store = app->states().get<settings::SettingsStore>();
  EXPECT_EQ(store->get_bool("hotkeysPaused"), false);
  std::string text = test::read_file(config() / "settings.json");
  // The input had no space after the colon, so finding one here shows that the file was written
  // anew.
  EXPECT_NE(text.find("\"hotkeysPaused\": false"), std::string::npos) << text;
}

TEST_F(StartupTest, ClosingTheMainWindowHidesItEveryTime) {
  ASSERT_TRUE(run_setup());
  ASSERT_TRUE(main_window().state().visible);
  // The second round closes a window that is already hidden; it must still be notified, which
  // makes the count below 2.
  for (int i = 0; i < 2; ++i) {
    main_window().desktop_does({.kind = shell::WindowEventKind::close_requested});
    loop_->pump();
    EXPECT_FALSE(main_window().state().visible);
  }
  auto calls = features->recorded();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "notify_still_running"), 2);
}

TEST_F(StartupTest, RetentionRunsAtOnceThenEverySixHours) {
  ASSERT_TRUE(run_setup());
  // A sleeper on the clock means the first clean-up is over and the wait has begun; advancing
  // earlier could move time before the wait is set.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(features->retentions(), 1);
  // One second short of the interval, 21599 s, must not wake it; the next second completes 21600
  // s.
  clock->advance(std::chrono::hours(6) - std::chrono::seconds(1));
  EXPECT_EQ(features->retentions(), 1);
  clock->advance(std::chrono::seconds(1));
  // The woken thread runs the second clean-up, then sleeps again.
  for (int i = 0; i < 5000 && features->retentions() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(features->retentions(), 2);
}

}  // namespace
}  // namespace tolvenmarch::app
