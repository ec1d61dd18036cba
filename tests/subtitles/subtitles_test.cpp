#include "subtitles/subtitles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>
#include <thread>

#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "shell/sim_shell.h"

namespace tolvenmarch::subtitles {
namespace {

using shell::Json;
using Ops = std::vector<std::string>;

const platform::Monitor kFullHd{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true};
const platform::Monitor kRightHd{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1.0, false};
const platform::Monitor kScaled{{0, 0, 2880, 1620}, {0, 0, 2880, 1620}, 1.5, true};

env::Env env_with(std::optional<std::string> capture) {
  return [capture](std::string_view name) -> std::optional<std::string> {
    if (name == kCaptureSwitch) return capture;
    return std::nullopt;
  };
}

// The simulated shell's `subtitles` window with the bar attached, a scripted desktop and a clock
// that moves only when told.
struct Rig {
  shell::testing::SimShell sim;
  platform::sim::SimPlatform desktop = platform::sim::make();
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  std::shared_ptr<SubtitlesBar> bar;

  explicit Rig(std::vector<platform::Monitor> monitors = {kFullHd}, std::optional<std::string> capture = std::nullopt,
               Mode mode = Mode::in_program) {
    desktop.desktop->set_monitors(std::move(monitors));
    bar = attach(sim.app(), sim.app().window(kLabel), desktop.desktop, clock, env_with(capture));
    install_subtitles_commands(sim.table(), mode);
    sim.loop().pump();
  }
  shell::SimWindow& window() { return sim.window(std::string(kLabel)); }
  SubtitlesState& state() { return *bar->state(); }
  void pump() { sim.loop().pump(); }
  // An operation of the bar, then what reached the window.
  Ops ops(const std::function<void()>& act) {
    pump();
    window().clear();
    act();
    pump();
    return window().operations();
  }
  void call(const char* cmd, const Json& args = Json::object()) { sim.call(cmd, args, std::string(kLabel)); }
  void later(std::chrono::milliseconds by) { clock->advance(by); }
  // The user drags the bar's edges: the window system reports its new logical size.
  void user_resizes(int width, int height) {
    sim.app().loop().post([this, width, height] {
      window().desktop_does({shell::WindowEventKind::resized, {}, shell::Size{width, height}, false});
    });
    pump();
  }
  void user_moves(int x, int y) {
    sim.app().loop().post([this, x, y] {
      window().desktop_does({shell::WindowEventKind::moved, shell::Point{x, y}, {}, false});
    });
    pump();
  }
  std::vector<std::string> resized_events() {
    std::vector<std::string> found;
    for (const auto& line : sim.events(std::string(kLabel)))
      if (line.starts_with("subtitles:resized")) found.push_back(line);
    return found;
  }
};

TEST(SubtitlesWindow, OptionsAreThoseOfTheBar) {
  const shell::WindowOptions o = window_options();
  EXPECT_EQ(o.label, "subtitles");
  EXPECT_EQ(o.title, "Tolvenmarch");
  EXPECT_EQ(o.size, (shell::Size{760, 150}));
  EXPECT_EQ(o.min_size, (shell::Size{420, 100}));
  EXPECT_TRUE(o.resizable && o.transparent && o.always_on_top && o.skip_taskbar && o.never_focused);
  EXPECT_FALSE(o.decorated || o.focus_on_show);
}

TEST(SubtitlesWindow, ThePlaceFollowsShowsHidesAndMonitors) {
  struct Case {
    std::string name;
    std::vector<platform::Monitor> monitors;
    std::function<Ops(Rig&)> act;
    Ops expected;
    std::optional<SubtitlesPlace> place;  // current_place afterwards
  };
  const Case cases[] = {
      {"first show: centred, bottom 96 above the work area's bottom", {kFullHd},
       [](Rig& r) { return r.ops([&] { r.bar->show(); }); }, {"move 580,834", "resize 760x150", "show"},
       SubtitlesPlace{580, 984, 760, 150}},
      {"at 150 % the margin is 144 physical pixels", {kScaled},
       [](Rig& r) {
         r.sim.app().loop().post([&] { r.window().desktop_sets_scale(1.5); });
         return r.ops([&] { r.bar->show(); });
       },
       {"move 580,834", "resize 760x150", "show"}, SubtitlesPlace{870, 1476, 1140, 225}},
      {"hide then show: back at the remembered place and size", {kFullHd},
       [](Rig& r) {
         r.bar->show();
         r.pump();
         r.later(std::chrono::seconds(1));
         r.user_moves(100, 200);
         r.user_resizes(800, 180);
         r.bar->hide();
         return r.ops([&] { r.bar->show(); });
       },
       {"move 100,200", "resize 800x180", "show"}, SubtitlesPlace{100, 380, 800, 180}},
      {"the remembered place's monitor was removed: default place", {kFullHd, kRightHd},
       [](Rig& r) {
         r.bar->show();
         r.pump();
         r.later(std::chrono::seconds(1));
         r.user_moves(2500, 300);
         r.bar->hide();
         r.desktop.desktop->set_monitors({kFullHd});
         return r.ops([&] { r.bar->show(); });
       },
       {"move 580,834", "resize 760x150", "show"}, SubtitlesPlace{580, 984, 760, 150}},
      {"two shows: the second does not move the bar", {kFullHd},
       [](Rig& r) {
         r.bar->show();
         return r.ops([&] { r.bar->show(); });
       },
       {"show"}, SubtitlesPlace{580, 984, 760, 150}},
      {"a hide before the first show stores nothing", {kFullHd},
       [](Rig& r) {
         r.bar->hide();
         EXPECT_FALSE(r.state().fields().remembered);
         return r.ops([&] { r.bar->show(); });
       },
       {"move 580,834", "resize 760x150", "show"}, SubtitlesPlace{580, 984, 760, 150}},
      {"no monitor at all: shown where it is", {},
       [](Rig& r) { return r.ops([&] { r.bar->show(); }); }, {"show"}, SubtitlesPlace{0, 600, 800, 600}},  // the simulated window's first size
  };
  for (const auto& c : cases) {
    Rig rig(c.monitors);
    EXPECT_EQ(c.act(rig), c.expected) << c.name;
    EXPECT_EQ(rig.bar->current_place(), c.place) << c.name;
    EXPECT_TRUE(rig.state().fields().visible) << c.name;
  }
}

TEST(SubtitlesWindow, SizeRequestsAreHeldRoundedAndResizeAroundTheCentre) {
  struct Case {
    double width, height;
    LogicalSize stored;
    Ops ops;
  } cases[] = {
      {100, 5000, {420, 1200}, {"move 750,-96", "resize 420x1080"}},  // held to the work area's height
      {800.4, 150.5, {800, 151}, {"move 560,833", "resize 800x151"}},
      {760, 150, {760, 150}, {}},  // stored, and the window already has that size
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.bar->show();
    const Ops ops = rig.ops([&] { rig.call("subtitles_size", {{"width", c.width}, {"height", c.height}}); });
    EXPECT_EQ(rig.state().fields().size, c.stored) << c.width;
    EXPECT_EQ(ops, c.ops) << c.width;
  }
}

TEST(SubtitlesWindow, ASizeBeforeTheFirstShowIsOnlyStored) {
  Rig rig;
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_size", {{"width", 900}, {"height", 200}}); }), Ops{});
  EXPECT_EQ(rig.ops([&] { rig.bar->show(); }), (Ops{"move 510,784", "resize 900x200", "show"}));
}

// The scripted desktop, with a hook that runs at each monitor lookup before it answers.
class WatchedDesktop final : public platform::Desktop {
 public:
  explicit WatchedDesktop(std::shared_ptr<platform::Desktop> inner) : inner_(std::move(inner)) {}
  std::function<void()> on_monitors;

