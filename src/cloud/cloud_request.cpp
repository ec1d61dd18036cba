/*
 * Builds, sends and interprets the calls to the cloud service. cloud_request reads the token on
 * the blocking pool, signs a request from new_request and gives it to exchange, which gathers the
 * answer in the engine's callbacks and hands it back to the pool, where classify_answer turns it
 * into JSON or a CloudError. Code with its own rules for the status calls exchange directly.
 */
#include "cloud/cloud_request.h"

#include <fmt/format.h>

#include "cloud/cloud_address.h"
#include "http/error_body.h"
#include "util/json_reader.h"
#include "util/unicode.h"

namespace tolvenmarch::cloud {
namespace {

// Dumping a JSON string does the quoting and escaping; the replace handler keeps invalid UTF-8
// from throwing.
std::string json_quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

std::string debug_form(const CloudError& error) {
  std::string kind = error.kind ? "Some(" + json_quoted(*error.kind) + ")" : "None";
  return fmt::format("CloudError {{ status: {}, kind: {}, message: {} }}", error.status, kind, json_quoted(error.message));
}

std::string Connection::base_url() const { return cloud_base_url(env); }

std::optional<std::string> Connection::time_zone() const {
  // Calling an empty std::function would throw, so an unset system_zone counts as a failed lookup.
  return cloud::time_zone(system_zone ? system_zone() : std::nullopt);
}

http::Request new_request(const Connection& cloud, std::string method, std::string_view path) {
  http::Request request;
  request.method = std::move(method);
  request.url = cloud.base_url();
  request.url += path;
  request.connect_limit = kConnectLimit;
  request.total_limit = kTotalLimit;
  request.max_body_bytes = kAnswerMaxBytes;
  return request;
}

void add_account_headers(http::Request& request, std::string_view token, const std::optional<std::string>& zone) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  if (zone) request.headers.emplace_back("X-Time-Zone", *zone);
}

std::string status_text(long status, std::string_view url) { return fmt::format("HTTP status {} for {}", status, url); }

std::string decoding_error(std::string_view cause) { return fmt::format("error decoding response body: {}", cause); }

Result<nlohmann::json> read_body(const Reply& reply) {
  // Tested first because a cut answer has an empty body: the parser would report that instead of
  // the real cause.
  if (reply.cut) return fail(decoding_error(*reply.cut));
  auto parsed = tolvenmarch::json::parse_free(unicode::from_lossy(reply.body));
  if (!parsed) return fail(decoding_error(parsed.error().text()));
  return std::move(*parsed);
}

CloudResult classify_answer(long status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    auto parsed = tolvenmarch::json::parse_free(body);
    // A 2xx answer whose body does not parse is still a success here, with null as its value,
    // whereas read_body fails on it.
    return parsed ? std::move(*parsed) : nlohmann::json();
  }
  CloudError error;
  error.status = static_cast<std::uint16_t>(status);
  error.kind = http::error_field(body, "type");
  // A body without a message gives a text made from the status, such as "Tolvenmarch answered
  // 503".
  error.message = http::error_field(body, "message").value_or(fmt::format("Tolvenmarch answered {}", status));
  return tl::unexpected(std::move(error));
}

http::RequestHandle exchange(const Connection& cloud, http::Request request, std::function<void(Answer)> done) {
  // The three handlers share this one Reply; their captures keep it alive after exchange has
  // returned.
  auto response = std::make_shared<Reply>();
  http::Handlers handlers;
  handlers.on_status = [response](long status) { response->status = status; };
  handlers.on_data = [response](std::string_view chunk) { response->body.append(chunk); };
  handlers.on_end = [cloud, response, done = std::move(done)](std::optional<http::Failure> failure) mutable {
    Answer answer = std::move(*response);
    // Reply starts with status 0, so 0 here means on_status did not run. In the other branch the
    // half-received body is cleared so that nobody parses it as a whole one.
    if (failure && answer->status == 0) {
      answer = tl::unexpected(std::move(*failure));
    } else if (failure) {
      answer->body.clear();
      answer->cut = std::move(failure->text);
    }
    // Leaves the engine's thread before calling done, which may wait: cloud_request's callback
    // goes to the secret store after a 401.
    cloud.run_blocking([done = std::move(done), answer = std::move(answer)] { done(answer); });
  };
  auto engine = cloud.engine.lock();
  if (!engine) {
    // No engine will call the handlers now, so on_end is run by hand; the caller still gets its
    // answer through the same path, and the empty handle has no request behind it.
    handlers.on_end(http::Failure{http::Failure::Kind::cancelled, "the program is closing"});
    return {};
  }
  return engine->start(std::move(request), std::move(handlers));
}

void cloud_request(const Connection& cloud, std::string path, nlohmann::json body, std::function<void(CloudResult)> done) {
  cloud.run_blocking([cloud, path = std::move(path), body = std::move(body), done = std::move(done)]() mutable {
    auto token = cloud.secrets->read(kTokenSecret);
    if (!token) {
      // Nothing is sent without a token; the caller sees the same status as for a refused one.
      done(tl::unexpected(CloudError{401, std::nullopt, std::string(kNotSignedIn)}));
      return;
    }
    http::Request request = new_request(cloud, "POST", path);
    add_account_headers(request, *token, cloud.time_zone());
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Must come after add_account_headers, which still reads the token. The moved text lives on
    // until the answer, for the comparison after a 401.
    auto sent = std::make_shared<std::string>(std::move(*token));
    exchange(cloud, std::move(request), [cloud, sent, done = std::move(done)](Answer answer) {
      if (!answer) {
        done(tl::unexpected(CloudError{0, std::nullopt, std::string(kUnreachable) + answer.error().text}));
        return;
      }
      std::string text = unicode::from_lossy(answer->body);
      // Comes before done, so that a caller reacting to the 401 finds the refused token already
      // removed. A removal that fails is not reported.
      if (answer->status == 401) (void)cloud.secrets->remove_if_same(kTokenSecret, *sent);
      done(classify_answer(answer->status, text));
    });
  });
}

}  // namespace tolvenmarch::cloud
