// The desktop program's start: the subtitle-bar branch, one instance per session, the shell with its
// command table, the declared main window, setup, and the event loop.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "accounts/command_bodies.h"
#include "app/command_wiring.h"
#include "app/desktop_features.h"
#include "provider/claude_cli.h"
#include "provider/codex_cli.h"
#include "provider/router.h"
#include "settings/secrets.h"
#include "telemetry/identity.h"
#include "updates/attempt.h"
#include "util/folders.h"
#include "util/job.h"
#include <boost/asio/thread_pool.hpp>
#include "app/launch.h"
#include "app/sim_peer_calls.h"
#include "app/startup.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/desktop.h"
#include "platform/linux/file_dialogs.h"
#include "platform/linux/global_shortcuts.h"
#include "platform/linux/hooks.h"
#include "platform/linux/tray.h"
#include "platform/sim/desktop.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/gtk/end_signals.h"
#include "shell/gtk/gtk_desktop.h"
#include "shell/gtk/gtk_event_loop.h"
#include "shell/gtk/gtk_window.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "shell/test_bridge.h"
#include "subtitles/bar/bar.h"
#include "util/log.h"
#include "util/process.h"
#include "util/runtime.h"

namespace tolvenmarch::app {
namespace {

// Claude Code (with its recycler; setup gives it the model setting, which starts the spare) and
// Codex, run through the program's job. Their work folders sit in the data folder; without one, or
// without a job, they answer not_installed.
provider::CliBackends make_cli_backends(shell::App& shell, const std::optional<job::Job>& job, const env::Env& env) {
  auto data = folders::data_dir(env);
  if (!job || !data) return {};
  auto executor = shell.runtime().tasks().get_executor();
  provider::claude_cli::ClaudeConfig claude;
  claude.work_dir = *data / "claude-workdir";
  claude.env = env;
  auto cli = provider::claude_cli::ClaudeCli::create(*job, executor, shell.shared_clock(), claude);
  cli->start_recycler();
  shell.states().manage(cli);
  provider::codex_cli::CodexConfig codex;
  codex.work_dir = *data / "codex-workdir";
  codex.env = env;
  std::error_code ignored;
  std::filesystem::create_directories(codex.work_dir, ignored);
  auto codex_state = std::make_shared<provider::codex_cli::CodexState>(codex);
  return {cli, std::make_shared<provider::codex_cli::CodexBackend>(codex_state, *job, executor, shell.shared_clock())};
}


// Links the pages follow go to the desktop's opener, as every other address does. The pages' local
// storage is kept under the local data folder ("webview"), when it can be named.
std::unique_ptr<shell::App> make_shell(bool simulated, std::shared_ptr<platform::Opener> opener, const env::Env& env) {
  shell::AppOptions options;
  options.runtime = std::make_shared<runtime::Runtime>();
  options.clock = std::make_shared<clock::SystemClock>();
  if (simulated)
    return std::make_unique<shell::App>(std::make_unique<shell::SimEventLoop>(), std::make_unique<shell::SimWindowFactory>(),
                                        std::move(options));
  if (!shell::gtk::init_gtk()) return nullptr;
  options.open_in_browser = [opener](const std::string& address) {
    if (auto opened = opener ? opener->open(address) : fail("no desktop opener"); !opened)
      log::get("tolvenmarch_lib::shell")->warn("could not open a link in the browser: {}", opened.error());
  };
  auto data = folders::data_dir(env);
  std::optional<std::filesystem::path> storage;
  if (data) storage = *data / "webview";
  return std::make_unique<shell::App>(std::make_unique<shell::GtkEventLoop>(),
                                      std::make_unique<shell::GtkWindowFactory>(storage), std::move(options));
}

// The desktop attach step: the platform parts bound to GTK are made once the shell's GTK loop exists
// (never in platform::linux::make, which runs before GTK starts), and before setup uses them: the
// clipboard, the file dialogs, the selection watch's hooks (reading GTK's double-click settings), the
// global shortcuts and the tray icon.
Result<void> attach_desktop(shell::App& shell, platform::Platform& platform, const env::Env& env) {
  platform::linux::GtkThread gtk{[&loop = shell.loop()](std::function<void()> job) { loop.post(std::move(job)); },
                                 [&loop = shell.loop()] { return loop.on_loop_thread(); }};
  auto clipboard = platform::linux::Clipboard::create(gtk);
  if (!clipboard) return tl::unexpected("clipboard: " + clipboard.error());
  platform.clipboard = *clipboard;
  platform.file_dialogs = std::make_shared<platform::linux::FileDialogs>(gtk, [&shell](const std::string& label) {
    auto window = shell.window(label);
    return window ? shell::native_window(*window) : nullptr;
  });
  // A desktop without a tray host is no error here: the icon waits for one.
  auto tray = platform::linux::Tray::make(gtk);
  if (!tray) return tl::unexpected("tray: " + tray.error());
  platform.tray = *tray;
  platform.shortcuts = platform::linux::make_global_shortcuts(gtk, wayland_hotkey_owner(env));
  // The selection watch's input; without it (no X display, no XInput 2) the watch says so at start.
  if (platform.desktop)
    if (auto hooks = platform::linux::Hooks::open(platform.desktop, platform::linux::gtk_double_click()))
      platform.hooks = *hooks;
  return {};
}

// What the program is built from: the declared main window, the version, and the product name
// (none: the built-in one).
struct AppConfig {
  shell::WindowOptions main_window = shell::main_window_options();
  std::string version = TOLVENMARCH_VERSION;
  std::optional<std::string> product_name;
};

inline constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// This process's launch as a later one would hand it to the running instance.
platform::SecondLaunchRequest own_launch(const std::vector<std::string>& args, const env::Env& env) {
  platform::SecondLaunchRequest launch{args, {}, std::nullopt};
  std::error_code error;
  launch.working_folder = std::filesystem::current_path(error).string();
  for (const char* name : platform::kActivationTokenVariables) {
    launch.activation_token = env::non_empty(env, name);
    if (launch.activation_token) break;
  }
  return launch;
}

// After an installed update: the claim and the global shortcuts go (the new program grabs the same
// chords during its setup, and the X server keeps this process's grabs while its connection is
// open), then the new program starts with this run's arguments less a hotkey request (which this run
// has handled). When it does not run, this version starts again in its place and finds why in the
// install's record.
int start_updated(platform::Platform& platform, const std::vector<std::string>& args, const env::Env& env) {
  std::vector<std::string> again;
  for (const auto& arg : args)
    if (!arg.starts_with(kHotkeyPrefix)) again.push_back(arg);
  platform.single_instance->release();
  if (platform.shortcuts)
    if (auto released = platform.shortcuts->unregister_all(); !released)
      std::fprintf(stderr, "could not release the shortcuts: %s\n", released.error().c_str());
  auto data = folders::data_dir(env);
  auto started = platform.installer->start_again(again, [&data](const platform::Installer::StartFailure& failure) {
    std::fprintf(stderr, "the update could not be started: %s\n", failure.why.c_str());
    if (auto noted = data ? updates::note_start_failure(*data / updates::kAttemptFile, failure) : fail(data.error()); !noted)
      std::fprintf(stderr, "could not note why: %s\n", noted.error().c_str());
  });
  if (started && data) updates::note_started(*data / updates::kAttemptFile);
  if (!started) {
    std::fprintf(stderr, "error while running Tolvenmarch: %s\n", started.error().c_str());
    return 1;
  }
  return 0;
}

// The stand-alone subtitle bar: the shell and the desktop's monitors and pointer, nothing else (no
// single instance, settings, database, logging, tray or hotkeys). 0 also when it cannot run, after
// "subtitle bar: {}" on standard error.
int run_subtitles_bar() {
  process::ignore_sigpipe();
  env::Env env = env::process();
  auto cannot_run = [](const std::string& why) {
    std::fprintf(stderr, "subtitle bar: %s\n", why.c_str());
    return 0;
  };
  const std::string platform_name = env(platform::kPlatformVariable).value_or("");
  const bool simulated = platform_name == "sim";
  if (!simulated && !platform_name.empty() && platform_name != "linux")
    return cannot_run("unknown platform \"" + platform_name + "\" in " + std::string(platform::kPlatformVariable) +
                      " (expected linux or sim)");
  subtitles::bar::BarOptions options;
  options.env = env;
  if (simulated) {
    options.desktop = std::make_shared<platform::sim::Desktop>();
  } else if (auto display = env::non_empty(env, "DISPLAY")) {
    options.desktop = platform::linux::Desktop::connect(*display);
  }
  if (auto setting = env::non_empty(env, "TOLVENMARCH_TEST_BRIDGE")) {
    auto parsed = shell::parse_test_bridge(*setting);
    if (!parsed) return cannot_run(parsed.error());
    options.test_bridge = std::move(*parsed);
  }
  auto shell = make_shell(simulated, nullptr, env);
  if (!shell) return cannot_run("cannot open the display");
  const int status = subtitles::bar::run(*shell, std::move(options));
  shell->end();
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  const auto run_started = std::chrono::steady_clock::now();
  std::optional<AppConfig> config;
  if (auto built = runtime::run_with_stack(kConfigStackBytes, [&config] { config.emplace(); }); !built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().c_str());
    return 101;
  }
  telemetry::set_app_name(config->product_name);
  std::vector<std::string> args = collect_args(argc, argv);
  if (is_subtitles_bar_launch(args)) return run_subtitles_bar();
  process::ignore_sigpipe();
  env::Env env = env::process();
  auto platform = platform::choose(env);
  if (!platform) {
    std::fprintf(stderr, "error while running Tolvenmarch: %s\n", platform.error().c_str());
    return 1;
  }
  const bool simulated = platform->name == "sim";
  // Every feature reads its secrets through one cache: a translation does not wait for the keyring.
  platform->secrets = secrets::cached(platform->secrets);

