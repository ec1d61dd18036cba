// A small GTK application for the clipboard tests under a virtual display: a one-line entry and a
// text view holding Japanese text. It answers commands read line by line on standard input, each
// with one line on standard output:
//   select-view   focus the text view and select its second line          -> "ok"
//   focus-entry   focus the entry with the caret at its end, nothing selected -> "ok"
//   read-only-view  make the text view read-only and focus it with nothing selected (a window with
//                 nothing to copy)                                         -> "ok"
//   own           own the clipboard with text/plain;charset=utf-8, UTF8_STRING, text/html and
//                 image/png                                                -> "ok"
//   entry         the entry's text, as UTF-8 bytes in hex                  -> "entry <hex>"
//   fetch         ask the clipboard's owner for its text now, as a paste does  -> "fetched <hex>",
//                 the text as UTF-8 bytes in hex ("fetched none" for no text)
//   late-paste MS the next Ctrl+V is handled by the application itself: MS milliseconds later it
//                 asks the clipboard's owner for the text and puts it in place of the selection of
//                 the entry or view that has the focus (a slow application on a busy machine) -> "ok"
//   drag X1 Y1 X2 Y2  a left-button drag on the screen through XTest      -> "dragged <ms>", the
//                 monotonic clock (CLOCK_MONOTONIC, milliseconds) when the release was sent
//   reset-view    put the text view's text back as it was at start         -> "ok"
//   view          the text view's text, as UTF-8 bytes in hex              -> "view <hex>"
//   chord K1 … Kn press the keys (X keysym names) through XTest in order and let them go in the same
//                 order, 6 ms apart, as xdotool's `key` does             -> "chord <us>", the
//                 monotonic clock (CLOCK_MONOTONIC, microseconds) when the last press was sent
//   grab <key>    grab Ctrl+Alt+<key> (an X keysym name) on the root window, as another program
//                 holding a global shortcut would                          -> "ok" or "failed"
// At start, once its window is shown, it prints "ready <X window id>". End of input ends it.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"

namespace {

using tolvenmarch::test::hex;

constexpr const char* kEntryText = "こんにちは、世界。";
constexpr const char* kViewText = "日本語のテキストです。\n二行目：選択される部分です\n三行目";
constexpr const char* kOwnedText = "クリップボードの文字列 ✓";
constexpr const char* kOwnedHtml = "<meta charset=\"utf-8\"><b>太字</b>の文字列";

GtkWidget* entry = nullptr;
GtkWidget* view = nullptr;
std::string png;
int late_paste_ms = -1;  // the next Ctrl+V reads the clipboard this late; -1: GTK's own paste

void reply(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}


void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  GdkAtom target = gtk_selection_data_get_target(data);
  auto set = [&](const std::string& bytes) {
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  };
  if (info == 0 || info == 1) set(kOwnedText);
  if (info == 2) set(kOwnedHtml);
  if (info == 3) set(png);
}

void own_clipboard() {
  if (png.empty()) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 6, 4);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    png.assign(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
  }
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
                                     {const_cast<gchar*>("UTF8_STRING"), 0, 1},
                                     {const_cast<gchar*>("text/html"), 0, 2},
                                     {const_cast<gchar*>("image/png"), 0, 3}};
  gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 4, serve, nullptr, nullptr);
}

// In place of the selection of the widget that has the focus, as GTK's own paste does.
void insert_pasted(GtkClipboard*, const gchar* text, gpointer) {
  if (!text) return;
  if (gtk_widget_has_focus(view)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_delete_selection(buffer, TRUE, TRUE);
    gtk_text_buffer_insert_at_cursor(buffer, text, -1);
    return;
  }
  gtk_editable_delete_selection(GTK_EDITABLE(entry));
  gint at = gtk_editable_get_position(GTK_EDITABLE(entry));
  gtk_editable_insert_text(GTK_EDITABLE(entry), text, -1, &at);
  gtk_editable_set_position(GTK_EDITABLE(entry), at);
}

void reply_fetched(GtkClipboard*, const gchar* text, gpointer) { reply(text ? "fetched " + hex(text) : "fetched none"); }

