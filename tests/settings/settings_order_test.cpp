// The program's writers of the settings while a save is held up in its write (a busy disk): each one
// edits what the save before it left, and the windows get the saves' announcements in the order of the
// saves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ai/choice.h"
#include "platform/sim/platform.h"
#include "settings/save_queue.h"
#include "settings/settings_commands.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "tray/tray.h"

namespace tolvenmarch::settings {
namespace {

// The store's disk: the text of every save in the order written; the next save can be held in its
// write until the test lets it go.
class Disk {
 public:
  atomic_file::WriteFn write() {
    return [this](int fd, const void* data, std::size_t size) -> ssize_t {
      std::shared_future<void> gate;
      {
        std::lock_guard lock(mutex_);
        written_.emplace_back(static_cast<const char*>(data), size);
        if (hold_) {
          hold_ = false;
          gate = released_;
          held_.set_value();
        }
      }
      if (gate.valid()) gate.wait_for(std::chrono::seconds(60));  // bounded only so that a failing test ends
      return ::write(fd, data, size);
    };
  }
  // The next save stays in its write until release(); wait_held() says when it is there.
  std::future<void> hold_next() {
    std::lock_guard lock(mutex_);
    hold_ = true;
    held_ = {};
    release_ = {};
    released_ = release_.get_future().share();
    return held_.get_future();
  }
  void release() { release_.set_value(); }
  std::vector<Json> saves() {
    std::lock_guard lock(mutex_);
    std::vector<Json> records;
    for (const auto& text : written_) records.push_back(Json::parse(text));
    return records;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> written_;
  bool hold_ = false;
  std::promise<void> held_;
  std::promise<void> release_;
  std::shared_future<void> released_;
};

// The effects of settings_set: the shortcuts' re-registration counted, the announcement sent to the
// windows as the program sends it.
struct AnnouncingEffects : SettingsEffects {
  explicit AnnouncingEffects(shell::App& app) : app(app) {}
  std::vector<std::string> apply_hotkeys() override {
    ++applied;
    return {};
  }
  void refresh_tray_labels() override {}
  void relabel_tray() override {}
  void refresh_ai_menu() override {}
  void sync_meeting_item() override {}
  bool meeting_running() override { return false; }
  void stop_listening() override {}
  void subtitles_hide() override {}
  void set_claude_model(const std::string&) override {}
  std::optional<bool> apply_autostart(const Json&) override { return std::nullopt; }
  void retention_cleanup() override {}
  void emit_changed(const Json& settings, const SaveSource& source) override { settings::emit_changed(app, settings, source); }
  void hide_main_window() override {}
  void notify_installed() override {}

  shell::App& app;
  std::atomic<int> applied{0};
};

class SettingsOrderTest : public ::testing::Test {
 protected:
  SettingsOrderTest() {
    store = SettingsStore::load(dir.path() / "settings.json", {.write = disk.write()});
    sim.app().states().manage(store);
    EXPECT_TRUE(tray::build_tray(sim.app(), {desk.tray, nullptr, [this] { ++tray_applied; }}));
  }

  // Runs `call` on a thread of its own and waits until it is about to start; then gives it a moment to
  // reach the store, where it waits for the held save (before, it read the record beside that save).
  static std::thread start(std::function<void()> call) {
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    std::thread thread([started, call = std::move(call)] {
      started->set_value();
      call();
    });
    running.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return thread;
  }