  platform::WindowId foreground_window() override { return inner_->foreground_window(); }
  std::string window_title(platform::WindowId w) override { return inner_->window_title(w); }
  std::optional<std::uint32_t> window_pid(platform::WindowId w) override { return inner_->window_pid(w); }
  std::optional<std::filesystem::path> process_image_path(platform::WindowId w) override {
    return inner_->process_image_path(w);
  }
  std::optional<std::string> program_description(platform::WindowId w) override { return inner_->program_description(w); }
  std::vector<platform::WindowId> app_windows() override { return inner_->app_windows(); }
  bool bring_to_front(platform::WindowId w) override { return inner_->bring_to_front(w); }
  void close_windows_titled(std::string_view title) override { inner_->close_windows_titled(title); }
  std::vector<platform::Monitor> monitors() override {
    if (on_monitors) on_monitors();
    return inner_->monitors();
  }
  std::optional<platform::Point> cursor_position() override { return inner_->cursor_position(); }

 private:
  std::shared_ptr<platform::Desktop> inner_;
};

// The page's first sizes and fits reach the bar on the command threads while the parent's first show
// is placing it on another. Whichever comes first, the bar ends at its default place for the newest
// size: a call that came in while the show was placing must not move the bar by the window's frame
// from before the show (the simulated window starts at 0,0, 800 × 600). A few rounds, since the
// page's thread may also start too late to read the old frame.
TEST(SubtitlesWindow, ASizeDuringTheFirstShowLeavesTheBarAtItsDefaultPlace) {
  for (int round = 0; round < 10; ++round) {
    Rig rig;
    auto desktop = std::make_shared<WatchedDesktop>(rig.desktop.desktop);
    auto bar = std::make_shared<SubtitlesBar>(rig.sim.app(), desktop, rig.clock, rig.bar->state());
    std::atomic<bool> page_called{false};
    std::thread page;
    const auto shower = std::this_thread::get_id();
    // At the show's first monitor lookup the page calls. The page's own lookup (which comes once it
    // has read the bar's place) waits until the show has applied its place, so that a place read
    // before the show's would land after it.
    desktop->on_monitors = [&] {
      if (std::this_thread::get_id() != shower) {
        while (!rig.state().fields().app_place) std::this_thread::yield();
        return;
      }
      if (page.joinable()) return;
      page = std::thread([&] {
        page_called = true;
        bar->size(760, 149);
      });
      while (!page_called) std::this_thread::yield();
    };
    bar->show();
    page.join();
    rig.pump();
    EXPECT_EQ(bar->current_place(), (SubtitlesPlace{580, 984, 760, 149})) << "round " << round;
    EXPECT_EQ(rig.window().state().position, (shell::Point{580, 835})) << "round " << round;
    if (HasFailure()) break;
  }
}

// The simulated loop with a gate: the next post is held back until released, so that the loop hears
// of it after everything posted meanwhile (as when the thread that made it is preempted just before).
class GatedLoop final : public shell::EventLoop {
 public:
  void post(shell::Job job) override {
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(hold_next_, false)) {
        held_.push_back(std::move(job));
        return;
      }
    }
    inner_.post(std::move(job));
  }
  bool on_loop_thread() const override { return inner_.on_loop_thread(); }
  void run() override { inner_.run(); }
  void quit() override { inner_.quit(); }

