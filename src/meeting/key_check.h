// The user's own Soniox key: `meeting_key_set` saves a key only after the speech service has
// accepted it (it hands out a short-lived key for it, which is thrown away), and removes the saved
// key when the typed one is blank. The key is never logged.
//
// Test seam: TOLVENMARCH_TEST_API_SONIOX=http://127.0.0.1:PORT sends the check to a loopback
// stand-in instead of the speech service (see http/test_origin.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/engine.h"
#include "platform/secrets.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::meeting {

inline constexpr std::string_view kOwnKeySecret = "soniox-api-key";
// The speech service's public API address, and the path of its short-lived keys.
inline constexpr std::string_view kSonioxApiOrigin = "https://api.soniox.com";
inline constexpr std::string_view kTemporaryKeyPath = "/v1/auth/temporary-api-key";
inline constexpr std::string_view kSonioxTestVariable = "TOLVENMARCH_TEST_API_SONIOX";
// The whole check: connecting, sending and the answer's status.
inline constexpr std::chrono::milliseconds kKeyCheckLimit{15'000};
// The page's word for a key the speech service refused.
inline constexpr std::string_view kInvalidKey = "invalid_key";

struct KeyCheckParts {
  // Not owned: a check made after the engine has gone fails as unreachable.
  std::weak_ptr<http::Engine> engine;
  std::shared_ptr<platform::Secrets> secrets;
  env::Env env = env::process();
  std::chrono::milliseconds limit = kKeyCheckLimit;
  // Runs the secret store's work (which may wait) away from the engine's thread.
  std::function<void(std::function<void()>)> run_blocking;
};

// The address the check is posted to.
std::string temporary_key_url(const env::Env& env);

// Trims the key (Unicode white space); blank: removes the saved key; else checks it with the speech
// service and saves it on a 2xx answer. `done` gets nothing, or "invalid_key" (401, 403), "Soniox
// answered {status}", "could not reach Soniox: {error}" or the secret store's error text; it runs
// once, on the blocking pool.
void meeting_key_set(const KeyCheckParts& parts, std::string key, std::function<void(Result<void>)> done);

}  // namespace tolvenmarch::meeting
