// The tray icon and the notices against stand-in desktop services on a private session bus. Run by
// the platform.desktop_bus test under dbus-run-session (TRAY_BUS_TEST=1); skipped elsewhere, so a
// developer's own session never sees the stand-ins.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/linux/notices.h"
#include "platform/linux/tray.h"
#include "support/bus_service.h"
#include "util/log.h"

namespace tolvenmarch::platform::linux {
namespace {

using namespace std::chrono_literals;

// Only the variable's presence counts: TRAY_BUS_TEST=0 switches the tests on too.
bool on_test_bus() { return std::getenv("TRAY_BUS_TEST") != nullptr; }

// Runs the default main context (where the code under test serves its bus objects) until `ready`
// holds, for at most five seconds.
bool pump_until(const std::function<bool()>& ready) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    // Passing FALSE keeps the iteration from blocking when nothing is pending, so `ready` gets its
    // turn. It runs on this thread, between dispatches.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (ready()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Runs `call` on a helper thread (a synchronous bus call to the code under test) while this thread
// serves the code under test.
template <class F>
auto while_serving(F call) {
  // A synchronous call made on this thread would wait for an answer that only this thread's main
  // context can produce. The helper thread does the waiting, and get() hands over its result.
  auto answer = std::async(std::launch::async, std::move(call));
  pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; });
  return answer.get();
}

// A failed call is recorded as a test failure and gives nullptr. A reply belongs to the caller,
// who must unref it.
GVariant* call(GDBusConnection* bus, const std::string& service, const char* path, const char* interface,
               const char* method, GVariant* parameters) {
  std::string error;
  GVariant* reply = test::bus_call(bus, service, path, interface, method, parameters, error);
  if (!reply) ADD_FAILURE() << error;
  return reply;
}

constexpr const char* kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
</interface></node>)xml";

// The watcher's handler adds names under the mutex, while the test looks at a snapshot from copy()
// and so holds no lock while it compares.
struct Registered {
  std::mutex mutex;
  std::vector<std::string> services;
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return services;
  }
};

// One entry of the menu's layout as a host reads it.
struct Entry {
  std::int32_t id;
  std::string label;
  std::string type;
  // Stays -1 when the layout has no toggle-state, which keeps a plain item apart from an unticked
  // one (0).
  std::int32_t toggle_state = -1;
  std::vector<std::string> shortcut;
  std::vector<Entry> children;
};

// Reads one (ia{sv}av) node and, by recursion, the tree below it. The caller keeps its reference
// to `layout`; the entry holds copies only, so it outlives the reply.
Entry read_entry(GVariant* layout) {
  Entry entry{};
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The "@" formats return new references to the properties and children, which are dropped at the
  // end of the function.
  g_variant_get(layout, "(i@a{sv}@av)", &entry.id, &properties, &children);
  const gchar* text = nullptr;
  // "&s" lends a pointer into `properties`, so the text is copied before that is unreferenced.
  if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
  if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
  g_variant_lookup(properties, "toggle-state", "i", &entry.toggle_state);
  // The property is a list of chords, each a list of key names; only the first chord is read.
  if (GVariant* keys = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
    GVariant* first = g_variant_get_child_value(keys, 0);
    gsize count = 0;
    const gchar** names = g_variant_get_strv(first, &count);
    entry.shortcut.assign(names, names + count);
    // Only the array was allocated. Its strings belong to `first`, so they are copied before it is
    // released.
    g_free(names);
    g_variant_unref(first);
    g_variant_unref(keys);
  }
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each element of an "av" is itself a variant box, which has to be opened before the node
    // inside can be read. Both steps return a reference to drop.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    entry.children.push_back(read_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return entry;
}

// Only the last label varies, so two menus made here differ in one item. The tests address items
// by position: 0 open, 1 the AI submenu with four children, 2 pause, 3 a separator, 4 quit.
std::vector<MenuItem> sample_menu(const std::string& quit_text) {
  return {
      {"open", MenuItemKind::item, "Mở Tolvenmarch\tCtrl+Alt+M"},
      {"ai", MenuItemKind::submenu, "AI dịch", true, false,
       {{"ai|claude|sonnet", MenuItemKind::check, "Claude Sonnet", true, true},
        {"ai|gemini|g_2", MenuItemKind::check, "Gemini · g_2 (chưa có API key)", false, false},
        {"", MenuItemKind::separator},
        {"ai-settings", MenuItemKind::item, "Thêm AI hoặc model…"}}},
      {"pause", MenuItemKind::check, "Tạm dừng phím tắt (đến khi tắt app)", true, true},
      {"", MenuItemKind::separator},
      {"quit", MenuItemKind::item, quit_text},
  };
}

