#include "shell/gtk/gtk_window.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_script.h"
#include "shell/gtk/x_focus.h"
#include "shell/pages.h"
#include "shell/web_recovery.h"
#include "util/log_targets.h"
#include "util/same_secret.h"

// Last: Xlib's macros clash with names in the headers above.
#include <gdk/gdkx.h>

namespace tolvenmarch::shell {

namespace {

std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", device());
  return token;
}

bool is_our_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(fmt::format("{}/", kPageOrigin));
}

// Serves one request on the page scheme from the bundle.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto page = is_our_page(uri) ? load_page(webkit_uri_scheme_request_get_path(request))
                               : Result<PageFile>(fail(fmt::format("page not found: {}", uri ? uri : "")));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = page->body.size();
  gtk::GBytesPtr bytes(g_bytes_new(page->body.data(), size));
  gtk::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  gtk::GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), page->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_set_content_type(headers, page->mime.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::north: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::south: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::east: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::west: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the program ended it";
  }
  return "unknown reason";
}

class GtkWebWindow;

}  // namespace

// The windows' one web process. Every view after the first is made related to the first one made,
// so all pages run in the first view's web process. When that process ends, every page it served is
// loaded again, paced by RecoveryPacer; the first view's page is loaded first, so that the others
// join its new process.
class WebProcessWatch {
 public:
  WebProcessWatch() = default;
  WebProcessWatch(const WebProcessWatch&) = delete;
  WebProcessWatch& operator=(const WebProcessWatch&) = delete;
  ~WebProcessWatch() {
    if (timer_) g_source_remove(timer_);
    if (own_context_) g_object_unref(own_context_);
  }

  // The view a new view shares its web process with; null for the first.
  WebKitWebView* shared_with() const;
  // The web context of the first view (the others share it through their related view); the watch
  // owns it.
  WebKitWebContext* context() const { return own_context_; }
  void own_context(WebKitWebContext* context) { own_context_ = context; }
  void add(GtkWebWindow* window) { windows_.push_back(window); }
  void remove(GtkWebWindow* window);
  // The page of `window` lost its web process.
  void process_ended(GtkWebWindow* window, WebKitWebProcessTerminationReason reason);

 private:
  static gboolean on_timer(gpointer self_ptr);
  void load_again();

  std::vector<GtkWebWindow*> windows_;  // in the order made
  std::vector<GtkWebWindow*> ended_;    // pages waiting to load again
  RecoveryPacer pacer_;
  guint timer_ = 0;
  WebKitWebContext* own_context_ = nullptr;
};

namespace {

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(App& app, WindowOptions options, std::shared_ptr<WebProcessWatch> watch)
      : Window(app.loop(), std::move(options)), app_(app), watch_(std::move(watch)) {}

