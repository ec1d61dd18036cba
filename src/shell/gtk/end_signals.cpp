/*
 * Turns the watched signals into App::quit calls made from GLib main-loop sources. Each source
 * owns a heap-allocated Handler, which free_handler deletes when the source is removed; the App is
 * only pointed to and must outlive the watch.
 */
#include "shell/gtk/end_signals.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

#include "shell/app.h"
#include "util/log.h"

namespace tolvenmarch::shell::gtk {
namespace {

struct Watched {
  int number;
  const char* name;
};

constexpr Watched kWatched[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

struct Handler {
  App* app;
  const char* name;
};

gboolean on_signal(gpointer data) {
  const auto& handler = *static_cast<Handler*>(data);
  log::get("tolvenmarch_lib::shell")->info("{}: ending as the tray's Quit does", handler.name);
  handler.app->quit();
  // Keeping the source means a repeated signal comes here again instead of taking its default
  // action.
  return G_SOURCE_CONTINUE;
}

void free_handler(gpointer data) { delete static_cast<Handler*>(data); }

}  // namespace

EndSignals::EndSignals(App& app) {
  for (const auto& watched : kWatched)
    sources_.push_back(g_unix_signal_add_full(G_PRIORITY_HIGH, watched.number, on_signal, new Handler{&app, watched.name},
                                              free_handler));
}

// GLib puts a signal's default action back when the last source watching it goes.
EndSignals::~EndSignals() {
  for (unsigned source : sources_) g_source_remove(source);
}

}  // namespace tolvenmarch::shell::gtk
