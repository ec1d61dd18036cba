// A stand-in notification service for the real-desktop checks: it is the session's
// org.freedesktop.Notifications, shows nothing, and prints "notice <title> <body>" (each as UTF-8
// bytes in hex) for every notification it is asked to show. Prints "ready" once it holds the name
// (status 1 when it cannot), and ends at the end of its input.
#include <gio/gio.h>

#include <iostream>
#include <string>

#include "support/bus_service.h"
#include "support/hex.h"

namespace {

constexpr const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>)";


}  // namespace

int main() {
  guint32 last_id = 0;
  tolvenmarch::test::BusService service(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
      [&last_id](const std::string& method, const std::string&, GVariant* parameters) -> GVariant* {
        if (method == "Notify") {
          const gchar* title = nullptr;
          const gchar* body = nullptr;
          g_variant_get_child(parameters, 3, "&s", &title);
          g_variant_get_child(parameters, 4, "&s", &body);
          std::cout << "notice " << tolvenmarch::test::hex(title ? title : "") << " " << tolvenmarch::test::hex(body ? body : "") << std::endl;
          return g_variant_new("(u)", ++last_id);
        }
        if (method == "GetCapabilities") {
          const gchar* capabilities[] = {"body", nullptr};
          return g_variant_new("(^as)", capabilities);
        }
        if (method == "GetServerInformation") return g_variant_new("(ssss)", "tolvenmarch-test", "tolvenmarch", "1", "1.2");
        return nullptr;
      });
  if (!service.ok()) return 1;
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
