/*
 * Puts a tray icon and its menu on the session bus as two D-Bus objects that the desktop's tray
 * host reads and calls. Tray::make prepares the interfaces and the connection, and Tray::create
 * fills the state and exports it on the GTK thread; set_menu and set_tooltip then change that
 * state and signal the host to read it again. Clicks come back as method calls and reach the
 * application through the two stored handlers. Everything shared sits in Tray::Impl under one
 * mutex, and bus callbacks hold it weakly, so a call that arrives late finds it gone.
 */
#include "platform/linux/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "platform/linux/glib_error.h"
#include "util/log.h"

namespace tolvenmarch::platform::linux {
namespace {

auto tray_log() { return log::get("tolvenmarch_lib::tray"); }

// Registration passes only a bus name, and hosts then look for the item at this conventional path.
// The menu's path is ours to choose, because the host learns it from the Menu property.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kBusCallTimeoutMs = 5000;
constexpr std::chrono::milliseconds kCreateBound{5000};

// GDBus checks incoming calls against this declaration before item_method or item_property runs. A
// property added here needs its own branch in item_property, or it falls through to the empty
// string at the end.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The argument types here must agree with the format strings in menu_method, both for unpacking
// the parameters and for building the replies. GDBus rejects a call whose arguments do not match.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
 </interface>
</node>)xml";

// One entry of the menu as the bus sees it: numbered, with its parent and children.
struct Node {
  MenuItem item;  // without children
  // Keys into Impl::nodes, in menu order.
  std::vector<std::int32_t> children;
};

// Four bytes per pixel, row after row with no padding, so argb holds width * height * 4 bytes.
struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;  // network byte order
};

// The label as dbusmenu shows it: the part before a tab, underscores doubled (a single one marks a
// mnemonic).
std::string menu_label(const std::string& text) {
  // "Save_as" followed by a tab and "Ctrl+S" becomes "Save__as". Without a tab the whole text is
  // used.
  std::string label;
  for (char c : text.substr(0, text.find('\t'))) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// The shortcut after a tab ("Ctrl+Alt+M") as dbusmenu's key list.
std::vector<std::string> shortcut_keys(const std::string& text) {
  auto tab = text.find('\t');
  if (tab == std::string::npos) return {};
  std::vector<std::string> keys;
  std::string rest = text.substr(tab + 1);
  std::size_t start = 0;
  // After a trailing plus, start equals the size, where substr is still valid and yields an empty
  // part. Empty parts are dropped. "Ctrl+Alt+M" gives "Control", "Alt", "M".
  while (start <= rest.size()) {
    auto plus = rest.find('+', start);
    std::string key = rest.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (key == "Ctrl") key = "Control";
    else if (key == "Win" || key == "Meta") key = "Super";
    if (!key.empty()) keys.push_back(key);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return keys;
}

// Returns a floating reference, which the container or reply it is put into takes over. The
// explicit array type lets an empty list still produce a valid value.
GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    // The bytes are copied, so the variant does not depend on the Pixmap afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The application's default window icons as ARGB pixmaps. GTK thread.
std::vector<Pixmap> default_window_icons() {
  std::vector<Pixmap> pixmaps;
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* l = icons; l; l = l->next) {
    auto* pixbuf = GDK_PIXBUF(l->data);
    // The loop below reads one byte per sample, so other depths are skipped.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) continue;
    Pixmap p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // Rows may be padded, so the row offset must come from the stride and not from width times
    // channels. With a stride of 64 and 4 channels, pixel x = 2, y = 1 starts at 64 + 8 = byte 72.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const guchar* px = pixels + y * stride + x * channels;
        // A pixbuf stores red, green, blue and then alpha, while the bus format wants alpha first.
        // Pixels without an alpha channel are written as opaque, 255.
        p.argb.insert(p.argb.end(), {alpha ? px[3] : guchar{255}, px[0], px[1], px[2]});
      }
    pixmaps.push_back(std::move(p));
  }
  // Only the list is ours to free; the pixbufs still belong to GTK.
  g_list_free(icons);
  return pixmaps;
}

}  // namespace

