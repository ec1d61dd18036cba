// Finds a control of a running application the way a screen reader sees it, for the real-desktop
// checks that then move the real pointer onto it: walks the application's AT-SPI tree on the session's
// accessibility bus (web pages' trees too, which their web process serves) and prints the screen box
// of the first control of the given role and name that is showing and enabled, as
// "x y width height". With the role "text", the first showing element whose own text (AT-SPI's Text
// interface) is exactly the name: a line of a page as the user reads it.
//   tolvenmarch_test_atspi_find <application name> button|menuitem|text <name>
// With "editable" and no name, it prints instead the whole text of the first showing editable text
// element (an editor's document as a screen reader reads it), as UTF-8 bytes in hex, without any key
// or clipboard use:
//   tolvenmarch_test_atspi_find <application name> editable
// Ends with status 1 when there is no such control (or it has no box on the screen yet), 2 when the
// accessibility bus cannot be reached or the role is not one it knows.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kCallTimeoutMs = 2000;
constexpr int kMostNodes = 20000;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct Node {
  std::string bus;
  std::string path;
};

struct Box {
  int x, y, width, height;
};

// A method call's reply, or null when it failed.
GVariant* call(GDBusConnection* bus, const Node& node, const char* interface, const char* method, GVariant* args,
               const char* reply_type) {
  return g_dbus_connection_call_sync(bus, node.bus.c_str(), node.path.c_str(), interface, method, args,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                     nullptr);
}

std::string text_reply(GVariant* reply) {
  if (!reply) return {};
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  std::string out = text ? text : "";
  g_variant_unref(reply);
  return out;
}

// The AT-SPI roles a role name stands for ("button": a push or a toggle button, as a button with a
// pressed state is one, or a button that opens a menu, which WebKit shows as a combo box; "menuitem": a
// plain, check or radio entry of a menu). Roles are compared by number: web views' trees answer no role name.
std::vector<guint32> role_numbers(const std::string& name) {
  constexpr guint32 kPushButton = 43;
  constexpr guint32 kToggleButton = 62;
  constexpr guint32 kPushButtonMenu = 129;
  constexpr guint32 kComboBox = 11;
  constexpr guint32 kMenuItem = 35;
  constexpr guint32 kCheckMenuItem = 8;
  constexpr guint32 kRadioMenuItem = 45;
  if (name == "button") return {kPushButton, kToggleButton, kPushButtonMenu, kComboBox};
  if (name == "menuitem") return {kMenuItem, kCheckMenuItem, kRadioMenuItem};
  return {};
}

guint32 role_of(GDBusConnection* bus, const Node& node) {
  GVariant* reply = call(bus, node, kAccessible, "GetRole", nullptr, "(u)");
  if (!reply) return 0;
  guint32 role = 0;
  g_variant_get(reply, "(u)", &role);
  g_variant_unref(reply);
  return role;
}

std::string name_of(GDBusConnection* bus, const Node& node) {
  GVariant* reply = call(bus, node, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kAccessible, "Name"), "(v)");
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

std::optional<Node> node_of(GVariant* pair) {
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(pair, "(&s&o)", &bus, &path);
  if (!bus || !*bus || !path || std::string(path) == "/org/a11y/atspi/null") return std::nullopt;
  return Node{bus, path};
}

// The children as the node lists them; a node that embeds another process's tree (a web view) lists
// none but answers for each index.
std::vector<Node> children_of(GDBusConnection* bus, const Node& node) {
  std::vector<Node> out;
  if (GVariant* reply = call(bus, node, kAccessible, "GetChildren", nullptr, "(a(so))")) {
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* pair = g_variant_get_child_value(list, i);
      if (auto child = node_of(pair)) out.push_back(std::move(*child));
      g_variant_unref(pair);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
  }
  if (!out.empty()) return out;
  GVariant* count_reply = call(bus, node, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kAccessible, "ChildCount"), "(v)");
  if (!count_reply) return out;
  GVariant* value = nullptr;
  g_variant_get(count_reply, "(v)", &value);
  const int count = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(count_reply);
  for (int i = 0; i < count; ++i) {
    GVariant* reply = call(bus, node, kAccessible, "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
    if (!reply) continue;
    GVariant* pair = g_variant_get_child_value(reply, 0);
    if (auto child = node_of(pair)) out.push_back(std::move(*child));
    g_variant_unref(pair);
    g_variant_unref(reply);
  }
  return out;
}

constexpr guint32 kEditable = 7;
constexpr guint32 kEnabled = 8;
constexpr guint32 kShowing = 25;