  // A second launch hands over here, before the desktop is touched. Launches that arrive are served
  // once the event loop runs.
  auto second_launch = std::make_shared<platform::SingleInstance::OnSecondLaunch>();
  auto claim = platform->single_instance->claim(own_launch(args, env), [second_launch](const platform::SecondLaunchRequest& r) {
    if (*second_launch) (*second_launch)(r);
  });
  if (claim.role == platform::InstanceRole::handed_over) return claim.exit_status;
  const std::string own_instance_reason = claim.why;

  auto shell = make_shell(simulated, platform->opener, env);
  const auto desktop_ready = std::chrono::steady_clock::now();
  if (!shell) {
    std::fputs("error while running Tolvenmarch: cannot open the display\n", stderr);
    return 1;
  }
  if (!simulated) {
    if (auto attached = attach_desktop(*shell, *platform, env); !attached) {
      std::fprintf(stderr, "error while running Tolvenmarch: %s\n", attached.error().c_str());
      return 1;
    }
  }
  // A logout's SIGTERM ends the program as the tray's Quit does, with what the user did kept.
  std::optional<shell::gtk::EndSignals> end_signals;
  if (!simulated) end_signals.emplace(*shell);
  auto features = std::make_shared<DesktopFeatures>(*shell, *platform, env);
  if (platform->shortcuts)
    platform->shortcuts->set_handler([weak = std::weak_ptr<DesktopFeatures>(features)](
                                         const platform::Shortcut& shortcut, platform::ShortcutState state, std::uint32_t time) {
      if (auto alive = weak.lock()) alive->hotkey_pressed(shortcut, state, time);
    });
  *second_launch = [features](const platform::SecondLaunchRequest& launch) {
    features->on_second_instance(launch.args, launch.activation_token);
  };

