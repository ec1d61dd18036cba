/*
 * Answers questions about windows, monitors and the pointer by sending requests to the X server
 * and waiting for the replies, and asks the window manager to act by sending messages to the root
 * window. Desktop::connect opens the connection, finds the root window and interns the atoms
 * before a Desktop exists, so the later methods rely on them without checking. Connection holds
 * that shared state and turns raw properties into words, titles and rectangles; the Desktop
 * methods combine these. A failed or missing reply becomes an empty value or a fallback. Desktop
 * entry lookup at the end uses GIO and needs no X connection.
 */
#include "platform/linux/desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/window_title.h"
#include "util/unicode.h"

namespace tolvenmarch::platform::linux {
namespace {

constexpr double kBaseDpi = 96.0;
// xcb_get_property counts its length in 4-byte units, so this limit is 65536 * 4 bytes = 256 KiB;
// a longer property is read only up to there.
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;

// libxcb allocates replies and errors with malloc, so they must be released with free, not delete.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// These are indexes into kAtomNames and Connection::atoms, so both lists must keep the same order
// and kAtomCount must stay last. A name left out of the array would be a null pointer handed to
// strlen in connect.
enum Atom : std::size_t {
  kActiveWindow, kWmName, kUtf8String, kWmPid, kClientListStacking, kClientList, kWindowType, kTypeDesktop,
  kTypeDock, kTypeToolbar, kTypeMenu, kTypeUtility, kTypeSplash, kWmState, kStateSkipTaskbar, kWorkArea,
  kCurrentDesktop, kCloseWindow, kAtomCount
};

constexpr std::array<const char*, kAtomCount> kAtomNames{
    "_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID", "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WORKAREA",
    "_NET_CURRENT_DESKTOP", "_NET_CLOSE_WINDOW"};

// A copy of one property's value that outlives the server's reply. The format is the item size in
// bits: 8 for text, 32 for atoms, window ids and numbers.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;

