// The account as the pages see it: `cloud_me` (the signed-in account with its usage, null when
// signed out), `cloud_plan` (the public description of the plans) and `cloud_logout`. The service's
// JSON answers go to the pages unchanged. Each `done` is called once, on the blocking pool.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "cloud/cloud_request.h"

namespace tolvenmarch::cloud {

using JsonDone = std::function<void(Result<nlohmann::json>)>;

// `keys_changed` is called when a refused token was deleted.
void cloud_me(const Connection& cloud, std::function<void()> keys_changed, JsonDone done);
void cloud_plan(const Connection& cloud, JsonDone done);
// Deletes the token, then tells the service (when there was a token) without waiting for its
// answer, which is ignored, and calls `keys_changed`; fails only with the secret store's error
// text, and then tells the service nothing.
void cloud_logout(const Connection& cloud, std::function<void()> keys_changed, std::function<void(Result<void>)> done);

}  // namespace tolvenmarch::cloud
