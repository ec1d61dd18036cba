/*
 * Shows one desktop notification per call through libnotify, which is set up by the first call
 * that finds it not yet initialised.
 */
#include "platform/linux/notices.h"

#include <libnotify/notify.h>

#include <string>

#include "platform/linux/glib_error.h"

namespace tolvenmarch::platform::linux {

Result<void> Notices::show(std::string_view title, std::string_view body) {
  if (!notify_is_initted() && !notify_init("Tolvenmarch")) return fail("the notification service is not available");
  // libnotify takes C strings, and a string_view need not end in a null byte.
  std::string title_text(title), body_text(body);
  NotifyNotification* notification = notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  return fail(take_error(error, "the notification was not shown"));
}

}  // namespace tolvenmarch::platform::linux