// The state behind Tray, held through shared pointers. The copy captured by create keeps it alive
// while the GTK thread works, even if the Tray is destroyed meanwhile.
struct Tray::Impl {
  GtkThread gtk;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* item_info = nullptr;
  GDBusNodeInfo* menu_info = nullptr;
  // Zero in this and the next two ids means not registered, which lets the destructor undo an
  // export that stopped halfway.
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watch = 0;
  // The name given to the watcher: the well-known one, or the connection's unique name as a
  // fallback.
  std::string service_name;

  // Guards the members below it. It is not recursive, so the application's handlers must be called
  // with it released.
  std::mutex mutex;
  bool created = false;
  bool exported = false;  // on the bus
  TrayIconOptions options;
  std::string tooltip;
  std::vector<Pixmap> icons;
  std::map<std::int32_t, Node> nodes;  // 0: the root
  // Outlives the nodes: set_nodes clears those but leaves this map, so an entry that returns later
  // gets its old number back.
  std::map<std::string, std::int32_t> numbers;
  std::int32_t next_number = 1;
  // Raised on each rebuild and sent with the layout, so the host can tell whether its copy is
  // current.
  std::uint32_t revision = 0;
  MenuHandler on_menu;
  IconHandler on_icon;

  ~Impl() {
    // The watch goes first, so that a watcher appearing now does not register an item that is
    // being taken down.
    if (watch) g_bus_unwatch_name(watch);
    // A unique name such as ":1.42" belongs to the connection and cannot be released, so only the
    // requested name is given back. The call does not wait for an answer.
    if (bus && service_name.starts_with("org.kde."))
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", service_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
    if (bus && item_registration) g_dbus_connection_unregister_object(bus, item_registration);
    if (bus && menu_registration) g_dbus_connection_unregister_object(bus, menu_registration);
    if (item_info) g_dbus_node_info_unref(item_info);
    if (menu_info) g_dbus_node_info_unref(menu_info);
    if (bus) g_object_unref(bus);
  }

  // Lock held. Items keep their numbers across changes (separators by their place).
  std::int32_t number_for(const std::string& key) {
    // emplace leaves an existing entry alone. If "=quit" got 1 in the first menu, it gets 1 again
    // in the next one, and next_number moves only for a new key.
    auto [found, added] = numbers.emplace(key, next_number);
    if (added) ++next_number;
    return found->second;
  }

