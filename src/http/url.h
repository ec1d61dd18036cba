// Reading an address as the HTTP client does (libcurl's URL parser), for the checks that decide
// where the program may connect: its scheme and host, and whether that host is this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenmarch::http {

struct UrlParts {
  std::string scheme;
  std::string host;        // as written in the address ("[::1]" keeps its brackets)
  bool user_info = false;  // the address names a user ("http://name@host/")
};

// None when the text is no absolute address.
std::optional<UrlParts> url_parts(std::string_view url);

// Whether the text is an absolute address whose host is a loopback name or address.
bool is_loopback_url(std::string_view url);

}  // namespace tolvenmarch::http
