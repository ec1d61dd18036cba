#include "shell/gtk/gtk_desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/web_engine_environment.h"
#include "util/log.h"

namespace tolvenmarch::shell::gtk {

bool init_gtk() { return gtk_init_check(nullptr, nullptr); }

void open_with_desktop(const std::string& address) {
  GError* error = nullptr;
  GAppLaunchContext* context = platform::linux::new_user_launch_context();
  bool launched = g_app_info_launch_default_for_uri(address.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    log::get("tolvenmarch_lib::shell")->warn("could not open a link in the browser: {}", error ? error->message : "");
    if (error) g_error_free(error);
  }
}

}  // namespace tolvenmarch::shell::gtk