  void hold_next() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  std::size_t release() {
    std::vector<shell::Job> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& job : held) inner_.post(std::move(job));
    return held.size();
  }
  void pump() { inner_.pump(); }

 private:
  shell::SimEventLoop inner_;
  std::mutex mutex_;
  bool hold_next_ = false;
  std::vector<shell::Job> held_;
};

// Two sizes decided one after the other, whose words reach the loop in the other order: the window
// ends at the newer one's place, and the older place is never applied.
TEST(SubtitlesWindow, TheWindowEndsAtTheNewestPlaceWhenTheLoopHearsOfAnOlderOneLast) {
  auto owned = std::make_unique<GatedLoop>();
  GatedLoop& loop = *owned;
  auto clock = std::make_shared<clock::VirtualClock>();
  shell::App app(std::move(owned), std::make_unique<shell::SimWindowFactory>(), shell::AppOptions{.clock = clock});
  platform::sim::SimPlatform desktop = platform::sim::make();
  desktop.desktop->set_monitors({kFullHd});
  auto created = app.create_window(window_options());
  ASSERT_TRUE(created.has_value());
  auto& window = static_cast<shell::SimWindow&>(**created);
  auto bar = attach(app, *created, desktop.desktop, clock, env_with(std::nullopt));
  bar->show();
  loop.pump();
  window.clear();

  loop.hold_next();
  bar->size(900, 200);   // 510,984 900 × 200, held back
  bar->size(1000, 250);  // 460,984 1000 × 250, from the first one's place
  ASSERT_EQ(loop.release(), 1u);
  loop.pump();
  EXPECT_EQ(bar->current_place(), (SubtitlesPlace{460, 984, 1000, 250}));
  EXPECT_EQ(window.operations(), (Ops{"move 460,734", "resize 1000x250"}));
  EXPECT_EQ(window.state().position, (shell::Point{460, 734}));
  EXPECT_EQ(window.state().size, (shell::Size{1000, 250}));
}

