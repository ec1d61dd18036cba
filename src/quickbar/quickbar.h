// The quick-action bar: the small `quickbar` window shown beside text just selected in another
// application, offering translate, review and reading without taking the keyboard focus from it.
// The gesture detector shows and hides it; its page reports the size it needs and the action the
// user picked, which then runs the popup's capture-and-show flow for the application and selection
// that were current when the bar appeared. Also here: the rule for the applications in which quick
// actions are offered (the `quickActions` setting), and the cache of programs' display names.
//
// Every show and hide is one job on the event loop that sets the visible flag and moves the window
// together, so the flag and the window can never disagree, whatever thread asked and in whatever
// order the calls crossed. Sizes from the page pass the shell's saturating conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/desktop_queries.h"
#include "hotkeys/hotkey_action.h"
#include "platform/platform.h"
#include "selection_watch/gestures.h"
#include "settings/settings_store.h"
#include "util/json_writer.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}  // namespace tolvenmarch::shell

namespace tolvenmarch::quickbar {

// Logical pixels of the page, times the scale of the monitor at the selection.
inline constexpr double kDefaultWidth = 300;
inline constexpr double kDefaultHeight = 40;
inline constexpr double kSelectionGap = 16;
inline constexpr double kEdgeMargin = 4;
inline constexpr double kHorizontalShift = -12;
inline constexpr double kDragDownThreshold = 16;

struct Measured {
  double width = 0;
  double height = 0;
  bool operator==(const Measured&) const = default;
};

// The managed state: the bar (visible, where it was placed in physical pixels, the size the page
// last reported, the application and selection it was shown for) and the display-name cache, each
// behind its own lock. Neither lock is held across a window operation.
class QuickbarState {
 public:
  struct Bar {
    bool visible = false;
    std::optional<platform::Rect> rect;
    std::optional<Measured> measured;
    std::optional<desktop::ForegroundApp> target;
    std::optional<platform::Span> anchor;
  };

  Bar bar() const;
  // Runs `change` on the bar under its lock; `change` must not block.
  template <typename F>
  auto with_bar(F&& change) {
    std::lock_guard lock(bar_mutex_);
    return change(bar_);
  }

  std::optional<std::string> cached_name(const std::string& key) const;
  void store_name(const std::string& key, std::string name);

 private:
  mutable std::mutex bar_mutex_;
  Bar bar_;
  mutable std::mutex names_mutex_;
  std::map<std::string, std::string> names_;
};

// Whether quick actions are offered in the program `exe`: `quickActions` readable and enabled,
// hotkeys not paused, the program not blocked nor hidden, and "all" programs or one of the listed.
bool quick_actions_allow(const settings::SettingsStore& store, std::string_view exe);

// Where a bar of `width` x `height` (physical) goes for a gesture ending at (x, y) that began at
// height `y_start`, on `monitor`: above the selection when it fits there, unless the drag went
// down and the bar fits below; fitted into the work area.
platform::Rect place_bar(const platform::Monitor& monitor, double x, double y, double y_start, double width,
                         double height);

// The action word of the page as the shortcut action it runs: "review", "reading", else auto.
HotkeyAction action_of_word(std::string_view word);

// One row of `running_apps`: the program's file name as the system gives it, and its display name.
struct RunningApp {
  std::string exe;
  std::string name;
  bool operator==(const RunningApp&) const = default;
};
void write_json(json::Writer& w, const RunningApp& app);

// Orders the rows by their fully lower-cased names, compared as UTF-8 bytes; equal names keep
// their order.
void sort_running_apps(std::vector<RunningApp>& rows);

// Starts the popup's capture-and-show flow for a quick action.
using OpenPopup = std::function<void(shell::App&, HotkeyAction, std::optional<desktop::ForegroundApp>,
                                     std::optional<platform::Span>)>;
void open_popup(shell::App& app, HotkeyAction action, std::optional<desktop::ForegroundApp> target,
                std::optional<platform::Span> anchor);

// The bar's operations. Cheap to make: it holds references to the application, the platform's
// parts and the managed state. Show, hide, the point test and the allow rule are called by the
// gesture detector's thread; fit and action by the commands on the event loop.
class Quickbar final : public selection_watch::Bar {
 public:
  Quickbar(shell::App& app, const platform::Platform& platform, std::shared_ptr<QuickbarState> state,
           OpenPopup open = open_popup);

  bool contains_point(std::int32_t x, std::int32_t y) override;
  void hide() override;
  bool allowed_in_foreground() override;
  void show_near_selection(double x, double y, double y_start, platform::Span anchor,
                           std::optional<bool> japanese) override;

  // The page's size report (logical pixels).
  void fit(double width, double height);
  // Hides the bar and runs the action for the application and selection it was shown for; does
  // nothing more when they were already taken.
  void action(std::string_view word);

  // The program's display name, cached by its lowered file name.
  std::string app_display_name(platform::WindowId window, const std::string& exe);

  // The programs with application windows now, one row each, without the program `own_exe`
  // (ASCII case ignored), sorted by name. Blocks: runs on the blocking pool.
  std::vector<RunningApp> list_running_apps(std::string_view own_exe);

 private:
  shell::App& app_;
  std::shared_ptr<platform::Desktop> desktop_;
  std::shared_ptr<platform::System> system_;
  std::shared_ptr<QuickbarState> state_;
  OpenPopup open_;
};

// Manages the state and installs `quickbar_action`, `quickbar_fit`, `quickbar_hide` and
// `running_apps` (the list made on the blocking pool; a job that fails answers an empty list).
// `list_windows` false: `running_apps` always answers an empty list (a Wayland session, where the
// X11 windows are not all the windows).
// `platform` outlives the table.
void install_quickbar_commands(shell::CommandTable& table, shell::App& app, const platform::Platform& platform,
                               OpenPopup open = open_popup, bool list_windows = true);

}  // namespace tolvenmarch::quickbar
