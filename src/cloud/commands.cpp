/*
 * Connects the command table to the cloud code. cloud_parts gathers the shared services into one
 * SignInParts, which the command bodies capture, and login and cancel also share one CloudLogin.
 * The bodies that talk to the service are deferred and settle their reply from a callback; cancel
 * answers directly.
 */
#include "cloud/commands.h"

#include "cloud/account.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "util/folders.h"

namespace tolvenmarch::cloud {

std::shared_ptr<const SignInParts> cloud_parts(shell::App& app, const platform::Platform& platform, const env::Env& env,
                                               std::shared_ptr<http::Engine> engine) {
  auto parts = std::make_shared<SignInParts>();
  parts->cloud.engine = std::move(engine);
  parts->cloud.secrets = platform.secrets;
  parts->cloud.env = env;
  parts->cloud.system_zone = [system = platform.system] { return system->time_zone(); };
  // Holds the application by reference, so these parts must not be used once the App is gone.
  parts->cloud.run_blocking = [&app](std::function<void()> job) { app.spawn_blocking(std::move(job)); };
  parts->desktop = platform.desktop;
  parts->opener = platform.opener;
  parts->system = platform.system;
  parts->env = env;
  // The folder is looked up when a sign-in asks for it, so an error there does not disturb the
  // other commands.
  parts->data_dir = [env] { return folders::data_dir(env); };
  return parts;
}

void install_cloud_commands(shell::App& app, shell::CommandTable& table, std::shared_ptr<const SignInParts> parts) {
  auto login = std::make_shared<CloudLogin>();
  app.states().manage(login);
  table.set_deferred_body("cloud_login", [parts, login](shell::CommandContext& c, const shell::Args& args, shell::Deferred reply) {
    auto store = shell::managed_state<settings::SettingsStore>(c.app.states(), "store", "cloud_login");
    if (!store) return (void)reply.reject(store.error());
    // Read once and carried through the whole sign-in: a language change meanwhile alters neither
    // the language sent nor the title by which the window is closed.
    bool japanese = (*store)->language() == records::Lang::ja;
    cloud_login(c.app, parts, login, args.optional_text(0), japanese, [reply](Result<void> done) {
      if (done) reply.resolve(shell::WireJson());
      else reply.reject(done.error());
    });
  });
  table.set_body("cloud_login_cancel", [login](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
    // Answers at once; the cancelled cloud_login settles its own reply separately.
    login->cancel();
    return shell::WireJson();
  });
  auto json_reply = [](shell::Deferred reply) {
    // The reply is captured by value because the callback may run after the command body has
    // returned.
    return [reply](Result<nlohmann::json> done) {
      if (done) reply.resolve(shell::WireJson(*done));
      else reply.reject(done.error());
    };
  };
  table.set_deferred_body("cloud_me", [parts, json_reply](shell::CommandContext& c, const shell::Args&, shell::Deferred reply) {
    // Captures the App rather than the context, which belongs to this one call, since the callback
    // may come later.
    cloud_me(parts->cloud, [&app = c.app] { notify_keys_changed(app); }, json_reply(reply));
  });
  table.set_deferred_body("cloud_plan", [parts, json_reply](shell::CommandContext&, const shell::Args&, shell::Deferred reply) {
    cloud_plan(parts->cloud, json_reply(reply));
  });
  table.set_deferred_body("cloud_logout", [parts](shell::CommandContext& c, const shell::Args&, shell::Deferred reply) {
    cloud_logout(parts->cloud, [&app = c.app] { notify_keys_changed(app); }, [reply](Result<void> done) {
      if (done) reply.resolve(shell::WireJson());
      else reply.reject(done.error());
    });
  });
}

}  // namespace tolvenmarch::cloud
