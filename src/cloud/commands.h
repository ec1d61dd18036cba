// Puts the cloud account's command bodies on the command table: cloud_login, cloud_login_cancel,
// cloud_me, cloud_plan and cloud_logout. The sign-in in progress is the managed cloud::CloudLogin.
#pragma once

#include <memory>

#include "cloud/sign_in.h"
#include "platform/platform.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}  // namespace tolvenmarch::shell

namespace tolvenmarch::cloud {

// The program's parts for the cloud calls: the shared HTTP engine, the platform's secrets, desktop,
// opener and system, the local data folder of `env`, and the application's blocking pool.
std::shared_ptr<const SignInParts> cloud_parts(shell::App& app, const platform::Platform& platform, const env::Env& env,
                                               std::shared_ptr<http::Engine> engine);

// Also manages a cloud::CloudLogin on the application's states.
void install_cloud_commands(shell::App& app, shell::CommandTable& table, std::shared_ptr<const SignInParts> parts);

}  // namespace tolvenmarch::cloud