// Whether the node has all of the AT-SPI states (numbers 0 to 31) given.
bool has_states(GDBusConnection* bus, const Node& node, std::initializer_list<guint32> states) {
  GVariant* reply = call(bus, node, kAccessible, "GetState", nullptr, "(au)");
  if (!reply) return false;
  GVariantIter* words = nullptr;
  g_variant_get(reply, "(au)", &words);
  guint32 low = 0;  // states 0 to 31
  g_variant_iter_next(words, "u", &low);
  g_variant_iter_free(words);
  g_variant_unref(reply);
  return std::ranges::all_of(states, [&](guint32 state) { return (low & (1u << state)) != 0; });
}

// Whether the control is on the screen and takes input (AT-SPI's "showing" and "enabled" states).
bool showing_and_enabled(GDBusConnection* bus, const Node& node) { return has_states(bus, node, {kShowing, kEnabled}); }

std::optional<Box> screen_box(GDBusConnection* bus, const Node& node) {
  GVariant* reply = call(bus, node, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))");
  if (!reply) return std::nullopt;
  Box box{};
  g_variant_get(reply, "((iiii))", &box.x, &box.y, &box.width, &box.height);
  g_variant_unref(reply);
  if (box.width <= 0 || box.height <= 0) return std::nullopt;
  return box;
}

GDBusConnection* accessibility_bus() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, nullptr);
  g_object_unref(session);
  const std::string address = text_reply(reply);
  if (address.empty()) return nullptr;
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The text the element shows itself, or none when it has no Text interface.
std::optional<std::string> text_of(GDBusConnection* bus, const Node& node) {
  GVariant* reply = call(bus, node, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)");
  if (!reply) return std::nullopt;
  return text_reply(reply);
}

// Whether the element is the one asked for: by its role and name, or (no roles) by its own text.
bool wanted(GDBusConnection* bus, const Node& node, const std::vector<guint32>& roles, const std::string& name) {
  if (roles.empty()) return text_of(bus, node) == name && showing_and_enabled(bus, node);
  return std::ranges::find(roles, role_of(bus, node)) != roles.end() && name_of(bus, node) == name &&
         showing_and_enabled(bus, node);
}

// The first node of the application's tree, breadth first, for which `found` gives a value.
template <class Found>
auto first_in(GDBusConnection* bus, const std::string& application, Found found) -> decltype(found(Node{})) {
  std::deque<Node> queue;
  for (Node& app : children_of(bus, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
    if (name_of(bus, app) == application) queue.push_back(std::move(app));
  for (int seen = 0; !queue.empty() && seen < kMostNodes; ++seen) {
    Node node = std::move(queue.front());
    queue.pop_front();
    if (auto value = found(node)) return value;
    for (Node& child : children_of(bus, node)) queue.push_back(std::move(child));
  }
  return std::nullopt;
}

std::optional<Box> find(GDBusConnection* bus, const std::string& application, const std::vector<guint32>& roles,
                        const std::string& name) {
  return first_in(bus, application, [&](const Node& node) -> std::optional<Box> {
    if (!wanted(bus, node, roles, name)) return std::nullopt;
    return screen_box(bus, node);
  });
}

std::optional<std::string> editable_text(GDBusConnection* bus, const std::string& application) {
  return first_in(bus, application, [&](const Node& node) -> std::optional<std::string> {
    if (!has_states(bus, node, {kShowing, kEditable})) return std::nullopt;
    return text_of(bus, node);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[2]) == "editable") {
    GDBusConnection* bus = accessibility_bus();
    if (!bus) {
      std::fprintf(stderr, "the accessibility bus cannot be reached\n");
      return 2;
    }
    const auto text = editable_text(bus, argv[1]);
    g_object_unref(bus);
    if (!text) return 1;
    for (unsigned char c : *text) std::printf("%02x", c);
    std::printf("\n");
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <application name> <role name> <name>\n", argv[0]);
    return 2;
  }
  const std::string role = argv[2];
  const auto roles = role_numbers(role);
  if (roles.empty() && role != "text") {
    std::fprintf(stderr, "unknown role \"%s\" (known: \"button\", \"menuitem\", \"text\")\n", argv[2]);
    return 2;
  }
  GDBusConnection* bus = accessibility_bus();
  if (!bus) {
    std::fprintf(stderr, "the accessibility bus cannot be reached\n");
    return 2;
  }
  const auto box = find(bus, argv[1], roles, argv[3]);
  g_object_unref(bus);
  if (!box) return 1;
  std::printf("%d %d %d %d\n", box->x, box->y, box->width, box->height);
  return 0;
}