TEST(SubtitlesWindow, FitsLowerTheMinimumBeforeAShrinkAndRaiseItAfterAGrowth) {
  Rig rig;
  rig.bar->show();
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_fit", {{"width", 900}, {"height", 200}}); }),
            (Ops{"move 510,784", "resize 900x200", "min 900x200"}));
  EXPECT_EQ(rig.bar->current_place(), (SubtitlesPlace{510, 984, 900, 200}));
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_fit", {{"width", 424}, {"height", 149}}); }),
            (Ops{"min 424x149", "move 580,834", "resize 760x150"}));
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_fit", {{"width", 3000}, {"height", 10}}); }),
            (Ops{"move 0,834", "resize 1920x150", "min 2400x60"}));
  EXPECT_EQ(rig.state().fields().fit, (LogicalSize{2400, 60}));
}

TEST(SubtitlesWindow, AFitBeforeTheFirstShowOnlySetsTheMinimum) {
  Rig rig;
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_fit", {{"width", 424}, {"height", 149}}); }), (Ops{"min 424x149"}));
}

TEST(SubtitlesWindow, TheUsersResizeIsSentOnceAndAFitSoonAfterLeavesTheBarAlone) {
  Rig rig;
  rig.bar->show();
  rig.pump();
  rig.later(std::chrono::milliseconds(500));
  rig.user_resizes(900, 200);
  EXPECT_EQ(rig.resized_events(), (std::vector<std::string>{R"(subtitles:resized {"width":900.0,"height":200.0})"}));
  EXPECT_TRUE(rig.sim.events("main").empty());  // to the subtitles window only
  EXPECT_EQ(rig.state().fields().size, (LogicalSize{900, 200}));
  // The page sends the size back: already stored.
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_size", {{"width", 900}, {"height", 200}}); }), Ops{});
  rig.later(std::chrono::milliseconds(400));
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_fit", {{"width", 950}, {"height", 220}}); }), (Ops{"min 950x220"}));
  rig.later(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_fit", {{"width", 960}, {"height", 230}}); }),
            (Ops{"move 550,804", "resize 960x230", "min 960x230"}));
  EXPECT_TRUE(rig.resized_events().empty());  // since the last clear: the program's own resize sends none
}

TEST(SubtitlesWindow, ResizeEventsThatAreNotTheUsersAreIgnored) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> before;
    int width, height;
  } cases[] = {
      {"not yet shown", [](Rig&) {}, 800, 200},
      {"minimised", [](Rig& r) { r.bar->show(); r.pump(); r.later(std::chrono::seconds(1)); }, 0, 0},
      {"the program's own size, 499,999,999 ns later",
       [](Rig& r) {
         r.bar->show();
         r.pump();
         r.clock->advance(std::chrono::nanoseconds(499'999'999));
       },
       760, 150},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.before(rig);
    rig.user_resizes(c.width, c.height);
    EXPECT_TRUE(rig.resized_events().empty()) << c.name;
    EXPECT_FALSE(rig.state().fields().user_resized_at) << c.name;
  }
  Rig rig;  // the same size half a second later is the user's
  rig.bar->show();
  rig.pump();
  rig.clock->advance(std::chrono::nanoseconds(500'000'000));
  rig.user_resizes(760, 150);
  EXPECT_EQ(rig.resized_events().size(), 1u);
}

TEST(SubtitlesWindow, TheProgramsOwnSizesReportedLateAreNotTheUsers) {
  // A busy window system reports the sizes the program gave the bar seconds later: each of them,
  // or only the last.
  const std::vector<std::vector<shell::Size>> reports = {{{800, 200}, {900, 240}}, {{900, 240}}};
  for (const auto& reported : reports) {
    Rig rig;
    rig.sim.app().loop().post([&] { rig.window().stops_reporting_sizes(); });
    rig.bar->show();
    rig.pump();
    rig.call("subtitles_size", {{"width", 800}, {"height", 200}});
    rig.call("subtitles_size", {{"width", 900}, {"height", 240}});
    rig.pump();
    rig.later(std::chrono::seconds(2));
    for (const auto& size : reported) rig.user_resizes(size.width, size.height);
    EXPECT_TRUE(rig.resized_events().empty()) << "reports: " << reported.size();
    EXPECT_FALSE(rig.state().fields().user_resized_at) << "reports: " << reported.size();
    // A size the program gave earlier is the user's once the window has reported past it.
    rig.later(std::chrono::seconds(1));
    rig.user_resizes(800, 200);
    EXPECT_EQ(rig.resized_events(), (std::vector<std::string>{R"(subtitles:resized {"width":800.0,"height":200.0})"}))
        << "reports: " << reported.size();
  }
}