  ~GtkWebWindow() override {
    watch_->remove(this);
    // Nothing the view or the window reports while they go may reach this half-destroyed window.
    if (view_) {
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
      g_signal_handlers_disconnect_by_data(view_, this);
    }
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      if (x_focus_window_) gdk_window_remove_filter(x_focus_window_, on_x_focus, this);
      gtk_widget_destroy(window_);
    }
  }

  WebKitWebView* view() const { return view_; }

  // Loads the page again after its web process ended, with a new token: nothing the old process
  // held opens the bridge of the new page.
  void load_page_again() {
    token_ = random_token();
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    webkit_user_content_manager_remove_all_scripts(content);
    add_page_script(content);
    const char* shown = webkit_web_view_get_uri(view_);
    const std::string address = is_our_page(shown) ? std::string(shown) : page_address(options().page);
    webkit_web_view_load_uri(view_, address.c_str());
  }

  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  void build() {
    const WindowOptions& o = options();
    // A window that never takes the focus is left out of the window manager's hands altogether
    // (override-redirect): no click on it can activate it, and it has no taskbar entry.
    window_ = gtk_window_new(o.takes_focus ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), o.size.width, o.size.height);
    if (o.min_size) do_set_min_size(*o.min_size);
    if (o.centred) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), o.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), o.decorated);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), o.skip_taskbar);
    gtk_window_set_keep_above(GTK_WINDOW(window_), o.always_on_top);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), o.focus_on_show && o.takes_focus && !o.never_focused);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), o.takes_focus && !o.never_focused);
    if (o.never_focused) gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    if (o.transparent) {
      // An RGBA visual, and a window that paints nothing itself: the page's own transparency shows.
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
      if (visual) gtk_widget_set_visual(window_, visual);
      gtk_widget_set_app_paintable(window_, TRUE);
    }

    token_ = random_token();
    // Each view has its own content manager, so its token and its message handler stay its own
    // while the views share a web process.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_page_script(content);
    webkit_user_content_manager_register_script_message_handler(content, gtk::kMessageHandlerName);
    g_signal_connect(content, "script-message-received::tolvenmarch", G_CALLBACK(on_message), this);

    // The pages are painted without the GL compositor: a shown window would otherwise keep a GL
    // context and its buffers in the web process (tens of MB with a software GL driver) for pages
    // that are mostly text. The view is made with its settings, so it never starts in the other mode.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras",
        g_getenv("TOLVENMARCH_DEVTOOLS") != nullptr, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    // The first view is made on the windows' context; the others share its context and web process.
    WebKitWebView* related = watch_->shared_with();
    view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                                   settings, "related-view", related, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                                   settings, "web-context", watch_->context(), nullptr));
    g_object_unref(content);   // the view holds it
    g_object_unref(settings);  // and these
    watch_->add(this);
    if (o.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    if (o.never_focused) gtk_widget_set_can_focus(GTK_WIDGET(view_), FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    note_scale(gtk_widget_get_scale_factor(window_));

    webkit_web_view_load_uri(view_, page_address(o.page).c_str());
  }

  void deliver(const std::string& message) override {
    if (!require_loop_thread(loop_, "Window::deliver")) return;
    // The message is data: it reaches the page as one escaped string literal, never as code.
    std::string script = fmt::format("window.{}({})", gtk::kReceiveFunction, gtk::js_string(message));
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  Result<void> start_move_drag() override {
    int x = 0, y = 0;
    if (!pointer(x, y)) return fail("no pointer to drag with");
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
    return {};
  }

  Result<void> start_resize_drag(ResizeEdge edge) override {
    int x = 0, y = 0;
    if (!pointer(x, y)) return fail("no pointer to drag with");
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(edge), 1, x, y, gtk_get_current_event_time());
    return {};
  }

  void save_snapshot(const std::string& path, std::function<void(Result<void>)> done) override {
    auto* job = new SnapshotJob{path, std::move(done)};
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, job);
  }

  // X11 has no way to keep one window out of screen captures.
  Result<void> exclude_from_capture() override { return fail("not supported on X11"); }

 protected:
  void do_show() override {
    gtk_widget_show(window_);
    // GTK hands a position set while the window was hidden to the window manager only as a hint,
    // and drops that hint when the geometry hints change before the map (the subtitles bar's
    // minimum follows its page): the window manager then places the window itself. Asked again
    // once mapped, the position is a move request, which it follows.
    if (pending_position_) gtk_window_move(GTK_WINDOW(window_), pending_position_->x, pending_position_->y);
    pending_position_.reset();
    // Unmanaged windows are not kept above by the window manager: raise it at every show.
    if (!options().takes_focus) gdk_window_raise(gtk_widget_get_window(window_));
    note_visible(true);
  }
  void do_present(const std::optional<std::string>& activation_token) override {
    if (activation_token) gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token->c_str());
    gtk_window_deiconify(GTK_WINDOW(window_));
    const guint32 time = present_time();
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    activate_for_the_user(time);
    note_visible(true);
  }
  void do_hide() override {
    gtk_widget_hide(window_);
    note_visible(false);
  }
  void do_move(Point position) override {
    gtk_window_move(GTK_WINDOW(window_), position.x, position.y);
    if (gtk_widget_get_mapped(window_)) {
      pending_position_.reset();
    } else {
      pending_position_ = position;
    }
  }
  void do_resize(Size size) override { gtk_window_resize(GTK_WINDOW(window_), size.width, size.height); }
  void do_set_always_on_top(bool on) override { gtk_window_set_keep_above(GTK_WINDOW(window_), on); }
  void do_set_min_size(Size size) override {
    GdkGeometry hints{};
    hints.min_width = size.width;
    hints.min_height = size.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The input shape: an empty region lets every click through to the windows beneath; none gives
  // the whole window its clicks back. GTK keeps it across the window being hidden and shown.
  Result<void> do_set_ignore_cursor_events(bool on) override {
    if (!on) {
      gtk_widget_input_shape_combine_region(window_, nullptr);
      return {};
    }
    cairo_region_t* empty = cairo_region_create();
    if (cairo_region_status(empty) != CAIRO_STATUS_SUCCESS) {
      cairo_region_destroy(empty);
      return fail("could not make an empty input region");
    }
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
    return {};
  }

 private:
  struct SnapshotJob {
    std::string path;
    std::function<void(Result<void>)> done;
  };

  void add_page_script(WebKitUserContentManager* content) {
    WebKitUserScript* script = webkit_user_script_new(
        gtk::page_script(label(), token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // The time a focus request carries. A window manager gives the focus only to a request newer than
  // the last input in the window in front, and the keys the program simulated there (a capture's
  // Ctrl+C, after the hotkey's own press) count as such input: on X11 the request carries the
  // server's time now, which is after them.
  guint32 present_time() {
    gtk_widget_realize(window_);
    GdkWindow* native = gtk_widget_get_window(window_);
    if (!native || !GDK_IS_X11_WINDOW(native)) return GDK_CURRENT_TIME;
    // The server's answer is a property change on the window, which it must listen for.
    gdk_window_set_events(native, static_cast<GdkEventMask>(gdk_window_get_events(native) | GDK_PROPERTY_CHANGE_MASK));
    return gdk_x11_get_server_time(native);
  }

  // Asks the window manager for the focus as a pager does for the user (source 2 of
  // _NET_ACTIVE_WINDOW), which it grants whatever the times: some window managers still refuse a
  // window that asks for itself right after the user's keys went to another. The request follows
  // the map that present just sent, so the window manager manages the window before it reads it.
  void activate_for_the_user(guint32 time) {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (!native || !GDK_IS_X11_WINDOW(native)) return;
    GdkDisplay* display = gdk_window_get_display(native);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.send_event = True;
    event.xclient.display = xdisplay;
    event.xclient.window = GDK_WINDOW_XID(native);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = static_cast<long>(time);
    XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(xdisplay);
  }

  bool pointer(int& x, int& y) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!device) return false;
    gdk_device_get_position(device, nullptr, &x, &y);
    return true;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    gtk::GString text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    std::string_view message = text ? text.get() : "";
    const auto newline = message.find('\n');
    // Only the top frame of our own page knows the token, and only our scheme is trusted.
    if (newline == std::string_view::npos || !same_secret(message.substr(0, newline), self->token_) ||
        !is_our_page(webkit_web_view_get_uri(self->view_))) {
      log_targets::shell()->warn("refused a call to the {} window from outside its page", self->label());
      return;
    }
    self->app_.bridge().receive(self->shared_from_this(), message.substr(newline + 1));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_page(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    std::string address = uri ? uri : "";
    if (address.starts_with("https://") && webkit_navigation_action_is_user_gesture(action)) {
      self->app_.open_in_browser(address);
    } else {
      log_targets::shell()->warn("the {} window refused to leave its pages", self->label());
    }
    return TRUE;
  }

  // A page that starts loading (again) has no listeners yet: its label-targeted events wait for its
  // "shell:ready".
  // Answers and channel messages for the calls of the page that was shown go nowhere from then on.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    if (event != WEBKIT_LOAD_STARTED) return;
    self->begin_page_load();
    self->app_.events().mark_loading(self);
  }

  // The page is gone with its process: the calls it had in flight are cut off like a new load's.
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    self->begin_page_load();
    self->app_.events().mark_loading(self);
    self->watch_->process_ended(self, reason);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    static_cast<GtkWebWindow*>(self_ptr)->report({WindowEventKind::close_requested});
    return TRUE;  // windows are kept; the owner decides what a close does
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    WindowState state = self->state();
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(self->window_), &width, &height);
    self->note_scale(gtk_widget_get_scale_factor(self->window_));
    if (state.position != Point{event->x, event->y}) {
      self->report({WindowEventKind::moved, Point{event->x, event->y}, {}, false});
    }
    if (state.size != Size{width, height}) self->report({WindowEventKind::resized, {}, Size{width, height}, false});
    return FALSE;
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self_ptr) {
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    if (!self->x_focus_window_) self->report_focus(event->in != 0);
    return FALSE;
  }

  // On X11 the focus is read from the server's own focus events, core or XInput2 ones as GDK takes
  // them (shell/gtk/x_focus.h). GDK counts a keyboard grab as a loss of the focus: while a global
  // shortcut's key is down (ours, pressed again over the popup, or another program's) the window
  // would read as unfocused, and a page that hides when it loses the focus would go. The window
  // keeps the focus the window manager gave it until the focus really moves elsewhere.
  static void on_realize(GtkWidget* widget, gpointer self_ptr) {
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    GdkWindow* native = gtk_widget_get_window(widget);
    if (!native || !GDK_IS_X11_WINDOW(native) || self->x_focus_window_) return;
    int event_base = 0, error_base = 0;
    if (!XQueryExtension(GDK_WINDOW_XDISPLAY(native), "XInputExtension", &self->xi_opcode_, &event_base, &error_base))
      self->xi_opcode_ = 0;
    self->x_focus_window_ = native;
    gdk_window_add_filter(native, on_x_focus, self);
  }

  static GdkFilterReturn on_x_focus(GdkXEvent* native_event, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkWebWindow*>(self_ptr);
    const auto* event = static_cast<const XEvent*>(native_event);
    const unsigned long window = GDK_WINDOW_XID(self->x_focus_window_);
    if (auto focused = gtk::focus_from_x_event(*event, window, self->xi_opcode_)) self->report_focus(*focused);
    return GDK_FILTER_CONTINUE;
  }

  void report_focus(bool focused) {
    if (state().focused == focused) return;
    report({WindowEventKind::focus_changed, {}, {}, focused});
  }

  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer job_ptr) {
    std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(job_ptr));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
      std::string text = error ? error->message : "no picture";
      if (error) g_error_free(error);
      job->done(fail(fmt::format("could not take a snapshot: {}", text)));
      return;
    }
    cairo_status_t status = cairo_surface_write_to_png(surface, job->path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      job->done(fail(fmt::format("could not save the snapshot: {}", cairo_status_to_string(status))));
      return;
    }
    job->done({});
  }

  App& app_;
  std::shared_ptr<WebProcessWatch> watch_;
  GdkWindow* x_focus_window_ = nullptr;  // where the focus is read from the server's events
  int xi_opcode_ = 0;                     // the XInput extension's opcode on its display
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string token_;
  std::optional<Point> pending_position_;  // moved while hidden: asked again at the next show
};

}  // namespace