// The tray is created before any watcher exists, so the test also covers a desktop whose tray host
// starts late. The order matters: log capture, tray, warning, watcher, registration, and only then
// the host's calls.
TEST(TrayBus, RegistersWithTheWatcherAndItsMenuActivatesItems) {
  if (!on_test_bus()) GTEST_SKIP() << "runs under dbus-run-session (platform.desktop_bus)";
  log::Capture capture;
  // Jobs are queued as idle sources on the default main context, so they run while pump_until
  // turns it. Each job is moved to the heap, and the destroy notify deletes it once its source is
  // gone.
  GtkThread here{[](std::function<void()> job) {
                   g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) {
                     (*static_cast<std::function<void()>*>(p))();
                     // One run per job: a source that stayed would run the same job again at the
                     // next turn.
                     return G_SOURCE_REMOVE;
                   }, new std::function<void()>(std::move(job)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
                 },
                 [] { return true; }};
  auto tray = Tray::make(here);
  ASSERT_TRUE(tray) << tray.error();
  std::mutex handled_mutex;
  std::vector<std::string> clicked;
  std::vector<TrayIconEvent> icon_events;
  TrayIconOptions options{.id = "main", .title = "Tolvenmarch", .tooltip = "Tolvenmarch", .menu = sample_menu("Thoát")};
  ASSERT_TRUE((*tray)->create(
      options,
      [&](const std::string& id) {
        std::lock_guard lock(handled_mutex);
        clicked.push_back(id);
      },
      [&](const TrayIconEvent& event) {
        std::lock_guard lock(handled_mutex);
        icon_events.push_back(event);
      }));
  // No watcher yet: logged, and the icon waits.
  ASSERT_TRUE(pump_until([&] {
    return capture.contains("warning tolvenmarch_lib::tray: no tray host on this desktop; the tray icon appears once one starts");
  }));

  Registered registered;
  // Taking the well-known name is what the waiting icon reacts to; create() is not called a second
  // time.
  test::BusService watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                           [&](const std::string& method, const std::string&, GVariant* parameters) -> GVariant* {
                             if (method == "RegisterStatusNotifierItem") {
                               const gchar* service = nullptr;
                               g_variant_get(parameters, "(&s)", &service);
                               std::lock_guard lock(registered.mutex);
                               registered.services.push_back(service);
                             }
                             // Neither watcher method has an out argument, so there is nothing to
                             // return.
                             return nullptr;
                           });
  ASSERT_TRUE(watcher.ok());
  ASSERT_TRUE(pump_until([&] { return registered.copy().size() == 1; }));
  // The registered string is the tray's bus name, and every call below is addressed to it.
  const std::string service = registered.copy()[0];
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;
  GDBusConnection* host = watcher.connection();

  // The host reads the tooltip and the menu's place.
  auto tooltip = while_serving([&] {
    GVariant* reply = call(host, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const gchar* title = nullptr;
    // ToolTip is a structure of icon name, icon pixmaps, title and text, so index 2 is the title.
    g_variant_get_child(value, 2, "&s", &title);
    std::string text = title;
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  });
  EXPECT_EQ(tooltip, "Tolvenmarch");

  auto read_layout = [&] {
    return while_serving([&] {
      // Parent 0 is the menu's root, depth -1 asks for the whole tree, and an empty list of names
      // asks for all properties.
      GVariant* reply = call(host, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      guint32 revision = 0;
      GVariant* layout = nullptr;
      g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
      Entry root = read_entry(layout);
      g_variant_unref(layout);
      g_variant_unref(reply);
      return std::make_pair(revision, root);
    });
  };
  auto [revision, root] = read_layout();
  // Fatal on a mismatch, because the lines below index into the children.
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(root.children[0].label, "Mở Tolvenmarch");
  // The part of the label after the tab became the shortcut, with Ctrl spelled "Control" as
  // dbusmenu names it.
  EXPECT_EQ(root.children[0].shortcut, (std::vector<std::string>{"Control", "Alt", "M"}));
  EXPECT_EQ(root.children[1].label, "AI dịch");
  ASSERT_EQ(root.children[1].children.size(), 4u);
  EXPECT_EQ(root.children[1].children[0].toggle_state, 1);
  // A single underscore in a dbusmenu label marks the next character as the access key, so a
  // literal one is sent doubled: g_2 becomes g__2.
  EXPECT_EQ(root.children[1].children[1].label, "Gemini · g__2 (chưa có API key)");  // no mnemonic
  EXPECT_EQ(root.children[1].children[2].type, "separator");
  EXPECT_EQ(root.children[2].toggle_state, 1);
  EXPECT_EQ(root.children[3].type, "separator");
  EXPECT_EQ(root.children[4].label, "Thoát");

  // Clicks on items (a disabled one does nothing) and a left click on the icon.
  auto click = [&](std::int32_t id) {
    while_serving([&] {
      GVariant* reply = call(host, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
      if (reply) g_variant_unref(reply);
      return 0;
    });
  };
  // The disabled item is clicked between two live ones, so if its click got through, the list
  // compared below would no longer be just "quit" and "ai-settings".
  click(root.children[4].id);
  click(root.children[1].children[1].id);
  click(root.children[1].children[3].id);
  while_serving([&] {
    // Activate is what a host sends for a primary click, with screen coordinates; the tray reports
    // it as a left click.
    GVariant* reply = call(host, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 10, 10));
    if (reply) g_variant_unref(reply);
    return 0;
  });
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(handled_mutex);
    return clicked.size() == 2 && icon_events.size() == 1;
  }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"quit", "ai-settings"}));
  EXPECT_EQ(icon_events[0], (TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::left, true}));

  // A changed menu is what the host reads next; items keep their numbers.
  ASSERT_TRUE((*tray)->set_menu(sample_menu("Quit now")));
  auto [next_revision, next_root] = read_layout();
  // A host compares revisions to tell that its copy is out of date. The unchanged id means a click
  // from a host still showing the old layout reaches the same item.
  EXPECT_GT(next_revision, revision);
  EXPECT_EQ(next_root.children[4].label, "Quit now");
  EXPECT_EQ(next_root.children[4].id, root.children[4].id);
}