  auto job = job::create();  // the command-line tools' children
  features->set_tool_version_probe([&app = *shell, job, env](std::function<void()> done) {
    accounts::report_tool_versions(app, job, env, [done = std::move(done)](const accounts::ToolVersions&) { done(); });
  });
  auto table = install_commands(*shell, *platform, features, env, job, make_cli_backends(*shell, job, env));
  if (!table) {
    std::fprintf(stderr, "error while running Tolvenmarch: %s\n", table.error().c_str());
    return 1;
  }
  if (simulated) install_sim_peer_calls(shell->bridge(), *platform);

  // The test bridge's setting is checked now; it opens only once setup has managed every state, so
  // no call over it can arrive before.
  std::optional<shell::TestBridgeConfig> bridge_config;
  std::string test_page;
  if (auto setting = env::non_empty(env, "TOLVENMARCH_TEST_BRIDGE")) {
    auto parsed = shell::parse_test_bridge(*setting);
    if (!parsed) {
      std::fprintf(stderr, "error while running Tolvenmarch: %s\n", parsed.error().c_str());
      return 1;
    }
    bridge_config = std::move(*parsed);
    test_page = env("TOLVENMARCH_TEST_PAGE").value_or("");
  }
  std::unique_ptr<shell::TestBridge> test_bridge;

