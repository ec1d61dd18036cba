// A stand-in tray host for the real-desktop tests: it is the session's StatusNotifierWatcher, waits
// for an item to register, prints "registered <service>" and the menu's top labels, then acts on
// commands read line by line from standard input, answering each with one line:
//   menu                -> "menu <label>|<label>|…" (separators as "-")
//   click <label start> -> "clicked <label>" (the first top-level or submenu entry whose label starts so)
//   has <label start>   -> "has yes" or "has no" (whether such an entry is there yet, as click finds it)
//   activate            -> "activated" (a left click on the icon)
// Ends at the end of its input, or with status 1 when no item registers within 30 s.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "support/bus_service.h"

namespace {

struct Entry {
  gint32 id;
  std::string label;
};

void collect(GVariant* layout, std::vector<Entry>& out, bool top) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  const gchar* text = nullptr;
  std::string label = g_variant_lookup(properties, "label", "&s", &text) ? text : "-";
  if (id != 0) out.push_back({id, label});
  for (gsize i = 0; i < g_variant_n_children(children) && (top || id == 0); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    collect(child, out, id == 0);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
}

GVariant* call(GDBusConnection* bus, const std::string& service, const char* path, const char* interface,
               const char* method, GVariant* parameters) {
  std::string error;
  GVariant* reply = tolvenmarch::test::bus_call(bus, service, path, interface, method, parameters, error);
  if (!reply) std::cout << "error " << error << std::endl;
  return reply;
}

// The top-level entries and, for submenus, their entries (after their parent).
std::vector<Entry> menu(GDBusConnection* bus, const std::string& service, bool with_submenus) {
  std::vector<Entry> entries;
  GVariant* reply = call(bus, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, with_submenus ? -1 : 1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return entries;
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  collect(layout, entries, true);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

constexpr const char* kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
</interface></node>)xml";

}  // namespace

int main() {
  std::mutex mutex;
  std::condition_variable changed;
  std::string service;
  tolvenmarch::test::BusService watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                                        [&](const std::string& method, const std::string&, GVariant* parameters) -> GVariant* {
                                          if (method == "RegisterStatusNotifierItem") {
                                            const gchar* name = nullptr;
                                            g_variant_get(parameters, "(&s)", &name);
                                            std::lock_guard lock(mutex);
                                            service = name;
                                            changed.notify_all();
                                          }
                                          return nullptr;
                                        });
  if (!watcher.ok()) {
    std::cout << "error: could not become the watcher" << std::endl;
    return 1;
  }
  std::cout << "watching" << std::endl;
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return !service.empty(); })) {
      std::cout << "error: no item registered" << std::endl;
      return 1;
    }
  }
  std::cout << "registered " << service << std::endl;
  GDBusConnection* bus = watcher.connection();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "menu") {
      std::string labels;
      for (const auto& entry : menu(bus, service, false)) labels += (labels.empty() ? "" : "|") + entry.label;
      std::cout << "menu " << labels << std::endl;
    } else if (line.rfind("click ", 0) == 0) {
      std::string start = line.substr(6);
      bool found = false;
      for (const auto& entry : menu(bus, service, true)) {
        if (entry.label.rfind(start, 0) != 0) continue;
        GVariant* reply = call(bus, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
        if (reply) g_variant_unref(reply);
        std::cout << "clicked " << entry.label << std::endl;
        found = true;
        break;
      }
      if (!found) std::cout << "error: no entry " << start << std::endl;
    } else if (line.rfind("has ", 0) == 0) {
      std::string start = line.substr(4);
      bool found = false;
      for (const auto& entry : menu(bus, service, true)) found = found || entry.label.rfind(start, 0) == 0;
      std::cout << "has " << (found ? "yes" : "no") << std::endl;
    } else if (line == "activate") {
      GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0));
      if (reply) g_variant_unref(reply);
      std::cout << "activated" << std::endl;
    }
  }
  return 0;
}
