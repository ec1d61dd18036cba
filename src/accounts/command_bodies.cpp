/*
 * Answers the account commands: signing in to Claude Code or Codex, installing them, and reading
 * their version and sign-in state. Several sign-in commands meet in the managed `LoginState`: one
 * starts the sign-in, and others send it a code, open its page or cancel it. Deferred bodies
 * answer through `reply`, often from a later callback, while plain bodies answer with their return
 * value. Searches for a tool on disk are moved to `spawn_blocking`. Installs share one set of
 * names in progress, and versions read for "account_status" also go to telemetry.
 */
#include "accounts/command_bodies.h"

#include <mutex>
#include <set>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "accounts/accounts.h"
#include "accounts/install.h"
#include "accounts/login.h"
#include "accounts/sign_in.h"
#include "provider/claude_cli.h"
#include "provider/codex_cli.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "util/log.h"

namespace tolvenmarch::accounts {
namespace {

using provider::claude_cli::ClaudeCli;
using shell::Args;
using shell::CommandContext;
using shell::Deferred;
using shell::WireJson;

using accounts::LoginState;

// Without a job the spawner is null and each run ends in an error text. A caller that needs a time
// limit other than 20 s sets `limit` afterwards.
accounts::ToolRunner runner_of(shell::App& app, const std::optional<job::Job>& job) {
  return accounts::ToolRunner{job.value_or(nullptr), app.runtime().tasks().get_executor()};
}

// The hooks are called during the sign-in, when the command body may have returned. They hold a
// copy of the channel pointer but the app by reference, so the app must outlive the sign-in.
accounts::SignInHooks sign_in_hooks(shell::App& app, accounts::Tool tool, shell::ChannelPtr events) {
  accounts::SignInHooks hooks;
  hooks.send = [events](const accounts::LoginEvent& event) { events->send(WireJson(event)); };
  hooks.claude_version = [&app](std::optional<std::string> version) {
    services::telemetry(app.states()).set_tool_version("claude", std::move(version));
  };
  hooks.signed_in = [&app] {
    // Brought forward only when it is on screen (restored when minimised); a hidden window stays so.
    if (auto main = app.window("main"); main && main->state().visible) main->present();
  };
  hooks.failed = [&app, tool](const std::string& text) {
    services::ErrorRecord error;
    error.kind = "login";
    error.message = text;
    error.provider = std::string(accounts::tool_name(tool));
    services::telemetry(app.states()).record_error("login", error);
  };
  return hooks;
}

void install_sign_in_commands(shell::CommandTable& table, std::optional<job::Job> job, env::Env env,
                              std::shared_ptr<platform::Opener> opener) {
  table.set_deferred_body("account_login", [job, env](CommandContext& c, const Args& args, Deferred reply) {
    auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "account_login");
    auto login = shell::managed_state<LoginState>(c.app.states(), "login", "account_login");
    // Both states are needed before anything starts; when both are missing, the error about "cli"
    // is the one reported.
    if (!cli || !login) {
      reply.reject(!cli ? cli.error() : login.error());
      return;
    }
    auto tool = args.word(0) == "claude" ? accounts::Tool::claude : accounts::Tool::codex;
    shell::App& app = c.app;
    shell::ChannelPtr events = args.channel(1);
    // Looking for Codex and starting the process are short blocking calls: off the task pool.
    app.spawn_blocking([&app, job, env, tool, events, reply, cli = *cli, login = *login] {
      accounts::SignInRequest request;
      request.tool = tool;
      // Claude Code's path comes from the managed state, while Codex is searched for on each
      // request. A search that finds nothing is passed on as none, so `sign_in` has to answer for
      // it.
      request.program = tool == accounts::Tool::claude ? std::optional(cli->exe_path()) : provider::codex_cli::find_codex(env);
      request.login = login;
      request.runner = runner_of(app, job);
      request.clock = app.shared_clock();
      request.hooks = sign_in_hooks(app, tool, events);
      accounts::sign_in(std::move(request), [reply](Result<void> outcome) {
        if (outcome) {
          reply.resolve(WireJson());
        } else {
          reply.reject(outcome.error());
        }
      });
    });
  });

