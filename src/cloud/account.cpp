/*
 * Makes the account calls to the cloud service and keeps the stored token in step with their
 * outcome. The calls that use the token run on the blocking pool to read it, then hand the request
 * to exchange; the plan call sends no token and goes straight to exchange. Results and errors
 * reach the caller through done.
 */
#include "cloud/account.h"

namespace tolvenmarch::cloud {

using Json = nlohmann::json;

void cloud_me(const Connection& cloud, std::function<void()> keys_changed, JsonDone done) {
  cloud.run_blocking([cloud, keys_changed = std::move(keys_changed), done = std::move(done)]() mutable {
    auto token = cloud.secrets->read(kTokenSecret);
    // Not being signed in is no error: the answer is a JSON null, the same as after a 401.
    if (!token) return done(Json());
    http::Request request = new_request(cloud, "GET", "/v1/me");
    add_account_headers(request, *token, cloud.time_zone());
    std::string url = request.url;
    // Keeps the token that was sent, so a 401 removes that one and leaves a token stored in the
    // meantime.
    auto sent = std::make_shared<std::string>(std::move(*token));
    exchange(cloud, std::move(request), [cloud, sent, url, keys_changed, done](Answer answer) {
      if (!answer) return done(fail(std::string(kUnreachable) + answer.error().text));
      if (answer->status == 401) {
        (void)cloud.secrets->remove_if_same(kTokenSecret, *sent);
        keys_changed();
        return done(Json());
      }
      if (answer->status >= 400 && answer->status <= 599) return done(fail(status_text(answer->status, url)));
      done(read_body(*answer));
    });
  });
}

void cloud_plan(const Connection& cloud, JsonDone done) {
  http::Request request = new_request(cloud, "GET", "/v1/plan");
  std::string url = request.url;
  exchange(cloud, std::move(request), [url, done = std::move(done)](Answer answer) {
    if (!answer) return done(fail(std::string(kUnreachable) + answer.error().text));
    // Unlike in cloud_me, an error status gets the same prefix as a failed exchange.
    if (answer->status >= 400 && answer->status <= 599) return done(fail(std::string(kUnreachable) + status_text(answer->status, url)));
    done(read_body(*answer));
  });
}

void cloud_logout(const Connection& cloud, std::function<void()> keys_changed, std::function<void(Result<void>)> done) {
  cloud.run_blocking([cloud, keys_changed = std::move(keys_changed), done = std::move(done)] {
    // The token is forgotten before the service hears of it: a slow or unreachable service never
    // keeps the user signed in, nor the page waiting.
    auto token = cloud.secrets->read(kTokenSecret);
    // If the removal fails, the error is the answer: the service is not told and keys_changed is
    // not called.
    if (auto removed = cloud.secrets->remove(kTokenSecret); !removed) return done(tl::unexpected(removed.error()));
    if (token) {
      http::Request request = new_request(cloud, "POST", "/v1/logout");
      add_account_headers(request, *token, cloud.time_zone());
      // The outcome is ignored, and done below does not wait for it.
      exchange(cloud, std::move(request), [](const Answer&) {});
    }
    keys_changed();
    done({});
  });
}

}  // namespace tolvenmarch::cloud