  void add_children(std::int32_t parent, const std::string& parent_key, const std::vector<MenuItem>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const MenuItem& item = items[i];
      // The first character keeps separators and items from sharing a key. A separator at index 2
      // of the root is "-/2", and inside the submenu "file" it is "-=file/2". Item ids must be
      // unique across the whole menu, since equal ids map to one number and the later node
      // replaces the earlier.
      std::string key = item.kind == MenuItemKind::separator ? fmt::format("-{}/{}", parent_key, i) : "=" + item.id;
      std::int32_t number = number_for(key);
      Node node{item, {}};
      node.item.children.clear();
      // Stored before the recursion, which appends to this node's children. Storing it afterwards
      // would overwrite them with an empty list.
      nodes[number] = std::move(node);
      nodes[parent].children.push_back(number);
      if (item.kind == MenuItemKind::submenu) add_children(number, key, item.children);
    }
  }

  // Call with the lock held. Rebuilds the whole tree, so numbers missing from the new menu become
  // unknown to the bus methods.
  void set_nodes(const std::vector<MenuItem>& menu) {
    nodes.clear();
    // The root is added by hand under 0. Numbering starts at 1, so no entry can collide with it.
    nodes[0] = Node{MenuItem{"", MenuItemKind::submenu, ""}, {}};
    add_children(0, "", menu);
    ++revision;
  }

  // Lock held.
  GVariant* properties(std::int32_t number, const std::set<std::string>& wanted) const {
    // An empty wanted set means every property. The number must exist, because at throws
    // otherwise; the bus methods check that before they call.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
      // A new variant is floating and the builder takes it over. One that is not wanted has to be
      // sunk and released here, or it would leak.
      if (wanted.empty() || wanted.contains(name)) g_variant_builder_add(&builder, "{sv}", name, value);
      else g_variant_unref(g_variant_ref_sink(value));
    };
    const MenuItem& item = nodes.at(number).item;
    if (number == 0) {
      add("children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&builder);
    }
    // A separator is described by its type alone and has no label or state to send.
    if (item.kind == MenuItemKind::separator) {
      add("type", g_variant_new_string("separator"));
      return g_variant_builder_end(&builder);
    }
    add("label", g_variant_new_string(menu_label(item.text).c_str()));
    add("enabled", g_variant_new_boolean(item.enabled));
    add("visible", g_variant_new_boolean(TRUE));
    if (item.kind == MenuItemKind::check) {
      add("toggle-type", g_variant_new_string("checkmark"));
      add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
    }
    if (item.kind == MenuItemKind::submenu) add("children-display", g_variant_new_string("submenu"));
    // The protocol wants a list of key combinations, each a list of keys. The one combination in
    // the text is therefore wrapped twice: "Ctrl+Alt+M" is sent as [["Control", "Alt", "M"]].
    if (auto keys = shortcut_keys(item.text); !keys.empty()) {
      GVariantBuilder shortcut;
      g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
      GVariantBuilder one;
      g_variant_builder_init(&one, G_VARIANT_TYPE("as"));
      for (const auto& key : keys) g_variant_builder_add(&one, "s", key.c_str());
      g_variant_builder_add_value(&shortcut, g_variant_builder_end(&one));
      add("shortcut", g_variant_builder_end(&shortcut));
    }
    return g_variant_builder_end(&builder);
  }

  // Lock held. depth -1: the whole subtree.
  GVariant* layout(std::int32_t number, int depth, const std::set<std::string>& wanted) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Depth 0 sends the entry with an empty child list. Depth 1 calls the children with 0, so
    // their own children are left out, while a negative depth is passed down unchanged and never
    // runs out.
    if (depth != 0)
      for (std::int32_t child : nodes.at(number).children)
        g_variant_builder_add(&children, "v", layout(child, depth < 0 ? depth : depth - 1, wanted));
    return g_variant_new("(i@a{sv}@av)", number, properties(number, wanted), g_variant_builder_end(&children));
  }

  GVariant* tooltip_variant() const {
    // The fields are icon name, icon pixmaps, title and description. The text goes into the title
    // and the rest stays empty. Call with the lock held.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), tooltip.c_str(), "");
  }
};

