// A small GTK application for the real-desktop tests: a window titled "Alpha" holding one text entry
// with "hello alpha world", "alpha" selected and the keyboard focus in the entry. Ends after
// `seconds` (first argument, default 60) so a failed test never leaves it behind. Prints "selected"
// once the entry has the focus and its selection.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  gtk_init(&argc, &argv);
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