  table.set_deferred_body("account_login_code", [](CommandContext& c, const Args& args, Deferred reply) {
    auto login = shell::managed_state<LoginState>(c.app.states(), "login", "account_login_code");
    if (!login) {
      reply.reject(login.error());
      return;
    }
    // The line end is added after the check, so `checked_code` sees the text as it was sent.
    auto code = accounts::checked_code(args.text(0));
    if (!code) {
      reply.reject(code.error());
      return;
    }
    (*login)->write_line(*code + "\n", [reply](Result<void> written) {
      if (written) {
        reply.resolve(WireJson());
      } else {
        reply.reject(written.error());
      }
    });
  });

  table.set_body("account_login_open", [](CommandContext& c, const Args&) -> Result<WireJson> {
    auto login = shell::managed_state<LoginState>(c.app.states(), "login", "account_login_open");
    if (!login) return tl::unexpected(login.error());
    // None until a sign-in has made its address known; asking earlier is answered with an error.
    auto url = (*login)->url();
    if (!url) return fail("no sign-in page yet");
    auto core = c.app.states().get<services::CoreServices>();
    // `open_path` and `language` may be unset, hence the test before the calls below.
    if (!core || !core->open_path || !core->language) return fail("account_login_open has no opener");
    auto opened = core->open_path(*url, core->language());
    if (!opened) return tl::unexpected(opened.error());
    return WireJson();
  });

  table.set_body("account_login_cancel", [](CommandContext& c, const Args&) -> Result<WireJson> {
    // Uses `get`, not `managed_state`: with no login state there is nothing to cancel, and the
    // command still succeeds.
    if (auto login = c.app.states().get<LoginState>()) {
      auto child = login->cancel();  // killed as it is released
    }
    return WireJson();
  });

  table.set_body("open_claude_login", [opener](CommandContext& c, const Args&) -> Result<WireJson> {
    auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "open_claude_login");
    if (!cli) return tl::unexpected(cli.error());
    if (!opener) return fail("open_claude_login has no opener");
    auto started = opener->start_in_terminal("Claude Code", (*cli)->exe_path());
    if (!started) return tl::unexpected(started.error());
    return WireJson();
  });
}

// The tools being installed now: a second install of the same tool is refused while one runs, since
// both would write the same files.
class InstallsRunning {
 public:
  // Tests and inserts under one lock, so of two requests for "claude" at once exactly one gets
  // true; the other finds the name there and gets false.
  bool claim(const std::string& tool) {
    std::lock_guard lock(mutex_);
    return running_.insert(tool).second;
  }
  void release(const std::string& tool) {
    std::lock_guard lock(mutex_);
    running_.erase(tool);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> running_;
};

void install_tool_body(CommandContext& c, const Args& args, Deferred reply, const std::optional<job::Job>& job,
                       const env::Env& env, const std::shared_ptr<InstallsRunning>& running) {
  // The order of the checks matters: a packaged program refuses before the tool's state is looked
  // up, and the name is claimed last, so a refusal leaves nothing to release.
  auto core = c.app.states().get<services::CoreServices>();
  if (core && core->packaged) {
    reply.reject(std::string(accounts::kStoreRefusal));
    return;
  }
  auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "account_install");
  if (!cli) {
    reply.reject(cli.error());
    return;
  }
  std::string tool = args.word(0);
  if (!running->claim(tool)) {
    reply.reject(fmt::format("{} is being installed already", tool == "claude" ? "Claude Code" : "Codex"));
    return;
  }
  shell::App& app = c.app;
  // Takes the install's result, good or bad. It owns a share of `running`, which keeps the set
  // alive until the name is released.
  auto finish = [&app, reply, running, tool](Result<void> result) {
    // Released before the reply: a new request sent on that answer can then claim the name.
    running->release(tool);
    if (result) {
      reply.resolve(WireJson());
      return;
    }
    log::get("tolvenmarch_lib::accounts")->warn("installing {} failed: {}", tool, result.error());
    services::ErrorRecord record;
    record.kind = "install";
    record.message = result.error();
    record.provider = tool;
    services::telemetry(app.states()).record_error("install_tool", record);
    reply.reject(result.error());
  };
  shell::ChannelPtr channel = args.channel(1);
  accounts::InstallContext context;
  context.env = env;
  context.blocking = app.runtime().blocking().get_executor();
  context.progress = [channel](const accounts::InstallProgress& p) { channel->send(WireJson(p)); };
  if (tool == "claude") {
    accounts::install_claude(std::move(context), job.value_or(nullptr), app.runtime().tasks().get_executor(), *cli,
                             std::move(finish));
  } else {
    accounts::install_codex(std::move(context), std::move(finish));
  }
}

}  // namespace