  // XCB packs 32-bit items into 4 bytes each, so 16 bytes give 4 words. Other formats give an
  // empty list, which callers treat like a missing property.
  std::vector<std::uint32_t> words() const {
    std::vector<std::uint32_t> out;
    if (format != 32) return out;
    out.resize(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);  // no null pointer to memcpy
    return out;
  }
};

// "Xft.dpi:\t144" in the resource database string.
std::optional<double> xft_dpi(std::string_view resources) {
  // The key has to start a line, so a longer resource name that merely contains it does not match.
  constexpr std::string_view key = "Xft.dpi:";
  for (std::size_t at = 0; at < resources.size();) {
    auto end = resources.find('\n', at);
    auto line = resources.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with(key)) {
      // strtod skips the tab before the number and needs a terminated string, hence the copy. Text
      // that is not a number gives 0, and the search goes on with the next line.
      double dpi = std::strtod(std::string(line.substr(key.size())).c_str(), nullptr);
      if (dpi > 0) return dpi;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::string host_name() {
  // The zeroed array and the size less one keep the name terminated even when gethostname cuts it
  // short.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// With a = {0, 0, 1920, 1080} and b = {0, 32, 3840, 1048} the result is {0, 32, 1920, 1048}.
// Rectangles that do not overlap give back a unchanged, so a monitor outside the work area keeps
// its full bounds instead of an empty area.
Rect intersect(const Rect& a, const Rect& b) {
  double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return a;
  return {left, top, right - left, bottom - top};
}

}  // namespace

struct Desktop::Connection {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  std::array<xcb_atom_t, kAtomCount> atoms{};

  // Early returns in connect rely on this to close a connection that was only partly set up.
  ~Connection() {
    if (conn) xcb_disconnect(conn);
  }

  // Gives nullopt when the request fails, for instance because the window is gone, or when the
  // property does not exist. If it exists with a type other than the one asked for, the server
  // answers with its real type and no bytes, so the result is then a Property with an empty value.
  std::optional<Property> property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
    auto cookie = xcb_get_property(conn, 0, window, atom, type, 0, kMaxPropertyWords);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    Property p{reply->type, reply->format, {}};
    auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    p.bytes.assign(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    return p;
  }

  std::vector<std::uint32_t> words(xcb_window_t window, Atom atom) {
    auto p = property(window, atoms[atom]);
    return p ? p->words() : std::vector<std::uint32_t>{};
  }

  std::optional<std::uint32_t> word(xcb_window_t window, Atom atom) {
    auto all = words(window, atom);
    if (all.empty()) return std::nullopt;
    return all.front();
  }

  // _NET_CLIENT_LIST_STACKING runs from bottom to top. The fallback list is in mapping order, so
  // reversed it starts with the newest window rather than the topmost.
  std::vector<xcb_window_t> clients() {
    auto list = words(root, kClientListStacking);
    if (list.empty()) list = words(root, kClientList);
    std::reverse(list.begin(), list.end());  // top of the stack first
    return list;
  }

  std::string title(xcb_window_t window) {
    if (auto name = property(window, atoms[kWmName], atoms[kUtf8String]); name && name->format == 8) {
      return unicode::from_lossy(name->bytes);
    }
    // Asked for with any type, since WM_NAME may be stored under several text types; the bytes go
    // through from_lossy whatever the type is.
    if (auto name = property(window, XCB_ATOM_WM_NAME); name && name->format == 8) {
      return unicode::from_lossy(name->bytes);
    }
    return {};
  }

  // The class part of WM_CLASS ("instance\0Class\0").
  // WM_CLASS: the instance name and the class name, each ended by a zero byte.
  std::vector<std::string> window_class_names(xcb_window_t window) {
    auto p = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    std::vector<std::string> names;
    if (!p) return names;
    std::string_view rest = p->bytes;
    // "xterm\0XTerm\0" gives "xterm", then "XTerm".
    while (!rest.empty() && names.size() < 2) {
      auto end = rest.find('\0');
      names.push_back(unicode::from_lossy(rest.substr(0, end)));
      // Without this break npos + 1 would wrap to 0, nothing would be removed, and an unterminated
      // instance name would be added again as the class.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return names;
  }

  std::string window_class(xcb_window_t window) {
    auto names = window_class_names(window);
    return names.size() == 2 ? names[1] : std::string();
  }

  bool is_mapped(xcb_window_t window) {
    XcbReply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr));
    // A window that is mapped but has an unmapped ancestor counts as mapped; one that no longer
    // answers does not.
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
  }

  // One listed type is enough to reject a window, even if it names others as well. A window
  // without a type or state property passes those checks, because words() is then empty.
  bool is_app_window(xcb_window_t window) {
    if (title(window).empty()) return false;
    if (property(window, XCB_ATOM_WM_TRANSIENT_FOR)) return false;
    for (auto type : words(window, kWindowType)) {
      for (Atom skipped : {kTypeDesktop, kTypeDock, kTypeToolbar, kTypeMenu, kTypeUtility, kTypeSplash}) {
        if (type == atoms[skipped]) return false;
      }
    }
    auto states = words(window, kWmState);
    return std::find(states.begin(), states.end(), atoms[kStateSkipTaskbar]) == states.end();
  }

  // Window managers receive such requests as events on the root window selected by the two
  // substructure masks; event.window names the window meant. The checked send waits for the
  // server, so true means that the event was accepted, not that the window manager acted on it.
  bool send_root_message(xcb_window_t window, Atom type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atoms[type];
    std::copy(data.begin(), data.end(), event.data.data32);
    auto cookie = xcb_send_event_checked(conn, 0, root,
                                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                         reinterpret_cast<const char*>(&event));
    XcbReply<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
    return !error;
  }

  double scale() {
    auto resources = property(root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
    if (!resources) return 1;
    // 144 dpi gives 144 / 96 = 1.5; without an entry the scale is 1.
    return xft_dpi(resources->bytes).value_or(kBaseDpi) / kBaseDpi;
  }

  std::optional<Rect> work_area() {
    // The property holds four numbers, x, y, width and height, for each virtual desktop. Desktop 1
    // therefore needs at least 8 numbers and starts at index 4; a shorter list falls back to the
    // first desktop's area.
    auto area = words(root, kWorkArea);
    std::size_t desktop = word(root, kCurrentDesktop).value_or(0);
    if (area.size() < (desktop + 1) * 4) desktop = 0;
    if (area.size() < 4) return std::nullopt;
    const auto* a = &area[desktop * 4];
    // Properties arrive as unsigned words, so the position goes through int32 to keep a negative x
    // or y.
    return Rect{static_cast<double>(static_cast<std::int32_t>(a[0])), static_cast<double>(static_cast<std::int32_t>(a[1])),
                static_cast<double>(a[2]), static_cast<double>(a[3])};
  }

  // Sets primary to an index into the returned list, and leaves it untouched when no monitor is
  // flagged.
  std::vector<Rect> monitor_bounds(std::optional<std::size_t>& primary) {
    std::vector<Rect> out;
    auto cookie = xcb_randr_get_monitors(conn, root, 1);
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(conn, cookie, nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        if (it.data->primary) primary = out.size();
        out.push_back({double(it.data->x), double(it.data->y), double(it.data->width), double(it.data->height)});
      }
    }
    // Without a usable RandR answer the whole root window stands in as a single monitor.
    if (out.empty()) {
      auto geometry = xcb_get_geometry(conn, root);
      XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, geometry, nullptr));
      if (g) out.push_back({0, 0, double(g->width), double(g->height)});
    }
    return out;
  }
};

