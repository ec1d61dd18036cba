/*
 * Finds the focused object and the object under a point in other applications by asking them over
 * the AT-SPI accessibility bus. make_accessibility hands the tree's builder to a
 * ThreadedAccessibility; the tree, its nodes and the objects inside them all share one Bus. A
 * question starts at the registry's root, lists the applications' windows, picks one and then
 * searches inside it. A call that fails or times out gives null, which the layers above turn into
 * "none" or "unknown", so one silent application does not end the search through the others.
 */
#include "platform/linux/accessibility.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/linux/atspi_replies.h"

namespace tolvenmarch::platform::linux {
namespace {

// The bound holds for a single call, so a question that makes many calls can take many times as
// long.
constexpr gint kCallTimeoutMs = 800;       // one D-Bus call to an application
constexpr gint kStartupTimeoutMs = 3000;   // asking for the bus address, which may start the bus
// Ends the descent to a point even when an application's answers lead round in a circle, such as
// two objects that name each other.
constexpr int kMaxPointDepth = 64;
// Counts objects over a whole window, not per level; each one visited costs at least one call.
constexpr std::size_t kMaxWalkedNodes = 4000;
constexpr std::size_t kMaxKnownApplications = 256;
constexpr guint32 kScreenCoords = 0;  // ATSPI_COORD_TYPE_SCREEN

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";

using atspi::ObjectRef;
using atspi::State;

// unique_ptr does not run its deleter on null, so a failed call needs no special case.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Reply = std::unique_ptr<GVariant, VariantUnref>;

// The reference inside a `(so)` value.
std::optional<ObjectRef> ref_of(GVariant* value) {
  // The & in the format borrows: both strings point into `value`, must not be freed and last only
  // as long as it does.
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(value, "(&s&o)", &bus, &path);
  return atspi::object_ref(bus, path);
}

// Our own connection to the accessibility bus, apart from the one GTK's accessibility bridge keeps
// in this process. Every call is synchronous with its own timeout; the connection subscribes to no
// signal, so nothing waits to be dispatched between questions.
class Bus {
 public:
  // Takes over the caller's reference. The connection must be a private one, since the destructor
  // closes it; closing the shared one from g_bus_get_sync would cut off its other users in this
  // process.
  explicit Bus(GDBusConnection* adopted) : connection_(adopted) {}
  ~Bus() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // A copy would close and release the same connection a second time.
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The reply of one method call with the expected reply type (any type when null), or null on any
  // failure.
  Reply call(const ObjectRef& target, const char* interface, const char* method, GVariant* args,
             const char* reply_type) {
    GError* error = nullptr;
    // A floating `args` is consumed here, so callers build it in place and never free it. A reply
    // of another type than the one asked for counts as an error, which lets callers that name a
    // type unpack without checking. NO_AUTO_START keeps a question from launching a service that
    // is not running.
    GVariant* reply = g_dbus_connection_call_sync(connection_, target.bus.c_str(), target.path.c_str(), interface,
                                                  method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (error) g_error_free(error);
    return Reply(reply);
  }

  // One property's value (unboxed), or null.
  Reply property(const ObjectRef& target, const char* interface, const char* name) {
    // Only the outer "(v)" is checked by the call; what is inside can be of any type, so callers
    // test it before reading.
    auto reply = call(target, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // This hands out a new reference to the inner value, which outlives the reply and is owned by
    // the returned Reply.
    g_variant_get(reply.get(), "(v)", &value);
    return Reply(value);
  }

  // Whether the application on this bus name runs in this process. With GTK's bridge on, our own
  // windows are on the bus, served by the GTK loop; they are left out, as with the bridge off.
  bool is_ours(const std::string& bus) {
    if (auto known = own_names_.find(bus); known != own_names_.end()) return known->second;
    auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
    // A failed lookup counts as another application's and is not remembered, so the next question
    // asks again.
    if (!reply) return false;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    // Keeps the map bounded as applications come and go; dropping the entries costs only a
    // repeated lookup.
    if (own_names_.size() >= kMaxKnownApplications) own_names_.clear();
    // The comparison is made first, and its result is both stored and returned.
    return own_names_[bus] = pid == static_cast<guint32>(getpid());
  }

 private:
  GDBusConnection* connection_;
  std::unordered_map<std::string, bool> own_names_;  // unique names are never reused
};

// The calls of one accessible object.
class Object {
 public:
  // Sharing the Bus keeps the connection open for a node that is still held after its tree has
  // gone.
  Object(std::shared_ptr<Bus> bus, ObjectRef ref) : bus_(std::move(bus)), ref_(std::move(ref)) {}

  const ObjectRef& ref() const { return ref_; }
  Bus& bus() { return *bus_; }

  // The interfaces' names; empty when they cannot be read (every object has at least one).
  const std::vector<std::string>& interfaces() {
    if (interfaces_) return *interfaces_;
    // Filled before the call, so a failed read is remembered as an empty list and this object does
    // not wait for the timeout again.
    interfaces_.emplace();
    if (auto reply = bus_->call(ref_, kAccessible, "GetInterfaces", nullptr, "(as)")) {
      GVariantIter* names = nullptr;
      const gchar* name = nullptr;
      // The iterator is allocated here and must be freed; the names it yields are borrowed from
      // the reply and copied into the list.
      g_variant_get(reply.get(), "(as)", &names);
      while (g_variant_iter_next(names, "&s", &name)) interfaces_->emplace_back(name);
      g_variant_iter_free(names);
    }
    return *interfaces_;
  }

  // Also false when the interfaces could not be read; has_text tells the two cases apart.
  bool implements(const char* interface) {
    const auto& names = interfaces();
    return std::find(names.begin(), names.end(), interface) != names.end();
  }

  // Read anew each time, as states change while the object lives. None means the call failed,
  // which differs from an empty set.
  std::optional<std::vector<std::uint32_t>> states() {
    auto reply = bus_->call(ref_, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return std::nullopt;
    GVariantIter* words = nullptr;
    guint32 word = 0;
    std::vector<std::uint32_t> out;
    g_variant_get(reply.get(), "(au)", &words);
    while (g_variant_iter_next(words, "u", &word)) out.push_back(word);
    g_variant_iter_free(words);
    return out;
  }

  // An unreadable state counts as not set, so a window that does not answer is passed over as
  // neither active nor showing.
  bool has_state(State state) {
    auto words = states();
    return words && atspi::has_state(*words, state);
  }

  std::optional<std::int32_t> child_count() {
    auto value = bus_->property(ref_, kAccessible, "ChildCount");
    // The property may hold any type, and reading an int32 from another one is an error in GLib.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(value.get());
  }

  std::optional<Object> child(std::int32_t index) {
    auto reply = bus_->call(ref_, kAccessible, "GetChildAtIndex", g_variant_new("(i)", index), "((so))");
    // The child value comes with its own reference, which object_at takes over.
    return reply ? object_at(g_variant_get_child_value(reply.get(), 0)) : std::nullopt;
  }

  std::optional<Object> parent() {
    auto value = bus_->property(ref_, kAccessible, "Parent");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
    // `value` releases its reference on return and object_at releases the one it is given, so a
    // second one is taken.
    return object_at(g_variant_ref(value.get()));
  }

  // The object's extents on the screen when it is a component.
  std::optional<access::Bounds> extents() {
    if (!implements(kComponent)) return std::nullopt;
    // No reply type is demanded: box_of judges the shape, and it is also what receives the null of
    // a failed call.
    auto reply = bus_->call(ref_, kComponent, "GetExtents", g_variant_new("(u)", kScreenCoords), nullptr);
    auto box = atspi::box_of(reply.get());
    if (!box) return std::nullopt;
    // Turns position and size into edges: x 10 with width 200 gives left 10 and right 210.
    // Widening to double before adding avoids integer overflow.
    return access::Bounds{double(box->x), double(box->y), double(box->x) + box->width, double(box->y) + box->height};
  }

  // The object from a `(so)` value (taken over), or none for the null object.
  std::optional<Object> object_at(GVariant* adopted) {
    // Wrapped first, so the reference is released on the path without an object too.
    Reply value(adopted);
    auto ref = ref_of(value.get());
    if (!ref) return std::nullopt;
    return Object(bus_, std::move(*ref));
  }

 private:
  std::shared_ptr<Bus> bus_;
  ObjectRef ref_;
  std::optional<std::vector<std::string>> interfaces_;
};

class DbusNode final : public access::Node {
 public:
  explicit DbusNode(Object object) : object_(std::move(object)) {}

  std::unique_ptr<access::Node> parent() override {
    auto up = object_.parent();
    return up ? std::make_unique<DbusNode>(std::move(*up)) : nullptr;
  }

  std::optional<bool> has_text() override {
    // An empty list means the interfaces could not be read, so the answer is "unknown" rather than
    // "no".
    if (object_.interfaces().empty()) return std::nullopt;
    return object_.implements(kText);
  }

  // None means there is no text interface or the count could not be read; an empty list means a
  // text object without a selection.
  std::optional<std::vector<access::Range>> selection() override {
    if (!object_.implements(kText)) return std::nullopt;
    auto reply = object_.bus().call(object_.ref(), kText, "GetNSelections", nullptr, "(i)");
    if (!reply) return std::nullopt;
    gint32 count = 0;
    g_variant_get(reply.get(), "(i)", &count);
    if (count < 0) return std::nullopt;
    std::vector<access::Range> ranges;
    // A range that cannot be read still takes its place as an empty one, so the list has as many
    // entries as the application reported.
    for (gint32 i = 0; i < count; ++i) ranges.push_back(range(i));
    return ranges;
  }

  std::optional<access::Bounds> bounds() override { return object_.extents(); }

  std::optional<access::NodeFacts> facts() override {
    auto role = object_.bus().call(object_.ref(), kAccessible, "GetRole", nullptr, "(u)");
    if (!role) return std::nullopt;
    auto states = object_.states();
    // A defunct object no longer stands for anything on the screen, so its role and other states
    // are not reported.
    if (!states || atspi::has_state(*states, State::defunct)) return std::nullopt;
    guint32 role_number = 0;
    g_variant_get(role.get(), "(u)", &role_number);
    access::NodeFacts facts;
    facts.role = atspi::is_document_role(role_number) ? access::Role::document : access::Role::other;
    facts.editable = atspi::has_state(*states, State::editable);
    facts.read_only = atspi::has_state(*states, State::read_only);
    // Taken from the interface, apart from the editable state above; an object may have one
    // without the other.
    facts.editable_text = object_.implements(kEditableText);
    return facts;
  }

 private:
  access::Range range(gint32 index) {
    access::Range out;
    Bus& bus = object_.bus();
    auto span = bus.call(object_.ref(), kText, "GetSelection", g_variant_new("(i)", index), "(ii)");
    if (!span) return out;
    gint32 start = 0, end = 0;
    g_variant_get(span.get(), "(ii)", &start, &end);
    // Ranges are cut to 400 UTF-16 units later; 400 characters always cover them.
    gint32 text_end = std::min<gint32>(end, start + static_cast<gint32>(access::kRangeTextUnits));
    // Text and rectangle are fetched independently: if one call fails, the range still carries the
    // other.
    if (auto text = bus.call(object_.ref(), kText, "GetText", g_variant_new("(ii)", start, text_end), "(s)")) {
      const gchar* chars = nullptr;
      g_variant_get(text.get(), "(&s)", &chars);
      out.text = chars;
    }
    // Asks for the full span, not the cut one: for a selection from 100 to 5000 the text stops at
    // 500, but the box covers it up to 5000.
    auto rect = bus.call(object_.ref(), kText, "GetRangeExtents", g_variant_new("(iiu)", start, end, kScreenCoords),
                         nullptr);
    if (auto box = atspi::box_of(rect.get())) {
      // The application answers with one box for the whole range, so a selection over several
      // lines still gives a single rectangle.
      out.rects = std::vector<Rect>{{double(box->x), double(box->y), double(box->width), double(box->height)}};
    }
    return out;
  }

  Object object_;
};

// The applications' windows, reached from the desktop (the registry's root) on each question, since
// applications come and go. Nothing is cached between questions but which bus names are ours.
class DbusTree final : public access::Tree {
 public:
  explicit DbusTree(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

  std::unique_ptr<access::Node> focused() override {
    for (auto& window : windows()) {
      // Focus is looked for only in active windows. One that yields nothing does not end the
      // search, as another may also report itself active.
      if (!window.has_state(State::active)) continue;
      if (auto found = focused_in(window)) return std::make_unique<DbusNode>(std::move(*found));
    }
    return nullptr;
  }

  std::unique_ptr<access::Node> at_point(Point at) override {
    auto all = windows();
    std::vector<bool> active;
    // Read once per window, so both passes below work from the same answers and the calls are not
    // repeated.
    for (auto& window : all) active.push_back(window.has_state(State::active));
    // No stacking order is known here, so where windows overlap the active one wins, and the rest
    // follow in the order they were listed.
    for (bool active_pass : {true, false}) {
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (active[i] != active_pass || !all[i].has_state(State::showing)) continue;
        auto bounds = all[i].extents();
        // Right and bottom edges are outside: a window from 0 to 100 holds x 99 but not x 100, so
        // side-by-side windows do not both claim a point.
        if (!bounds || at.x < bounds->left || at.x >= bounds->right || at.y < bounds->top || at.y >= bounds->bottom) {
          continue;
        }
        return std::make_unique<DbusNode>(deepest_at(std::move(all[i]), at));
      }
    }
    return nullptr;
  }

 private:
  std::vector<Object> windows() {
    std::vector<Object> out;
    Object desktop(bus_, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
    auto apps = desktop.child_count();
    // An unreadable count is taken as 0. The list can also change while it is being read, so each
    // child may turn out to be missing.
    for (std::int32_t a = 0; a < apps.value_or(0); ++a) {
      auto app = desktop.child(a);
      // Tested before any call to the application itself, so our own windows are never asked.
      if (!app || bus_->is_ours(app->ref().bus)) continue;
      auto count = app->child_count();
      for (std::int32_t w = 0; w < count.value_or(0); ++w) {
        if (auto window = app->child(w)) out.push_back(std::move(*window));
      }
    }
    return out;
  }

  // The focused object inside the window: asked of the window's collection, else walked for.
  std::optional<Object> focused_in(Object& window) {
    if (window.implements(kCollection)) {
      // One call replaces a walk that costs several per object. A failed or empty answer falls
      // through to the walk.
      if (auto found = first_focused_match(window)) return found;
    }
    std::size_t walked = 0;
    return walk_for_focus(window, walked);
  }

  // The first match of "has the focused state" in the window's collection.
  static std::optional<Object> first_focused_match(Object& window) {
    constexpr gint32 kMatchAll = 1;
    constexpr gint32 kMatchNone = 3;
    constexpr guint32 kSortCanonical = 1;
    auto focused_bit = static_cast<unsigned>(State::focused);
    gint32 state_words[2] = {0, 0};
    // States are bits in 32-bit words: a state numbered 37 would be bit 5 of word 1.
    state_words[focused_bit / 32] = gint32(1u << (focused_bit % 32));
    gint32 role_words[4] = {0, 0, 0, 0};
    // Only the states restrict the match. Attributes, roles and interfaces are empty lists under
    // "match none", which excludes nothing, and the closing FALSE leaves the rule uninverted. The
    // @ parts are ready-made values whose floating references the new tuple takes over.
    GVariant* rule = g_variant_new(
        "(@aii@a{ss}i@aii@asib)",
        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, state_words, 2, sizeof(gint32)), kMatchAll,
        g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), kMatchNone,
        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, role_words, 4, sizeof(gint32)), kMatchNone,
        g_variant_new_strv(nullptr, 0), kMatchNone, FALSE);
    // Asks for one match at most, and the call consumes the rule with its arguments even when it
    // fails.
    auto reply = window.bus().call(window.ref(), kCollection, "GetMatches",
                                   g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, 1, TRUE),
                                   "(a(so))");
    if (!reply) return std::nullopt;
    Reply matches(g_variant_get_child_value(reply.get(), 0));
    if (g_variant_n_children(matches.get()) == 0) return std::nullopt;
    return window.object_at(g_variant_get_child_value(matches.get(), 0));
  }

