// The cloud service's calls as every feature makes them: the request limits (10 s to connect, 20 s
// in all), the header step that signs a request with the account token, and `cloud_request`, the
// signed JSON POST whose every outcome is the service's JSON answer or a CloudError.
//
// The token is the secret `cloud-api-key`, read anew on every call. An answer 401 deletes it, but
// only while it still holds the token that call sent: a sign-in that finished meanwhile keeps its
// new token.
//
// Everything is asynchronous: the secret store is asked on the blocking pool, the exchange runs on
// the shared HTTP engine, and `done` is called once, on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/engine.h"
#include "platform/secrets.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::cloud {

inline constexpr std::string_view kTokenSecret = "cloud-api-key";
inline constexpr std::chrono::milliseconds kConnectLimit{10'000};
inline constexpr std::chrono::milliseconds kTotalLimit{20'000};
// The longest answer body a cloud call reads; a longer one ends the call as if it had none.
inline constexpr std::size_t kAnswerMaxBytes = std::size_t{1} << 20;
inline constexpr std::string_view kNotSignedIn = "not signed in to Tolvenmarch";
inline constexpr std::string_view kUnreachable = "Could not reach Tolvenmarch: ";

// The failure of a cloud call: the answer's status (0 when the service could not be reached; 401
// also when no token is stored), the service's error type, and its message or one of ours.
struct CloudError {
  std::uint16_t status = 0;
  std::optional<std::string> kind;
  std::string message;
  bool operator==(const CloudError&) const = default;
};

// `CloudError { status: 429, kind: Some("daily_limit"), message: "m" }`, `kind: None` when absent;
// the form log lines carry.
std::string debug_form(const CloudError& error);

// What every cloud call needs. Shared by the account commands, the sign-in and the meeting code.
struct Connection {
  // Not owned: the engine goes with its owner (the router) while the pools still run, and a call
  // made after that fails as unreachable.
  std::weak_ptr<http::Engine> engine;
  std::shared_ptr<platform::Secrets> secrets;
  env::Env env = env::process();
  // The system's time-zone name (unchecked); may be empty.
  std::function<std::optional<std::string>()> system_zone;
  // Runs work that may wait (the secret store) away from the engine's thread.
  std::function<void(std::function<void()>)> run_blocking;

  std::string base_url() const;
  // The zone name sent as X-Time-Zone, when the system gives a valid one.
  std::optional<std::string> time_zone() const;
};

// A request to the base address followed by `path`, with the cloud's limits.
http::Request new_request(const Connection& cloud, std::string method, std::string_view path);

// Authorization "Bearer {token}", then X-Time-Zone when there is a zone name.
void add_account_headers(http::Request& request, std::string_view token, const std::optional<std::string>& zone);

// The HTTP client's text for an answer with a failure status: "HTTP status {n} for {url}".
std::string status_text(long status, std::string_view url);

// The client's text for a successful answer that cannot be read: "error decoding response body: "
// followed by the cause (the reader's error, or what cut the body short).
std::string decoding_error(std::string_view cause);

// One answer of the service: its status and body. `cut` names what ended the body early (the 20 s
// ran out while it came, or it grew past kAnswerMaxBytes); the body is then empty.
struct Reply {
  long status = 0;
  std::string body;
  std::optional<std::string> cut;
};

// A successful answer's body as JSON (invalid UTF-8 replaced; nesting past the reader's depth limit
// is no JSON), or the decoding error.
Result<nlohmann::json> read_body(const Reply& reply);

using Answer = tl::expected<Reply, http::Failure>;

// Sends the request; `done` gets the answer, or the failure when no status arrived. A failure after
// the status gives the status with an empty body and the failure's text as `cut`. `done` runs on the
// blocking pool.
http::RequestHandle exchange(const Connection& cloud, http::Request request, std::function<void(Answer)> done);

using CloudResult = tl::expected<nlohmann::json, CloudError>;

// The outcome of one answer, by the fixed rules (the 401 deletion is the caller's).
CloudResult classify_answer(long status, std::string_view body);

// POSTs `body` as JSON to the base address followed by `path`, signed with the stored token.
void cloud_request(const Connection& cloud, std::string path, nlohmann::json body, std::function<void(CloudResult)> done);

}  // namespace tolvenmarch::cloud