std::shared_ptr<Desktop> Desktop::connect(const std::string& display) {
  auto x = std::make_unique<Connection>();
  int screen_number = 0;
  x->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (!x->conn || xcb_connection_has_error(x->conn)) return nullptr;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(x->conn));
  // The number comes from the display name: ":0.1" gives 1 and skips one screen. If the server has
  // fewer screens, rem reaches 0 and connect fails.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return nullptr;
  x->root = screens.data->root;
  // All requests go out before the first reply is awaited, so the atoms cost about one round trip
  // instead of one each.
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(x->conn, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(x->conn, cookies[i], nullptr));
    if (!reply) return nullptr;
    x->atoms[i] = reply->atom;
  }
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<Desktop>(new Desktop(std::move(x)));
}

Desktop::Desktop(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}
Desktop::~Desktop() = default;

WindowId Desktop::foreground_window() { return x_->word(x_->root, kActiveWindow).value_or(kNoWindow); }

std::string Desktop::window_title(WindowId window) {
  if (window == kNoWindow) return {};
  return x_->title(static_cast<xcb_window_t>(window));
}

std::optional<std::uint32_t> Desktop::window_pid(WindowId window) {
  if (window == kNoWindow) return std::nullopt;
  // A window of a program on another machine carries that machine's process id.
  auto machine = x_->property(static_cast<xcb_window_t>(window), XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING);
  // A missing or empty machine name counts as this machine. If host_name() fails it is empty, and
  // a window that does name its machine gets no process id.
  if (machine && !machine->bytes.empty() && machine->bytes != host_name()) return std::nullopt;
  auto pid = x_->word(static_cast<xcb_window_t>(window), kWmPid);
  if (!pid || *pid == 0) return std::nullopt;
  return pid;
}

std::optional<std::filesystem::path> Desktop::process_image_path(WindowId window) {
  auto pid = window_pid(window);
  if (!pid) return std::nullopt;
  std::error_code error;
  // The error_code overload reports a vanished process or a denied read as an error instead of
  // throwing.
  auto path = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(*pid) / "exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::vector<std::string> Desktop::window_class_names(WindowId window) {
  if (window == kNoWindow) return {};
  return x_->window_class_names(static_cast<xcb_window_t>(window));
}

std::optional<std::string> Desktop::program_description(WindowId window) {
  if (window == kNoWindow) return std::nullopt;
  auto path = process_image_path(window);
  std::string exe = path ? path->filename().string() : std::string();
  std::string window_class = x_->window_class(static_cast<xcb_window_t>(window));
  // Either hint is enough for the lookup; entry_matches ignores the one that is empty.
  if (exe.empty() && window_class.empty()) return std::nullopt;
  return desktop_entry_name(exe, window_class);
}

