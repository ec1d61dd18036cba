// The desktop program's command table: the states its command bodies reach (the request counter,
// the core services, the AI router and its warm-up, the team glossary cache) and every body the
// program installs over the declared commands. Shared by the program's start and the bridge fuzz
// target, so both drive the same command layer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/desktop_features.h"
#include "platform/platform.h"
#include "provider/router.h"
#include "util/env.h"
#include "util/job.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}  // namespace tolvenmarch::shell

namespace tolvenmarch::app {

// Loop thread, before setup. Manages the states, builds the table and makes it the bridge's handler.
// `platform` outlives the shell. Fails with the router's error when its HTTP engine cannot start.
Result<std::shared_ptr<shell::CommandTable>> install_commands(shell::App& shell, const platform::Platform& platform,
                                                              std::shared_ptr<DesktopFeatures> features,
                                                              const env::Env& env, const std::optional<job::Job>& job,
                                                              provider::CliBackends cli);

// The desktop that owns global shortcuts when this session cannot grab them (Wayland): its ids as
// XDG_CURRENT_DESKTOP lists them, lower-cased ("ubuntu:gnome"); empty when the session does not say.
std::optional<std::string> wayland_hotkey_owner(const env::Env& env);

}  // namespace tolvenmarch::app
