/*
 * Gathers the facts that identify an installation from process state, the environment, random
 * bytes and the secret store. The product name is fixed by its first write or its first read,
 * whichever comes earlier, and the channel follows from it. The tool versions can change at any
 * time and so sit behind a lock; the other functions here work from their arguments alone.
 */
#include "telemetry/identity.h"

#include <cctype>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "cloud/cloud_request.h"
#include "util/unicode.h"

namespace tolvenmarch::telemetry {
namespace {

// The product name, written once before anything else of the module runs, then only read.
struct AppName {
  std::once_flag set;
  std::optional<std::string> name;
};

AppName& stored_name() {
  static AppName stored;
  return stored;
}

}  // namespace

// Passing no name also uses up the flag, so the built-in name then stands for the rest of the
// process.
void set_app_name(std::optional<std::string> name) {
  auto& stored = stored_name();
  std::call_once(stored.set, [&] { stored.name = std::move(name); });
}

std::string app_name() {
  auto& stored = stored_name();
  // Marks the name as set, so that a late call cannot change it under a reader.
  std::call_once(stored.set, [] {});
  return stored.name.value_or(std::string(kBuiltInName));
}

std::string channel_of(std::string_view product_name) { return product_name.ends_with("Staging") ? "staging" : "stable"; }

std::string channel() { return channel_of(app_name()); }

std::string windows_version(std::string_view kernel_release) {
  std::string out;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t start = at;
    while (at < kernel_release.size() && std::isdigit(static_cast<unsigned char>(kernel_release[at]))) ++at;
    if (at == start) break;
    if (part > 0) out += '.';
    out.append(kernel_release.substr(start, at - start));
    if (at >= kernel_release.size() || kernel_release[at] != '.') break;
    ++at;
  }
  // "6." leaves a trailing dot out: only whole numbers are joined.
  return out;
}

bool proxy_in_use(const env::Env& env, bool desktop_proxy) {
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    auto value = env(variable);
    // A blank or invalid UTF-8 value does not end the search; the next variable is still tried.
    if (value && unicode::is_valid_utf8(*value) && !unicode::trim(*value).empty()) return true;
  }
  return desktop_proxy;
}

Result<std::string> new_install_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("could not make a random install id");
  // Only the upper four bits are replaced: 0xff becomes 0x4f, so the third group starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

void auth_header(http::Request& request, platform::Secrets& secrets) {
  auto token = secrets.read(cloud::kTokenSecret);
  // A missing or empty token leaves the request as it was, without an Authorization header.
  if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);
}

void ToolVersions::set(std::string_view tool, std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  if (version) versions_.insert_or_assign(std::string(tool), std::move(*version));
  else if (auto found = versions_.find(tool); found != versions_.end()) versions_.erase(found);
}

// Answers a copy, since the lock is gone once the caller reads it.
std::optional<std::string> ToolVersions::get(std::string_view tool) const {
  std::lock_guard lock(mutex_);
  auto found = versions_.find(tool);
  if (found == versions_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tolvenmarch::telemetry