  // The settings:changed announcements the main window got, as {from, settings}, once `count` came.
  std::vector<std::pair<std::string, Json>> announced(std::size_t count) {
    std::vector<std::pair<std::string, Json>> found;
    for (int round = 0; round < 5000; ++round) {
      sim.loop().pump();
      found.clear();
      for (const auto& message : sim.messages("main"))
        if (message.value("event", "") == "settings:changed")
          found.emplace_back(message["payload"]["from"].get<std::string>(), Json::parse(message["payload"]["settings"].dump()));
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return found;
  }

  // The announcements carry the saves' records in the order they were written.
  void expect_in_save_order(const std::vector<std::pair<std::string, Json>>& announcements, std::size_t first_save,
                            const std::vector<std::string>& froms) {
    auto saves = disk.saves();
    ASSERT_EQ(saves.size(), first_save + announcements.size());
    for (std::size_t i = 0; i < announcements.size(); ++i) {
      EXPECT_EQ(announcements[i].second, saves[first_save + i]) << "announcement " << i;
      EXPECT_EQ(announcements[i].first, froms[i]) << "announcement " << i;
    }
    EXPECT_EQ(announcements.back().second, store->get());
  }

  // The main window's page saves `record` on a thread of its own, answered once the save is held in its
  // write (until disk.release()).
  std::thread held_page_save(AnnouncingEffects& effects, const char* record) {
    auto held = disk.hold_next();
    std::thread page([this, &effects, record] { EXPECT_TRUE(settings_set(*store, effects, Json::parse(record), {"main", "page-1"})); });
    EXPECT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return page;
  }

  // Waits until the pause's job on the blocking pool has re-applied the shortcuts `count` times.
  bool tray_applied_reaches(int count) {
    for (int round = 0; round < 5000 && tray_applied < count; ++round) {
      sim.loop().pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return tray_applied == count;
  }

  // Waits until the tray's pause item shows `checked`: the pause's job sets it after it has re-applied
  // the shortcuts, so the count reached is not yet the mark set.
  bool pause_mark_reaches(bool checked) {
    for (int round = 0; round < 5000 && desk.tray->find("pause")->checked != checked; ++round) {
      sim.loop().pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return desk.tray->find("pause")->checked == checked;
  }

  // The shell (and its pool) goes first: the pause's job uses the tray and the count.
  test::TempDir dir;
  Disk disk;
  platform::sim::SimPlatform desk = platform::sim::make();
  std::atomic<int> tray_applied{0};
  shell::testing::SimShell sim;
  std::shared_ptr<SettingsStore> store;
};

TEST_F(SettingsOrderTest, ThePagesSaveHeldInItsWriteKeepsTheTraysAiChoiceAndPauseAndTheirOrder) {
  ASSERT_TRUE(store->set(Json::parse(R"({"language":"vi","hotkeysPaused":false,"theme":"light"})")));
  const std::size_t before = disk.saves().size();
  AnnouncingEffects effects(sim.app());
  std::thread page = held_page_save(effects, R"({"language":"ja","hotkeysPaused":false,"theme":"light"})");
  std::thread choice = start([&] { ai::tray_choose_ai(sim.app(), "gemini", "g2"); });
  std::thread pause = start([&] { tray::toggle_hotkeys_paused(sim.app()); });
  disk.release();
  page.join();
  choice.join();
  pause.join();

  EXPECT_EQ(store->get(), Json::parse(R"({"aiProvider":"gemini","geminiModel":"g2","hotkeysPaused":true,"language":"ja","theme":"light"})"));
  EXPECT_EQ(Json::parse(test::read_file(dir.path() / "settings.json")), store->get());
  auto announcements = announced(3);
  ASSERT_EQ(announcements.size(), 3u);
  expect_in_save_order(announcements, before, {"main", "tray", "tray"});
  // The pause re-applies the shortcuts and sets the tray's mark from what the last save left.
  EXPECT_TRUE(tray_applied_reaches(1));
  EXPECT_TRUE(pause_mark_reaches(true));
  EXPECT_EQ(effects.applied, 0) << "the page's save changed no shortcut";
}

TEST_F(SettingsOrderTest, APageSaveAfterAHeldPauseComparesWithThePauseAndFollowsIt) {
  ASSERT_TRUE(store->set(Json::parse(R"({"language":"vi","hotkeysPaused":false,"theme":"light"})")));
  const std::size_t before = disk.saves().size();
  AnnouncingEffects effects(sim.app());
  auto held = disk.hold_next();
  std::thread pause([&] { tray::toggle_hotkeys_paused(sim.app()); });
  ASSERT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The popup had not been told of the pause: its whole record still says not paused.
  std::thread page = start([&] {
    EXPECT_TRUE(settings_set(*store, effects, Json::parse(R"({"language":"vi","hotkeysPaused":false,"theme":"dark"})"),
                             {"popup"}));
  });
  disk.release();
  pause.join();
  page.join();

  EXPECT_EQ(store->get(), Json::parse(R"({"hotkeysPaused":false,"language":"vi","theme":"dark"})"));
  EXPECT_EQ(effects.applied, 1) << "the shortcuts follow the page's save, which undid the pause";
  auto announcements = announced(2);
  ASSERT_EQ(announcements.size(), 2u);
  expect_in_save_order(announcements, before, {"tray", "popup"});
  EXPECT_TRUE(tray_applied_reaches(1));
}

// The tray's clicks come on the event-loop thread: they return while a page's save waits for the disk,
// and their saves follow it in the order of the clicks.
TEST_F(SettingsOrderTest, TrayClicksReturnWhileAPagesSaveWaitsForTheDiskAndAreSavedInClickOrder) {
  ASSERT_TRUE(store->set(Json::parse(R"({"language":"vi","hotkeysPaused":false,"theme":"light"})")));
  const std::size_t before = disk.saves().size();
  AnnouncingEffects effects(sim.app());
  std::thread page = held_page_save(effects, R"({"language":"ja","hotkeysPaused":false,"theme":"light"})");
  tray::on_tray_menu_event(sim.app(), "ai|gemini|g2");
  tray::on_tray_menu_event(sim.app(), "pause");
  tray::on_tray_menu_event(sim.app(), "ai|claude|haiku");
  // Every click has returned and the page's save is still in its write: nothing else was written.
  EXPECT_EQ(disk.saves().size(), before + 1);
  disk.release();
  page.join();

  auto announcements = announced(4);
  ASSERT_EQ(announcements.size(), 4u);
  expect_in_save_order(announcements, before, {"main", "tray", "tray", "tray"});
  EXPECT_EQ(store->get(), Json::parse(R"({"aiProvider":"claude","geminiModel":"g2","hotkeysPaused":true,"language":"ja","model":"haiku","theme":"light"})"));
  EXPECT_TRUE(tray_applied_reaches(1));
}

}  // namespace
}  // namespace tolvenmarch::settings
