/*
 * Tries a typed key on the speech service before it replaces the saved one. A blank key skips the
 * service and goes straight to removal. Otherwise the answer's status passes from one handler to
 * the other through a shared number, and `checked` turns it into a write to the secret store or an
 * error. On both paths the store's work and `done` go through `run_blocking`.
 */
#include "meeting/key_check.h"

#include <fmt/format.h>

#include "http/test_origin.h"
#include "util/unicode.h"

namespace tolvenmarch::meeting {
namespace {

// The body the speech service expects, in its order.
constexpr std::string_view kCheckBody = R"({"expires_in_seconds":60,"usage_type":"transcribe_websocket"})";

// What the check's answer means for the saved key.
Result<void> checked(const KeyCheckParts& parts, const std::string& key, long status,
                     const std::optional<http::Failure>& failure) {
  // 0 is the number the status starts with, so it means that no answer came. Only then does the
  // failure count: a 200 followed by a broken transfer still saves the key.
  if (status == 0) return fail("could not reach Soniox: " + (failure ? failure->text : std::string("no answer")));
  if (status == 401 || status == 403) return fail(std::string(kInvalidKey));
  // A 429 or a 500 says nothing about the key itself, so it is reported as a number and the saved
  // key stays as it was.
  if (status < 200 || status > 299) return fail(fmt::format("Soniox answered {}", status));
  return parts.secrets->write(kOwnKeySecret, key);
}

}  // namespace

std::string temporary_key_url(const env::Env& env) {
  return http::with_test_origin(std::string(kSonioxApiOrigin) + std::string(kTemporaryKeyPath), kSonioxTestVariable, env);
}

void meeting_key_set(const KeyCheckParts& parts, std::string key, std::function<void(Result<void>)> done) {
  std::string trimmed = unicode::trim(key);
  if (trimmed.empty()) {
    parts.run_blocking([parts, done = std::move(done)] { done(parts.secrets->remove(kOwnKeySecret)); });
    return;
  }
  http::Request request;
  request.method = "POST";
  request.url = temporary_key_url(parts.env);
  request.headers = {{"Authorization", "Bearer " + trimmed}, {"Content-Type", "application/json"}};
  request.body = std::string(kCheckBody);
  request.total_limit = parts.limit;
  request.connect_limit = parts.limit;
  auto status = std::make_shared<long>(0);
  http::Handlers handlers;
  // The answer's body is not read: the status says it all. The exchange ends at the status.
  handlers.on_status = [status](long s) { *status = s; };
  handlers.on_end = [parts, status, key = std::move(trimmed), done = std::move(done)](std::optional<http::Failure> failure) {
    parts.run_blocking([parts, status = *status, key, failure = std::move(failure), done] {
      done(checked(parts, key, status, failure));
    });
  };
  auto engine = parts.engine.lock();
  if (!engine) {
    // The end handler is called by hand, so `done` still runs. The status is still 0, which gives
    // "could not reach Soniox: the program is closing".
    handlers.on_end(http::Failure{http::Failure::Kind::cancelled, "the program is closing"});
    return;
  }
  engine->start(std::move(request), std::move(handlers));
}

}  // namespace tolvenmarch::meeting