gboolean paste_late(gpointer) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), insert_pasted, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (late_paste_ms < 0 || !(event->state & GDK_CONTROL_MASK) || gdk_keyval_to_lower(event->keyval) != GDK_KEY_v) return FALSE;
  g_timeout_add(static_cast<guint>(late_paste_ms), paste_late, nullptr);
  late_paste_ms = -1;
  return TRUE;
}

void select_second_line() {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_line(buffer, &start, 1);
  end = start;
  gtk_text_iter_forward_to_line_end(&end);
  gtk_widget_grab_focus(view);
  gtk_text_buffer_select_range(buffer, &start, &end);
}

// The release is sent last and timed, so a watcher can measure from it.
gint64 drag(int x1, int y1, int x2, int y2) {
  Display* display = gdk_x11_get_default_xdisplay();
  XTestFakeMotionEvent(display, -1, x1, y1, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  g_usleep(30'000);
  XTestFakeMotionEvent(display, -1, x2, y2, CurrentTime);
  XFlush(display);
  g_usleep(30'000);
  const gint64 released = g_get_monotonic_time() / 1000;
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  return released;
}

gint64 chord(const std::string& names) {
  Display* display = gdk_x11_get_default_xdisplay();
  std::vector<int> keycodes;
  std::istringstream words(names);
  for (std::string name; words >> name;) {
    KeySym sym = XStringToKeysym(name.c_str());
    int keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (keycode == 0) return -1;
    keycodes.push_back(keycode);
  }
  gint64 pressed = -1;
  for (bool down : {true, false}) {
    for (int keycode : keycodes) {
      if (down) pressed = g_get_monotonic_time();
      XTestFakeKeyEvent(display, keycode, down, CurrentTime);
      XFlush(display);
      g_usleep(6'000);
    }
  }
  return pressed;
}

bool grab_ctrl_alt(const std::string& key) {
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  KeySym sym = XStringToKeysym(key.c_str());
  int keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay, sym);
  if (keycode == 0) return false;
  gdk_x11_display_error_trap_push(display);
  XGrabKey(xdisplay, keycode, ControlMask | Mod1Mask, DefaultRootWindow(xdisplay), True, GrabModeAsync, GrabModeAsync);
  XSync(xdisplay, False);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command = line ? line : "";
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command == "select-view") {
    select_second_line();
    reply("ok");
  } else if (command == "focus-entry") {
    gtk_widget_grab_focus(entry);
    gtk_editable_select_region(GTK_EDITABLE(entry), -1, -1);
    reply("ok");
  } else if (command == "read-only-view") {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_widget_grab_focus(view);
    gtk_text_buffer_select_range(buffer, &start, &start);
    reply("ok");
  } else if (command == "own") {
    own_clipboard();
    reply("ok");
  } else if (command == "fetch") {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), reply_fetched, nullptr);
  } else if (command.starts_with("late-paste ")) {
    late_paste_ms = std::stoi(command.substr(11));
    reply("ok");
  } else if (command == "entry") {
    reply("entry " + hex(gtk_entry_get_text(GTK_ENTRY(entry))));
  } else if (command.rfind("drag ", 0) == 0) {
    std::istringstream numbers(command.substr(5));
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    numbers >> x1 >> y1 >> x2 >> y2;
    reply("dragged " + std::to_string(drag(x1, y1, x2, y2)));
  } else if (command == "reset-view") {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), kViewText, -1);
    reply("ok");
  } else if (command == "view") {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    reply("view " + hex(text));
    g_free(text);
  } else if (command.starts_with("chord ")) {
    reply("chord " + std::to_string(chord(command.substr(6))));
  } else if (command.starts_with("grab ")) {
    reply(grab_ctrl_alt(command.substr(5)) ? "ok" : "failed");
  } else if (!command.empty()) {
    reply("unknown " + command);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_present(GTK_WINDOW(window));
  reply("ready " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tolvenmarch text app");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 240);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), kEntryText);
  view = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), kViewText, -1);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);

  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
