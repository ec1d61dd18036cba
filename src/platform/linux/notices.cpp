#include "platform/linux/notices.h"

#include <libnotify/notify.h>

#include <string>

namespace tolvenmarch::platform::linux {

Result<void> Notices::show(std::string_view title, std::string_view body) {
  if (!notify_is_initted() && !notify_init("Tolvenmarch")) return fail("the notification service is not available");
  std::string title_text(title), body_text(body);
  NotifyNotification* notification = notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  std::string text = error && error->message ? error->message : "the notification was not shown";
  if (error) g_error_free(error);
  return fail(text);
}

}  // namespace tolvenmarch::platform::linux