TEST(SubtitlesWindow, TheResizedSizeIsLogicalAtTheWindowsScale) {
  Rig rig({kScaled});
  rig.sim.app().loop().post([&] { rig.window().desktop_sets_scale(1.5); });
  rig.pump();
  rig.bar->show();
  rig.pump();
  rig.later(std::chrono::seconds(1));
  rig.user_resizes(801, 201);  // logical pixels of the window system; 1201.5 × 301.5 physical
  EXPECT_EQ(rig.resized_events(), (std::vector<std::string>{R"(subtitles:resized {"width":801.0,"height":201.0})"}));
}

TEST(SubtitlesWindow, ClickThroughLeavesTheHeaderAndTheEdgesClickable) {
  struct Case {
    std::string name;
    platform::Monitor monitor;
    platform::Point cursor;
    bool through;
  } cases[] = {
      // The bar at 580,834 760×150 on the plain screen; 870,1251 1140×225 at 150 %.
      {"middle of the text", kFullHd, {960, 930}, true},
      {"outside the bar", kFullHd, {100, 100}, true},
      {"header strip", kFullHd, {960, 869}, false},
      {"just below the header", kFullHd, {960, 870}, true},
      {"left edge band", kFullHd, {584, 930}, false},
      {"just inside the left band", kFullHd, {585, 930}, true},
      {"right edge band", kFullHd, {1335, 930}, false},
      {"bottom edge band", kFullHd, {960, 979}, false},
      {"just above the bottom band", kFullHd, {960, 978}, true},
      {"scaled header is 54 physical", kScaled, {1400, 1304}, false},
      {"scaled below the header", kScaled, {1400, 1305}, true},
      {"scaled left band is 7.5", kScaled, {877, 1400}, false},
      {"scaled inside the left band", kScaled, {878, 1400}, true},
  };
  for (const auto& c : cases) {
    Rig rig({c.monitor});
    rig.sim.app().loop().post([&] { rig.window().desktop_sets_scale(c.monitor.scale); });
    rig.pump();
    rig.bar->show();
    rig.desktop.desktop->set_cursor(c.cursor);
    const Ops ops = rig.ops([&] { rig.bar->update_click_through(); });
    EXPECT_EQ(ops, (Ops{c.through ? "click-through on" : "click-through off"})) << c.name;
    EXPECT_EQ(rig.state().fields().click_through, c.through) << c.name;
    EXPECT_EQ(rig.window().state().click_through, c.through) << c.name;
    // Applied once: the same wish is not sent again.
    EXPECT_EQ(rig.ops([&] { rig.bar->update_click_through(); }), Ops{}) << c.name;
  }
}

// The page's look panel stays open across a hide, and the page says nothing more until the panel
// changes: at the next show the open panel takes every click again, until the page closes it.
TEST(SubtitlesWindow, TheLookPanelTakesEveryClickAlsoAfterAHide) {
  Rig rig;
  EXPECT_EQ(rig.ops([&] { rig.bar->update_click_through(); }), Ops{});  // hidden: nothing
  rig.bar->show();
  rig.desktop.desktop->set_cursor(platform::Point{960, 930});
  EXPECT_EQ(rig.ops([&] { rig.bar->update_click_through(); }), Ops{"click-through on"});
  rig.call("subtitles_interactive", {{"on", true}});
  EXPECT_EQ(rig.ops([&] { rig.bar->update_click_through(); }), Ops{"click-through off"});
  EXPECT_EQ(rig.ops([&] { rig.call("subtitles_hide"); }), Ops{"hide"});
  EXPECT_FALSE(rig.state().fields().visible);
  rig.bar->show();
  EXPECT_EQ(rig.ops([&] { rig.bar->update_click_through(); }), Ops{}) << "the panel still takes the clicks";
  EXPECT_FALSE(rig.window().state().click_through);
  rig.call("subtitles_interactive", {{"on", false}});
  EXPECT_EQ(rig.ops([&] { rig.bar->update_click_through(); }), Ops{"click-through on"});
}