namespace {

using WeakImpl = std::weak_ptr<Tray::Impl>;

// The returned pointer keeps the Impl alive for the length of the callback. It is null once the
// Impl is gone, and callers must test for that.
std::shared_ptr<Tray::Impl> impl_of(gpointer data) { return static_cast<WeakImpl*>(data)->lock(); }
// GLib may run this some time after an object is unregistered, so each registration owns a
// WeakImpl of its own instead of pointing into the Impl.
void free_weak(gpointer data) { delete static_cast<WeakImpl*>(data); }

std::set<std::string> names_of(GVariant* strings) {
  std::set<std::string> names;
  GVariantIter iter;
  const gchar* name = nullptr;
  // The "&s" format lends a pointer into the variant. The set copies each string, so callers can
  // release the variant right after.
  g_variant_iter_init(&iter, strings);
  while (g_variant_iter_next(&iter, "&s", &name)) names.insert(name);
  return names;
}

void report_icon(Tray::Impl& impl, TrayIconEvent event) {
  IconHandler handler;
  {
    std::lock_guard lock(impl.mutex);
    // Copied under the lock and called after it is released. A handler that called set_menu or
    // set_tooltip with the lock still held would deadlock.
    handler = impl.on_icon;
  }
  if (handler) handler(event);
}

// A click on a menu entry: its id when it is an enabled item.
std::optional<std::string> clicked_item(Tray::Impl& impl, std::int32_t number) {
  std::lock_guard lock(impl.mutex);
  auto found = impl.nodes.find(number);
  // The host may click in a menu that has since been replaced. A number that is no longer in the
  // tree, like the root's, names no item.
  if (found == impl.nodes.end() || number == 0) return std::nullopt;
  const MenuItem& item = found->second.item;
  if (!item.enabled || item.kind == MenuItemKind::separator || item.kind == MenuItemKind::submenu) return std::nullopt;
  return item.id;
}

void report_click(Tray::Impl& impl, std::int32_t number, const std::string& event_id) {
  // Hosts also send events such as "hovered", "opened" and "closed", which need no action here.
  if (event_id != "clicked") return;
  // clicked_item takes and drops the lock itself, so it has to come before the block below. It
  // returns a copy of the id, which stays valid if the menu changes before the handler runs.
  auto id = clicked_item(impl, number);
  if (!id) return;
  MenuHandler handler;
  {
    std::lock_guard lock(impl.mutex);
    handler = impl.on_menu;
  }
  if (handler) handler(*id);
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  // Answered before anything else, so the host does not wait for the application's handler. Every
  // declared method gets this empty reply, and Scroll does nothing more.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto impl = impl_of(data);
  if (!impl) return;
  std::string_view name(method);
  // Hosts name the action and not the button, so primary, secondary and context activation are
  // reported as left, middle and right clicks.
  if (name == "Activate") report_icon(*impl, {TrayIconEvent::Kind::click, MouseButton::left, true});
  else if (name == "SecondaryActivate") report_icon(*impl, {TrayIconEvent::Kind::click, MouseButton::middle, true});
  else if (name == "ContextMenu") report_icon(*impl, {TrayIconEvent::Kind::click, MouseButton::right, true});
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                        gpointer data) {
  auto impl = impl_of(data);
  if (!impl) {
    // GDBus requires an error to be set whenever a property getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the tray icon is gone");
    return nullptr;
  }
  std::lock_guard lock(impl->mutex);
  std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(impl->options.id.c_str());
  if (name == "Title") return g_variant_new_string(impl->options.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps_variant(impl->icons);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_variant({});
  if (name == "ToolTip") return impl->tooltip_variant();
  // True asks the host to open the menu on a left click instead of calling Activate.
  if (name == "ItemIsMenu") return g_variant_new_boolean(impl->options.menu_on_left_click);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon, overlay, attention and movie names
}

void return_error(GDBusMethodInvocation* invocation, const char* message) {
  // This consumes the invocation, so a caller must return straight afterwards without answering
  // again.
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", message);
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
  // Each path below has to answer the invocation exactly once. The menu is read under the lock,
  // while clicks are reported without it.
  auto impl = impl_of(data);
  if (!impl) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "the tray icon is gone");
    return;
  }
  std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* wanted = nullptr;
    // "@as" hands over a reference of our own, released as soon as the names are copied.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &wanted);
    auto names = names_of(wanted);
    g_variant_unref(wanted);
    std::lock_guard lock(impl->mutex);
    if (!impl->nodes.contains(parent)) return return_error(invocation, "unknown menu item");
    // Revision and layout are read under one lock, so the number sent belongs to exactly this
    // tree.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", impl->revision, impl->layout(parent, depth, names)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* wanted = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &wanted);
    auto names = names_of(wanted);
    g_variant_unref(wanted);
    std::vector<std::int32_t> numbers;
    gsize count = 0;
    const auto* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    // raw points into ids, so the numbers are copied before that variant is released.
    numbers.assign(raw, raw + count);
    g_variant_unref(ids);
    std::lock_guard lock(impl->mutex);
    // An empty list asks for every entry, the root included.
    if (numbers.empty())
      for (const auto& [number, node] : impl->nodes) numbers.push_back(number);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown numbers are left out without an error: a request for 1 and 99 where only 1 exists
    // returns one entry.
    for (std::int32_t number : numbers)
      if (impl->nodes.contains(number)) g_variant_builder_add(&builder, "(i@a{sv})", number, impl->properties(number, names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
  } else if (name == "GetProperty") {
    gint32 number = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &number, &property);
    std::lock_guard lock(impl->mutex);
    if (!impl->nodes.contains(number)) return return_error(invocation, "unknown menu item");
    GVariant* all = impl->properties(number, {property});
    // Only the requested property was built, so null means this entry does not have it, as with
    // "label" on a separator. The value carries its own reference and outlives the dictionary
    // released next.
    GVariant* value = g_variant_lookup_value(all, property, nullptr);
    g_variant_unref(g_variant_ref_sink(all));
    if (!value) return return_error(invocation, "unknown property");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 number = 0;
    const gchar* event_id = nullptr;
    GVariant* event_data = nullptr;
    guint32 timestamp = 0;
    g_variant_get(parameters, "(i&s@vu)", &number, &event_id, &event_data, &timestamp);
    g_variant_unref(event_data);
    // event_id points into the parameters, which the invocation owns. Answering gives the
    // invocation up, so the text is copied first and the click reported last.
    std::string event(event_id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    report_click(*impl, number, event);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    // Copied out for the same reason as in Event. The clicks run after the reply, in the order the
    // host sent them.
    std::vector<std::pair<std::int32_t, std::string>> clicks;
    gint32 number = 0;
    const gchar* event_id = nullptr;
    GVariant* event_data = nullptr;
    guint32 timestamp = 0;
    while (g_variant_iter_next(events, "(i&s@vu)", &number, &event_id, &event_data, &timestamp)) {
      clicks.emplace_back(number, event_id);
      g_variant_unref(event_data);
    }
    g_variant_iter_free(events);
    // The error list is always empty, so unknown numbers are ignored rather than reported.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (const auto& [n, e] : clicks) report_click(*impl, n, e);
  } else if (name == "AboutToShow") {
    // Menu changes are announced through LayoutUpdated when they happen, so nothing needs
    // refreshing as the menu opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    GVariant* errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, errors));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
  }
}

GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                        gpointer) {
  std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// The null entry is the property setter, which is not needed because both interfaces declare their
// properties read-only.
const GDBusInterfaceVTable kItemVTable{item_method, item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable{menu_method, menu_property, nullptr, {}};

// Touches no tray state, so the reply may arrive after the Impl is gone.
void on_registered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    tray_log()->info("the tray icon is registered with the desktop");
  } else {
    tray_log()->warn("could not register the tray icon: {}", take_error(error, "no answer"));
  }
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto impl = impl_of(data);
  if (!impl) return;
  // Runs when the watcher is already present and again whenever it comes back, so the icon returns
  // after the desktop's tray restarts. The call is asynchronous, and on_registered logs its
  // outcome.
  g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", impl->service_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kBusCallTimeoutMs, nullptr, on_registered, nullptr);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  // Also called at the start when nobody owns the watcher's name. The watch stays active, so a
  // later owner still triggers registration.
  tray_log()->warn("no tray host on this desktop; the tray icon appears once one starts");
}