std::vector<WindowId> Desktop::app_windows() {
  std::vector<WindowId> windows;
  for (auto window : x_->clients()) {
    if (x_->is_app_window(window)) windows.push_back(window);
  }
  return windows;
}

bool Desktop::bring_to_front(WindowId window) {
  if (window == kNoWindow) return false;
  // Source 2: a pager or tool acting for the user, which window managers do not treat as focus stealing.
  return x_->send_root_message(static_cast<xcb_window_t>(window), kActiveWindow, {2, XCB_CURRENT_TIME, 0, 0, 0});
}

void Desktop::close_windows_titled(std::string_view title) {
  for (auto window : x_->clients()) {
    // Window titles are cut to kTitleUnits UTF-16 units before the comparison, so the title passed
    // in must already be within that length to match.
    if (!x_->is_mapped(window) || unicode::cut_utf16(x_->title(window), kTitleUnits) != title) continue;
    // Here the time comes first and the source second, the reverse of _NET_ACTIVE_WINDOW.
    x_->send_root_message(window, kCloseWindow, {XCB_CURRENT_TIME, 2, 0, 0, 0});
  }
  xcb_flush(x_->conn);
}

std::vector<Monitor> Desktop::monitors() {
  std::optional<std::size_t> primary;
  auto bounds = x_->monitor_bounds(primary);
  auto area = x_->work_area();
  double scale = x_->scale();
  std::vector<Monitor> out;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    Monitor m;
    m.bounds = bounds[i];
    // The work area spans the whole desktop, so each monitor gets the part that lies on it.
    m.work_area = area ? intersect(bounds[i], *area) : bounds[i];
    m.scale = scale;
    // When no monitor is flagged as primary, the first one takes that role.
    m.primary = primary ? *primary == i : i == 0;
    out.push_back(m);
  }
  return out;
}

std::optional<Point> Desktop::cursor_position() {
  auto cookie = xcb_query_pointer(x_->conn, x_->root);
  XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(x_->conn, cookie, nullptr));
  // The pointer may be on another screen of the display, where its coordinates do not refer to
  // this root.
  if (!reply || !reply->same_screen) return std::nullopt;
  return Point{reply->root_x, reply->root_y};
}

namespace {

std::string file_name(const char* path) {
  if (!path) return {};
  std::string_view text(path);
  auto at = text.find_last_of('/');
  return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

// "slack.desktop" -> "slack"; "org.gnome.gedit.desktop" -> "org.gnome.gedit".
std::string id_stem(const char* id) {
  std::string stem = id ? id : "";
  if (stem.ends_with(".desktop")) stem.resize(stem.size() - 8);
  return stem;
}

// The executable's file name must match exactly, while the class is compared without regard to
// ASCII case, first with StartupWMClass and then with the entry's id. The empty checks keep an
// unknown program or class from matching entries that lack that value.
bool entry_matches(GDesktopAppInfo* entry, const std::string& exe_name, const std::string& window_class) {
  GAppInfo* info = G_APP_INFO(entry);
  if (!exe_name.empty() && file_name(g_app_info_get_executable(info)) == exe_name) return true;
  if (window_class.empty()) return false;
  const char* wm_class = g_desktop_app_info_get_startup_wm_class(entry);
  if (wm_class && unicode::equals_ignoring_ascii_case(wm_class, window_class)) return true;
  return unicode::equals_ignoring_ascii_case(id_stem(g_app_info_get_id(info)), window_class);
}

}  // namespace

std::optional<std::string> desktop_entry_name(const std::string& exe_name, const std::string& window_class) {
  std::optional<std::string> found;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item && !found; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
    auto* entry = G_DESKTOP_APP_INFO(item->data);
    if (entry_matches(entry, exe_name, window_class)) {
      const char* name = g_app_info_get_name(G_APP_INFO(entry));
      // The name belongs to the entry, so it is copied before the list is released. A matching
      // entry with a blank name does not end the search.
      if (name && *name) found = name;
    }
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

}  // namespace tolvenmarch::platform::linux
