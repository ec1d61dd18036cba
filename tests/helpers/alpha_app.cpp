// A small GTK application for the real-desktop tests: a window titled "Alpha" holding one text entry
// with "hello alpha world", "alpha" selected and the keyboard focus in the entry. Ends after
// `seconds` (first argument, default 60) so a failed test never leaves it behind. Prints "selected"
// once the entry has the focus and its selection.
//
// With "--titles T1 T2 ... [--unmapped T]" instead: one empty window per title, and for --unmapped a
// window that has its title but is never mapped. Prints "shown" once the windows are up and
// "closed {title}" whenever a window is asked to close (it then goes).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

gboolean select_word(gpointer entry) {
  gtk_widget_grab_focus(GTK_WIDGET(entry));
  gtk_editable_select_region(GTK_EDITABLE(entry), 6, 11);
  std::puts("selected");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean report_close(GtkWidget* window, GdkEvent*, gpointer) {
  std::printf("closed %s\n", gtk_window_get_title(GTK_WINDOW(window)));
  std::fflush(stdout);
  return FALSE;
}

gboolean report_shown(gpointer) {
  std::puts("shown");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

GtkWidget* titled_window(const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 80);
  g_signal_connect(window, "delete-event", G_CALLBACK(report_close), nullptr);
  return window;
}

void show_titled_windows(int argc, char** argv) {
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unmapped") == 0 && i + 1 < argc) {
      gtk_widget_realize(titled_window(argv[++i]));
      continue;
    }
    gtk_widget_show_all(titled_window(argv[i]));
  }
  g_timeout_add(300, report_shown, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  gtk_init(&argc, &argv);
  if (argc > 2 && std::strcmp(argv[2], "--titles") == 0) {
    show_titled_windows(argc, argv);
    g_timeout_add_seconds(seconds > 0 ? seconds : 60, quit, nullptr);
    gtk_main();
    return 0;
  }
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Alpha");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 120);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), "hello alpha world");
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(300, select_word, entry);
  g_timeout_add_seconds(seconds > 0 ? seconds : 60, quit, nullptr);
  gtk_main();
  return 0;
}
