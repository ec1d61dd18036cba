#include "platform/linux/accessibility.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <utility>
#include <string_view>

namespace tolvenmarch::platform::linux {
namespace {

constexpr gint kCallTimeoutMs = 800;       // one D-Bus call to an application
constexpr gint kStartupTimeoutMs = 3000;   // the first call, while the accessibility bus starts
constexpr int kMaxPointDepth = 64;
constexpr std::size_t kMaxWalkedNodes = 4000;

// An owned reference to a GObject.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* adopted) : p(adopted) {}
  Ref(Ref&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(p, other.p);
    return *this;
  }
  ~Ref() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

// Takes the error away; true when there was one.
bool failed(GError*& error) {
  if (!error) return false;
  g_clear_error(&error);
  return true;
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.p, state);
}

bool is_document(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
      return true;
    default:
      return false;
  }
}

std::optional<access::Bounds> extents_of(AtspiAccessible* node) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(node));
  if (!component) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
  if (failed(error) || !rect) return std::nullopt;
  access::Bounds bounds{double(rect->x), double(rect->y), double(rect->x) + rect->width, double(rect->y) + rect->height};
  g_free(rect);
  return bounds;
}

class AtspiNode final : public access::Node {
 public:
  explicit AtspiNode(AtspiAccessible* adopted) : node_(adopted) {}

  std::unique_ptr<access::Node> parent() override {
    GError* error = nullptr;
    AtspiAccessible* up = atspi_accessible_get_parent(node_.p, &error);
    if (failed(error) || !up) return nullptr;
    return std::make_unique<AtspiNode>(up);
  }

  std::optional<bool> has_text() override {
    GArray* interfaces = atspi_accessible_get_interfaces(node_.p);
    if (!interfaces) return std::nullopt;
    bool empty = interfaces->len == 0;
    bool text = false;
    for (guint i = 0; i < interfaces->len; ++i) {
      if (std::string_view(g_array_index(interfaces, gchar*, i)) == "Text") text = true;
      g_free(g_array_index(interfaces, gchar*, i));
    }
    g_array_free(interfaces, TRUE);
    if (empty) return std::nullopt;
    return text;
  }

  std::optional<std::vector<access::Range>> selection() override {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(node_.p));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    gint count = atspi_text_get_n_selections(text.p, &error);
    if (failed(error) || count < 0) return std::nullopt;
    std::vector<access::Range> ranges;
    for (gint i = 0; i < count; ++i) ranges.push_back(range(text.p, i));
    return ranges;
  }

  std::optional<access::Bounds> bounds() override { return extents_of(node_.p); }

  std::optional<access::NodeFacts> facts() override {
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(node_.p, &error);
    if (failed(error)) return std::nullopt;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node_.p));
    if (!states || atspi_state_set_contains(states.p, ATSPI_STATE_DEFUNCT)) return std::nullopt;
    access::NodeFacts facts;
    facts.role = is_document(role) ? access::Role::document : access::Role::other;
    facts.editable = atspi_state_set_contains(states.p, ATSPI_STATE_EDITABLE);
    facts.read_only = atspi_state_set_contains(states.p, ATSPI_STATE_READ_ONLY);
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(node_.p));
    facts.editable_text = static_cast<bool>(editable);
    return facts;
  }

 private:
  static access::Range range(AtspiText* text, gint index) {
    access::Range out;
    GError* error = nullptr;
    AtspiRange* span = atspi_text_get_selection(text, index, &error);
    if (failed(error) || !span) return out;
    gint start = span->start_offset;
    gint end = span->end_offset;
    g_free(span);
    // Ranges are cut to 400 UTF-16 units later; 400 characters always cover them.
    gint text_end = std::min<gint>(end, start + static_cast<gint>(access::kRangeTextUnits));
    if (gchar* chars = atspi_text_get_text(text, start, text_end, &error); !failed(error) && chars) {
      out.text = chars;
      g_free(chars);
    }
    AtspiRect* rect = atspi_text_get_range_extents(text, start, end, ATSPI_COORD_TYPE_SCREEN, &error);
    if (!failed(error) && rect) {
      out.rects = std::vector<Rect>{{double(rect->x), double(rect->y), double(rect->width), double(rect->height)}};
      g_free(rect);
    }
    return out;
  }

  Ref<AtspiAccessible> node_;
};

// The applications' windows, reached from the desktop on each question (applications come and go).
// libatspi keeps its own cache of states and children, kept current by the applications' signals,
// which it handles while a call waits and which we let it handle before each question. Turning that
// cache off is no option: its signal handlers then make calls of their own inside the dispatch,
// which deadlocks libdbus.
class AtspiTree final : public access::Tree {
 public:
  explicit AtspiTree(GMainContext* context) : context_(context) {}
  ~AtspiTree() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  AtspiTree(const AtspiTree&) = delete;
  AtspiTree& operator=(const AtspiTree&) = delete;

