#include "shell/gtk/gtk_event_loop.h"

#include <gtk/gtk.h>

namespace tolvenmarch::shell {

namespace {

// One priority for every post: GLib dispatches ready sources of equal priority in the order they
// were attached.
constexpr int kPostPriority = G_PRIORITY_DEFAULT;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

GtkEventLoop::GtkEventLoop() : owner_(std::this_thread::get_id()) {}

void GtkEventLoop::post(Job job) {
  if (!job) return;
  g_idle_add_full(kPostPriority, run_job, new Job(std::move(job)), free_job);
}

bool GtkEventLoop::on_loop_thread() const { return owner_ == std::this_thread::get_id(); }

void GtkEventLoop::run() {
  if (!require_loop_thread(*this, "GtkEventLoop::run")) return;
  gtk_main();
}

void GtkEventLoop::quit() {
  post([] { gtk_main_quit(); });
}

}  // namespace tolvenmarch::shell
