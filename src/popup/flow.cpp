#include "popup/flow.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "capture/capture.h"
#include "capture/clipboard_at_end.h"
#include "capture/context.h"
#include "capture/threads.h"
#include "history/history.h"
#include "popup/request.h"
#include "popup/show.h"
#include "popup/state.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "util/log_targets.h"
#include "util/unicode.h"

namespace tolvenmarch::popup {
namespace {

std::int64_t ms_since(const clock::Clock& clock, clock::Instant start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start).count();
}

std::string span_text(const std::optional<platform::Span>& span) {
  if (!span) return "none";
  return fmt::format("({}, {}..{})", span->x, span->top, span->bottom);
}

std::optional<bool> editable_answer(platform::Editable editable) {
  if (editable == platform::Editable::unknown) return std::nullopt;
  return editable == platform::Editable::yes;
}

// The stored target language of a conversation for the text's source language.
std::optional<records::TextLang> stored_target(const history::ConversationPrefs& prefs, PopupDirection direction) {
  std::optional<records::TextLang> source;
  switch (direction) {
    case PopupDirection::ja_vi: source = records::TextLang::ja; break;
    case PopupDirection::vi_ja: source = records::TextLang::vi; break;
    case PopupDirection::en_vi:
    case PopupDirection::en_ja: source = records::TextLang::en; break;
    case PopupDirection::review_ja:
    case PopupDirection::review_vi: return std::nullopt;
  }
  auto found = prefs.targets.find(*source);
  if (found == prefs.targets.end()) return std::nullopt;
  return found->second;
}

// The conversation, thread and the conversation's stored keigo and target, when they can be had.
void add_conversation(shell::App& app, PopupRequest& request, const desktop::ForegroundApp& target, bool japanese) {
  auto history = app.states().get<history::History>();
  if (!history) return;
  auto guess = threads::guess_thread(*history, target, request.text, japanese, app.clock());
  if (!guess) return;
  request.conversation_id = guess->conversation_id;
  request.thread_id = guess->thread_id;
  auto prefs = history->conversation(guess->conversation_id);
  if (!prefs || !*prefs) return;
  request.keigo = (*prefs)->keigo;
  request.target = stored_target(**prefs, request.direction);
}

// The name under which `blockedApps` lists the target's program: its file name, or when that cannot
// be read (no process id, a remote client), one of the names its window gives it.
std::optional<std::string> blocked_name(settings::SettingsStore* store, platform::Desktop* desktop,
                                        const desktop::ForegroundApp& target) {
  if (!store) return std::nullopt;
  if (target.exe && !target.exe->empty()) {
    if (store->is_blocked(*target.exe)) return target.exe;
    return std::nullopt;
  }
  if (!desktop) return std::nullopt;
  for (const auto& name : desktop->window_class_names(target.window))
    if (!name.empty() && store->is_blocked(name)) return name;
  return std::nullopt;
}

// The window in front. While the window manager hands the focus over (to the popup a press a moment
// earlier opened) no window is active for a few milliseconds: that is waited out for a while.
desktop::ForegroundApp settled_foreground(platform::Desktop& desktop, clock::Clock& clock) {
  const clock::Instant start = clock.monotonic();
  while (desktop.foreground_window() == platform::kNoWindow && clock.monotonic() - start < kForegroundSettle)
    clock.sleep(kForegroundPoll);
  return desktop::foreground_app(desktop);
}

// The window in front instead of the target, once the window manager has announced where it moved
// the focus: the keyboard moves first and the announcement follows a moment later, which is waited
// for as long as for a window in front at the start.
platform::WindowId front_instead_of(platform::Desktop& desktop, clock::Clock& clock, platform::WindowId target) {
  const clock::Instant start = clock.monotonic();
  platform::WindowId front = desktop.foreground_window();
  while ((front == target || front == platform::kNoWindow) && clock.monotonic() - start < kForegroundSettle) {
    clock.sleep(kForegroundPoll);
    front = desktop.foreground_window();
  }
  return front;
}

// Whether the window may be one of the program's own: its program is this one, or, when its program
// cannot be read, the names its window gives are this program's, or it gives none at all. A window
// that cannot be told apart from the program's own is never captured from.
bool maybe_own_window(platform::Desktop& desktop, platform::System* system, const desktop::ForegroundApp& target) {
  if (target.window == platform::kNoWindow) return true;
  const std::string own = system ? desktop::own_exe_name(*system) : std::string();
  if (target.exe && !target.exe->empty()) return !own.empty() && unicode::equals_ignoring_ascii_case(*target.exe, own);
  const auto names = desktop.window_class_names(target.window);
  if (std::none_of(names.begin(), names.end(), [](const std::string& name) { return !name.empty(); })) return true;
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return !own.empty() && unicode::equals_ignoring_ascii_case(name, context::normalize_exe_name(own));
  });
}