  int status = 0;
  shell->loop().post([&] {
    shell::WindowOptions main = config->main_window;
    if (!test_page.empty()) main.page = test_page;
    auto created = shell->create_window(main);
    SetupContext context{*shell, shell->runtime(), shell->shared_clock(), *platform, features, env, args, settings::Profile::linux, true};
    auto result = created ? setup(context) : tl::unexpected("error encountered during setup hook: " + created.error());
    if (!result) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
      status = 1;
      shell->quit();
      return;
    }
    if (!own_instance_reason.empty())
      log::get("tolvenmarch_lib")->warn("running without the single-instance rule: {}", own_instance_reason);
    // A service whose feature did not start (its failure is logged) answers as a null object.
    services::manage_stand_ins(shell->states());
    if (bridge_config) {
      auto started = shell::TestBridge::start(*shell, *bridge_config);
      if (!started) {
        std::fprintf(stderr, "error while running Tolvenmarch: %s\n", started.error().c_str());
        status = 1;
        shell->quit();
        return;
      }
      test_bridge = std::move(*started);
      std::printf("test bridge listening on 127.0.0.1:%u\n", static_cast<unsigned>(test_bridge->port()));
      std::fflush(stdout);
    }
    if (!test_page.empty()) shell->window("main")->show();
    // This program has started: after an update it takes the install folder's place, the program
    // that waits for that may end, the install's record goes, and what an update left beside the
    // install folder can go.
    if (platform->installer) {
      auto data = folders::data_dir(env);
      shell->spawn_blocking([&app = *shell, installer = platform->installer,
                             record = data ? std::optional(*data / updates::kAttemptFile) : std::nullopt] {
        using Report = platform::Installer::StartReport;
        const Report report = installer->report_started();
        if (report == Report::took_place && record) updates::note_started(*record);
        if (report == Report::refused) {
          // Refused the install folder's place: the program that waits for this one goes back to
          // its own version, which finds why in the record.
          if (record)
            if (auto noted = updates::note_start_failure(
                    *record, {platform::Installer::StartFailureKind::refused, installer->known_refusal().value_or("")});
                !noted)
              log::get("tolvenmarch_lib")->warn("could not note why: {}", noted.error());
          return app.quit();
        }
        if (report == Report::failed) {
          // Nothing against the folder or this version: the version that waits runs again as after
          // a start cut short, tells nothing, and offers the update again.
          if (record) updates::note_cut_short(*record);
          return app.quit();
        }
        installer->tidy();
      });
    }
    using std::chrono::milliseconds;
    auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - run_started);
    auto desktop = std::chrono::duration_cast<milliseconds>(desktop_ready - run_started);
    log::get("tolvenmarch_lib")->info("setup finished ({} ms after the start, {} ms of it before the desktop and web engine were ready)",
                                      elapsed.count(), desktop.count());
  });
  shell->run();
  // What the user already did is finished while the loop still serves: the tray's saves, the user's
  // clipboard behind a paste that waits, handed to the desktop's clipboard manager.
  shell->finish_user_work();
  test_bridge.reset();
  // Everything that works on the runtime ends before it stops, as at the shell's end: the states
  // (the tools' processes, the history) and every timer. A restart into an update may wait a minute
  // for the new program, and nothing of this one may run in that time.
  shell->end();
  end_signals.reset();
  if (platform->installer && platform->installer->restart_asked()) return start_updated(*platform, args, env);
  return status;
}

}  // namespace tolvenmarch::app
