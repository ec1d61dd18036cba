// The Linux desktop parts against a real X11 session: run by tests/platform/scripts/live_desktop.sh
// under Xvfb with openbox, a session bus and the accessibility bus, while the "Alpha" test
// application is in front. Elsewhere (no LIVE_DESKTOP_HANDLER_OUT) these tests are skipped.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

#include "capture/desktop_queries.h"
#include "cloud/browser.h"
#include "platform/linux/accessibility.h"
#include "platform/linux/desktop.h"
#include "platform/linux/opener.h"
#include "platform/linux/system.h"
#include "platform/linux/web_engine_environment.h"
#include "quickbar/quickbar.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

using namespace std::chrono_literals;

const char* live(const char* name) { return std::getenv(name); }

std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's text once `ready` holds of it, polled for at most ten seconds; else its last text.
template <typename Ready>
std::string wait_for_file(const char* path, Ready ready) {
  std::string text = file_text(path);
  for (int i = 0; i < 200 && !ready(text); ++i) {
    std::this_thread::sleep_for(50ms);
    text = file_text(path);
  }
  return text;
}

class LiveDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!live("LIVE_DESKTOP_HANDLER_OUT")) GTEST_SKIP() << "runs only inside live_desktop.sh";
    desktop = Desktop::connect(live("DISPLAY") ? live("DISPLAY") : "");
    ASSERT_TRUE(desktop);
  }
  std::shared_ptr<Desktop> desktop;
};

TEST_F(LiveDesktop, AlphaInFrontWithItsProgramAndTitle) {
  auto app = desktop::foreground_app(*desktop);
  EXPECT_EQ(app.name, "Alpha");
  EXPECT_EQ(app.exe, "tolvenmarch_test_alpha_app");
  EXPECT_EQ(app.kind, context::ChatKind::other);
  EXPECT_EQ(desktop->window_pid(app.window), static_cast<std::uint32_t>(std::atoi(live("LIVE_DESKTOP_ALPHA_PID"))));
  EXPECT_EQ(desktop::exe_display_name(*desktop, app.window, *app.exe), "Alpha Test Application");
  auto windows = desktop::app_windows(*desktop);
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.front(), (desktop::AppWindow{app.window, "tolvenmarch_test_alpha_app"}));
}

TEST_F(LiveDesktop, MonitorsAndCursor) {
  auto monitors = desktop->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, 1280, 1024}));
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_GT(monitors[0].work_area.width, 0);
  EXPECT_TRUE(desktop->cursor_position());
}

// Asks whether the focused control is editable and prints how long the answer took (for the record;
// the first question also connects to the accessibility bus).
Editable timed_focused_editable(Accessibility& accessibility, const std::string& which) {
  auto start = std::chrono::steady_clock::now();
  auto answer = accessibility.focused_editable();
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "focused_editable (" << which << "): " << took.count() / 1000.0 << " ms\n";
  return answer;
}

// The answers about Alpha's focused entry, which holds "hello alpha" with "alpha" selected. `which`
// names the run in the printed times.
void expect_answers_about_alphas_entry(Accessibility& accessibility, const std::string& which) {
  EXPECT_EQ(timed_focused_editable(accessibility, "first question, " + which), Editable::yes);
  EXPECT_EQ(timed_focused_editable(accessibility, "next question, " + which), Editable::yes);
  EXPECT_EQ(accessibility.focused_selected_text(), "alpha");
  auto selection = accessibility.selection_span(false);
  auto entry = accessibility.selection_span(true);
  ASSERT_TRUE(selection && entry);
  EXPECT_GT(selection->bottom, selection->top);
  EXPECT_GT(selection->x, entry->x);  // "alpha" starts after "hello "
  EXPECT_GE(selection->top, entry->top);
  EXPECT_LE(selection->bottom, entry->bottom);
  EXPECT_EQ(accessibility.focused_selection_span(), selection);
  Point inside{static_cast<std::int32_t>(selection->x) + 3, static_cast<std::int32_t>((selection->top + selection->bottom) / 2)};
  EXPECT_TRUE(accessibility.text_selected_at(inside));
  EXPECT_EQ(accessibility.selected_text_at(inside), "alpha");
}

TEST_F(LiveDesktop, FocusedEntryIsEditableWithItsSelection) {
  expect_answers_about_alphas_entry(*make_accessibility(5s), "no GTK in this process");
}

