// The text of a GLib error for the messages of the Linux platform parts. Included only by their
// sources, so the GLib headers stay out of the interfaces.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace tolvenmarch::platform::linux {

// The error's message (`fallback` when there is no error or it has no message); frees the error.
inline std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

}  // namespace tolvenmarch::platform::linux