struct Taken {
  std::uint64_t job = 0;
  std::optional<std::string> activation_token;
};

Taken begin_job(PopupState& state) {
  std::lock_guard lock(state.mutex);
  Taken taken{++state.last_job, std::move(state.activation_token)};
  state.activation_token.reset();
  return taken;
}

capture::CaptureOutcome run_capture(PopupDevices& devices, clock::Clock& clock, platform::WindowId target,
                                    bool target_given, std::future<std::optional<bool>> editable) {
  const platform::Platform& p = devices.platform;
  if (!p.clipboard || !p.input || !p.desktop) {
    capture::CaptureOutcome outcome;
    outcome.result = tl::unexpected(capture::CaptureError{"the clipboard is not available on this desktop"});
    return outcome;
  }
  capture::Devices parts{*p.clipboard, *p.input, *p.desktop, clock};
  // A paste still waiting for its target's fetch puts the user's clipboard back first.
  auto turn = devices.clipboard_turns.take();
  return capture::capture_selection(parts, capture::CaptureRequest{target, target_given, std::move(editable)});
}

}  // namespace

void manage_popup(shell::App& app, const platform::Platform& platform) {
  app.states().manage(std::make_shared<PopupState>());
  auto devices = std::make_shared<PopupDevices>();
  devices->platform = platform;
  app.states().manage(devices);
  if (platform.clipboard)
    app.on_end([devices] { capture::finish_clipboard_at_end(devices->clipboard_turns, *devices->platform.clipboard); });
}

FocusProbe spawn_focus_probe(std::shared_ptr<platform::Accessibility> accessibility, std::shared_ptr<clock::Clock> clock,
                             bool want_span, bool target_given) {
  std::promise<std::optional<bool>> editable;
  std::promise<std::optional<platform::Span>> span;
  FocusProbe probe{editable.get_future(), span.get_future(), clock->monotonic()};
  std::thread([accessibility, clock, want_span, target_given, editable = std::move(editable),
               span = std::move(span)]() mutable {
    const clock::Instant started = clock->monotonic();
    std::optional<bool> answer = accessibility ? editable_answer(accessibility->focused_editable()) : std::nullopt;
    log_targets::popup()->info("focus editable: {} ({} ms)", answer ? (*answer ? "true" : "false") : "unknown",
                   ms_since(*clock, started));
    editable.set_value(answer);
    if (want_span)
      span.set_value(accessibility ? accessibility->selection_span(answer == true && !target_given) : std::nullopt);
    else
      span.set_value(std::nullopt);
  }).detach();
  return probe;
}

std::optional<platform::Span> await_text_span(FocusProbe& probe, const clock::Clock& clock) {
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(kSpanWait - (clock.monotonic() - probe.started));
  if (remaining.count() < 0) remaining = std::chrono::milliseconds(0);
  std::optional<platform::Span> span;
  if (probe.span.valid() && probe.span.wait_for(remaining) == std::future_status::ready) span = probe.span.get();
  log_targets::popup()->info("text span {} after {} ms", span_text(span), ms_since(clock, probe.started));
  return span;
}