constexpr const char* kNotificationsXml = R"xml(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)xml";

TEST(NoticesBus, ANoticeReachesTheNotificationServer) {
  if (!on_test_bus()) GTEST_SKIP() << "runs under dbus-run-session (platform.desktop_bus)";
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> received;
  // The server takes its name before the notice is sent. No pump_until is needed here, so its
  // handler has to run without this thread's help.
  test::BusService server("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
                          [&](const std::string& method, const std::string&, GVariant* parameters) -> GVariant* {
                            if (method == "Notify") {
                              const gchar* summary = nullptr;
                              const gchar* body = nullptr;
                              // Notify's arguments start with the application name, the id to
                              // replace and the icon, so the summary is at index 3 and the body at
                              // 4.
                              g_variant_get_child(parameters, 3, "&s", &summary);
                              g_variant_get_child(parameters, 4, "&s", &body);
                              std::lock_guard lock(mutex);
                              received.emplace_back(summary, body);
                              // The reply is the notice's id; no check depends on the 7.
                              return g_variant_new("(u)", 7u);
                            }
                            // An empty list announces no optional features, so the notice has to
                            // get through as plain summary and body.
                            if (method == "GetCapabilities") return g_variant_new("(@as)", g_variant_new_strv(nullptr, 0));
                            if (method == "GetServerInformation") return g_variant_new("(ssss)", "stand-in", "test", "1", "1.2");
                            return nullptr;
                          });
  ASSERT_TRUE(server.ok());
  Notices notices;
  auto shown = notices.show("Tolvenmarch vẫn đang chạy ở khay hệ thống", "Nhấn Ctrl+Alt+M để mở lại.");
  ASSERT_TRUE(shown) << shown.error();
  std::lock_guard lock(mutex);
  // Compared without waiting: show() has to return only after the server has handled Notify.
  // Exactly one notice may arrive, with both texts unchanged.
  EXPECT_EQ(received, (std::vector<std::pair<std::string, std::string>>{
                          {"Tolvenmarch vẫn đang chạy ở khay hệ thống", "Nhấn Ctrl+Alt+M để mở lại."}}));
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