  // Depth first, testing an object before its children. `walked` is shared by the whole recursion,
  // which makes the limit one for the window.
  static std::optional<Object> walk_for_focus(Object& node, std::size_t& walked) {
    if (++walked > kMaxWalkedNodes) return std::nullopt;
    if (node.has_state(State::focused)) return node;
    auto count = node.child_count();
    for (std::int32_t i = 0; i < count.value_or(0); ++i) {
      auto child = node.child(i);
      // A child that is not showing is skipped with everything below it, which saves the calls for
      // hidden pages and closed menus.
      if (!child || !child->has_state(State::showing)) continue;
      if (auto found = walk_for_focus(*child, walked)) return found;
    }
    return std::nullopt;
  }

  // The innermost object under the point, starting from the window.
  static Object deepest_at(Object node, Point at) {
    // Each round asks the current object for the one at the point and moves to it. Whatever ends
    // the loop, the last object reached is the answer, at worst the window itself.
    for (int depth = 0; depth < kMaxPointDepth; ++depth) {
      if (!node.implements(kComponent)) break;
      auto reply = node.bus().call(node.ref(), kComponent, "GetAccessibleAtPoint",
                                   g_variant_new("(iiu)", at.x, at.y, kScreenCoords), "((so))");
      if (!reply) break;
      auto child = node.object_at(g_variant_get_child_value(reply.get(), 0));
      // An object may answer with itself when nothing lies deeper; going on would repeat the same
      // call up to the depth limit.
      if (!child || child->ref() == node.ref()) break;
      node = std::move(*child);
    }
    return node;
  }

