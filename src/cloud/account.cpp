#include "cloud/account.h"

#include "util/unicode.h"

namespace tolvenmarch::cloud {
namespace {

using Json = nlohmann::json;

// The body of a successful answer as JSON, or the reader's error.
Result<Json> json_body(const std::string& body) {
  std::string text = unicode::from_lossy(body);
  if (auto error = decoding_error(text)) return fail(*error);
  return Json::parse(text);
}

}  // namespace

void cloud_me(const Connection& cloud, std::function<void()> keys_changed, JsonDone done) {
  cloud.run_blocking([cloud, keys_changed = std::move(keys_changed), done = std::move(done)]() mutable {
    auto token = cloud.secrets->read(kTokenSecret);
    if (!token) return done(Json());
    http::Request request = new_request(cloud, "GET", "/v1/me");
    add_account_headers(request, *token, cloud.time_zone());
    std::string url = request.url;
    auto sent = std::make_shared<std::string>(std::move(*token));
    exchange(cloud, std::move(request), [cloud, sent, url, keys_changed, done](Answer answer) {
      if (!answer) return done(fail(std::string(kUnreachable) + answer.error().text));
      if (answer->status == 401) {
        (void)cloud.secrets->remove_if_same(kTokenSecret, *sent);
        keys_changed();
        return done(Json());
      }
      if (answer->status >= 400 && answer->status <= 599) return done(fail(status_text(answer->status, url)));
      done(json_body(answer->body));
    });
  });
}

void cloud_plan(const Connection& cloud, JsonDone done) {
  http::Request request = new_request(cloud, "GET", "/v1/plan");
  std::string url = request.url;
  exchange(cloud, std::move(request), [url, done = std::move(done)](Answer answer) {
    if (!answer) return done(fail(std::string(kUnreachable) + answer.error().text));
    if (answer->status >= 400 && answer->status <= 599) return done(fail(std::string(kUnreachable) + status_text(answer->status, url)));
    done(json_body(answer->body));
  });
}

void cloud_logout(const Connection& cloud, std::function<void()> keys_changed, std::function<void(Result<void>)> done) {
  auto forget = [cloud, keys_changed = std::move(keys_changed), done = std::move(done)] {
    if (auto removed = cloud.secrets->remove(kTokenSecret); !removed) return done(tl::unexpected(removed.error()));
    keys_changed();
    done({});
  };
  cloud.run_blocking([cloud, forget = std::move(forget)]() mutable {
    auto token = cloud.secrets->read(kTokenSecret);
    if (!token) return forget();
    http::Request request = new_request(cloud, "POST", "/v1/logout");
    add_account_headers(request, *token, cloud.time_zone());
    exchange(cloud, std::move(request), [forget](const Answer&) { forget(); });
  });
}

}  // namespace tolvenmarch::cloud
