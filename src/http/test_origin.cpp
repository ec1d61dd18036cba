/*
 * Replaces the origin of a service URL with a loopback one taken from the environment.
 */
#include "http/test_origin.h"

#include "http/url.h"
#include "util/log.h"

namespace tolvenmarch::http {

std::pair<std::string, std::string> split_origin(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {std::string(url), ""};
  std::size_t path = url.find('/', scheme_end + 3);
  if (path == std::string_view::npos) return {std::string(url), ""};
  return {std::string(url.substr(0, path)), std::string(url.substr(path))};
}

std::string with_test_origin(std::string url, std::string_view variable, const env::Env& env) {
  auto value = env::non_empty(env, variable);
  if (!value) return url;
  // A path in the variable's value is dropped here.
  std::string origin = split_origin(*value).first;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  if (!is_loopback_url(origin)) {
    log::get("tolvenmarch_lib::http")->warn("ignored {}: not a loopback address", variable);
    return url;
  }
  return origin + split_origin(url).second;
}

}  // namespace tolvenmarch::http
