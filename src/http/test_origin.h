// Test seams that point an outside service at a local stand-in: a variable such as
// TOLVENMARCH_TEST_API_OPENAI=http://127.0.0.1:PORT replaces the scheme, host and port of that
// service's address; the path stays. Only loopback hosts are taken: any other value is ignored with
// a warning, so a seam can never send the program's traffic elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/env.h"

namespace tolvenmarch::http {

// "scheme://host[:port]" of a URL and the rest (the path and what follows).
std::pair<std::string, std::string> split_origin(std::string_view url);

// `url` with the origin named by `variable` in place of its own, when that variable is set to an
// address of a loopback host; else `url` unchanged.
std::string with_test_origin(std::string url, std::string_view variable, const env::Env& env);

}  // namespace tolvenmarch::http