WebKitWebView* WebProcessWatch::shared_with() const { return windows_.empty() ? nullptr : windows_.front()->view(); }

void WebProcessWatch::remove(GtkWebWindow* window) {
  std::erase(windows_, window);
  std::erase(ended_, window);
}

void WebProcessWatch::process_ended(GtkWebWindow* window, WebKitWebProcessTerminationReason reason) {
  if (std::find(ended_.begin(), ended_.end(), window) == ended_.end()) ended_.push_back(window);
  if (timer_) return;  // the same end, reported by another page
  const std::chrono::milliseconds wait = pacer_.on_process_ended(RecoveryPacer::Clock::now());
  if (pacer_.ends_in_a_row() == 1) {
    log_targets::shell()->warn("the pages' web process ended ({}); loading the pages again", termination_text(reason));
  } else {
    log_targets::shell()->warn("the pages' web process ended again ({}), {} times in a row; loading the pages again in {} ms",
                   termination_text(reason), pacer_.ends_in_a_row(), wait.count());
  }
  timer_ = g_timeout_add(static_cast<guint>(wait.count()), on_timer, this);
}

gboolean WebProcessWatch::on_timer(gpointer self_ptr) {
  auto* self = static_cast<WebProcessWatch*>(self_ptr);
  self->timer_ = 0;
  self->load_again();
  return G_SOURCE_REMOVE;
}