void install_account_commands(shell::CommandTable& table, std::optional<job::Job> job, env::Env env,
                              std::shared_ptr<platform::Opener> opener) {
  // `job` and `env` are copied since the bodies below capture them too; `opener` is used only
  // there and can be moved.
  install_sign_in_commands(table, job, env, std::move(opener));
  table.set_deferred_body("account_status", [job, env](CommandContext& c, const Args& args, Deferred reply) {
    auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "account_status");
    if (!cli) {
      reply.reject(cli.error());
      return;
    }
    shell::App& app = c.app;
    // Shared by both branches so that telemetry has the version, even none, before the page gets
    // its answer.
    auto answer = [&app, reply](std::string_view tool, const accounts::AccountStatus& status) {
      services::telemetry(app.states()).set_tool_version(tool, status.version);
      reply.resolve(WireJson(status));
    };
    auto runner = runner_of(app, job);
    if (args.word(0) == "claude") {
      // Looking for the tool touches the file system: off the task pool.
      app.spawn_blocking([runner, cli = *cli, answer] {
        accounts::claude_account_status(runner, *cli, [answer](accounts::AccountStatus s) { answer("claude", s); });
      });
    } else {
      app.spawn_blocking([runner, env, answer] {
        accounts::codex_status(runner, env, [answer](accounts::CodexStatus s) {
          answer("codex", accounts::account_status_of(s));
        });
      });
    }
  });

  // One set for the life of the command: made inside the body, it would start empty for each
  // request and refuse nothing.
  auto running = std::make_shared<InstallsRunning>();
  table.set_deferred_body("account_install", [job, env, running](CommandContext& c, const Args& args, Deferred reply) {
    install_tool_body(c, args, std::move(reply), job, env, running);
  });

  table.set_deferred_body("claude_status", [job](CommandContext& c, const Args&, Deferred reply) {
    auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "claude_status");
    if (!cli) {
      reply.reject(cli.error());
      return;
    }
    // Reports on the program in use now, without a search, so it needs no `spawn_blocking`, unlike
    // "codex_status" below.
    accounts::claude_status(runner_of(c.app, job), (*cli)->exe_path(),
                            [reply](accounts::ClaudeStatus s) { reply.resolve(WireJson(s)); });
  });

  table.set_deferred_body("codex_status", [job, env](CommandContext& c, const Args&, Deferred reply) {
    c.app.spawn_blocking([runner = runner_of(c.app, job), env, reply] {
      accounts::codex_status(runner, env, [reply](accounts::CodexStatus s) { reply.resolve(WireJson(s)); });
    });
  });
}

void report_tool_versions(shell::App& app, std::optional<job::Job> job, env::Env env,
                          std::function<void(ToolVersions)> done, std::chrono::milliseconds limit) {
  app.spawn_blocking([&app, job, env, done = std::move(done), limit] {
    auto cli = app.states().get<ClaudeCli>();
    // When there is no managed state, Claude Code is searched for directly, so its version can be
    // reported without it.
    auto claude = cli ? cli->exe_path() : provider::claude_cli::find_claude(env);
    auto runner = runner_of(app, job);
    // Bounds each single run, not the whole report: with 5'000 ms, the three runs in a row may
    // take about 15 s.
    runner.limit = limit;
    accounts::tool_versions(runner, claude, env, [&app, done](accounts::ToolVersions versions) {
      auto& telemetry = services::telemetry(app.states());
      telemetry.set_tool_version("claude", versions.claude);
      telemetry.set_tool_version("codex", versions.codex);
      // `done` may be empty when only telemetry is to be filled; it is called after both versions
      // are stored.
      if (done) done(std::move(versions));
    });
  });
}

}  // namespace tolvenmarch::accounts