TEST_F(LiveDesktop, HttpsAddressReachesTheUrlHandlerAsOneArgument) {
  Opener opener({});
  const std::string address = "https://example.com/a b?x=1&y=$(id);z";
  // The web engine's settings are not handed on to the browser.
  set_web_engine_environment();
  auto opened = desktop::open_path(opener, address, false);
  ::unsetenv("JSC_useJIT");
  ASSERT_TRUE(opened) << opened.error();
  std::string seen;
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(live("LIVE_DESKTOP_HANDLER_OUT"));
    std::stringstream text;
    text << in.rdbuf();
    seen = text.str();
  }
  EXPECT_EQ(seen, address + "\n");
  EXPECT_TRUE(opener.has_url_handler("https"));
  EXPECT_FALSE(opener.has_url_handler("tolvenmarch-nothing"));
}

TEST_F(LiveDesktop, RunningAppsNameTheAlphaApplicationByItsDesktopEntry) {
  shell::testing::SimShell sim;
  test::TempDir dir;
  sim.app().states().manage(std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {})));
  Platform platform;
  platform.desktop = desktop;
  platform.system = std::make_shared<System>(env::process());
  quickbar::install_quickbar_commands(sim.table(), sim.app(), platform, [](auto&&...) {});
  auto answer = sim.call("running_apps");
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const shell::Json alpha{{"exe", "tolvenmarch_test_alpha_app"}, {"name", "Alpha Test Application"}};
  EXPECT_EQ(std::count(answer["value"].begin(), answer["value"].end(), alpha), 1) << answer.dump();
}

TEST_F(LiveDesktop, AStandInChromiumOnPathGetsTheAppWindowArguments) {
  Opener opener({});
  set_web_engine_environment();
  const bool opened = cloud::browser::open_app_window(opener, env::fixed({{"PATH", live("LIVE_DESKTOP_BIN")}}),
                                               "https://cloud.example/login?a=1&b=$(id)", 440, 640, cloud::browser::Place{12, 34});
  ::unsetenv("JSC_useJIT");
  ASSERT_TRUE(opened);
  const char* out = live("LIVE_DESKTOP_APP_WINDOW_OUT");
  EXPECT_EQ(wait_for_file(out, [](const std::string& text) { return !text.empty(); }),
            "--app=https://cloud.example/login?a=1&b=$(id)\n--window-size=440,640\n--window-position=12,34\n"
            "JSC_useJIT=unset\n");
}

TEST_F(LiveDesktop, CloseByTitleTakesTheExactTitleOnly) {
  desktop->close_windows_titled("Sign in");
  // The end marker is asked after the others: once it has gone, every earlier request has been handled.
  desktop->close_windows_titled("Marker");
  const char* log = live("LIVE_DESKTOP_TITLES_LOG");
  auto text = wait_for_file(log, [](const std::string& t) { return t.find("closed Marker") != std::string::npos; });
  EXPECT_EQ(text, "shown\nclosed Sign in\nclosed Marker\n");
}

// Whether a connection of this process is on the accessibility bus, asked through the session
// bus's org.a11y.Bus as the screen readers do.
bool process_on_accessibility_bus() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return false;
  GVariant* address = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                                                  nullptr);
  g_object_unref(session);
  if (!address) return false;
  const gchar* text = nullptr;
  g_variant_get(address, "(&s)", &text);
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(text, flags, nullptr, nullptr, nullptr);
  g_variant_unref(address);
  if (!bus) return false;
  auto ask = [bus](const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  };
  const gchar* own_name = g_dbus_connection_get_unique_name(bus);
  bool found = false;
  if (GVariant* names = ask("ListNames", nullptr, "(as)")) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (!found && g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':' || std::string_view(name) == own_name) continue;
      if (GVariant* pid = ask("GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)")) {
        guint32 value = 0;
        g_variant_get(pid, "(u)", &value);
        found = value == static_cast<guint32>(getpid());
        g_variant_unref(pid);
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return found;
}

// Kept last: it starts GTK, with its accessibility bridge on, in this process for good. The bridge
// keeps libatspi's bus connection; the questions still get their answers on a connection of their own.
TEST_F(LiveDesktop, AnswersWhileGtksAccessibilityBridgeIsOnInThisProcess) {
  unsetenv("NO_AT_BRIDGE");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  bool bridge_on = false;
  for (int i = 0; i < 100 && !bridge_on; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    bridge_on = process_on_accessibility_bus();
    if (!bridge_on) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(bridge_on) << "GTK's accessibility bridge never joined the accessibility bus";
  expect_answers_about_alphas_entry(*make_accessibility(5s), "GTK's bridge on in this process");
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