void WebProcessWatch::load_again() {
  std::string labels;
  // In the order made: the first page starts the new process and the others join it.
  for (GtkWebWindow* window : windows_) {
    if (std::find(ended_.begin(), ended_.end(), window) == ended_.end()) continue;
    window->load_page_again();
    labels += labels.empty() ? window->label() : ", " + window->label();
  }
  ended_.clear();
  log_targets::shell()->info("loaded the pages again after their web process ended: {}", labels);
}

namespace {

// How the pages' web process gives memory back. Left to the engine's defaults, which scale with the
// machine's memory, it never does: the blocks its script engine and allocator free stay with the
// process (after a meeting's 2,400 subtitle lines, 8 to 12 MB). With these, every 30 s, once the
// process holds more than half of 64 MB of its own, it collects and returns what it no longer uses;
// the four pages alone hold some 40 MB. It is never ended for its size.
constexpr guint kPagesMemoryLimitMb = 64;
constexpr double kPagesReleaseThreshold = 0.5;       // of the limit: collect and give back
constexpr double kPagesConservativeThreshold = 0.25;  // of the limit: drop caches only
constexpr double kPagesMemoryPollSeconds = 30.0;

// The windows' web context: the pages' local storage (the subtitles bar's look, for one) lives in the
// program's own data folder when there is one, so it survives a restart whatever the web engine's
// defaults are.
WebKitWebContext* new_web_context(const std::optional<std::filesystem::path>& storage) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPagesMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kPagesConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kPagesReleaseThreshold);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPagesMemoryPollSeconds);
  WebKitWebContext* context = nullptr;
  if (storage) {
    const std::string data = (*storage / "data").string();
    const std::string cache = (*storage / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", pressure, nullptr));
    g_object_unref(manager);  // the context holds it
  } else {
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  }
  webkit_memory_pressure_settings_free(pressure);  // the context keeps a copy
  return context;
}

}  // namespace

GtkWindowFactory::GtkWindowFactory(std::optional<std::filesystem::path> storage)
    : watch_(std::make_shared<WebProcessWatch>()) {
  watch_->own_context(new_web_context(storage));
  WebKitWebContext* context = watch_->context();
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

GtkWindow* native_window(Window& window) {
  auto* web = dynamic_cast<GtkWebWindow*>(&window);
  return web ? web->gtk_window() : nullptr;
}

Result<std::shared_ptr<Window>> GtkWindowFactory::create(App& app, const WindowOptions& options) {
  auto window = std::make_shared<GtkWebWindow>(app, options, watch_);
  window->build();
  return std::static_pointer_cast<Window>(window);
}

}  // namespace tolvenmarch::shell