  std::shared_ptr<Bus> bus_;
};

// The accessibility bus's address, as the session bus's org.a11y.Bus gives it.
std::optional<std::string> accessibility_bus_address() {
  GError* error = nullptr;
  // This is the process's shared session connection, so it is only released below, never closed.
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // Auto-start is left on here, unlike in Bus::call, so that asking can bring up the accessibility
  // bus.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                kStartupTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  // Copied before the reply, which owns the borrowed text, is released.
  std::string out = address;
  g_variant_unref(reply);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::unique_ptr<access::Tree> make_atspi_tree() {
  auto address = accessibility_bus_address();
  if (!address) return nullptr;
  GError* error = nullptr;
  // The message-bus flag makes the connection register with the bus and get a unique name, without
  // which it could not address applications by theirs.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // Opens a new private connection, as Bus needs for closing it; the Bus made below takes over
  // this reference.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error);
  if (!connection) {
    if (error) g_error_free(error);
    return nullptr;
  }
  return std::make_unique<DbusTree>(std::make_shared<Bus>(connection));
}

std::shared_ptr<platform::Accessibility> make_accessibility(std::chrono::milliseconds answer_bound) {
  // Passes the builder rather than a finished tree, since building can block for seconds.
  // `answer_bound` is separate from the timeouts of the single calls.
  return std::make_shared<access::ThreadedAccessibility>("atspi", make_atspi_tree, answer_bound);
}

}  // namespace tolvenmarch::platform::linux
