/*
 * Answers HTTP requests as a small cloud service would, from state kept in memory. The constructor
 * starts a FakeVendor and hands it a responder; for a request without a matching script the vendor
 * calls State::answer on its own thread, which routes by path. Tests change the same state from
 * their thread, by finishing a sign-in or publishing an update, and the next request sees it.
 * Recording, scripts and waiting belong to the vendor, and those calls are passed through.
 */
#include "fakes/fake_cloud.h"

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvenmarch::fakes {
namespace {

using nlohmann::json;

// Compact, with non-ASCII letters left as UTF-8. The replace handler writes U+FFFD for invalid
// UTF-8, where the default would throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Reply error_reply(int status, std::string_view message, std::string_view type) {
  return Reply::json(status, dump({{"error", {{"message", message}, {"type", type}}}}));
}

// Without a question mark find gives npos, and the whole target is the path. /login?id=signin-1
// gives /login.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// The recorder stores header names in lower case, so the lookup must use lower case too. Another
// scheme than Bearer counts as no token.
std::optional<std::string> bearer(const Recorded& request) {
  auto header = request.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  return header->substr(7);
}

// The false turns exceptions off: a body that is not JSON comes back as a discarded value, which
// text_member treats like a missing member.
json body_of(const Recorded& request) { return json::parse(request.body, nullptr, false); }

// The checks come first because operator[] on a const object requires the key to exist.
std::string text_member(const json& body, const char* name) {
  if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return {};
  return body[name].get<std::string>();
}

}  // namespace

// Shared by the server's thread and the tests under mutex. answer takes the lock once for a whole
// request, so the route methods below run under it and must not lock again: std::mutex is not
// recursive.
struct FakeCloud::State {
  // Pending while token is unset; finish_sign_in fills it.
  struct SignIn {
    std::string secret;
    std::optional<std::string> token;
  };
  mutable std::mutex mutex;
  std::string origin;
  // The starting order, which the map cannot give: signin-11 sorts before signin-3.
  std::vector<std::string> order;
  std::map<std::string, SignIn> sign_ins;
  std::map<std::string, std::string, std::less<>> accounts;  // token → e-mail
  std::set<std::string> sessions;
  std::optional<std::string> manifest;
  std::map<std::string, std::string, std::less<>> update_files;
  // One counter for every kind of id. The first sign-in takes 1 and 2 (signin-1,
  // secret-signin-1-2), and a second one right after it is signin-3.
  int next = 1;

  // The order of the checks is the access rule: routes above the live test answer without a token,
  // those below need one. An unknown path therefore gives 401 without a live token; with one,
  // nullopt makes the server send its own 404. The HTTP method is not looked at.
  std::optional<Reply> answer(const Recorded& request) {
    std::lock_guard lock(mutex);
    const std::string path = path_of(request.target);
    if (path == "/v1/login/start") return start();
    if (path == "/v1/login/poll") return poll(body_of(request));
    if (path == "/v1/plan") return plan();
    if (path == "/login" || path == "/auth/google") return page();
    if (path == "/health") return Reply::json(200, "{}");
    // Must stand before the /updates/ prefix, which would take latest.json for a file name. The
    // 204 states its own length because the server would otherwise mark it as chunked, which HTTP
    // forbids for a 204.
    if (path == "/updates/latest.json") return manifest ? Reply::json(200, *manifest) : Reply{204, {{"Content-Length", "0"}}, {}};
    if (path.starts_with("/updates/")) return update_file(path.substr(9));
    if (path.ends_with("/events")) return Reply::json(200, "{}");
    if (path.ends_with("/reports")) return Reply::json(200, dump({{"id", fmt::format("report-{}", next++)}}));
    auto token = bearer(request);
    bool live = token && accounts.contains(*token);
    // Ahead of the live test, so logging out twice still succeeds.
    if (path == "/v1/logout") {
      if (token) accounts.erase(*token);
      return Reply::json(200, "{}");
    }
    if (!live) return error_reply(401, "The sign-in is no longer valid", "unauthorized");
    if (path == "/v1/me") return me(accounts.find(*token)->second);
    if (path == "/v1/messages") return message();
    if (path.starts_with("/v1/listen/")) return listen(path.substr(11), body_of(request));
    return std::nullopt;
  }

  Reply start() {
    std::string id = fmt::format("signin-{}", next++);
    std::string secret = fmt::format("secret-{}-{}", id, next++);
    order.push_back(id);
    sign_ins[id] = {secret, std::nullopt};
    return Reply::json(200, dump({{"url", origin + "/login?id=" + id}, {"id", id}, {"secret", secret}}));
  }

  Reply poll(const json& body) {
    auto found = sign_ins.find(text_member(body, "id"));
    if (found == sign_ins.end() || found->second.secret != text_member(body, "secret")) {
      return error_reply(404, "No such sign-in", "not_found");
    }
    if (!found->second.token) return Reply::json(200, R"({"status":"pending"})");
    // The sign-in is kept, so a later poll gets the token again.
    return Reply::json(200, dump({{"status", "done"}, {"token", *found->second.token}}));
  }

  Reply update_file(std::string_view name) const {
    auto found = update_files.find(name);
    if (found == update_files.end()) return error_reply(404, "no such file", "not_found");
    // The stated length makes the server send the bytes plain instead of chunked.
    return Reply{200, {{"Content-Length", std::to_string(found->second.size())}, {"Content-Type", "application/zstd"}},
                 {Step::write(found->second)}};
  }

  static Reply plan() {
    return Reply::json(200, dump({{"free",
                                   {{"dailyTranslations", 100},
                                    {"maxTextChars", 2000},
                                    {"dailyListenMinutes", 15},
                                    {"monthlyListenMinutes", 360},
                                    {"googleOnly", true}}}}));
  }

