// A fake of the maker's cloud service on 127.0.0.1, stateful by default, for the tests and (as the
// program tolvenmarch_test_fake_cloud) for checks driven from outside:
//   POST /v1/login/start    a sign-in: its own "/login?id=…" page address, `id` and `secret`
//   POST /v1/login/poll     {"status":"pending"} until the test finishes the sign-in, then
//                           {"status":"done","token":…}; 404 for an unknown id or a wrong secret
//   GET  /v1/me             the account of a live token (100 of 100 translations, 900 of 900 s of
//                           listening, a month of 21,600 s); else 401 with an error object
//   GET  /v1/plan           {"free":{…}}
//   POST /v1/logout         revokes the token
//   POST /v1/listen/start, key, beat, end, problem
//                           listening sessions of a live token (404 for an unknown session)
//   POST …/events, …/reports    telemetry and problem reports (accepted; a report gets an id)
//   POST /v1/messages       the cloud AI: a short translation streamed as the Anthropic shape
//   GET  /login             the sign-in page, titled as the program looks for it
//   GET  /updates/latest.json   the published update manifest, or 204 while none is published
//   GET  /updates/<file>    a published update file
// Any route can be scripted instead (status, body, pauses, a hang) with `on`; scripts win over the
// stateful answers. Every request is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_vendor.h"

namespace tolvenmarch::fakes {

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"

  // Requests whose target begins with `prefix` take these replies in order; the last one repeats.
  void on(std::string prefix, std::vector<Reply> replies);

  // Finishes a started sign-in (the newest pending one when no id is given): its next poll gives
  // `token`, which is then live for `email`. False when there is no such sign-in.
  bool finish_sign_in(std::string token, std::string email = "user@example.com",
                      std::optional<std::string> id = std::nullopt);
  // The sign-ins started so far, oldest first.
  std::vector<std::string> sign_in_ids() const;
  // Makes a token live for an account without a sign-in.
  void add_token(std::string token, std::string email = "user@example.com");
  bool token_live(std::string_view token) const;

  // The update manifest that GET /updates/latest.json answers; none (the start): 204 No Content.
  void publish_manifest(std::optional<std::string> manifest);
  // A file that GET /updates/<name> serves whole, with its Content-Length.
  void publish_update_file(std::string name, std::string bytes);
  // A manifest offering `version` (published 2025-06-01T08:30:00Z, no notes) with the package
  // /updates/<file> of this server and that signature, for both Linux platforms.
  std::string manifest_for(std::string_view version, std::string_view file, std::string_view signature) const;

  std::vector<Recorded> requests() const;
  // The recorded requests whose path (the target before any "?") is `path`.
  std::vector<Recorded> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Called with every request as it is recorded, on the server's thread.
  void observe(std::function<void(const Recorded&)> observer);

  struct State;

 private:
  std::unique_ptr<FakeVendor> server_;
  std::shared_ptr<State> state_;
};

}  // namespace tolvenmarch::fakes
