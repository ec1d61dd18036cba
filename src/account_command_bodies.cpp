/*
 * Puts four deferred bodies on the command table: one installs Claude Code or Codex, three ask
 * about their state. Unless a check rejects the request at once, a body starts the work and
 * returns, and the answer goes through `reply` when a callback runs later. Bodies that first have
 * to look for a tool on disk do so through `spawn_blocking`. Install requests share one set of
 * names in progress, claimed before an install starts and released when its result arrives.
 */
#include "account_command_bodies.h"

#include <mutex>
#include <set>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "accounts.h"
#include "accounts_install.h"
#include "provider/claude_cli.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "util/log.h"

namespace tolvenmarch::app {
namespace {

using provider::claude_cli::ClaudeCli;
using shell::Args;
using shell::CommandContext;
using shell::Deferred;
using shell::WireJson;

// A missing job becomes a null spawner, which `ToolRunner::run` answers with an error text instead
// of starting anything. The time limit stays at its default of 20 s.
accounts::ToolRunner runner_of(shell::App& app, const std::optional<job::Job>& job) {
  return accounts::ToolRunner{job.value_or(nullptr), app.runtime().tasks().get_executor()};
}

// The tools being installed now: a second install of the same tool is refused while one runs, since
// both would write the same files.
class InstallsRunning {
 public:
  // True only for the caller that put the name in: with "codex" in the set already, `insert` gives
  // false in `.second`. Test and insertion share one lock, so two requests cannot both win.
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
  auto core = c.app.states().get<shell::CoreServices>();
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
  // Claimed after the other refusals, so those early returns leave no name behind; from here on,
  // `finish` is what gives the name back.
  if (!running->claim(tool)) {
    reply.reject(fmt::format("{} is being installed already", tool == "claude" ? "Claude Code" : "Codex"));
    return;
  }
  shell::App& app = c.app;
  auto finish = [&app, reply, running, tool](Result<void> result) {
    // Released before the reply, so a page that asks again on hearing the answer is not refused.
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

void install_account_commands(shell::CommandTable& table, std::optional<job::Job> job, env::Env env) {
  table.set_deferred_body("account_status", [job, env](CommandContext& c, const Args& args, Deferred reply) {
    auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "account_status");
    if (!cli) {
      reply.reject(cli.error());
      return;
    }
    shell::App& app = c.app;
    // The version goes to telemetry even when it is none, and before the reply.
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

  // Made once, outside the body: a set created per request would be empty and refuse nothing.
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
    // The path comes from the managed state, so there is no search on disk and no `spawn_blocking`
    // here.
    accounts::claude_status(runner_of(c.app, job), (*cli)->exe_path(),
                            [reply](accounts::ClaudeStatus s) { reply.resolve(WireJson(s)); });
  });

  table.set_deferred_body("codex_status", [job, env](CommandContext& c, const Args&, Deferred reply) {
    c.app.spawn_blocking([runner = runner_of(c.app, job), env, reply] {
      accounts::codex_status(runner, env, [reply](accounts::CodexStatus s) { reply.resolve(WireJson(s)); });
    });
  });
}

}  // namespace tolvenmarch::app