  static Reply page() {
    Reply reply = Reply::json(200, "<!doctype html><html><head><meta charset=\"utf-8\"><title>Đăng nhập Tolvenmarch</title>"
                                   "</head><body>Sign in</body></html>");
    // Replaces the JSON content type set by Reply::json; appending would send two.
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
  }

  // The figures agree with plan: 900 s are its 15 minutes a day, 21,600 s its 360 minutes a month.
  // They are fixed, and no request uses them up.
  static Reply me(const std::string& email) {
    json account = {{"email", email},
                    {"plan", "free"},
                    {"paidUntil", nullptr},
                    {"day", "2026-12-15"},
                    {"text", {{"remaining", 100}, {"limit", 100}}},
                    {"listen",
                     {{"remainingSeconds", 900},
                      {"limitSeconds", 900},
                      {"month", {{"remainingSeconds", 21600}, {"limitSeconds", 21600}}}}}};
    return Reply::json(200, dump(account));
  }

  static Reply message() {
    std::vector<std::string> events;
    // The opening tag is in the first piece and the closing one in the last, so a reader must join
    // the pieces to find the translation.
    for (const char* piece : {"<translation>Xin chào, ", "rất vui được ", "gặp anh.</translation>"}) {
      events.push_back(dump({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}));
    }
    return Reply::sse(events);
  }

  // Only start works without a known session. key gives a new key for the same session, and end
  // forgets it, so later calls for it get 404. Other calls just have their session checked.
  Reply listen(const std::string& call, const json& body) {
    if (call == "start") {
      std::string session = fmt::format("session-{}", next++);
      sessions.insert(session);
      return Reply::json(200, dump({{"key", fmt::format("listen-key-{}", next++)}, {"session", session}}));
    }
    std::string session = text_member(body, "session");
    if (!sessions.contains(session)) return error_reply(404, "No such listening session", "not_found");
    if (call == "key") return Reply::json(200, dump({{"key", fmt::format("listen-key-{}", next++)}, {"session", session}}));
    if (call == "end") sessions.erase(session);
    return Reply::json(200, "{}");
  }
};

FakeCloud::FakeCloud() : server_(std::make_unique<FakeVendor>()), state_(std::make_shared<State>()) {
  state_->origin = server_->origin();
  // The handler holds its own reference to the state: state_ is declared after server_ and so
  // destroyed first, while the server's thread may still be answering.
  server_->respond([state = state_](const Recorded& request) { return state->answer(request); });
}

FakeCloud::~FakeCloud() = default;

std::uint16_t FakeCloud::port() const { return server_->port(); }
std::string FakeCloud::origin() const { return server_->origin(); }

// Scripts come before the responder, so a scripted route leaves the state alone: a scripted start
// creates no sign-in to finish.
void FakeCloud::on(std::string prefix, std::vector<Reply> replies) { server_->on(std::move(prefix), std::move(replies)); }

bool FakeCloud::finish_sign_in(std::string token, std::string email, std::optional<std::string> id) {
  std::lock_guard lock(state_->mutex);
  if (!id) {
    for (auto it = state_->order.rbegin(); it != state_->order.rend() && !id; ++it) {
      if (!state_->sign_ins[*it].token) id = *it;
    }
  }
  auto found = id ? state_->sign_ins.find(*id) : state_->sign_ins.end();
  if (found == state_->sign_ins.end()) return false;
  // Copied, because the next line moves it. Finishing a named sign-in again replaces its token,
  // and the old token stays live.
  found->second.token = token;
  state_->accounts[std::move(token)] = std::move(email);
  return true;
}

std::vector<std::string> FakeCloud::sign_in_ids() const {
  std::lock_guard lock(state_->mutex);
  return state_->order;
}

void FakeCloud::add_token(std::string token, std::string email) {
  std::lock_guard lock(state_->mutex);
  state_->accounts[std::move(token)] = std::move(email);
}

void FakeCloud::publish_manifest(std::optional<std::string> manifest) {
  std::lock_guard lock(state_->mutex);
  state_->manifest = std::move(manifest);
}

void FakeCloud::publish_update_file(std::string name, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->update_files[std::move(name)] = std::move(bytes);
}

// Only builds the text: publish_manifest has to serve it, and publish_update_file the file it
// points to.
std::string FakeCloud::manifest_for(std::string_view version, std::string_view file, std::string_view signature) const {
  nlohmann::json package = {{"url", fmt::format("{}/updates/{}", origin(), file)}, {"signature", signature}};
  nlohmann::json manifest = {{"version", version},
                             {"pub_date", "2025-06-01T08:30:00Z"},
                             {"platforms", {{"linux-x86_64", package}, {"linux-aarch64", package}}}};
  return dump(manifest);
}

bool FakeCloud::token_live(std::string_view token) const {
  std::lock_guard lock(state_->mutex);
  return state_->accounts.contains(token);
}

std::vector<Recorded> FakeCloud::requests() const { return server_->requests(); }

std::vector<Recorded> FakeCloud::requests_to(std::string_view path) const {
  std::vector<Recorded> out;
  // The server returns a copy, so its elements can be moved out. The path must match whole, unlike
  // a script's prefix.
  for (auto& request : server_->requests()) {
    if (path_of(request.target) == path) out.push_back(std::move(request));
  }
  return out;
}

std::size_t FakeCloud::request_count() const { return server_->request_count(); }

// Counts requests to every path since the server began, not since this call.
bool FakeCloud::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  return server_->wait_for_requests(count, limit);
}

void FakeCloud::observe(std::function<void(const Recorded&)> observer) { server_->observe(std::move(observer)); }

}  // namespace tolvenmarch::fakes
