#include "popup/commands.h"

#include <algorithm>
#include <functional>

#include "capture/capture.h"
#include "capture/clipboard_commands.h"
#include "popup/flow.h"
#include "popup/request.h"
#include "popup/show.h"
#include "popup/state.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "tray/notices.h"
#include "util/json_writer.h"
#include "util/log_targets.h"

namespace tolvenmarch::popup {
namespace {

// Whether the window is still open on the desktop.
bool window_exists(platform::Desktop& desktop, platform::WindowId window) {
  if (window == platform::kNoWindow) return false;
  if (desktop.window_pid(window)) return true;
  auto windows = desktop.app_windows();
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

void hide_now(shell::App& app) {
  log_targets::popup()->info("popup hidden");
  if (auto window = app.window("popup")) window->hide();
}

// Whether a key other than a modifier is down while the popup has the keyboard (Return held on the
// answer): hidden now, the popup would hand the keyboard to the window below, and the key's repeats
// would go into the user's text before the paste.
bool key_held_in_popup(shell::App& app, PopupDevices* devices) {
  if (!devices || !devices->platform.input) return false;
  auto window = app.window("popup");
  if (!window) return false;
  const shell::WindowState now = window->state();
  return now.visible && now.focused && devices->platform.input->other_key_down();
}

// Blocks (blocking pool): until no key but the modifiers is down, kHeldKeyHideWait at most.
void wait_keys_let_go(platform::Input& input, clock::Clock& clock) {
  const clock::Instant start = clock.monotonic();
  while (input.other_key_down()) {
    if (clock.monotonic() - start >= kHeldKeyHideWait) {
      log_targets::popup()->warn("a key is still held after {} ms; the popup hides", kHeldKeyHideWait.count());
      return;
    }
    clock.sleep(kHeldKeyHidePoll);
  }
}

std::uint64_t shows_of(PopupState* state) {
  if (!state) return 0;
  std::lock_guard lock(state->mutex);
  return state->shows;
}

// Hides the popup, then runs `after` (when given) on the blocking pool. While a key is held in the
// popup it stays until the key is let go, and keeps the keys' repeats (which the page ignores); a
// popup shown for a newer request meanwhile is left alone, and `after` still runs.
void hide_popup(shell::App& app, std::function<void()> after = {}) {
  auto devices = app.states().get<PopupDevices>();
  if (!key_held_in_popup(app, devices.get())) {
    hide_now(app);
    if (after) app.spawn_blocking(std::move(after));
    return;
  }
  auto state = app.states().get<PopupState>();
  log_targets::popup()->info("the popup hides once the key held in it is let go");
  app.spawn_blocking([&app, devices, state, shows = shows_of(state.get()), after = std::move(after)] {
    wait_keys_let_go(*devices->platform.input, app.clock());
    if (shows_of(state.get()) == shows) {
      hide_now(app);
    } else {
      log_targets::popup()->info("a newer popup was shown; it stays");
    }
    if (after) after();
  });
}

using Body = std::function<Result<shell::WireJson>(shell::CommandContext&, const shell::Args&, PopupState&)>;

// A body that needs the popup state.
shell::CommandBody with_state(std::string_view command, Body body) {
  return [command, body = std::move(body)](shell::CommandContext& c, const shell::Args& args) -> Result<shell::WireJson> {
    auto state = shell::managed_state<PopupState>(c.app.states(), "state", command);
    if (!state) return tl::unexpected(state.error());
    return body(c, args, **state);
  };
}

}  // namespace

tray::NoticeText paste_by_hand_notice(records::Lang lang) {
  if (lang == records::Lang::ja) return {"貼り付けできませんでした", "テキストはクリップボードにあります。Ctrl+V で貼り付けてください。"};
  return {"Chưa dán được", "Văn bản đã có trong clipboard, hãy dán bằng Ctrl+V."};
}

void paste_job(PopupDevices& devices, clock::Clock& clock, const std::string& text, platform::WindowId target, bool keep,
               records::Lang lang) {
  const platform::Platform& p = devices.platform;
  if (!p.clipboard || !p.input || !p.desktop) {
    log_targets::popup()->warn("could not paste: {}", capture::CaptureError{"the clipboard is not available on this desktop"}.text());
    return;
  }
  // The user pressed Return and sees the popup go: where no key reached the window, a notice says
  // where the text is.
  auto tell_paste_by_hand = [&] {
    if (!p.notices) return;
    auto notice = paste_by_hand_notice(lang);
    tray::show_notice(*p.notices, notice.title, notice.body);
  };
  if (!window_exists(*p.desktop, target)) {
    // Never paste into whatever happens to be in front: the text stays for a paste by hand.
    auto written = p.clipboard->write_text(text, false);
    if (!written) {
      log_targets::popup()->warn("could not paste: {}", capture::CaptureError{written.error()}.text());
      return;
    }
    log_targets::popup()->info("the popup's window has gone; the text is left on the clipboard");
    tell_paste_by_hand();
    return;
  }
  capture::Devices parts{*p.clipboard, *p.input, *p.desktop, clock};
  auto turn = devices.clipboard_turns.take();
  auto pasted = capture::paste_text(parts, devices.clipboard_turns, target, text, keep);
  if (pasted) return;
  log_targets::popup()->warn("could not paste: {}", pasted.error().text());
  if (pasted.error().message == capture::kTargetNotInFront) tell_paste_by_hand();
}

void install_popup_commands(shell::CommandTable& table) {
  table.set_body("popup_hide", [](shell::CommandContext& c, const shell::Args&) -> Result<shell::WireJson> {
    hide_popup(c.app);
    return shell::WireJson();
  });
  table.set_deferred_body("popup_copy", [](shell::CommandContext& c, const shell::Args& args, shell::Deferred reply) {
    auto devices = c.app.states().get<PopupDevices>();
    shell::App& app = c.app;
    capture::write_text_answering(app, devices ? devices->platform.clipboard : nullptr, args.text(0), std::move(reply),
                                  {.written = [&app] { hide_popup(app); }});
  });
  table.set_body("popup_apply", with_state("popup_apply", [](shell::CommandContext& c, const shell::Args& args,
                                                             PopupState& state) -> Result<shell::WireJson> {
    platform::WindowId target;
    {
      std::lock_guard lock(state.mutex);
      target = state.target_window;
    }
    auto devices = c.app.states().get<PopupDevices>();
    if (!devices) return fail(shell::state_not_managed("devices", "popup_apply"));
    bool keep = args.optional_boolean(1).value_or(false);
    auto store = c.app.states().get<settings::SettingsStore>();
    const records::Lang lang = store ? store->language() : records::Lang::vi;
    shell::App& app = c.app;
    hide_popup(app, [&app, devices, text = args.text(0), target, keep, lang] {
      paste_job(*devices, app.clock(), text, target, keep, lang);
    });
    return shell::WireJson();
  }));
  table.set_body("popup_retry", with_state("popup_retry", [](shell::CommandContext& c, const shell::Args&,
                                                             PopupState& state) -> Result<shell::WireJson> {
    HotkeyAction action;
    {
      std::lock_guard lock(state.mutex);
      action = state.last_action;
    }
    log_targets::popup()->info("reading the selection again for {}", action_name(action));
    services::telemetry(c.app.states()).mark_active();
    shell::App& app = c.app;
    app.spawn_blocking([&app, action] { capture_and_show(app, PopupCaptureJob{std::nullopt, std::nullopt, action}); });
    return shell::WireJson();
  }));
  table.set_body("popup_geometry", with_state("popup_geometry", [](shell::CommandContext&, const shell::Args&,
                                                                   PopupState& state) -> Result<shell::WireJson> {
    bool customized;
    bool user_height;
    {
      std::lock_guard lock(state.mutex);
      user_height = state.user_height.has_value();
      customized = state.customized || user_height || state.user_position.has_value();
    }
    json::Writer w;
    w.begin_object();
    w.field("customized", customized);
    w.field("userHeight", user_height);
    w.end_object();
    return shell::WireJson::from_text(w.take());
  }));
  table.set_body("popup_user_change", with_state("popup_user_change", [](shell::CommandContext&, const shell::Args&,
                                                                         PopupState& state) -> Result<shell::WireJson> {
    std::lock_guard lock(state.mutex);
    state.user_change = true;
    return shell::WireJson();
  }));
  table.set_body("popup_reset_geometry", with_state("popup_reset_geometry", [](shell::CommandContext&, const shell::Args&,
                                                                               PopupState& state) -> Result<shell::WireJson> {
    std::lock_guard lock(state.mutex);
    state.user_height.reset();
    state.user_position.reset();
    state.width = kDefaultWidth;
    state.customized = false;
    return shell::WireJson();
  }));
  table.set_body("popup_fit", with_state("popup_fit", [](shell::CommandContext& c, const shell::Args& args,
                                                         PopupState& state) -> Result<shell::WireJson> {
    if (auto fitted = refit(c.app, state, args.number(0)); !fitted) return tl::unexpected(fitted.error());
    return shell::WireJson();
  }));
}

}  // namespace tolvenmarch::popup