  std::unique_ptr<access::Node> focused() override {
    handle_signals();
    for (auto& window : windows()) {
      if (!has_state(window.p, ATSPI_STATE_ACTIVE)) continue;
      if (auto found = focused_in(window.p)) return std::make_unique<AtspiNode>(found);
    }
    return nullptr;
  }

  std::unique_ptr<access::Node> at_point(Point at) override {
    handle_signals();
    auto all = windows();
    std::stable_partition(all.begin(), all.end(), [](const Ref<AtspiAccessible>& w) { return has_state(w.p, ATSPI_STATE_ACTIVE); });
    for (auto& window : all) {
      if (!has_state(window.p, ATSPI_STATE_SHOWING)) continue;
      auto bounds = extents_of(window.p);
      if (!bounds || at.x < bounds->left || at.x >= bounds->right || at.y < bounds->top || at.y >= bounds->bottom) continue;
      return std::make_unique<AtspiNode>(deepest_at(window.p, at));
    }
    return nullptr;
  }

 private:
  void handle_signals() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  static std::vector<Ref<AtspiAccessible>> windows() {
    std::vector<Ref<AtspiAccessible>> out;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return out;
    GError* error = nullptr;
    gint apps = atspi_accessible_get_child_count(desktop.p, &error);
    if (failed(error)) return out;
    for (gint a = 0; a < apps; ++a) {
      Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, a, &error));
      if (failed(error) || !app) continue;
      gint count = atspi_accessible_get_child_count(app.p, &error);
      if (failed(error)) continue;
      for (gint w = 0; w < count; ++w) {
        Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.p, w, &error));
        if (!failed(error) && window) out.push_back(std::move(window));
      }
    }
    return out;
  }

  // The focused node inside the window (a new reference), or null.
  static AtspiAccessible* focused_in(AtspiAccessible* window) {
    if (Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window)); collection) {
      Ref<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
      atspi_state_set_add(wanted.p, ATSPI_STATE_FOCUSED);
      Ref<AtspiMatchRule> rule(atspi_match_rule_new(wanted.p, ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                    nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
      GError* error = nullptr;
      GArray* matches = atspi_collection_get_matches(collection.p, rule.p, ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                                     TRUE, &error);
      if (!failed(error) && matches) {
        AtspiAccessible* found = matches->len > 0 ? g_array_index(matches, AtspiAccessible*, 0) : nullptr;
        for (guint i = 1; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
        if (found) return found;
      }
    }
    std::size_t walked = 0;
    return walk_for_focus(window, walked);
  }

  static AtspiAccessible* walk_for_focus(AtspiAccessible* node, std::size_t& walked) {
    if (++walked > kMaxWalkedNodes) return nullptr;
    if (has_state(node, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(node));
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(node, &error);
    if (failed(error)) return nullptr;
    for (gint i = 0; i < count; ++i) {
      Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
      if (failed(error) || !child || !has_state(child.p, ATSPI_STATE_SHOWING)) continue;
      if (auto found = walk_for_focus(child.p, walked)) return found;
    }
    return nullptr;
  }

  // The innermost node under the point, starting from the window (a new reference).
  static AtspiAccessible* deepest_at(AtspiAccessible* window, Point at) {
    auto* node = static_cast<AtspiAccessible*>(g_object_ref(window));
    for (int depth = 0; depth < kMaxPointDepth; ++depth) {
      Ref<AtspiComponent> component(atspi_accessible_get_component_iface(node));
      if (!component) break;
      GError* error = nullptr;
      AtspiAccessible* child = atspi_component_get_accessible_at_point(component.p, at.x, at.y, ATSPI_COORD_TYPE_SCREEN, &error);
      if (failed(error) || !child) break;
      if (child == node) {
        g_object_unref(child);
        break;
      }
      g_object_unref(node);
      node = child;
    }
    return node;
  }

  GMainContext* context_;
};

bool gtk_bridge_active() {
  const char* off = g_getenv("NO_AT_BRIDGE");
  bool bridge_off = off && std::string_view(off) == "1";
  return !bridge_off && g_type_from_name("GtkWidget") != 0;
}

}  // namespace

std::unique_ptr<access::Tree> make_atspi_tree() {
  // GTK's accessibility bridge shares libatspi's connection to the accessibility bus and dispatches
  // it on the GTK loop; moving that connection to our thread would run the bridge off the loop.
  // Such a process asks nothing (every answer neutral) unless GTK was started with NO_AT_BRIDGE=1.
  if (gtk_bridge_active()) return nullptr;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto tree = std::make_unique<AtspiTree>(context);
  if (atspi_init() == 2) return nullptr;  // 1: already set up in this process
  atspi_set_main_context(context);
  atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
  return tree;
}

std::shared_ptr<platform::Accessibility> make_accessibility(std::chrono::milliseconds answer_bound) {
  return std::make_shared<access::ThreadedAccessibility>("atspi", make_atspi_tree, answer_bound);
}

}  // namespace tolvenmarch::platform::linux