void capture_and_show(shell::App& app, PopupCaptureJob job) {
  auto state = app.states().get<PopupState>();
  auto devices = app.states().get<PopupDevices>();
  if (!state || !devices) return;
  const platform::Platform& p = devices->platform;
  clock::Clock& clock = app.clock();
  const bool target_given = job.target.has_value();
  // 1. The target window.
  desktop::ForegroundApp target;
  if (job.target) {
    target = *job.target;
    if (p.desktop && p.desktop->foreground_window() != target.window) {
      p.desktop->bring_to_front(target.window);
      clock.sleep(kTargetFrontPause);
    }
  } else if (p.desktop) {
    target = settled_foreground(*p.desktop, clock);
  }
  const std::string exe = target.exe.value_or("");
  log_targets::popup()->info("{} in {} ({})", action_name(job.action), exe, chat_kind_name(target.kind));
  // 2. Never the program's own windows (nor a window that cannot be told apart from them); never a
  // blocked application. With no window in front nothing is copied from anywhere: the popup says
  // nothing is selected, unless the press met the popup another press just opened in front (the
  // show leaves its captured text in place).
  auto store = app.states().get<settings::SettingsStore>();
  if (target.window == platform::kNoWindow) {
    log_targets::popup()->info("no window in front; nothing is captured");
  } else {
    if (!p.desktop || maybe_own_window(*p.desktop, p.system.get(), target)) return;
    if (auto blocked = blocked_name(store.get(), p.desktop.get(), target)) {
      log_targets::popup()->info("{} is blocked in the settings", *blocked);
      return;
    }
  }
  Taken taken = begin_job(*state);
  // 3. The probe and the capture.
  FocusProbe probe = spawn_focus_probe(p.accessibility, app.shared_clock(), !job.anchor, target_given);
  capture::CaptureOutcome outcome = run_capture(*devices, clock, target.window, target_given, std::move(probe.editable));
  // A copy that found another window than its target in front: whether that is the program's own (the
  // popup another press just opened). With no window in front no copy was refused, so there is no
  // announcement of a moved focus to wait for: one look.
  platform::WindowId front = platform::kNoWindow;
  if (outcome.target_left && p.desktop) {
    front = target.window == platform::kNoWindow ? p.desktop->foreground_window()
                                                 : front_instead_of(*p.desktop, clock, target.window);
  }
  const bool copy_met_own_window = front != platform::kNoWindow && front != target.window &&
                                   maybe_own_window(*p.desktop, p.system.get(), desktop::foreground_app(*p.desktop));
  PopupRequest request;
  if (!outcome.result) {
    log_targets::popup()->warn("capture failed: {}", outcome.result.error().text());
    request.error = "clipboard";
  } else if (auto* text = std::get_if<std::string>(&*outcome.result)) {
    request.text = *text;
  } else {
    request.error = "no_selection";
  }
  std::optional<platform::Span> anchor = job.anchor ? job.anchor : await_text_span(probe, clock);
  log_targets::popup()->info("captured {} chars, error: {}", unicode::code_points(request.text), request.error.value_or("none"));
  // 4. Direction, conversation, the request.
  const bool japanese = store && store->language() == records::Lang::ja;
  std::tie(request.direction, request.origin) = choose_direction(job.action, request.text, japanese, outcome.editable);
  if (!request.error) add_conversation(app, request, target, japanese);
  request.reading_only = job.action == HotkeyAction::reading && contains_japanese(request.text);
  {
    std::lock_guard lock(state->mutex);
    request.id = ++state->last_id;
  }
  request.in_message_box = outcome.editable;
  request.app = target.kind;
  request.conversation = target.name;
  request.workspace = target.workspace;
  // An answer pasted into a shell could run.
  request.can_paste = !(p.desktop && capture::is_terminal_window(*p.desktop, target.window));
  // 5. Show.
  auto shown = show_popup_at(app, *state, p.desktop.get(), request, anchor,
                             ShowOrigin{taken.job, target.window, job.action, std::move(taken.activation_token),
                                        copy_met_own_window});
  if (!shown) log_targets::popup()->warn("could not show the popup: {}", shown.error());
}

void start_warm_up(shell::App& app) {
  // The job holds the warm-up state, which the quit may release while the job still runs.
  if (auto warmup = app.states().get<services::AiWarmup>()) app.spawn_blocking([warmup] { warmup->warm_up(); });
}

void start_hotkey_popup(shell::App& app, HotkeyAction action, std::optional<std::string> activation_token) {
  auto devices = app.states().get<PopupDevices>();
  if (devices && devices->platform.input) {
    auto delivery = devices->platform.input->send_keys({{kUnassignedKey, false}, {kUnassignedKey, true}});
    if (delivery.delivered < 2) log_targets::popup()->warn("the unassigned key was not delivered: {}", delivery.error);
  }
  if (action != HotkeyAction::reading) start_warm_up(app);
  if (auto state = app.states().get<PopupState>()) {
    std::lock_guard lock(state->mutex);
    state->activation_token = std::move(activation_token);
  }
  services::telemetry(app.states()).mark_active();
  PopupCaptureJob job;
  job.action = action;
  app.spawn_blocking([&app, job] { capture_and_show(app, job); });
}

void open_from_quickbar(shell::App& app, HotkeyAction action, std::optional<desktop::ForegroundApp> target,
                        std::optional<platform::Span> anchor) {
  services::telemetry(app.states()).mark_active();
  PopupCaptureJob job;
  job.action = action;
  job.target = std::move(target);
  job.anchor = anchor;
  app.spawn_blocking([&app, job] { capture_and_show(app, job); });
}

}  // namespace tolvenmarch::popup