// Takes the item's well-known name; the connection's own name when the bus refuses it.
std::string own_service_name(GDBusConnection* bus) {
  // The process id keeps two running processes apart, for example
  // "org.kde.StatusNotifierItem-4242-1".
  std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  GError* error = nullptr;
  // Without this flag the bus would queue us behind a current owner, and the name could become
  // ours later without notice.
  constexpr guint32 kDoNotQueue = 4;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  guint32 outcome = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
  } else {
    tray_log()->warn("could not take the tray icon's bus name: {}", take_error(error, "no answer"));
  }
  constexpr guint32 kPrimaryOwner = 1;
  // outcome is still 0 when the call failed, so a failed call and a refused name both end in the
  // unique name, which every connection has.
  return outcome == kPrimaryOwner ? name : std::string(g_dbus_connection_get_unique_name(bus));
}

Result<void> export_icon(const std::shared_ptr<Tray::Impl>& impl) {
  GError* error = nullptr;
  // The order matters: both objects are exported before the watch starts, since a host may read
  // them as soon as the item is registered. On failure, what was already registered stays recorded
  // in the Impl for its destructor to remove.
  impl->item_registration = g_dbus_connection_register_object(impl->bus, kItemPath, impl->item_info->interfaces[0], &kItemVTable,
                                                              new WeakImpl(impl), free_weak, &error);
  if (!impl->item_registration) return fail("could not export the tray icon: " + take_error(error, "unknown error"));
  impl->menu_registration = g_dbus_connection_register_object(impl->bus, kMenuPath, impl->menu_info->interfaces[0], &kMenuVTable,
                                                              new WeakImpl(impl), free_weak, &error);
  if (!impl->menu_registration) return fail("could not export the tray menu: " + take_error(error, "unknown error"));
  impl->service_name = own_service_name(impl->bus);
  // Started last, because on_watcher_appeared reads service_name without the lock.
  impl->watch = g_bus_watch_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                               on_watcher_vanished, new WeakImpl(impl), free_weak);
  return {};
}

}  // namespace