TEST(SubtitlesWindow, TheClickThroughThreadFollowsTheCursor) {
  Rig rig;
  rig.bar->show();
  rig.pump();
  rig.desktop.desktop->set_cursor(platform::Point{960, 930});
  // A bar of the test's own, so that the thread ends (and is joined) before the shell goes.
  auto own = std::make_shared<SubtitlesBar>(rig.sim.app(), rig.desktop.desktop, rig.clock, rig.bar->state());
  std::thread passes(click_through_thread, std::weak_ptr<SubtitlesBar>(own));
  auto wait_for = [&](bool through) {
    for (int round = 0; round < 5000 && rig.window().state().click_through != through; ++round) {
      rig.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return rig.window().state().click_through == through;
  };
  EXPECT_TRUE(wait_for(true));
  rig.desktop.desktop->set_cursor(platform::Point{960, 850});
  EXPECT_TRUE(wait_for(false));
  own.reset();
  passes.join();
}

TEST(SubtitlesWindow, TheClickThroughThreadSleepsWhileHiddenWakesAtAShowAndEndsWithTheBar) {
  Rig rig;
  rig.desktop.desktop->set_cursor(platform::Point{960, 930});
  auto own = std::make_shared<SubtitlesBar>(rig.sim.app(), rig.desktop.desktop, rig.clock, rig.bar->state());
  std::thread passes(click_through_thread, std::weak_ptr<SubtitlesBar>(own));
  // Started while hidden: the show wakes it, and its passes then follow the cursor.
  rig.bar->show();
  for (int round = 0; round < 5000 && !rig.window().state().click_through; ++round) {
    rig.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(rig.window().state().click_through);
  // Hidden again, the thread sleeps; it still ends once its bar is gone.
  rig.bar->hide();
  rig.pump();
  own.reset();
  passes.join();
}

TEST(SubtitlesWindow, TheBarIsKeptOutOfScreenCapturesUnlessTheSwitchIsExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool excluded;
  } cases[] = {{std::nullopt, true}, {"1", false}, {"true", true}, {"01", true}, {"", true}};
  for (const auto& c : cases) {
    Rig rig({kFullHd}, c.value);
    const Ops ops = rig.window().operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "exclude from capture"), c.excluded ? 1 : 0) << c.value.value_or("-");
  }
}

// The page's close button: in the program it hides the bar only; the stand-alone bar process ends
// with it.
TEST(SubtitlesWindow, TheCloseButtonEndsOnlyTheStandAloneBar) {
  struct Case {
    Mode mode;
    std::size_t quits;
  } cases[] = {{Mode::in_program, 0}, {Mode::stand_alone, 1}};
  for (const auto& c : cases) {
    Rig rig({kFullHd}, std::nullopt, c.mode);
    rig.bar->show();
    EXPECT_EQ(rig.ops([&] { rig.call("subtitles_hide"); }), Ops{"hide"}) << c.quits;
    EXPECT_FALSE(rig.state().fields().visible) << c.quits;
    EXPECT_EQ(rig.sim.loop().quits_asked(), c.quits);
  }
}

TEST(SubtitlesWindow, CommandsWithoutTheBarAnswerNull) {
  shell::testing::SimShell sim;
  install_subtitles_commands(sim.table(), Mode::in_program);
  for (const char* cmd : {"subtitles_hide", "subtitles_size", "subtitles_fit", "subtitles_interactive"}) {
    Json args = Json::object();
    if (cmd == std::string("subtitles_size") || cmd == std::string("subtitles_fit")) args = {{"width", 1}, {"height", 1}};
    if (cmd == std::string("subtitles_interactive")) args = {{"on", true}};
    const Json reply = sim.call(cmd, args, "subtitles");
    EXPECT_EQ(reply["value"], Json()) << cmd;
    EXPECT_FALSE(reply.contains("error")) << cmd;
  }
}

}  // namespace
}  // namespace tolvenmarch::subtitles