Result<std::shared_ptr<Tray>> Tray::make(GtkThread gtk) {
  auto impl = std::make_shared<Impl>();
  impl->gtk = std::move(gtk);
  GError* error = nullptr;
  impl->item_info = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (!impl->item_info) return fail("tray icon interface: " + take_error(error, "unreadable"));
  impl->menu_info = g_dbus_node_info_new_for_xml(kMenuXml, &error);
  if (!impl->menu_info) return fail("tray menu interface: " + take_error(error, "unreadable"));
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // A missing bus is logged but is not an error: the Tray is still returned, and create then
  // succeeds without exporting anything.
  if (!impl->bus) tray_log()->warn("no session bus, so no tray icon: {}", take_error(error, "unreachable"));
  return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

// Gives up one reference to the Impl. The bus objects go when the last holder lets go, which may
// be a create still running on the GTK thread.
Tray::~Tray() = default;

Result<void> Tray::create(TrayIconOptions options, MenuHandler on_menu, IconHandler on_icon) {
  // The closure holds this copy instead of the Tray, because it can still run after the wait below
  // has timed out.
  auto impl = impl_;
  auto made = ask_gtk<Result<void>>(impl->gtk, [impl, options = std::move(options), on_menu = std::move(on_menu),
                                               on_icon = std::move(on_icon)]() mutable -> Result<void> {
    {
      std::lock_guard lock(impl->mutex);
      if (impl->created) return fail("the tray icon exists already");
      impl->created = true;
      // The tooltip, menu and icon flag are read before options is moved into the Impl further
      // down.
      impl->tooltip = options.tooltip;
      impl->set_nodes(options.menu);
      if (options.default_window_icon) impl->icons = default_window_icons();
      impl->options = std::move(options);
      impl->on_menu = std::move(on_menu);
      impl->on_icon = std::move(on_icon);
    }
    if (!impl->bus) return {};
    // Runs with the lock released, since it waits on the bus and would otherwise hold up set_menu
    // and set_tooltip.
    Result<void> exported = export_icon(impl);
    std::lock_guard lock(impl->mutex);
    // Until this is set, the setters store their changes without signalling. The host reads the
    // stored state when it first asks.
    impl->exported = exported.has_value();
    return exported;
  }, kCreateBound);
  // There are two results: the outer one is empty when the GTK thread did not answer within the
  // bound, and the inner one tells how the export went.
  if (!made) return fail("the tray icon was not made in time");
  return *made;
}

Result<void> Tray::set_menu(std::vector<MenuItem> menu) {
  std::uint32_t revision = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->created) return fail("the tray icon does not exist");
    impl_->set_nodes(menu);
    // Copied under the lock, because the signal is emitted after it is released and another change
    // may raise the revision in between.
    revision = impl_->revision;
    if (!impl_->exported) return {};
  }
  // The second value is the parent whose layout changed. 0 is the root, so the host fetches the
  // whole menu again.
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                g_variant_new("(ui)", revision, 0), nullptr);
  return {};
}

Result<void> Tray::set_tooltip(std::string tooltip) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->created) return fail("the tray icon does not exist");
    impl_->tooltip = std::move(tooltip);
    if (!impl_->exported) return {};
  }
  // The signal carries no text; the host answers it by reading the ToolTip property again.
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
  return {};
}

}  // namespace tolvenmarch::platform::linux
